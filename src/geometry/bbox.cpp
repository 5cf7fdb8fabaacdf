/*
 * Computes axis-aligned boxes for transformed boxes and for half-spaces. transform_box stores its
 * result as corner and lengths, while plane_box returns two corners that the caller must convert.
 */
#include "geometry/bbox.h"

#include <algorithm>
#include <cmath>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

namespace {
// A normal component this close to +-1 counts as an axis-aligned plane.
constexpr double AXIS_ALIGNED_TOLERANCE = 1e-5;
// Exceeds the 5e29 edges of an unbounded box, so that box's untransformed corners still replace
// the starting values.
constexpr double BOX_START = 1e30;
}  // namespace

void transform_box(BoundingBox& box, const Transform& transform) {
    Vector3 lo{BOX_START, BOX_START, BOX_START}, hi{-BOX_START, -BOX_START, -BOX_START};
    for (int corner = 0; corner < 8; ++corner) {
        Vector3 p = box.lower_left;
        // Bits 0, 1 and 2 pick the upper side in x, y and z: corner 5 adds the x and z lengths.
        if (corner & 1) p.x += box.lengths.x;
        if (corner & 2) p.y += box.lengths.y;
        if (corner & 4) p.z += box.lengths.z;
        xform_point(p, p, transform);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    box.lower_left = lo;
    box.lengths = hi - lo;
}

void plane_box(const Vector3& plane_normal, double offset, Vector3& lower, Vector3& upper) {
    lower = {BOX_UNBOUNDED_LOWER, BOX_UNBOUNDED_LOWER, BOX_UNBOUNDED_LOWER};
    upper = {-BOX_UNBOUNDED_LOWER, -BOX_UNBOUNDED_LOWER, -BOX_UNBOUNDED_LOWER};
    auto close_axis = [&](double n, double& lo, double& hi) {
        if (std::fabs(1.0 - std::fabs(n)) < AXIS_ALIGNED_TOLERANCE) {
            // With offset -2, normal (0, 1, 0) gives upper y = 2, and (0, -1, 0) gives lower y =
            // -2.
            if (n > 0)
                hi = -offset;
            else
                lo = offset;
        }
    };
    close_axis(plane_normal.x, lower.x, upper.x);
    close_axis(plane_normal.y, lower.y, upper.y);
    close_axis(plane_normal.z, lower.z, upper.z);
}

bool is_inverted(const Object& object) {
    return object.inverted_flag();
}

}  // namespace zeltra
