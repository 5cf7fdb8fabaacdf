/*
 * Answers ray crossings, containment and normals for a ball, and moves it, with the optional
 * transform deciding which path a method takes. Without one, a ray goes through sphere_hits
 * straight to sphere_roots. With one, the ray is carried into object space, solved there by the
 * same root code, and the hit points are carried back. Moves edit centre and radius while they
 * can; once a transform exists they are chained onto it and centre and radius stay put. The box is
 * derived data, so every move has to update it too.
 */
#include "shapes/sphere.h"

#include <new>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Both ends count as valid; a NaN fails the comparisons and is rejected.
bool valid_root(double d) {
    return d >= SPHERE_DEPTH_TOLERANCE && d <= SPHERE_MAX_DISTANCE;
}

}  // namespace

bool sphere_roots(const Vector3& centre, double radius_sq, const Vector3& origin, const Vector3& direction,
                  double& d1, double& d2) {
    const Vector3 oc = centre - origin;
    const double oc_sq = dot(oc, oc);
    const double tca = dot(oc, direction);
    // From outside or on the surface, a centre that is not ahead leaves no crossing ahead. From
    // inside, the far root is ahead even when the centre lies behind, so the test is skipped.
    if (!(oc_sq < radius_sq) && tca < SPHERE_DEPTH_TOLERANCE) return false;
    // Squared half chord, which relies on a unit direction. From (0, 0, -5) along +z at a unit
    // sphere on the origin: 1 - 25 + 25 = 1, so the roots are 6 and 4.
    const double hc_sq = radius_sq - oc_sq + tca * tca;
    if (hc_sq < SPHERE_DEPTH_TOLERANCE) return false;
    const double hc = std::sqrt(hc_sq);
    d1 = tca + hc;
    d2 = tca - hc;
    if (!valid_root(d1)) {
        if (!valid_root(d2)) return false;
        d1 = d2;
    } else if (!valid_root(d2)) {
        d2 = d1;
    }
    return true;
}

namespace {

bool local_hits(const Vector3& origin, const Vector3& direction, const Sphere& s, double& d1, double& d2,
                Stats& counters) {
    ++counters.sphere_tests;
    if (!sphere_roots(s.center, s.radius_sq(), origin, direction, d1, d2)) return false;
    ++counters.sphere_tests_succeeded;
    return true;
}

}  // namespace

bool sphere_hits(const Ray& ray, const Sphere& s, double& d1, double& d2, Stats& counters) {
    return local_hits(ray.origin, ray.direction, s, d1, d2, counters);
}

BoundingBox ellipsoid_hull_box(const Sphere& ellipsoid) {
    const Matrix4& m = ellipsoid.trans->matrix;
    const double r = std::fabs(ellipsoid.radius);
    const Vector3 centre = point_times(ellipsoid.center, m);
    // A point c + r u (|u| <= 1) goes to centre + r (u . column k) along world axis k.
    const auto reach = [&m, r](int k) {
        const auto c = static_cast<std::size_t>(k);
        // For unit u, the dot product with a column peaks at the column's length. With radius 1,
        // stretching x by 2 and then turning 45 degrees about z gives sqrt(2 + 0.5), about 1.58,
        // along x.
        return r * std::sqrt(m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c]);
    };
    const Vector3 half{reach(0), reach(1), reach(2)};
    return {centre - half, 2.0 * half};
}

std::unique_ptr<Sphere> new_sphere() {
    return make_or_fail<Sphere>("sphere");
}

void Sphere::set_geometry(const Vector3& centre, double r) {
    center = centre;
    radius = r;
    reset_box();
}

bool Sphere::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    double d1 = 0.0, d2 = 0.0;
    bool pushed = false;
    if (!trans) {
        if (!sphere_hits(ray, *this, d1, d2, context.stats)) return false;
        // The far root goes first, then the near one when it is distinct.
        return stack.push_roots_unless_clipped(ray, d1, d2, this);
    }

    Vector3 origin, direction;
    xform_point_inverse(origin, ray.origin, *trans);
    xform_direction_inverse(direction, ray.direction, *trans);
    const double len_sq = dot(direction, direction);
    if (len_sq == 0.0) return false;
    // The root formula needs a unit direction, and the transform may have changed its length.
    direction = direction / std::sqrt(len_sq);
    if (!local_hits(origin, direction, *this, d1, d2, context.stats)) return false;
    for (int i = 0; i < 2; ++i) {
        const double d = i == 0 ? d1 : d2;
        // Exact comparison is enough: a lone valid root was copied into both variables.
        if (i == 1 && d2 == d1) break;
        Vector3 p = origin + d * direction;
        xform_point(p, p, *trans);
        // Depths are measured again in world space so that they compare with other shapes'.
        const double depth = length(p - ray.origin);
        if (point_in_clips(p, clip(), context.stats)) {
            stack.push_hit(depth, p, this);
            pushed = true;
        }
    }
    return pushed;
}

bool Sphere::inside(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    const Vector3 oc = center - p;
    const double t = dot(oc, oc) - radius_sq();
    // Points within the tolerance of the surface are outside either way.
    return inverted ? t > SPHERE_DEPTH_TOLERANCE : t < SPHERE_DEPTH_TOLERANCE;
}

Vector3 Sphere::normal(const Vector3& point) const {
    if (!trans) return (point - center) * inv_radius();
    Vector3 p;
    xform_point_inverse(p, point, *trans);
    Vector3 n = (p - center) * inv_radius();
    xform_normal(n, n, *trans);
    return normalize(n);
}

// A sphere is a word smaller when its first field fills the header's spare bytes.
static_assert(sizeof(Sphere) == sizeof(Object) + 5 * sizeof(double), "the sphere record grew");

// The owned transform rules out a default copy, so a new field must be added to this list as well.
Sphere::Sphere(const Sphere& other)
    : Object(other),
      inverted(other.inverted),
      trans(other.trans ? std::make_unique<Transform>(*other.trans) : nullptr),
      center(other.center),
      radius(other.radius) {}

std::unique_ptr<Object> Sphere::copy() const {
    return make_or_fail<Sphere>("sphere", *this);
}

void Sphere::become_ellipsoid() {
    if (trans) return;
    trans = std::make_unique<Transform>();
    set_type(ObjectType::ELLIPSOID);
}

void Sphere::translate(const Vector3& v) {
    if (trans) {
        transform(translate_transform(v));
        return;
    }
    center += v;
    bbox.lower_left += v;
}

void Sphere::rotate(const Vector3& degrees) {
    const Transform t = rotate_transform(degrees);
    if (trans) {
        transform(t);
        return;
    }
    xform_point(center, center, t);
    reset_box();
}

void Sphere::scale(const Vector3& s) {
    if (s.y != s.x || s.z != s.x) become_ellipsoid();
    if (!trans) {
        center *= s.x;
        set_geometry(center, radius * s.x);
        return;
    }
    transform(scale_transform(s));
}

// The box restarts from the object-space sphere because trans already holds all earlier moves;
// carrying the old box through it would apply them twice.
void Sphere::transform(const Transform& t) {
    become_ellipsoid();
    chain_transform(*trans, t);
    reset_box();
    transform_box(bbox, *trans);
}

}  // namespace zeltra
