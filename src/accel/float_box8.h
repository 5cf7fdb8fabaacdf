// One ray against eight side-by-side boxes kept in single precision, in one AVX register per
// face (two SSE registers where the build has no AVX). The boxes are rounded outward when they are stored and
// the test widens what it computes by more than its own rounding can take away, so it never misses a box that
// the ray enters in exact arithmetic: it may only let through, now and then, a ray that passes within a few
// units in the last place of a box.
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

namespace float_box_detail {

// Eight floats in one register, or in two.
#if defined(__AVX__)
struct Lanes {
    __m256 r;
};
inline Lanes load(const float* p) {
    return {_mm256_load_ps(p)};
}
inline Lanes splat(float x) {
    return {_mm256_set1_ps(x)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {_mm256_sub_ps(a.r, b.r)};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {_mm256_mul_ps(a.r, b.r)};
}
#if defined(__FMA__)
inline Lanes fused_multiply_subtract(Lanes a, Lanes b, Lanes c) {
    return {_mm256_fmsub_ps(a.r, b.r, c.r)};
}
#endif
// The second operand where either is NaN, as the instructions give it.
inline Lanes max(Lanes a, Lanes b) {
    return {_mm256_max_ps(a.r, b.r)};
}
inline Lanes min(Lanes a, Lanes b) {
    return {_mm256_min_ps(a.r, b.r)};
}
// Bit i set where a[i] <= b[i] and both are numbers.
inline unsigned less_equal(Lanes a, Lanes b) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a.r, b.r, _CMP_LE_OQ)));
}
inline void store(float* p, Lanes a) {
    _mm256_store_ps(p, a.r);
}
#else
struct Lanes {
    __m128 lo, hi;
};
inline Lanes load(const float* p) {
    return {_mm_load_ps(p), _mm_load_ps(p + 4)};
}
inline Lanes splat(float x) {
    return {_mm_set1_ps(x), _mm_set1_ps(x)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)};
}
#if defined(__FMA__)
inline Lanes fused_multiply_subtract(Lanes a, Lanes b, Lanes c) {
    return {_mm_fmsub_ps(a.lo, b.lo, c.lo), _mm_fmsub_ps(a.hi, b.hi, c.hi)};
}
#endif
inline Lanes max(Lanes a, Lanes b) {
    return {_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)};
}
inline Lanes min(Lanes a, Lanes b) {
    return {_mm_min_ps(a.lo, b.lo), _mm_min_ps(a.hi, b.hi)};
}
inline unsigned less_equal(Lanes a, Lanes b) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(a.lo, b.lo)) |
                                 (_mm_movemask_ps(_mm_cmple_ps(a.hi, b.hi)) << 4));
}
inline void store(float* p, Lanes a) {
    _mm_store_ps(p, a.lo);
    _mm_store_ps(p + 4, a.hi);
}
#endif

}  // namespace float_box_detail

inline constexpr int FLOAT_BOX_LANES = 8;

// Eight boxes, one array per face: faces[2 a] holds the lower corners' coordinate a, faces[2 a + 1]
// the upper corners'. A slot that holds no box has its lower corner at +infinity and its upper
// corner at -infinity, which no ray enters.
struct alignas(32) FloatBoxes8 {
    float faces[6][FLOAT_BOX_LANES];

    // Bit i set where slot i holds a box.
    unsigned used() const {
        using namespace float_box_detail;
        return less_equal(load(faces[0]), load(faces[1]));
    }
};

// Stores the box [low, high] in slot i, each corner rounded outward and then moved one float
// further out, so that the stored box holds the exact one even where a test in double precision
// would let a ray through by a rounding error.
inline void store_float_box(FloatBoxes8& boxes, int i, const double (&low)[3], const double (&high)[3]) {
    for (int a = 0; a < 3; ++a) {
        boxes.faces[2 * a][i] = float_step_down(float_below(low[a]));
        boxes.faces[2 * a + 1][i] = float_step_up(float_above(high[a]));
    }
}

inline void clear_float_box(FloatBoxes8& boxes, int i) {
    for (int a = 0; a < 3; ++a) {
        boxes.faces[2 * a][i] = std::numeric_limits<float>::infinity();
        boxes.faces[2 * a + 1][i] = -std::numeric_limits<float>::infinity();
    }
}

// How far the computed exit depths are moved out, as a factor. Each depth is the exact one, or
// one that lies on the safe side of it, times at most four roundings of 2^-24 (the direction and
// its inverse in float, and the difference and product, or the one fused multiply-add); 2^-20
// leaves room for the rounding of the widening itself. Entry depths are never below 0, so
// widening the exit alone is enough for the comparison of the two.
inline constexpr float FLOAT_BOX_WIDENING = 1.0f + 0x1p-20f;

// The ray's constants for the test. For each axis the face the ray enters through (the lower one
// where the direction is positive) and the face it leaves through are found by index, so one test
// serves every direction. Each face's depth is computed from a rounded origin chosen so that,
// before the roundings of the arithmetic, an entry depth is never beyond the exact one and an
// exit depth never before it; what those roundings add is covered by the widening. With fused
// multiply-adds the depth is face x inverse - origin x inverse in one rounding, the product of the
// origin rounded up for the entry faces and down for the exit faces; otherwise it is
// (face - origin) x inverse, with the origin rounded the way that moves the depth to the safe side.
//
// Along an axis the ray does not move along the inverse is infinite: a face on the far side of the
// origin gives an infinite depth (no limit), one on the near side the opposite infinity (a miss),
// and a face through the (rounded) origin gives NaN, which the test ignores (the ray runs in the
// face: no limit). Such a ray keeps the second form on every axis, as that alone compares the
// origin with the faces.
class RayFloatBox8 {
  public:
    // min_exit_depth is the least exit depth of a box in front of the origin (above 0).
    RayFloatBox8(const double (&origin)[3], const double (&direction)[3], double min_exit_depth)
        : min_exit_(float_box_detail::splat(float_loosely_below(min_exit_depth))) {
        alignas(16) float inv[4];
        _mm_store_ps(inv, _mm_div_ps(_mm_set1_ps(1.0f), _mm_setr_ps(static_cast<float>(direction[0]),
                                                                    static_cast<float>(direction[1]),
                                                                    static_cast<float>(direction[2]), 1.0f)));
        bool still = false;
        for (int a = 0; a < 3; ++a) still = still || !std::isfinite(inv[a]);
#if defined(__FMA__)
        // The product of a float and a double is exact in double but for one rounding, far less
        // than the loose rounding to float adds; a product beyond the float range takes the
        // second form too.
        double product[3];
        for (int a = 0; a < 3; ++a) {
            product[a] = origin[a] * static_cast<double>(inv[a]);
            still = still || !(std::fabs(product[a]) < 1e37);
        }
        fused_ = !still;
#endif
        for (int a = 0; a < 3; ++a) {
            const bool positive = inv[a] > 0.0f;
            entry_face_[a] = positive ? 2 * a : 2 * a + 1;
            exit_face_[a] = positive ? 2 * a + 1 : 2 * a;
            inv_[a] = float_box_detail::splat(inv[a]);
            // (face - origin) x inverse: the lower face with the origin rounded up, the upper
            // with it rounded down, whichever of them is the entry.
            float entry_origin = positive ? float_loosely_above(origin[a]) : float_loosely_below(origin[a]);
            float exit_origin = positive ? float_loosely_below(origin[a]) : float_loosely_above(origin[a]);
#if defined(__FMA__)
            if (fused_) {
                entry_origin = float_loosely_above(product[a]);
                exit_origin = float_loosely_below(product[a]);
            }
#endif
            entry_origin_[a] = float_box_detail::splat(entry_origin);
            exit_origin_[a] = float_box_detail::splat(exit_origin);
        }
    }

    // Bit i of the result is set when the ray may enter box i at a depth not beyond far_limit
    // (a float at or above the caller's limit, not below the least exit); entry[i] is then at
    // most a few units in the last place above the exact entry depth, or 0 where the origin is
    // inside.
    unsigned test(const FloatBoxes8& b, float far_limit, float* entry) const {
        using namespace float_box_detail;
        Lanes t[6];
#if defined(__FMA__)
        if (fused_) {
            for (int a = 0; a < 3; ++a) {
                t[2 * a] = fused_multiply_subtract(load(b.faces[entry_face_[a]]), inv_[a], entry_origin_[a]);
                t[2 * a + 1] =
                    fused_multiply_subtract(load(b.faces[exit_face_[a]]), inv_[a], exit_origin_[a]);
            }
            return decide(t, far_limit, entry);
        }
#endif
        for (int a = 0; a < 3; ++a) {
            t[2 * a] = (load(b.faces[entry_face_[a]]) - entry_origin_[a]) * inv_[a];
            t[2 * a + 1] = (load(b.faces[exit_face_[a]]) - exit_origin_[a]) * inv_[a];
        }
        return decide(t, far_limit, entry);
    }

  private:
    unsigned decide(const float_box_detail::Lanes (&t)[6], float far_limit, float* entry) const {
        using namespace float_box_detail;
        // max(a, b) gives b when either is NaN: the running value is the second operand, so a
        // NaN depth leaves it as it was.
        Lanes near = max(t[0], splat(0.0f));
        near = max(t[2], near);
        near = max(t[4], near);
        Lanes far = min(t[1], splat(far_limit));
        far = min(t[3], far);
        far = min(t[5], far);
        far = far * splat(FLOAT_BOX_WIDENING);
        store(entry, near);
        // An infinite entry (a miss) fails the first comparison, an exit of -infinity the second.
        return less_equal(near, far) & less_equal(min_exit_, far);
    }

    float_box_detail::Lanes inv_[3];
    float_box_detail::Lanes entry_origin_[3], exit_origin_[3];
    float_box_detail::Lanes min_exit_;
    int entry_face_[3], exit_face_[3];
#if defined(__FMA__)
    bool fused_ = false;
#endif
};

}  // namespace zeltra
