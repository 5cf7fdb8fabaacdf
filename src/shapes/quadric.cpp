/*
 * Intersects rays with second-degree surfaces, answers inside and normal queries on them, and
 * moves them. The surface is a set of world-space coefficients with no separate transform, so ray
 * and point queries evaluate them directly. Every move goes through transform, which packs the
 * coefficients into a 4x4 matrix, multiplies it by the inverse on both sides and unpacks the
 * result. Inverting negates the whole function, which swaps the two sides.
 */
#include "shapes/quadric.h"

#include <cmath>
#include <new>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Depths below this are the surface the ray starts on.
constexpr double MIN_DEPTH = 0.001;
constexpr double MAX_DISTANCE = 1e7;
// Points with f below this count as inside, so surface points are inside despite rounding.
constexpr double INSIDE_TOLERANCE = 0.001;

// A NaN or infinite depth fails these comparisons, so callers need no separate check after a
// division.
bool valid_depth(double d) {
    return d >= MIN_DEPTH && d <= MAX_DISTANCE;
}

// Indexes into Ray::quadric_terms.
enum Term : std::size_t {
    OX2,
    OY2,
    OZ2,
    DX2,
    DY2,
    DZ2,
    OXDX,
    OYDY,
    OZDZ,
    OXOY,
    OXOZ,
    OYOZ,
    DXDY,
    DXDZ,
    DYDZ,
    XY_MIX,
    XZ_MIX,
    YZ_MIX
};

// This is f at the ray's origin, the value of the ray equation at t = 0.
double constant_term(const Quadric& q, const std::array<double, QUADRIC_TERM_COUNT>& k, const Vector3& o) {
    return q.sq_terms.x * k[OX2] + q.sq_terms.y * k[OY2] + q.sq_terms.z * k[OZ2] + q.lin_terms.x * o.x +
           q.lin_terms.y * o.y + q.lin_terms.z * o.z + q.mixed_terms.x * k[OXOY] + q.mixed_terms.y * k[OXOZ] +
           q.mixed_terms.z * k[OYOZ] + q.const_term;
}

}  // namespace

// On success both depths lie in range, in no fixed order: d1 is the farther root when qa > 0 and
// the nearer one when qa < 0. For the unit sphere with origin (0, 0, -5) and direction (0, 0, 1),
// qa = 1, qb = -5 and qc = 24, so disc = 1, d1 = 6 and d2 = 4.
bool quadric_hits(const Ray& ray, const Quadric& q, double& d1, double& d2, Stats& counters) {
    ++counters.quadric_tests;
    // These products depend on the ray alone, so other quadrics tested against the same ray can
    // reuse them.
    if (!ray.quadric_terms_valid) make_quadric_terms(ray);
    const auto& k = ray.quadric_terms;
    const Vector3& sq = q.sq_terms;
    const Vector3& mx = q.mixed_terms;
    const Vector3& ln = q.lin_terms;
    const Vector3& d = ray.direction;

    // The ray equation is qa·t² + 2·qb·t + qc = 0.
    const double qa = q.has_quadratic ? sq.x * k[DX2] + sq.y * k[DY2] + sq.z * k[DZ2] + mx.x * k[DXDY] +
                                            mx.y * k[DXDZ] + mx.z * k[DYDZ]
                                      : 0.0;
    const double qb =
        sq.x * k[OXDX] + sq.y * k[OYDY] + sq.z * k[OZDZ] +
        0.5 * (ln.x * d.x + ln.y * d.y + ln.z * d.z + mx.x * k[XY_MIX] + mx.y * k[XZ_MIX] + mx.z * k[YZ_MIX]);
    const double qc = constant_term(q, k, ray.origin);

    if (qa != 0.0) {
        const double disc = qb * qb - qa * qc;
        if (disc < 0.0) return false;
        const double s = std::sqrt(disc);
        d1 = (-qb + s) / qa;
        d2 = (-qb - s) / qa;
    } else {
        // The line meets the surface once, or (parallel to a plane, along a cylinder) never.
        if (qb == 0.0) return false;
        d1 = d2 = -qc / (2.0 * qb);
    }
    // A lone usable root is copied over the other, so equal depths mean one crossing. From the
    // centre of a unit sphere the roots 1 and -1 become 1 and 1.
    if (!valid_depth(d1)) {
        if (!valid_depth(d2)) return false;
        d1 = d2;
    } else if (!valid_depth(d2)) {
        d2 = d1;
    }
    ++counters.quadric_tests_succeeded;
    return true;
}

bool Quadric::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    double d1 = 0.0, d2 = 0.0;
    if (!quadric_hits(ray, *this, d1, d2, context.stats)) return false;
    return stack.push_roots_unless_clipped(ray, d1, d2, this);
}

// The inverted flag is not consulted, because invert has already negated the coefficients. The
// tolerance applies to f, not to distance: a unit sphere accepts points out to a radius of about
// 1.0005.
bool Quadric::inside(const Vector3& p) const {
    const double f = (sq_terms.x * p.x + mixed_terms.x * p.y + lin_terms.x) * p.x +
                     (sq_terms.y * p.y + mixed_terms.z * p.z + lin_terms.y) * p.y +
                     (sq_terms.z * p.z + mixed_terms.y * p.x + lin_terms.z) * p.z + const_term;
    return f < INSIDE_TOLERANCE;
}

// The normalised gradient of f, which therefore flips with invert. It vanishes at points such as a
// cone's apex, where a fixed unit vector avoids dividing by zero.
Vector3 Quadric::normal(const Vector3& p) const {
    const Vector3 n{2 * sq_terms.x * p.x + mixed_terms.x * p.y + mixed_terms.y * p.z + lin_terms.x,
                    mixed_terms.x * p.x + 2 * sq_terms.y * p.y + mixed_terms.z * p.z + lin_terms.y,
                    mixed_terms.y * p.x + mixed_terms.z * p.y + 2 * sq_terms.z * p.z + lin_terms.z};
    const double len = length(n);
    if (len == 0.0) return {1, 0, 0};
    return n / len;
}

std::unique_ptr<Object> Quadric::copy() const {
    return make_or_fail<Quadric>("quadric", *this);
}

// Each mixed and linear coefficient goes whole into the upper triangle, so the matrix is not
// symmetric.
void quadric_to_matrix(const Quadric& q, Matrix4& m) {
    mat_zero(m);
    m[0][0] = q.sq_terms.x;
    m[1][1] = q.sq_terms.y;
    m[2][2] = q.sq_terms.z;
    m[0][1] = q.mixed_terms.x;
    m[0][2] = q.mixed_terms.y;
    m[1][2] = q.mixed_terms.z;
    m[0][3] = q.lin_terms.x;
    m[1][3] = q.lin_terms.y;
    m[2][3] = q.lin_terms.z;
    m[3][3] = q.const_term;
}

// Multiplication can spread a coefficient over both halves, so mirrored entries are summed. Moving
// a unit sphere by 2 along x leaves -2 in both [0][3] and [3][0], giving a linear x term of -4 and
// a constant of 3.
void matrix_to_quadric(const Matrix4& m, Quadric& q) {
    q.sq_terms = {m[0][0], m[1][1], m[2][2]};
    q.mixed_terms = {m[0][1] + m[1][0], m[0][2] + m[2][0], m[1][2] + m[2][1]};
    q.lin_terms = {m[0][3] + m[3][0], m[1][3] + m[3][1], m[2][3] + m[3][2]};
    q.const_term = m[3][3];
}

void Quadric::transform(const Transform& t) {
    // World points p map back to p·inverse, so the moved surface is
    // p·(inverse·M·inverseᵀ)·pᵀ = 0.
    Matrix4 m, inverse_t;
    quadric_to_matrix(*this, m);
    // The result overwrites an operand, here and in the second product, so mat_mul has to allow
    // that.
    mat_mul(m, t.inverse, m);
    mat_transpose(inverse_t, t.inverse);
    mat_mul(m, m, inverse_t);
    matrix_to_quadric(m, *this);
    transform_box(bbox, t);
}

void Quadric::translate(const Vector3& v) {
    transform(translate_transform(v));
}

void Quadric::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Quadric::scale(const Vector3& s) {
    transform(scale_transform(s));
}

void Quadric::invert() {
    sq_terms = -sq_terms;
    mixed_terms = -mixed_terms;
    lin_terms = -lin_terms;
    const_term = -const_term;
    inverted = !inverted;
}

std::unique_ptr<Quadric> new_quadric() {
    return make_or_fail<Quadric>("quadric");
}

std::unique_ptr<Quadric> create_quadric(const Vector3& squares, const Vector3& mixed, const Vector3& linear,
                                        double constant) {
    auto q = new_quadric();
    q->sq_terms = squares;
    q->mixed_terms = mixed;
    q->lin_terms = linear;
    q->const_term = constant;
    // quadric_hits skips the t² term when this is false, so code that sets the coefficients
    // directly must keep the flag in step. Affine moves cannot give a purely linear surface a
    // quadratic part.
    q->has_quadratic = squares.x != 0.0 || squares.y != 0.0 || squares.z != 0.0 || mixed.x != 0.0 ||
                       mixed.y != 0.0 || mixed.z != 0.0;
    return q;
}

}  // namespace zeltra
