#include "shapes/disc.h"

#include <cmath>
#include <new>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Below this |normal . D| the ray runs along the plane of the disc.
constexpr double PARALLEL_TOLERANCE = 1e-10;
// Depths below this are the surface the ray starts on.
constexpr double MIN_DEPTH = 0.001;
constexpr double MAX_DISTANCE = 1e7;
// Points this close below the plane still count as outside for inside tests.
constexpr double SURFACE_TOLERANCE = 1e-5;

}  // namespace

bool disc_hit(const Ray& ray, const Disc& disc, double& depth, Stats& counters) {
    ++counters.disc_tests;
    Vector3 p, d;
    xform_point_inverse(p, ray.origin, disc.trans);
    xform_direction_inverse(d, ray.direction, disc.trans);
    const double len = length(d);
    if (!(len > 0.0)) return false;
    d = d / len;
    const double nd = dot(disc.disc_normal, d);
    if (std::fabs(nd) < PARALLEL_TOLERANCE) return false;
    const double t = -(dot(disc.disc_normal, p) + disc.offset) / nd;
    if (t < 0.0) return false;
    const Vector3 q = p + t * d - disc.center;
    const double q_sq = dot(q, q);
    if (q_sq < disc.inner_sq || q_sq > disc.radius_sq) return false;
    depth = t / len;
    if (depth < MIN_DEPTH || depth > MAX_DISTANCE) return false;
    ++counters.disc_tests_succeeded;
    return true;
}

bool Disc::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    double depth = 0.0;
    if (!disc_hit(ray, *this, depth, context.stats)) return false;
    return stack.push_unless_clipped(ray, depth, this);
}

bool Disc::inside(const Vector3& point) const {
    const double e = inverted ? -SURFACE_TOLERANCE : SURFACE_TOLERANCE;
    Vector3 p;
    xform_point_inverse(p, point, trans);
    const bool above = dot(disc_normal, p) + offset + e > 0.0;
    return above == inverted;
}

Vector3 Disc::normal(const Vector3&) const {
    Vector3 n;
    xform_normal(n, disc_normal, trans);
    return normalize(n);
}

std::unique_ptr<Object> Disc::copy() const {
    return make_or_fail<Disc>("disc", *this);
}

void Disc::reset_box() {
    bbox = sphere_box(center, std::sqrt(radius_sq));
    transform_box(bbox, trans);
}

void Disc::translate(const Vector3& v) {
    transform(translate_transform(v));
}

void Disc::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Disc::scale(const Vector3& s) {
    transform(scale_transform(s));
}

void Disc::transform(const Transform& t) {
    chain_transform(trans, t);
    reset_box();
}

std::unique_ptr<Disc> new_disc() {
    return make_or_fail<Disc>("disc");
}

std::unique_ptr<Disc> create_disc(const Vector3& center, const Vector3& normal, double radius,
                                  double hole_radius) {
    const double len = length(normal);
    // Dividing by a zero length would leave a disc that no ray can meet and no test can place.
    if (len == 0.0) raise_scene_error("Disc normal must not be zero");
    auto disc = new_disc();
    disc->center = center;
    disc->disc_normal = normal / len;
    disc->radius_sq = radius * radius;
    disc->inner_sq = hole_radius * hole_radius;
    disc->offset = -dot(center, disc->disc_normal);
    // The box is the cube around the outer circle, as for a sphere of that radius.
    disc->bbox = sphere_box(center, std::fabs(radius));
    return disc;
}

}  // namespace zeltra
