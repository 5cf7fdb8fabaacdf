// One ray against four side-by-side boxes kept in single precision, in one SSE register per
// coordinate. The boxes are rounded outward when they are stored and the test widens what it
// computes by more than its own rounding can take away, so it never misses a box that the ray
// enters in exact arithmetic: it may only let through, now and then, a ray that passes within a
// few units in the last place of a box.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <immintrin.h>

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

// Four boxes, one array per coordinate of the lower and of the upper corners. A slot that holds no
// box has its lower corner at +infinity and its upper corner at -infinity, which no ray enters.
struct alignas(16) FloatBoxes4 {
    float lower_x[4], upper_x[4], lower_y[4], upper_y[4], lower_z[4], upper_z[4];
};

// Stores the box [low, high] in slot i, each corner rounded outward and then moved one float
// further out, so that the stored box holds the exact one even where a test in double precision
// would let a ray through by a rounding error.
inline void store_float_box(FloatBoxes4& boxes, int i, double low_x, double low_y, double low_z, double high_x,
                            double high_y, double high_z) {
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

// How far the computed entry and exit depths are moved apart, relative to their size. Each
// depth is (corner - origin) x inverse, with three roundings to float (the difference, the
// inverse, the product) of at most 2^-24 each; 2^-20 leaves room for the rounding of the widening
// itself.
inline constexpr float FLOAT_BOX_WIDENING = 0x1p-20f;

// The ray's constants for the test, for one combination of direction signs (positive: the
// inverse of the direction is positive on that axis). The origin is kept twice: rounded up, for
// the lower faces, and rounded down, for the upper faces. Then a lower face's computed depth,
// before rounding, is never beyond its exact depth on the side that could drop a box (below it
// where the face is the entry, above it where it is the exit), and likewise an upper face's; what
// the roundings then add is covered by the widening.
//
// Along an axis the ray does not move along the inverse is infinite: a face on the far side of the
// origin gives an infinite depth (no limit), one on the near side the opposite infinity (a miss),
// and a face through the (rounded) origin gives NaN, which the test ignores (the ray runs in the
// face: no limit).
template <bool PositiveX, bool PositiveY, bool PositiveZ>
struct RayFloatBox4 {
    __m128 up_x, up_y, up_z, down_x, down_y, down_z;
    __m128 inv_x, inv_y, inv_z;
    __m128 near_start, min_exit;

    // inverse[i] is 1 / direction[i] (infinite, with the direction's sign, where it is zero);
    // near_limit is the least entry depth that counts (a large negative number for "none") and
    // min_exit_depth the least exit depth of a box in front of the origin.
    RayFloatBox4(const double origin[3], const double inverse[3], double near_limit, double min_exit_depth)
        : up_x(_mm_set1_ps(float_above(origin[0]))),
          up_y(_mm_set1_ps(float_above(origin[1]))),
          up_z(_mm_set1_ps(float_above(origin[2]))),
          down_x(_mm_set1_ps(float_below(origin[0]))),
          down_y(_mm_set1_ps(float_below(origin[1]))),
          down_z(_mm_set1_ps(float_below(origin[2]))),
          inv_x(_mm_set1_ps(inverse_of(inverse[0]))),
          inv_y(_mm_set1_ps(inverse_of(inverse[1]))),
          inv_z(_mm_set1_ps(inverse_of(inverse[2]))),
          near_start(_mm_set1_ps(float_below(near_limit))),
          min_exit(_mm_set1_ps(float_below(min_exit_depth))) {}

    // Bit i of the result is set when the ray may enter box i at a depth not beyond far_limit
    // (a float at or above the caller's limit); entry[i] is then at or below the exact entry depth.
    unsigned test(const FloatBoxes4& b, float far_limit, float* entry) const {
        const __m128 tlx = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.lower_x), up_x), inv_x);
        const __m128 tux = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.upper_x), down_x), inv_x);
        const __m128 tly = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.lower_y), up_y), inv_y);
        const __m128 tuy = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.upper_y), down_y), inv_y);
        const __m128 tlz = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.lower_z), up_z), inv_z);
        const __m128 tuz = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.upper_z), down_z), inv_z);
        // _mm_max_ps(a, b) gives b when either is NaN: the running value is the second operand,
        // so a NaN depth leaves it as it was.
        __m128 near = _mm_max_ps(PositiveX ? tlx : tux, near_start);
        near = _mm_max_ps(PositiveY ? tly : tuy, near);
        near = _mm_max_ps(PositiveZ ? tlz : tuz, near);
        __m128 far = _mm_min_ps(PositiveX ? tux : tlx, _mm_set1_ps(far_limit));
        far = _mm_min_ps(PositiveY ? tuy : tly, far);
        far = _mm_min_ps(PositiveZ ? tuz : tlz, far);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 widening = _mm_set1_ps(FLOAT_BOX_WIDENING);
        near = _mm_sub_ps(near, _mm_mul_ps(_mm_andnot_ps(sign, near), widening));
        far = _mm_add_ps(far, _mm_mul_ps(_mm_andnot_ps(sign, far), widening));
        _mm_store_ps(entry, near);
        // Ordered comparisons: an infinite entry or exit (a miss) gives NaN above, and no hit.
        const __m128 hit = _mm_and_ps(_mm_cmple_ps(near, far), _mm_cmpge_ps(far, min_exit));
        return static_cast<unsigned>(_mm_movemask_ps(hit));
    }

  private:
    // The float inverse, infinite where the double one lies beyond the float range (the ray then
    // moves so little along the axis that it is taken as still).
    static float inverse_of(double inverse) {
        const float f = static_cast<float>(inverse);
        return std::isfinite(f) ? f : std::copysign(std::numeric_limits<float>::infinity(), inverse);
    }
};

}  // namespace zeltra
