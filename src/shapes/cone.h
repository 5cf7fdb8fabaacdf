// The cone and the cylinder, one record told apart by a flag. Both are intersected in a
// canonical frame (axis along +z from z = 0 to z = 1, radius 1 at z = 1) that their Transform
// carries to the scene; a truncated cone is the part of x² + y² = z² between small_z and 1.
// Both may be closed by flat caps or left open.
#pragma once

#include <array>
#include <memory>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

class Cone final : public Object {
  public:
    // The unit cone: apex at the origin, radius 1 at z = 1, closed.
    Cone() : Object(ObjectType::CONE) { reset_box(); }

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Points within 1e-5 outside the surface still count as inside (with inversion, within 1e-5
    // inside count as outside). Open or closed makes no difference.
    bool inside(const Vector3& point) const override;
    // The cap normals within 1e-5 of either end, the side normal elsewhere.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    Transform trans;  // canonical frame to world
    bool is_cylinder = false;
    bool closed = true;  // both ends capped
    // The ends as the scene gave them (a cone's are exchanged so that end1 is the wider).
    Vector3 end1{0, 0, 1};
    Vector3 end2{0, 0, 0};
    double end1_radius = 1.0;
    double end2_radius = 0.0;
    double small_z = 0.0;  // canonical z of the narrow end; 0 for a cylinder
    bool inverted = false;

    // bbox = the canonical frame's box (-1, -1, 0)..(1, 1, 1) carried through trans.
    void reset_box();
};

std::unique_ptr<Cone> new_cone();
// A cone with both radii 1: the unit cylinder.
std::unique_ptr<Cone> new_cylinder();

// The box around the cone's two end circles carried through trans: every point of the surface
// lies within it (each is on a segment between the circles), and for a cone at a slant it is
// much tighter than bbox, which carries the corners of the canonical box. Not enlarged for
// rounding: a caller that culls rays by it adds its own margin.
BoundingBox cone_hull_box(const Cone& cone);

// Build trans (from scratch) and small_z from the ends and radii; call before any transformation.
// setup_cone puts the wider end first and turns a cone whose radii differ by less than 1e-5 into
// a cylinder. Ends closer than 1e-5 raise a scene error: "Degenerate cone/cylinder\n", or for a
// cylinder "Degenerate cylinder, base point = apex point\n".
void setup_cone(Cone& cone);
void setup_cylinder(Cone& cone);

// The scene's cone and cylinder statements: the ends and radii as written, open when the
// statement says "open", set up (a scene error on degenerate ends as above).
std::unique_ptr<Cone> create_cone(const Vector3& end1, double end1_radius, const Vector3& end2,
                                  double end2_radius, bool open);
std::unique_ptr<Cone> create_cylinder(const Vector3& end1, const Vector3& end2, double radius, bool open);

// Every depth of the world ray on the side (two at most) and then on the caps (the wide end,
// then the narrow; closed only), within (1e-6, 1e7) in the canonical frame. Returns how many
// were written to depths. Counts cone tests, and adds the count to the succeeded tests.
int cone_hits(const Ray& ray, const Cone& cone, std::array<double, 4>& depths, Stats& counters);

}  // namespace zeltra
