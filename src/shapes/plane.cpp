#include "shapes/plane.h"

#include <new>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {
// Below this |normal . D| the ray runs along the plane; also the smallest accepted depth and
// the margin that puts points on the surface inside.
constexpr double PLANE_TOLERANCE = 1e-8;
constexpr double MAX_DISTANCE = 1e7;
}  // namespace

bool plane_hit(const Ray& ray, const Plane& plane, double& depth, Stats& counters) {
    ++counters.plane_tests;
    const double nd = dot(plane.plane_normal, ray.direction);
    if (nd > -PLANE_TOLERANCE && nd < PLANE_TOLERANCE) return false;
    const double numerator = -(dot(plane.plane_normal, ray.origin) + plane.offset);
    depth = numerator / nd;
    // Written so that a NaN depth is rejected too.
    if (!(depth >= PLANE_TOLERANCE) || depth > MAX_DISTANCE) return false;
    ++counters.plane_tests_succeeded;
    return true;
}

bool plane_surface_hit(const Ray& ray, const Plane& plane, double& depth, Stats& counters) {
    return plane_hit(ray, plane, depth, counters) && depth > PLANE_TOLERANCE;
}

bool Plane::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    double depth = 0.0;
    if (!plane_surface_hit(ray, *this, depth, context.stats)) return false;
    return stack.push_unless_clipped(ray, depth, this);
}

bool Plane::inside(const Vector3& point) const {
    return dot(plane_normal, point) + offset <= PLANE_TOLERANCE;
}

std::unique_ptr<Object> Plane::copy() const {
    return make_or_fail<Plane>("plane", *this);
}

void Plane::translate(const Vector3& v) {
    offset -= dot(plane_normal, v);
}

void Plane::rotate(const Vector3& degrees) {
    const Transform t = rotate_transform(degrees);
    // A rotation has no translation part and keeps lengths: only the normal turns.
    xform_direction(plane_normal, plane_normal, t);
}

void Plane::scale(const Vector3& s) {
    plane_normal = {plane_normal.x / s.x, plane_normal.y / s.y, plane_normal.z / s.z};
    const double len = length(plane_normal);
    plane_normal *= 1.0 / len;
    offset /= len;
}

void Plane::transform(const Transform& t) {
    // -offset * normal lies on the plane (the normal has unit length).
    Vector3 on_plane = plane_normal * -offset;
    xform_point(on_plane, on_plane, t);
    Vector3 n;
    xform_normal(n, plane_normal, t);
    plane_normal = normalize(n);
    offset = -dot(plane_normal, on_plane);
}

void Plane::invert() {
    plane_normal = -plane_normal;
    offset = -offset;
}

std::unique_ptr<Plane> new_plane() {
    return make_or_fail<Plane>("plane");
}

void plane_box(const Plane& plane, Vector3& lower, Vector3& upper) {
    plane_box(plane.plane_normal, plane.offset, lower, upper);
}

}  // namespace zeltra
