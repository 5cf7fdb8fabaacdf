/*
 * Builds and combines 4x4 transforms for row vectors, so in a product the left factor acts first.
 * The general routines work out their result in a local matrix and assign it at the end. The
 * builders write a matrix and its inverse side by side in closed form, without going through
 * MInvers, and chain_transform keeps such a pair matched by multiplying the two in opposite
 * orders. make_frame_transform puts the pieces together by chaining a scale, a rotation and a
 * translation.
 */
#include "geometry/matrix.h"

#include <cmath>
#include <new>

#include "base/report.h"
#include "base/scene_error.h"

namespace zeltra {

namespace {

// Below this the determinant is taken as zero: the inverse would be dominated by rounding.
constexpr double SINGULAR_DETERMINANT = 1e-5;
constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;

// Determinant of the 3x3 matrix left when row r and column c are removed from m.
double minor3(const Matrix4& m, int r, int c) {
    // Lists the row and column indices that survive the removal: r = 1 gives rows {0, 2, 3}. The
    // lambda then reads m through these lists as if it were a 3x3 matrix, so nothing is copied.
    std::array<int, 3> rows{}, cols{};
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != r) rows[k++] = i;
    for (int j = 0, k = 0; j < 4; ++j)
        if (j != c) cols[k++] = j;
    auto e = [&](int i, int j) { return m[rows[i]][cols[j]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

void mat_zero(Matrix4& m) {
    for (auto& row : m) row.fill(0.0);
}

void mat_identity(Matrix4& m) {
    mat_zero(m);
    for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
}

void mat_mul(Matrix4& result, const Matrix4& a, const Matrix4& b) {
    // Each entry of a and b is read several times, so writing straight into a result that is also
    // an operand would corrupt the later sums.
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    result = r;
}

void mat_transpose(Matrix4& result, const Matrix4& m) {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = m[j][i];
    result = r;
}

void MInvers(Matrix4& result, const Matrix4& m) {
    // Expands the determinant along row 0, with the signs alternating from plus at column 0.
    const double det = m[0][0] * minor3(m, 0, 0) - m[0][1] * minor3(m, 0, 1) + m[0][2] * minor3(m, 0, 2) -
                       m[0][3] * minor3(m, 0, 3);
    // The test is absolute, not relative to the size of the entries: a uniform scale by 0.02 has
    // determinant 0.000008 and is already refused.
    if (std::fabs(det) < SINGULAR_DETERMINANT) fatal("Singular matrix in MInvers.\n");
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double sign = ((i + j) % 2 == 0) ? 1.0 : -1.0;
            // The indices are swapped on purpose: the inverse is the transposed cofactor matrix
            // over the determinant, so entry [0][1] comes from the minor without row 1 and column
            // 0.
            r[i][j] = sign * minor3(m, j, i) / det;
        }
    result = r;
}

std::unique_ptr<Transform> new_transform() {
    return make_or_fail<Transform>("transform");
}

std::unique_ptr<Transform> clone_transform(const Transform* t) {
    if (t == nullptr) return nullptr;
    auto copy = new_transform();
    *copy = *t;
    return copy;
}

void chain_transform(Transform& t, const Transform& u) {
    mat_mul(t.matrix, t.matrix, u.matrix);
    // The inverse of a product is the product of the inverses in reverse order, so u's inverse
    // goes on the left. With both lines in the same order, the pair would stop being inverses of
    // each other.
    mat_mul(t.inverse, u.inverse, t.inverse);
}

void make_scale_transform(Transform& t, const Vector3& s) {
    mat_identity(t.matrix);
    mat_identity(t.inverse);
    t.matrix[0][0] = s.x;
    t.matrix[1][1] = s.y;
    t.matrix[2][2] = s.z;
    // A factor of 4 stores 0.25 here. A zero factor has no reciprocal, hence the non-zero
    // precondition.
    t.inverse[0][0] = 1.0 / s.x;
    t.inverse[1][1] = 1.0 / s.y;
    t.inverse[2][2] = 1.0 / s.z;
}

void make_translate_transform(Transform& t, const Vector3& v) {
    mat_identity(t.matrix);
    mat_identity(t.inverse);
    t.matrix[3][0] = v.x;
    t.matrix[3][1] = v.y;
    t.matrix[3][2] = v.z;
    t.inverse[3][0] = -v.x;
    t.inverse[3][1] = -v.y;
    t.inverse[3][2] = -v.z;
}

void make_rotate_transform(Transform& t, const Vector3& degrees) {
    // With degrees (0, 0, 90) only the last step has an effect: m[0][1] becomes 1 and the point
    // (1, 0, 0) goes to (0, 1, 0).
    const Vector3 r = degrees * DEGREES_TO_RADIANS;
    const double cx = std::cos(r.x), sx = std::sin(r.x);
    const double cy = std::cos(r.y), sy = std::sin(r.y);
    const double cz = std::cos(r.z), sz = std::sin(r.z);

    Matrix4 m, mt;
    mat_identity(m);
    m[1][1] = cx;
    m[1][2] = sx;
    m[2][1] = -sx;
    m[2][2] = cx;
    t.matrix = m;
    // A rotation's inverse is its transpose, so no division or determinant is needed.
    mat_transpose(t.inverse, m);

    // m is reused for each axis and must be reset, or entries of the previous rotation would
    // remain in it.
    mat_identity(m);
    m[0][0] = cy;
    m[0][2] = -sy;
    m[2][0] = sy;
    m[2][2] = cy;
    mat_mul(t.matrix, t.matrix, m);
    mat_transpose(mt, m);
    // The forward matrix grows on the right and the inverse on the left, the same reversal as in
    // chain_transform.
    mat_mul(t.inverse, mt, t.inverse);

    mat_identity(m);
    m[0][0] = cz;
    m[0][1] = sz;
    m[1][0] = -sz;
    m[1][1] = cz;
    mat_mul(t.matrix, t.matrix, m);
    mat_transpose(mt, m);
    mat_mul(t.inverse, mt, t.inverse);
}

Transform translate_transform(const Vector3& v) {
    Transform t;
    make_translate_transform(t, v);
    return t;
}

Transform rotate_transform(const Vector3& degrees) {
    Transform t;
    make_rotate_transform(t, degrees);
    return t;
}

Transform scale_transform(const Vector3& s) {
    Transform t;
    make_scale_transform(t, s);
    return t;
}

void make_axis_rotate_transform(Transform& t, Vector3& axis, double radians) {
    // The formulas below, and taking the transpose as the inverse, hold only for an axis of unit
    // length.
    axis = normalize(axis);
    const double x = axis.x, y = axis.y, z = axis.z;
    const double cs = std::cos(radians), sn = std::sin(radians), k = 1.0 - cs;
    mat_identity(t.matrix);
    t.matrix[0][0] = x * x + cs * (1.0 - x * x);
    t.matrix[0][1] = x * y * k + sn * z;
    t.matrix[0][2] = x * z * k - sn * y;
    t.matrix[1][0] = x * y * k - sn * z;
    t.matrix[1][1] = y * y + cs * (1.0 - y * y);
    t.matrix[1][2] = y * z * k + sn * x;
    t.matrix[2][0] = x * z * k + sn * y;
    t.matrix[2][1] = y * z * k - sn * x;
    t.matrix[2][2] = z * z + cs * (1.0 - z * z);
    mat_transpose(t.inverse, t.matrix);
}

void make_frame_transform(Transform& t, const Vector3& origin, const Vector3& direction, double radius,
                          double length) {
    make_scale_transform(t, {radius, radius, length});
    // The turning axis is +z crossed with direction, which is perpendicular to both. For direction
    // (1, 0, 0) it is (0, 1, 0) and the angle is a quarter turn. When direction lies along z the
    // cross product is zero and cannot be normalised, so the x axis stands in, with an angle of 0
    // or pi.
    Vector3 axis =
        std::fabs(direction.z) == 1.0 ? Vector3{1.0, 0.0, 0.0} : Vector3{-direction.y, direction.x, 0.0};
    Transform step;
    make_axis_rotate_transform(step, axis, std::acos(direction.z));
    chain_transform(t, step);
    // The translation comes last so that origin is neither scaled nor rotated. step can be
    // overwritten because chain_transform has already multiplied it into t.
    make_translate_transform(step, origin);
    chain_transform(t, step);
}

}  // namespace zeltra
