// The sphere, kept in world space as centre and radius, and the ellipsoid it turns into (for
// good) on its first non-uniform scale or general transform, when it takes a Transform and works
// in its own space. Both share sphere_hits.
#pragma once

#include <cmath>
#include <memory>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

class Sphere final : public Object {
  public:
    // Centre (0, 0, 0), radius 1, plain sphere, unbounded box until the geometry is set.
    Sphere() : Object(ObjectType::SPHERE) {}
    Sphere(const Sphere& other);  // a deep copy, its transform included

    // Sets centre and radius with the values that follow them (radius², 1/radius, the box).
    void set_geometry(const Vector3& centre, double radius);

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    bool inside(const Vector3& point) const override;
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    bool is_ellipsoid() const { return trans != nullptr; }

    double radius_sq() const { return radius * radius; }
    double inv_radius() const { return 1.0 / radius; }

    bool inverted = false;             // first, so that it fills the header's spare bytes
    std::unique_ptr<Transform> trans;  // set once the sphere is an ellipsoid
    Vector3 center{0, 0, 0};           // in object space when trans is set
    double radius = 1.0;

  private:
    void become_ellipsoid();
    // A negative radius (after a negative uniform scale) still encloses the same ball.
    void reset_box() { bbox = sphere_box(center, std::fabs(radius)); }
};

std::unique_ptr<Sphere> new_sphere();

// The smallest box around an ellipsoid (a sphere with a transform): its centre carried through
// the transform, reaching r times the length of the matrix's column along each world axis. For
// an ellipsoid at a slant it is much tighter than bbox, which carries the corners of the
// sphere's box. Not enlarged for rounding: a caller that culls rays by it adds its own margin.
BoundingBox ellipsoid_hull_box(const Sphere& ellipsoid);

// Roots nearer than this are the surface a ray starts on (it also rejects tangent rays); roots
// farther than SPHERE_MAX_DISTANCE are lost in the distance.
inline constexpr double SPHERE_DEPTH_TOLERANCE = 1e-8;
inline constexpr double SPHERE_MAX_DISTANCE = 1e7;

// Where the ray from origin along the unit direction meets the sphere of that centre and squared
// radius: d1 the far and d2 the near distance, each within [1e-8, 1e7]; when only one root is
// valid both hold it. A search that keeps copies of spheres' centres and radii tests them by this
// (or by the same steps, four at a time), so its roots are the sphere's own to the last bit.
bool sphere_roots(const Vector3& centre, double radius_sq, const Vector3& origin, const Vector3& direction,
                  double& d1, double& d2);

// Where the ray meets the untransformed sphere, as sphere_roots. Counts sphere tests.
bool sphere_hits(const Ray& ray, const Sphere& sphere, double& d1, double& d2, Stats& counters);

}  // namespace zeltra
