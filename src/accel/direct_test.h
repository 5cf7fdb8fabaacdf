// How a search may test an object itself, by the shape's own arithmetic, instead of calling its
// operations with an intersection stack: a sphere without a transform, a triangle, a plane and a
// cone or cylinder, none of them with bounded_by or clipped_by lists. Their operations add
// nothing to that arithmetic, so the direct test gives the nearest of the hits they would push,
// with the same counters.
#pragma once

#include <cstdint>

namespace zeltra {

class Object;
struct Ray;
struct Stats;

enum class DirectTest : std::uint8_t { OPERATIONS, SPHERE, TRIANGLE, PLANE, CONE };

DirectTest direct_test_of(const Object& object);

// For an object whose direct test is how (not OPERATIONS): the depth of the nearest hit its own
// operations would give, and whether there is one. Counts the shape's test.
bool direct_nearest_hit(DirectTest how, const Object& object, const Ray& ray, double& depth, Stats& counters);

}  // namespace zeltra
