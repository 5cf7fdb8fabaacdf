#include "shapes/poly.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <span>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/polysolve.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Roots nearer than this are the surface the ray starts on.
constexpr double MIN_ROOT = 1e-4;
// Points with f below this count as inside, so surface points are inside despite rounding.
constexpr double INSIDE_TOLERANCE = 0.001;
// Below this the order-2 ray equation's leading or linear coefficient counts as zero.
constexpr double SMALL = 1e-20;

constexpr std::size_t POWERS = POLY_MAX_ORDER + 1;
using Powers = std::array<double, POWERS>;
// A polynomial in t, lowest power first.
using TPoly = std::array<double, POWERS>;

// Pascal's triangle: row n holds n over k for k = 0 .. n, up to n = 15.
constexpr std::array<std::array<long, POWERS>, POWERS> make_pascal() {
    std::array<std::array<long, POWERS>, POWERS> t{};
    for (std::size_t n = 0; n < POWERS; ++n) {
        t[n][0] = 1;
        for (std::size_t k = 1; k <= n; ++k) t[n][k] = t[n - 1][k - 1] + (k < n ? t[n - 1][k] : 0);
    }
    return t;
}
constexpr auto PASCAL = make_pascal();

constexpr std::array<std::array<double, POWERS>, POWERS> make_pascal_doubles() {
    std::array<std::array<double, POWERS>, POWERS> t{};
    for (std::size_t n = 0; n < POWERS; ++n)
        for (std::size_t k = 0; k <= n; ++k) t[n][k] = static_cast<double>(PASCAL[n][k]);
    return t;
}
// The same, ready for the expansion.
constexpr auto PASCAL_D = make_pascal_doubles();

void fill_powers(Powers& p, double v, int order) {
    p[0] = 1.0;
    for (int m = 1; m <= order; ++m) p[static_cast<std::size_t>(m)] = p[static_cast<std::size_t>(m - 1)] * v;
}

// (a + t b)^n as a polynomial in t, from the powers of a and b.
void expand(TPoly& e, const Powers& a, const Powers& b, int n) {
    const auto& row = PASCAL_D[static_cast<std::size_t>(n)];
    for (int s = 0; s <= n; ++s) {
        e[static_cast<std::size_t>(s)] = row[static_cast<std::size_t>(s)] *
                                         a[static_cast<std::size_t>(n - s)] * b[static_cast<std::size_t>(s)];
    }
}

// sum += e · h, with e of degree n and h of degree m. sum holds the terms up to sum_degree (-1
// while it is empty); each product term is formed whole and then added, so that nothing needs
// clearing beforehand (small clears cost more here than the arithmetic).
void add_product(TPoly& sum, int& sum_degree, const TPoly& e, int n, const TPoly& h, int m) {
    const int degree = n + m;
    for (int u = 0; u <= degree; ++u) {
        double v = 0.0;
        const int hi = std::min(n, u);
        for (int s = std::max(0, u - m); s <= hi; ++s)
            v += e[static_cast<std::size_t>(s)] * h[static_cast<std::size_t>(u - s)];
        if (u <= sum_degree)
            sum[static_cast<std::size_t>(u)] += v;
        else
            sum[static_cast<std::size_t>(u)] = v;
    }
    sum_degree = std::max(sum_degree, degree);
}

// f along the ray o + t d as a polynomial in t (lowest power first) of the returned degree, at
// most the poly's order; -1 when every coefficient is 0. The sum is nested the way the terms are
// ordered: for each power of x the terms in y and z are gathered first, and for each power of y
// those in z, so each binomial expansion is made once per group.
int ray_polynomial(const Poly& poly, const Vector3& o, const Vector3& d, TPoly& g) {
    const int order = poly.order;
    Powers ox, oy, oz, dx, dy, dz;
    fill_powers(ox, o.x, order);
    fill_powers(oy, o.y, order);
    fill_powers(oz, o.z, order);
    fill_powers(dx, d.x, order);
    fill_powers(dy, d.y, order);
    fill_powers(dz, d.z, order);
    const double* c = poly.coeffs.data();
    TPoly ex, ey, ez, hyz, hz;
    int g_degree = -1;
    for (int i = order; i >= 0; --i) {
        const int rest_i = order - i;
        int hyz_degree = -1;
        for (int j = rest_i; j >= 0; --j) {
            const int rest_j = rest_i - j;
            // The first term met has the highest power of z, so it sets the degree of hz.
            int hz_degree = -1;
            for (int k = rest_j; k >= 0; --k) {
                const double coefficient = *c++;
                if (coefficient == 0.0) continue;
                expand(ez, oz, dz, k);
                if (hz_degree < 0) {
                    hz_degree = k;
                    for (int s = 0; s <= k; ++s)
                        hz[static_cast<std::size_t>(s)] = coefficient * ez[static_cast<std::size_t>(s)];
                } else {
                    for (int s = 0; s <= k; ++s)
                        hz[static_cast<std::size_t>(s)] += coefficient * ez[static_cast<std::size_t>(s)];
                }
            }
            if (hz_degree < 0) continue;
            expand(ey, oy, dy, j);
            add_product(hyz, hyz_degree, ey, j, hz, hz_degree);
        }
        if (hyz_degree < 0) continue;
        expand(ex, ox, dx, i);
        add_product(g, g_degree, ex, i, hyz, hyz_degree);
    }
    return g_degree;
}

// Where along the unit-length ray o + t d (shape space) to expand the polynomial: just before the
// ray enters the box that holds the surface, when the shape knows one (the torus), else the ray's
// origin. About a far origin the coefficients run from 1 to about the distance's order-th power,
// too far apart for the quartic solver, which clears t⁴ as noise and reports crossings that are
// not there; about a point at the surface they stay of the surface's own size. Every crossing
// lies in the box, so none is left behind the new origin, where the Sturm solver does not look.
double expansion_start(const Poly& poly, const Vector3& o, const Vector3& d) {
    if (!poly.surface_box) return 0.0;
    const BoundingBox& box = *poly.surface_box;
    const Vector3 lo = box.lower_left, hi = box_upper(box);
    double enter = 0.0, leave = std::numeric_limits<double>::infinity();
    const double origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    const double low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (dir[axis] == 0.0) {
            if (origin[axis] < low[axis] || origin[axis] > high[axis]) return 0.0;
            continue;
        }
        double t1 = (low[axis] - origin[axis]) / dir[axis], t2 = (high[axis] - origin[axis]) / dir[axis];
        if (t1 > t2) std::swap(t1, t2);
        enter = std::max(enter, t1);
        leave = std::min(leave, t2);
    }
    if (!(enter <= leave)) return 0.0;
    // Back off a little, so that a crossing on the box's face is not left a rounding error behind.
    const double margin = 1e-3 * std::max({box.lengths.x, box.lengths.y, box.lengths.z});
    return std::max(0.0, enter - margin);
}

// Whether the quartic solver will clear small coefficients of x and keep the leading one, which
// sends the quartic to the Sturm solver.
bool quartic_goes_to_sturm(const std::array<double, POWERS>& x) {
    double big = 0.0;
    for (std::size_t i = 0; i < 5; ++i) big = std::max(big, std::fabs(x[i]));
    bool cleared = false;
    for (std::size_t i = 0; i < 5; ++i) cleared |= x[i] != 0.0 && std::fabs(big / x[i]) > 1e12;
    return cleared && !(std::fabs(big / x[0]) > 1e12) && std::fabs(x[0]) >= 1e-20;
}

// The roots in t of the poly along the unit-length ray o + t d (shape space); returns how many.
int ray_roots(const Poly& poly, const Vector3& o, const Vector3& d,
              std::array<double, POLY_MAX_ORDER>& roots) {
    if (poly.order == 2) {
        // The quadratic directly: A2 t² + A1 t + A0 with A1 the gradient at o along d.
        const auto& c = poly.coeffs;
        const double a2 = c[0] * d.x * d.x + c[1] * d.x * d.y + c[2] * d.x * d.z + c[4] * d.y * d.y +
                          c[5] * d.y * d.z + c[7] * d.z * d.z;
        const double a1 = d.x * (2 * c[0] * o.x + c[1] * o.y + c[2] * o.z + c[3]) +
                          d.y * (c[1] * o.x + 2 * c[4] * o.y + c[5] * o.z + c[6]) +
                          d.z * (c[2] * o.x + c[5] * o.y + 2 * c[7] * o.z + c[8]);
        const double a0 = c[0] * o.x * o.x + c[1] * o.x * o.y + c[2] * o.x * o.z + c[3] * o.x +
                          c[4] * o.y * o.y + c[5] * o.y * o.z + c[6] * o.y + c[7] * o.z * o.z + c[8] * o.z +
                          c[9];
        if (std::fabs(a2) < SMALL) {
            if (std::fabs(a1) < SMALL) return 0;
            roots[0] = -a0 / a1;
            return 1;
        }
        const double disc = a1 * a1 - 4.0 * a2 * a0;
        if (disc < 0.0) return 0;
        const double s = std::sqrt(disc);
        roots[0] = (-a1 + s) / (2.0 * a2);
        roots[1] = (-a1 - s) / (2.0 * a2);
        return 2;
    }

    double shift = expansion_start(poly, o, d);
    // Without such a box the closed forms, which find crossings on both sides of the point they
    // are given, get the polynomial about the ray's point nearest the shape's own origin, where
    // a surface given by its coefficients usually lies.
    const bool both_sides = !poly.sturm && poly.order <= 4 && !poly.surface_box;
    if (both_sides) shift = std::max(0.0, -dot(o, d));
    TPoly g;
    int degree = ray_polynomial(poly, o + shift * d, d, g);
    while (degree > 0 && g[static_cast<std::size_t>(degree)] == 0.0) --degree;
    if (degree < 1) return 0;
    // The solvers take the highest power first.
    std::array<double, POWERS> h;
    for (int q = 0; q <= degree; ++q)
        h[static_cast<std::size_t>(q)] = g[static_cast<std::size_t>(degree - q)];
    int n = 0;
    if (poly.sturm || degree > 4) {
        n = roots_sturm(degree, std::span<const double>(h.data(), static_cast<std::size_t>(degree) + 1),
                        roots);
    } else if (degree == 4) {
        const bool to_sturm = quartic_goes_to_sturm(h);
        n = roots_quartic(std::span<double, 5>(h.data(), 5), std::span<double, 4>(roots.data(), 4));
        if (to_sturm && both_sides && shift > 0.0) {
            // The Sturm solver looked only ahead of the new origin; the crossings between the ray's
            // origin and it are the roots of the polynomial mirrored about it.
            std::array<double, 5> mirrored{h[0], -h[1], h[2], -h[3], h[4]};
            std::array<double, POLY_MAX_ORDER> behind;
            const int m = roots_sturm(4, mirrored, behind);
            for (int i = 0; i < m; ++i)
                roots[static_cast<std::size_t>(n++)] = -behind[static_cast<std::size_t>(i)];
        }
    } else if (degree == 3) {
        n = roots_cubic(std::span<const double, 4>(h.data(), 4), std::span<double, 3>(roots.data(), 3));
    } else if (degree == 2) {
        n = roots_quadratic(std::span<const double, 3>(h.data(), 3), std::span<double, 2>(roots.data(), 2));
    } else {
        // Only the linear and constant terms are left along this ray: one crossing.
        roots[0] = -h[1] / h[0];
        n = 1;
    }
    for (int i = 0; i < n; ++i) roots[static_cast<std::size_t>(i)] += shift;
    return n;
}

// f at a point of shape space, over the terms whose coefficient is not 0.
double poly_value(const Poly& poly, const Vector3& p) {
    Powers px, py, pz;
    fill_powers(px, p.x, poly.order);
    fill_powers(py, p.y, poly.order);
    fill_powers(pz, p.z, poly.order);
    double f = 0.0;
    const double* c = poly.coeffs.data();
    for (int i = poly.order; i >= 0; --i) {
        for (int j = poly.order - i; j >= 0; --j) {
            for (int k = poly.order - i - j; k >= 0; --k) {
                const double coefficient = *c++;
                if (coefficient == 0.0) continue;
                f += coefficient * px[static_cast<std::size_t>(i)] * py[static_cast<std::size_t>(j)] *
                     pz[static_cast<std::size_t>(k)];
            }
        }
    }
    return f;
}

}  // namespace

int poly_term_count(int order) {
    return (order + 1) * (order + 2) * (order + 3) / 6;
}

long binomial(int n, int k) {
    if (n < 0 || k < 0 || k > n || n > POLY_MAX_ORDER) return 0;
    return PASCAL[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)];
}

Poly::Poly(int poly_order) : Object(ObjectType::POLY, OBJ_STURM_ALLOWED), order(poly_order) {
    try {
        coeffs.assign(static_cast<std::size_t>(poly_term_count(order)), 0.0);
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("coefficients for POLY");
    }
}

std::unique_ptr<Poly> new_poly(int order) {
    return make_or_fail<Poly>("poly", order);
}

bool Poly::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    Vector3 o = ray.origin, d = ray.direction;
    if (trans) {
        xform_point_inverse(o, o, *trans);
        xform_direction_inverse(d, d, *trans);
    }
    const double len_sq = dot(d, d);
    if (len_sq == 0.0) return false;
    // Unit length in shape space, so that the roots are distances there.
    d = d / std::sqrt(len_sq);

    Stats& counters = context.stats;
    ++counters.poly_tests;
    std::array<double, POLY_MAX_ORDER> roots;
    const int n = ray_roots(*this, o, d, roots);
    if (n > 0) ++counters.poly_tests_succeeded;

    bool pushed = false;
    for (int i = 0; i < n; ++i) {
        const double t = roots[static_cast<std::size_t>(i)];
        if (!(t >= MIN_ROOT)) continue;  // also drops a root the solver could not settle (NaN)
        bool repeated = false;
        for (int e = 0; e < i; ++e) repeated |= roots[static_cast<std::size_t>(e)] == t;
        if (repeated) continue;
        Vector3 p = o + t * d;
        if (trans) xform_point(p, p, *trans);
        // Depths are measured again in world space so that they compare with other shapes'.
        const double depth = length(p - ray.origin);
        if (point_in_clips(p, clip(), counters)) {
            stack.push_hit(depth, p, this);
            pushed = true;
        }
    }
    return pushed;
}

bool Poly::inside(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    return (poly_value(*this, p) < INSIDE_TOLERANCE) != inverted;
}

Vector3 Poly::normal(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    Powers px, py, pz;
    fill_powers(px, p.x, order);
    fill_powers(py, p.y, order);
    fill_powers(pz, p.z, order);
    Vector3 n{0, 0, 0};
    const double* c = coeffs.data();
    for (int i = order; i >= 0; --i) {
        for (int j = order - i; j >= 0; --j) {
            for (int k = order - i - j; k >= 0; --k) {
                const double coefficient = *c++;
                if (coefficient == 0.0) continue;
                const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j),
                           uk = static_cast<std::size_t>(k);
                if (i > 0) n.x += i * coefficient * px[ui - 1] * py[uj] * pz[uk];
                if (j > 0) n.y += j * coefficient * px[ui] * py[uj - 1] * pz[uk];
                if (k > 0) n.z += k * coefficient * px[ui] * py[uj] * pz[uk - 1];
            }
        }
    }
    if (trans) xform_normal(n, n, *trans);
    const double len_sq = dot(n, n);
    if (!(len_sq > 0.0)) return {1, 0, 0};
    return n / std::sqrt(len_sq);
}

std::unique_ptr<Object> Poly::copy() const {
    return make_or_fail<Poly>("poly", *this);
}

void Poly::transform(const Transform& t) {
    if (!trans) trans.emplace();
    transform_box(bbox, t);
    chain_transform(*trans, t);
}

void Poly::translate(const Vector3& v) {
    transform(translate_transform(v));
}

void Poly::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Poly::scale(const Vector3& s) {
    transform(scale_transform(s));
}

std::unique_ptr<Poly> create_torus(double major_radius, double minor_radius) {
    auto torus = new_poly(4);
    const double big_sq = major_radius * major_radius;
    const double small_sq = minor_radius * minor_radius;
    auto& c = torus->coeffs;
    c[0] = 1;                                           // x⁴
    c[4] = 2;                                           // x²y²
    c[7] = 2;                                           // x²z²
    c[9] = -2 * (big_sq + small_sq);                    // x²
    c[20] = 1;                                          // y⁴
    c[23] = 2;                                          // y²z²
    c[25] = 2 * (big_sq - small_sq);                    // y²
    c[30] = 1;                                          // z⁴
    c[32] = -2 * (big_sq + small_sq);                   // z²
    c[34] = (big_sq - small_sq) * (big_sq - small_sq);  // constant
    // The tube reaches R + r from the axis and r above and below the ring's plane; when r > R
    // the surface fills in around the axis but reaches no further.
    const double reach = std::fabs(major_radius) + std::fabs(minor_radius);
    const double height = std::max(std::fabs(major_radius), std::fabs(minor_radius));
    torus->bbox.lower_left = {-reach, -height, -reach};
    torus->bbox.lengths = {2 * reach, 2 * height, 2 * reach};
    torus->surface_box = torus->bbox;
    return torus;
}

}  // namespace zeltra
