// One ray against the four side-by-side child boxes of a hierarchy node at once: with AVX in one
// register of four doubles, otherwise (SSE2, every x86-64) in two of two. The arithmetic is the
// scalar box test's, operation for operation, so every entry depth is the one the scalar test
// gives, bit for bit, on any instruction set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

namespace zeltra {

// Four doubles side by side, as the columns of a node keep them (aligned to 32 bytes).
struct alignas(32) Lanes4 {
    double v[4];
};

namespace box4_detail {

#if defined(__AVX__)
struct Quad {
    __m256d r;
};
inline Quad load(const double* p) {
    return {_mm256_loadu_pd(p)};
}
inline Quad splat(double x) {
    return {_mm256_set1_pd(x)};
}
inline Quad operator-(Quad a, Quad b) {
    return {_mm256_sub_pd(a.r, b.r)};
}
inline Quad operator+(Quad a, Quad b) {
    return {_mm256_add_pd(a.r, b.r)};
}
inline Quad operator*(Quad a, Quad b) {
    return {_mm256_mul_pd(a.r, b.r)};
}
// std::max(a, b) is (a < b ? b : a): the first operand wins unless the second is strictly
// greater, which is the hardware maximum with its operands swapped (also for NaN and signed
// zeros). Likewise for the minimum.
inline Quad std_max(Quad a, Quad b) {
    return {_mm256_max_pd(b.r, a.r)};
}
inline Quad std_min(Quad a, Quad b) {
    return {_mm256_min_pd(b.r, a.r)};
}
// Bit i set where a[i] < b[i] (false for NaN, as the scalar comparison).
inline unsigned less_mask(Quad a, Quad b) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a.r, b.r, _CMP_LT_OQ)));
}
inline void store(double* p, Quad a) {
    _mm256_store_pd(p, a.r);
}
#else
struct Quad {
    __m128d lo, hi;
};
inline Quad load(const double* p) {
    return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)};
}
inline Quad splat(double x) {
    return {_mm_set1_pd(x), _mm_set1_pd(x)};
}
inline Quad operator-(Quad a, Quad b) {
    return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)};
}
inline Quad operator+(Quad a, Quad b) {
    return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
}
inline Quad operator*(Quad a, Quad b) {
    return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
inline Quad std_max(Quad a, Quad b) {
    return {_mm_max_pd(b.lo, a.lo), _mm_max_pd(b.hi, a.hi)};
}
inline Quad std_min(Quad a, Quad b) {
    return {_mm_min_pd(b.lo, a.lo), _mm_min_pd(b.hi, a.hi)};
}
inline unsigned less_mask(Quad a, Quad b) {
    return static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(a.lo, b.lo)) |
                                 (_mm_movemask_pd(_mm_cmplt_pd(a.hi, b.hi)) << 2));
}
inline void store(double* p, Quad a) {
    _mm_store_pd(p, a.lo);
    _mm_store_pd(p + 2, a.hi);
}
#endif

}  // namespace box4_detail

// The ray's constants for the four-wide test, for a ray that moves along every axis; the signs
// of its direction are fixed at compile time, so choosing the near and far face costs nothing.
template <bool PositiveX, bool PositiveY, bool PositiveZ>
struct RayBox4 {
    box4_detail::Quad ox, oy, oz, ix, iy, iz;
    box4_detail::Quad far_start, near_start, min_exit;

    RayBox4(double origin_x, double origin_y, double origin_z, double inverse_x, double inverse_y,
            double inverse_z, double far_limit, double min_exit_depth)
        : ox(box4_detail::splat(origin_x)),
          oy(box4_detail::splat(origin_y)),
          oz(box4_detail::splat(origin_z)),
          ix(box4_detail::splat(inverse_x)),
          iy(box4_detail::splat(inverse_y)),
          iz(box4_detail::splat(inverse_z)),
          far_start(box4_detail::splat(far_limit)),
          near_start(box4_detail::splat(-far_limit)),
          min_exit(box4_detail::splat(min_exit_depth)) {}

    // Bit i of the result is set when the ray hits box i (lower corners and lengths given one
    // array per coordinate), whose entry depth is then entry[i]. For each axis:
    //   t1 = (lower - origin) * inverse, t2 = t1 + length * inverse,
    // near = max(-far_limit, entries), far = min(far_limit, exits), taken in the order x, y, z;
    // a miss when far < min_exit_depth or far < near.
    unsigned test(const double* lower_x, const double* lower_y, const double* lower_z, const double* length_x,
                  const double* length_y, const double* length_z, double* entry) const {
        using namespace box4_detail;
        return test(load(lower_x), load(lower_y), load(lower_z), load(length_x), load(length_y),
                    load(length_z), entry);
    }

    // The same test of four boxes kept apart, each as six doubles in a row (the lower corner's x,
    // y and z, then the lengths').
    unsigned test(const std::array<const double*, 4>& boxes, double* entry) const {
        using namespace box4_detail;
#if defined(__AVX__)
        // Rows of four doubles from each box, turned into columns: from the box's start its
        // lower corner and x length, from its third double its lower z and lengths.
        const __m256d a0 = _mm256_loadu_pd(boxes[0]), a1 = _mm256_loadu_pd(boxes[1]);
        const __m256d a2 = _mm256_loadu_pd(boxes[2]), a3 = _mm256_loadu_pd(boxes[3]);
        const __m256d b0 = _mm256_loadu_pd(boxes[0] + 2), b1 = _mm256_loadu_pd(boxes[1] + 2);
        const __m256d b2 = _mm256_loadu_pd(boxes[2] + 2), b3 = _mm256_loadu_pd(boxes[3] + 2);
        const __m256d xz01 = _mm256_unpacklo_pd(a0, a1), xz23 = _mm256_unpacklo_pd(a2, a3);
        const __m256d yx01 = _mm256_unpackhi_pd(a0, a1), yx23 = _mm256_unpackhi_pd(a2, a3);
        const __m256d zy01 = _mm256_unpacklo_pd(b0, b1), zy23 = _mm256_unpacklo_pd(b2, b3);
        const __m256d xz01b = _mm256_unpackhi_pd(b0, b1), xz23b = _mm256_unpackhi_pd(b2, b3);
        return test(
            Quad{_mm256_permute2f128_pd(xz01, xz23, 0x20)}, Quad{_mm256_permute2f128_pd(yx01, yx23, 0x20)},
            Quad{_mm256_permute2f128_pd(xz01, xz23, 0x31)}, Quad{_mm256_permute2f128_pd(yx01, yx23, 0x31)},
            Quad{_mm256_permute2f128_pd(zy01, zy23, 0x31)}, Quad{_mm256_permute2f128_pd(xz01b, xz23b, 0x31)},
            entry);
#else
        Lanes4 columns[6];
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 6; ++c) columns[c].v[k] = boxes[static_cast<std::size_t>(k)][c];
        return test(columns[0].v, columns[1].v, columns[2].v, columns[3].v, columns[4].v, columns[5].v,
                    entry);
#endif
    }

  private:
    unsigned test(box4_detail::Quad lower_x, box4_detail::Quad lower_y, box4_detail::Quad lower_z,
                  box4_detail::Quad length_x, box4_detail::Quad length_y, box4_detail::Quad length_z,
                  double* entry) const {
        using namespace box4_detail;
        const Quad t1x = (lower_x - ox) * ix;
        const Quad t2x = t1x + length_x * ix;
        const Quad t1y = (lower_y - oy) * iy;
        const Quad t2y = t1y + length_y * iy;
        const Quad t1z = (lower_z - oz) * iz;
        const Quad t2z = t1z + length_z * iz;
        const Quad near = std_max(std_max(std_max(near_start, PositiveX ? t1x : t2x), PositiveY ? t1y : t2y),
                                  PositiveZ ? t1z : t2z);
        const Quad far = std_min(std_min(std_min(far_start, PositiveX ? t2x : t1x), PositiveY ? t2y : t1y),
                                 PositiveZ ? t2z : t1z);
        store(entry, near);
        return ~(less_mask(far, min_exit) | less_mask(far, near)) & 0xFu;
    }
};

}  // namespace zeltra
