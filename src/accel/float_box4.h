// One ray against four side-by-side boxes kept in single precision, in one SSE register per
// coordinate. The boxes are rounded outward when they are stored and the test widens what it
// computes by more than its own rounding can take away, so it never misses a box that the ray
// enters in exact arithmetic: it may only let through, now and then, a ray that passes within a
// few units in the last place of a box.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zeltra {

// The next float below and above f (f not NaN); a library call would cost more than the search
// of a short ray.
inline float float_step_down(float f) {
    if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits - 1u : bits + 1u);
}
inline float float_step_up(float f) {
    if (f == 0.0f) return std::numeric_limits<float>::denorm_min();
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits + 1u : bits - 1u);
}

// The largest float not above x, and the smallest not below it (infinite beyond the float range).
inline float float_below(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) > x ? float_step_down(f) : f;
}
inline float float_above(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? float_step_up(f) : f;
}

// A float at or below x, and one at or above it, within a few units in the last place (and
// 2^-140 near 0), without a branch: for the constants of every ray. x + |x| 2^-22 lies two units
// in the last place of a float above x, more than the rounding to the nearest float takes away.
inline float float_loosely_below(double x) {
    return static_cast<float>(x - std::fabs(x) * 0x1p-22 - 0x1p-140);
}
inline float float_loosely_above(double x) {
    return static_cast<float>(x + std::fabs(x) * 0x1p-22 + 0x1p-140);
}

// Four boxes, one array per coordinate of the lower and of the upper corners. A slot that holds no
// box has its lower corner at +infinity and its upper corner at -infinity, which no ray enters.
struct alignas(16) FloatBoxes4 {
    float lower_x[4], upper_x[4], lower_y[4], upper_y[4], lower_z[4], upper_z[4];

    // Bit i set where slot i holds a box.
    unsigned used() const {
        return static_cast<unsigned>(
            _mm_movemask_ps(_mm_cmple_ps(_mm_load_ps(lower_x), _mm_load_ps(upper_x))));
    }
};

// Stores the box [low, high] in slot i, each corner rounded outward and then moved one float
// further out, so that the stored box holds the exact one even where a test in double precision
// would let a ray through by a rounding error.
inline void store_float_box(FloatBoxes4& boxes, int i, double low_x, double low_y, double low_z,
                            double high_x, double high_y, double high_z) {
    boxes.lower_x[i] = float_step_down(float_below(low_x));
    boxes.lower_y[i] = float_step_down(float_below(low_y));
    boxes.lower_z[i] = float_step_down(float_below(low_z));
    boxes.upper_x[i] = float_step_up(float_above(high_x));
    boxes.upper_y[i] = float_step_up(float_above(high_y));
    boxes.upper_z[i] = float_step_up(float_above(high_z));
}

inline void clear_float_box(FloatBoxes4& boxes, int i) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    boxes.lower_x[i] = boxes.lower_y[i] = boxes.lower_z[i] = inf;
    boxes.upper_x[i] = boxes.upper_y[i] = boxes.upper_z[i] = -inf;
}

// How far the computed exit depths are moved out, as a factor. Each depth is the exact one, or
// one that lies on the safe side of it, times at most three roundings of 2^-24 (the float inverse,
// and the difference and product, or the one fused multiply-add); 2^-20 leaves room for the
// rounding of the widening itself. Entry depths are never below 0, so widening the exit alone is
// enough for the comparison of the two.
inline constexpr float FLOAT_BOX_WIDENING = 1.0f + 0x1p-20f;

// The ray's constants for the test, for one combination of direction signs (positive: the
// inverse of the direction is positive on that axis). Each face's depth is computed from a
// rounded origin chosen so that, before the roundings of the arithmetic, an entry depth is never
// beyond the exact one and an exit depth never before it; what those roundings add is covered by
// the widening. With fused multiply-adds the depth is face x inverse - origin x inverse in one
// rounding, the product of the origin rounded up for the entry faces and down for the exit faces;
// otherwise it is (face - origin) x inverse, with the origin rounded up for the lower faces and
// down for the upper ones (which are the entries and the exits, or the other way round).
//
// Along an axis the ray does not move along the inverse is infinite: a face on the far side of the
// origin gives an infinite depth (no limit), one on the near side the opposite infinity (a miss),
// and a face through the (rounded) origin gives NaN, which the test ignores (the ray runs in the
// face: no limit).
template <bool PositiveX, bool PositiveY, bool PositiveZ>
struct RayFloatBox4 {
    // For the lower and the upper faces of each axis.
    __m128 lower_x, lower_y, lower_z, upper_x, upper_y, upper_z;
    __m128 inv_x, inv_y, inv_z;
    __m128 min_exit;

    // inverse[i] is 1 / direction[i] (infinite, with the direction's sign, where it is zero);
    // min_exit_depth is the least exit depth of a box in front of the origin (above 0).
    RayFloatBox4(const double origin[3], const double inverse[3], double min_exit_depth)
        : min_exit(_mm_set1_ps(float_loosely_below(min_exit_depth))) {
        float inv[3];
        for (int i = 0; i < 3; ++i) inv[i] = inverse_of(inverse[i]);
        still_ = !std::isfinite(inv[0]) || !std::isfinite(inv[1]) || !std::isfinite(inv[2]);
        float lower[3], upper[3];
        for (int i = 0; i < 3; ++i) {
            lower[i] = float_loosely_above(origin[i]);
            upper[i] = float_loosely_below(origin[i]);
        }
#if defined(__FMA__)
        // The origin's products instead: that of a float and a double is exact in double but for
        // one rounding, far less than the loose rounding to float adds. A still axis needs the
        // origin compared with the faces, which only the other form does, and so does a product
        // beyond the float range; then every axis keeps the other form.
        double product[3];
        for (int i = 0; i < 3; ++i) {
            product[i] = origin[i] * static_cast<double>(inv[i]);
            if (!(std::fabs(product[i]) < 1e37)) still_ = true;
        }
        if (!still_) {
            for (int i = 0; i < 3; ++i) {
                const float up = float_loosely_above(product[i]);
                const float down = float_loosely_below(product[i]);
                const bool entry_is_lower = inv[i] > 0.0f;
                lower[i] = entry_is_lower ? up : down;
                upper[i] = entry_is_lower ? down : up;
            }
        }
#endif
        lower_x = _mm_set1_ps(lower[0]);
        lower_y = _mm_set1_ps(lower[1]);
        lower_z = _mm_set1_ps(lower[2]);
        upper_x = _mm_set1_ps(upper[0]);
        upper_y = _mm_set1_ps(upper[1]);
        upper_z = _mm_set1_ps(upper[2]);
        inv_x = _mm_set1_ps(inv[0]);
        inv_y = _mm_set1_ps(inv[1]);
        inv_z = _mm_set1_ps(inv[2]);
    }

    // Bit i of the result is set when the ray may enter box i at a depth not beyond far_limit
    // (a float at or above the caller's limit, not below 0); entry[i] is then at most a few
    // units in the last place above the exact entry depth, or 0 where the origin is inside.
    unsigned test(const FloatBoxes4& b, float far_limit, float* entry) const {
#if defined(__FMA__)
        if (!still_) return test_fused(b, far_limit, entry);
#endif
        const __m128 tlx = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.lower_x), lower_x), inv_x);
        const __m128 tux = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.upper_x), upper_x), inv_x);
        const __m128 tly = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.lower_y), lower_y), inv_y);
        const __m128 tuy = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.upper_y), upper_y), inv_y);
        const __m128 tlz = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.lower_z), lower_z), inv_z);
        const __m128 tuz = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.upper_z), upper_z), inv_z);
        return decide(tlx, tux, tly, tuy, tlz, tuz, far_limit, entry);
    }

  private:
#if defined(__FMA__)
    unsigned test_fused(const FloatBoxes4& b, float far_limit, float* entry) const {
        const __m128 tlx = _mm_fmsub_ps(_mm_load_ps(b.lower_x), inv_x, lower_x);
        const __m128 tux = _mm_fmsub_ps(_mm_load_ps(b.upper_x), inv_x, upper_x);
        const __m128 tly = _mm_fmsub_ps(_mm_load_ps(b.lower_y), inv_y, lower_y);
        const __m128 tuy = _mm_fmsub_ps(_mm_load_ps(b.upper_y), inv_y, upper_y);
        const __m128 tlz = _mm_fmsub_ps(_mm_load_ps(b.lower_z), inv_z, lower_z);
        const __m128 tuz = _mm_fmsub_ps(_mm_load_ps(b.upper_z), inv_z, upper_z);
        return decide(tlx, tux, tly, tuy, tlz, tuz, far_limit, entry);
    }
#endif

    unsigned decide(__m128 tlx, __m128 tux, __m128 tly, __m128 tuy, __m128 tlz, __m128 tuz, float far_limit,
                    float* entry) const {
        // _mm_max_ps(a, b) gives b when either is NaN: the running value is the second operand,
        // so a NaN depth leaves it as it was.
        __m128 near = _mm_max_ps(PositiveX ? tlx : tux, _mm_setzero_ps());
        near = _mm_max_ps(PositiveY ? tly : tuy, near);
        near = _mm_max_ps(PositiveZ ? tlz : tuz, near);
        __m128 far = _mm_min_ps(PositiveX ? tux : tlx, _mm_set1_ps(far_limit));
        far = _mm_min_ps(PositiveY ? tuy : tly, far);
        far = _mm_min_ps(PositiveZ ? tuz : tlz, far);
        far = _mm_mul_ps(far, _mm_set1_ps(FLOAT_BOX_WIDENING));
        _mm_store_ps(entry, near);
        // An infinite entry (a miss) fails the first comparison, an exit of -infinity the second.
        const __m128 hit = _mm_and_ps(_mm_cmple_ps(near, far), _mm_cmpge_ps(far, min_exit));
        return static_cast<unsigned>(_mm_movemask_ps(hit));
    }

    // The float inverse, infinite where the double one lies beyond the float range (the ray then
    // moves so little along the axis that it is taken as still).
    static float inverse_of(double inverse) {
        const float f = static_cast<float>(inverse);
        return std::isfinite(f) ? f : std::copysign(std::numeric_limits<float>::infinity(), inverse);
    }

    bool still_ = false;  // some axis has an infinite inverse
};

}  // namespace zeltra
