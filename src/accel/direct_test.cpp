/*
 * Decides once per object whether a ray can be tested by the shape's own arithmetic, then runs
 * that arithmetic and keeps the nearest depth. The value from direct_test_of selects both the
 * shape routine and the unchecked static cast in direct_nearest_hit, so it must belong to the same
 * object.
 */
#include "accel/direct_test.h"

#include <array>

#include "geometry/object.h"
#include "geometry/ray.h"
#include "shapes/cone.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {

DirectTest direct_test_of(const Object& object) {
    if (object.bound.get() != nullptr || object.clip() != nullptr) return DirectTest::OPERATIONS;
    switch (object.type()) {
        case ObjectType::SPHERE:
            return static_cast<const Sphere&>(object).trans ? DirectTest::OPERATIONS : DirectTest::SPHERE;
        case ObjectType::TRIANGLE:
        // Smooth triangles share this case because direct_nearest_hit reads both kinds through a
        // Triangle reference.
        case ObjectType::SMOOTH_TRIANGLE:
            return DirectTest::TRIANGLE;
        case ObjectType::PLANE:
            return DirectTest::PLANE;
        case ObjectType::CONE:
            return DirectTest::CONE;
        // A shape type without a case here falls back to its operations.
        default:
            return DirectTest::OPERATIONS;
    }
}

namespace {

// The hit that the operations' nearest hit keeps of those pushed (depths[0] first): popped last
// pushed first, each strictly nearer one replacing the one kept.
bool nearest_of(const std::array<double, 4>& depths, int count, double& depth) {
    // Starting at the limit discards hits at or beyond it, and depth is then left unwritten. With
    // depths 7 and 3 below the limit, 3 is kept first and 7 fails the comparison.
    double kept = NEAREST_HIT_LIMIT;
    for (int i = count - 1; i >= 0; --i)
        if (depths[static_cast<std::size_t>(i)] < kept) kept = depths[static_cast<std::size_t>(i)];
    if (!(kept < NEAREST_HIT_LIMIT)) return false;
    depth = kept;
    return true;
}

}  // namespace

bool direct_nearest_hit(DirectTest how, const Object& object, const Ray& ray, double& depth,
                        Stats& counters) {
    std::array<double, 4> depths{};
    int count = 0;
    switch (how) {
        case DirectTest::SPHERE:
            // The far root, then the near one when it is another.
            if (sphere_hits(ray, static_cast<const Sphere&>(object), depths[0], depths[1], counters))
                count = depths[1] != depths[0] ? 2 : 1;
            break;
        case DirectTest::TRIANGLE:
            if (triangle_hit(ray, static_cast<const Triangle&>(object), depths[0], counters)) count = 1;
            break;
        case DirectTest::PLANE:
            if (plane_surface_hit(ray, static_cast<const Plane&>(object), depths[0], counters)) count = 1;
            break;
        case DirectTest::CONE:
            count = cone_hits(ray, static_cast<const Cone&>(object), depths, counters);
            break;
        // The count stays 0, so the result is false without the object having been tested; callers
        // must run its operations themselves.
        case DirectTest::OPERATIONS:
            break;
    }
    return nearest_of(depths, count, depth);
}

}  // namespace zeltra
