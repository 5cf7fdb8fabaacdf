// The plane: the infinite half-space plane_normal . P + offset <= 0, kept in world space as a
// unit normal and a constant, without a Transform. Its box stays unbounded.
#pragma once

#include <memory>

#include "geometry/object.h"

namespace zeltra {

class Plane final : public Object {
  public:
    // Normal (0, 1, 0), offset 0: the half-space y <= 0.
    Plane() : Object(ObjectType::PLANE) {}

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Points on the surface (within 1e-8) count as inside.
    bool inside(const Vector3& point) const override;
    Vector3 normal(const Vector3&) const override { return plane_normal; }
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    // Replaces the plane by its image under the whole matrix: the normal goes through the
    // inverse transpose, the offset follows a transformed point of the plane.
    void transform(const Transform& t) override;
    // A plane has no inverted flag: inverting turns it into the other half-space.
    void invert() override;

    Vector3 plane_normal{0, 1, 0};  // unit
    double offset = 0.0;
};

std::unique_ptr<Plane> new_plane();

// Where the ray meets the plane, within [1e-8, 1e7]; parallel rays (|normal . D| < 1e-8) miss.
// Counts plane tests.
bool plane_hit(const Ray& ray, const Plane& plane, double& depth, Stats& counters);
// The depth of the hit the plane's intersection pushes, before its clip test: one of plane_hit
// strictly beyond 1e-8. Counts plane tests.
bool plane_surface_hit(const Ray& ray, const Plane& plane, double& depth, Stats& counters);

// The box of the plane's half-space (see the geometry helper of the same name).
void plane_box(const Plane& plane, Vector3& lower, Vector3& upper);

}  // namespace zeltra
