// The disc: a flat ring (a circle with an optional hole) kept in its own space, which its
// Transform carries to the scene.
#pragma once

#include <memory>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

// The disc: a flat ring in the plane disc_normal . P + offset = 0 of its own space, between
// radii √inner_sq and √radius_sq around center, carried to the scene by its Transform. For
// inside tests it is the half-space below its plane.
class Disc final : public Object {
  public:
    // The unit disc in the plane y = 0, no hole.
    Disc() : Object(ObjectType::DISC) { bbox = {{-1, -1e-5, -1}, {2, 2e-5, 2}}; }

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Inside when at least 1e-5 below the plane (with inversion, when above -1e-5).
    bool inside(const Vector3& point) const override;
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    Transform trans;  // disc space to world
    Vector3 center{0, 0, 0};
    Vector3 disc_normal{0, 1, 0};  // unit
    double offset = 0.0;           // -(center . disc_normal)
    double inner_sq = 0.0;         // hole radius squared; 0 without a hole
    double radius_sq = 1.0;
    bool inverted = false;

    // bbox = the cube around the outer circle, carried through trans.
    void reset_box();
};

std::unique_ptr<Disc> new_disc();

// The scene's disc statement: centre, normal (normalised here), outer radius and the hole
// radius (0 for none; of several given, the statement passes the last). A zero normal raises a
// scene error, "Disc normal must not be zero", like the plane's.
std::unique_ptr<Disc> create_disc(const Vector3& center, const Vector3& normal, double radius,
                                  double hole_radius = 0.0);

// Where the world ray meets the ring: depth within [0.001, 1e7]. Rays parallel to the plane miss.
// Counts disc tests.
bool disc_hit(const Ray& ray, const Disc& disc, double& depth, Stats& counters);

}  // namespace zeltra
