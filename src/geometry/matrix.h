// 4x4 matrices in the row-vector convention (p' = p * M, translation in row 3) and the
// Transform, a matrix kept together with its inverse, with the builders the scene uses.
#pragma once

#include <array>
#include <memory>

#include "geometry/vector.h"

namespace zeltra {

// Indexed [row][column].
using Matrix4 = std::array<std::array<double, 4>, 4>;

// matrix maps object space into world space; inverse maps world space back. Every builder
// fills both and composition updates both, so nothing ever inverts at render time.
struct Transform {
    Matrix4 matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4 inverse{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};

void mat_zero(Matrix4& m);
void mat_identity(Matrix4& m);
// result = a * b; result may be a or b.
void mat_mul(Matrix4& result, const Matrix4& a, const Matrix4& b);
// result may be m.
void mat_transpose(Matrix4& result, const Matrix4& m);
// General inverse by cofactors. A matrix with |det| < 1e-5 is singular: the program stops with
// "Singular matrix in MInvers.\n". result may be m.
void MInvers(Matrix4& result, const Matrix4& m);

// Point, direction and normal transforms. Each computes into a temporary, so result may be the
// input itself. The normal forms multiply by the transpose of the other matrix and do not
// normalise.
inline Vector3 point_times(const Vector3& p, const Matrix4& m) {
    return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
            p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
            p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}
inline Vector3 direction_times(const Vector3& d, const Matrix4& m) {
    return {d.x * m[0][0] + d.y * m[1][0] + d.z * m[2][0], d.x * m[0][1] + d.y * m[1][1] + d.z * m[2][1],
            d.x * m[0][2] + d.y * m[1][2] + d.z * m[2][2]};
}
inline Vector3 normal_times(const Vector3& n, const Matrix4& m) {
    return {n.x * m[0][0] + n.y * m[0][1] + n.z * m[0][2], n.x * m[1][0] + n.y * m[1][1] + n.z * m[1][2],
            n.x * m[2][0] + n.y * m[2][1] + n.z * m[2][2]};
}

inline void xform_point(Vector3& result, const Vector3& p, const Transform& t) {
    result = point_times(p, t.matrix);
}
inline void xform_point_inverse(Vector3& result, const Vector3& p, const Transform& t) {
    result = point_times(p, t.inverse);
}
inline void xform_direction(Vector3& result, const Vector3& d, const Transform& t) {
    result = direction_times(d, t.matrix);
}
inline void xform_direction_inverse(Vector3& result, const Vector3& d, const Transform& t) {
    result = direction_times(d, t.inverse);
}
// The normal times the transpose of the inverse: keeps normals perpendicular under any matrix.
inline void xform_normal(Vector3& result, const Vector3& n, const Transform& t) {
    result = normal_times(n, t.inverse);
}
inline void xform_normal_inverse(Vector3& result, const Vector3& n, const Transform& t) {
    result = normal_times(n, t.matrix);
}

// A heap Transform with both matrices the identity. Allocation failure stops the run through
// the parser's out-of-memory report naming "transform".
std::unique_ptr<Transform> new_transform();
// Null gives null; otherwise a new copy of both matrices.
std::unique_ptr<Transform> clone_transform(const Transform* t);

// t becomes t followed by u: applying the result applies t first, then u.
void chain_transform(Transform& t, const Transform& u);

// Factors must be non-zero (the expression reader replaces zero scale components upstream).
void make_scale_transform(Transform& t, const Vector3& s);
void make_translate_transform(Transform& t, const Vector3& v);
// Angles in degrees, applied about x, then y, then z.
void make_rotate_transform(Transform& t, const Vector3& degrees);
// The same three builders giving the Transform as a value, for callers that apply it at once.
Transform translate_transform(const Vector3& v);
Transform rotate_transform(const Vector3& degrees);
Transform scale_transform(const Vector3& s);
// Rotation by radians about an axis through the origin. The axis is normalised in place.
void make_axis_rotate_transform(Transform& t, Vector3& axis, double radians);
// Maps the canonical unit frame (axis +z from z = 0 to 1, radius 1) to a frame at origin with
// the given unit direction, radius and length.
void make_frame_transform(Transform& t, const Vector3& origin, const Vector3& direction, double radius,
                          double length);

}  // namespace zeltra
