// Helpers for the tests of the implicit surfaces (poly and blob): polynomials in x, y and z kept
// as monomial maps, with products and the substitution of a moved frame, so that a test can
// build a moved surface "in place"; and crossings, gradients and depths of a scalar function found
// numerically, independently of the shapes' own solvers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/vector.h"
#include "shapes/poly.h"

namespace zeltra::test {

using Field = std::function<double(const Vector3&)>;

// A polynomial in x, y, z: exponents (i, j, k) to coefficients.
struct MPoly {
    std::map<std::array<int, 3>, double> terms;

    static MPoly constant(double c) { return MPoly{{{{0, 0, 0}, c}}}; }
    static MPoly x() { return MPoly{{{{1, 0, 0}, 1.0}}}; }
    static MPoly y() { return MPoly{{{{0, 1, 0}, 1.0}}}; }
    static MPoly z() { return MPoly{{{{0, 0, 1}, 1.0}}}; }

    int order() const {
        int n = 0;
        for (const auto& [e, c] : terms) n = std::max(n, e[0] + e[1] + e[2]);
        return n;
    }
    double operator()(const Vector3& p) const {
        double f = 0.0;
        for (const auto& [e, c] : terms)
            f += c * std::pow(p.x, e[0]) * std::pow(p.y, e[1]) * std::pow(p.z, e[2]);
        return f;
    }
};

inline MPoly operator+(MPoly a, const MPoly& b) {
    for (const auto& [e, c] : b.terms) a.terms[e] += c;
    return a;
}
inline MPoly operator*(double k, MPoly a) {
    for (auto& [e, c] : a.terms) c *= k;
    return a;
}
inline MPoly operator-(const MPoly& a, const MPoly& b) {
    return a + (-1.0) * b;
}
inline MPoly operator*(const MPoly& a, const MPoly& b) {
    MPoly r;
    for (const auto& [ea, ca] : a.terms)
        for (const auto& [eb, cb] : b.terms)
            r.terms[{ea[0] + eb[0], ea[1] + eb[1], ea[2] + eb[2]}] += ca * cb;
    return r;
}
inline MPoly power(const MPoly& a, int n) {
    MPoly r = MPoly::constant(1.0);
    for (int i = 0; i < n; ++i) r = r * a;
    return r;
}

// f after the move t: the polynomial of f(p · t⁻¹), which vanishes where the moved surface lies.
inline MPoly moved(const MPoly& f, const Transform& t) {
    const Matrix4& m = t.inverse;
    const MPoly X =
        m[0][0] * MPoly::x() + m[1][0] * MPoly::y() + m[2][0] * MPoly::z() + MPoly::constant(m[3][0]);
    const MPoly Y =
        m[0][1] * MPoly::x() + m[1][1] * MPoly::y() + m[2][1] * MPoly::z() + MPoly::constant(m[3][1]);
    const MPoly Z =
        m[0][2] * MPoly::x() + m[1][2] * MPoly::y() + m[2][2] * MPoly::z() + MPoly::constant(m[3][2]);
    MPoly r;
    for (const auto& [e, c] : f.terms) r = r + c * (power(X, e[0]) * power(Y, e[1]) * power(Z, e[2]));
    return r;
}

// The poly of the given order holding f, every coefficient put where the term order says: for
// i = order .. 0, j = order - i .. 0, k = order - i - j .. 0 the term x^i y^j z^k.
inline std::unique_ptr<Poly> poly_of(const MPoly& f, int order) {
    auto poly = new_poly(order);
    std::size_t index = 0;
    for (int i = order; i >= 0; --i)
        for (int j = order - i; j >= 0; --j)
            for (int k = order - i - j; k >= 0; --k, ++index) {
                const auto it = f.terms.find({i, j, k});
                if (it != f.terms.end()) poly->coeffs[index] = it->second;
            }
    EXPECT_EQ(index, poly->coeffs.size());
    return poly;
}

// The torus polynomial about the y axis.
inline MPoly torus_polynomial(double big, double small) {
    const MPoly s = MPoly::x() * MPoly::x() + MPoly::y() * MPoly::y() + MPoly::z() * MPoly::z();
    return power(s + MPoly::constant(big * big - small * small), 2) -
           (4 * big * big) * (MPoly::x() * MPoly::x() + MPoly::z() * MPoly::z());
}

// Where f changes sign along origin + t·dir (dir of unit length) for t in (from, to): sampled
// finely, each change bisected to the last bit.
inline std::vector<double> crossings(const Field& f, const Vector3& origin, const Vector3& dir, double from,
                                     double to, int steps = 200000) {
    std::vector<double> found;
    auto at = [&](double t) { return f(origin + t * dir); };
    double t0 = from, f0 = at(t0);
    for (int s = 1; s <= steps; ++s) {
        const double t1 = from + (to - from) * s / steps, f1 = at(t1);
        if ((f0 < 0) != (f1 < 0)) {
            double lo = t0, hi = t1, flo = f0;
            for (int i = 0; i < 100; ++i) {
                const double mid = 0.5 * (lo + hi), fm = at(mid);
                if ((fm < 0) == (flo < 0)) {
                    lo = mid;
                    flo = fm;
                } else {
                    hi = mid;
                }
            }
            found.push_back(0.5 * (lo + hi));
        }
        t0 = t1;
        f0 = f1;
    }
    return found;
}

// Central differences.
inline Vector3 numeric_gradient(const Field& f, const Vector3& p, double h = 1e-6) {
    return {(f(p + Vector3{h, 0, 0}) - f(p - Vector3{h, 0, 0})) / (2 * h),
            (f(p + Vector3{0, h, 0}) - f(p - Vector3{0, h, 0})) / (2 * h),
            (f(p + Vector3{0, 0, h}) - f(p - Vector3{0, 0, h})) / (2 * h)};
}

}  // namespace zeltra::test
