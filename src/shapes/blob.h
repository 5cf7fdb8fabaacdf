// The blob: a smooth surface around spherical components, each adding strength·(1 - d²/R²)² to a
// field within its radius R. The surface is where the field equals the threshold, the solid where
// it is larger. Along a ray the field is one quartic per stretch between the places where the ray
// enters or leaves a component's sphere. Like the poly, a blob keeps its moves in a Transform.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/line_allocator.h"
#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

struct RayEvent;

// One component as the field uses it: strength·(1 - d²/R²)² = coef4·d⁴ + coef2·d² + coef0.
struct BlobComponent {
    Vector3 center;
    double radius_sq = 0.0;
    double coef4 = 0.0;  // strength / R⁴
    double coef2 = 0.0;  // -2 strength / R²
    double coef0 = 0.0;  // strength
};

// A component as the scene gives it.
struct BlobElement {
    double strength = 0.0;
    double radius = 0.0;
    Vector3 center;
};

class Blob final : public Object {
  public:
    // No components, threshold 0, unbounded box: make_blob fills it.
    Blob() : Object(ObjectType::BLOB, OBJ_STURM_ALLOWED) {}

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Inside where the field exceeds the threshold less 1e-6, so the surface itself is inside.
    bool inside(const Vector3& point) const override;
    // The negated field gradient carried into world space, normalised; (1, 0, 0) where it vanishes.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    bool sturm = false;              // solve every stretch with the Sturm solver
    std::optional<Transform> trans;  // object to world; empty until the first move
    bool inverted = false;
    double threshold = 0.0;
    // In the reverse of the order the scene gave them.
    std::vector<BlobComponent> components;
};

std::unique_ptr<Blob> new_blob();

// Fills the blob from the components in the order the scene gave them (stored reversed) and
// gives it the box around all of them. No component is the scene error "Need at least one
// component in a blob."; a component whose strength or radius is below 1e-5 is reported on the
// error stream and kept.
void make_blob(Blob& blob, double threshold, std::span<const BlobElement> elements, bool sturm);

// Where the unit-length ray o + t d (blob space) enters and leaves each component's sphere,
// sorted by depth into events (grown when it is too small); depths below min_depth become 0. A
// new event goes before earlier ones at the same depth, and a component's leaving event always
// follows its entering one. Returns how many were written.
int blob_events(const Vector3& o, const Vector3& d, const Blob& blob, double min_depth,
                LineVector<RayEvent>& events);

}  // namespace zeltra
