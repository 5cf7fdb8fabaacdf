// Axis-aligned world-space boxes that every object carries, and the helpers that shapes, CSG
// bounding and scene preprocessing share to keep them.
#pragma once

#include "geometry/vector.h"

namespace zeltra {

struct Transform;
class Object;

// Half the extent of the unbounded box: its lower corner on every axis.
inline constexpr double BOX_UNBOUNDED_LOWER = -5e29;
inline constexpr double BOX_UNBOUNDED_LENGTH = 1e30;

// Lower corner and extent along each axis (upper corner = lower_left + lengths). The default box
// stands for an unbounded object. Negative lengths mean an empty box.
struct BoundingBox {
    Vector3 lower_left{BOX_UNBOUNDED_LOWER, BOX_UNBOUNDED_LOWER, BOX_UNBOUNDED_LOWER};
    Vector3 lengths{BOX_UNBOUNDED_LENGTH, BOX_UNBOUNDED_LENGTH, BOX_UNBOUNDED_LENGTH};
};

inline double box_volume(const BoundingBox& box) {
    return box.lengths.x * box.lengths.y * box.lengths.z;
}
inline Vector3 box_upper(const BoundingBox& box) {
    return box.lower_left + box.lengths;
}
// The box of a centre and radius, as a plain sphere keeps it.
inline BoundingBox sphere_box(const Vector3& centre, double radius) {
    return {centre - Vector3{radius, radius, radius}, Vector3{2 * radius, 2 * radius, 2 * radius}};
}

// Replaces the box by the axis-aligned box around its eight corners carried through the matrix.
void transform_box(BoundingBox& box, const Transform& transform);

// The box of the half-space plane_normal . P + offset <= 0: unbounded, except on an axis that the
// normal points along (within 1e-5), where the plane closes one side.
void plane_box(const Vector3& plane_normal, double offset, Vector3& lower, Vector3& upper);

// True when the object's kind keeps an inverted flag and the flag is set.
bool is_inverted(const Object& object);

}  // namespace zeltra
