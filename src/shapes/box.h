// The box: an axis-aligned solid between two corners. Moves and scales of a plain box change the
// corners; the first rotation or general transform gives it a Transform of its own, through which
// every later operation goes. Height fields build their boxes with create_box too.
#pragma once

#include <memory>
#include <optional>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

class Box final : public Object {
  public:
    // Corners (-1, -1, -1) and (1, 1, 1), with the matching box.
    Box() : Object(ObjectType::BOX) { reset_box(); }

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Faces count as inside (no tolerance).
    bool inside(const Vector3& point) const override;
    // The normal of the face the point lies on (within 1e-5): +x, -x, +y, -y, +z, -z are tried
    // in that order, so edges and corners take the first face that matches; (1, 0, 0) when the
    // point is on no face.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    // Both corners in box space when trans is set. Invariant: corner1 <= corner2 on every axis.
    std::optional<Transform> trans;  // box space to world; set by the first rotation or transform
    Vector3 corner1{-1, -1, -1};
    Vector3 corner2{1, 1, 1};
    bool inverted = false;

    // bbox = the corners, carried to world space by trans when set.
    void reset_box();
};

std::unique_ptr<Box> new_box();

// The scene's box statement: the box between two corners given in any order (each axis takes the
// smaller component for corner1 and the larger for corner2).
std::unique_ptr<Box> create_box(const Vector3& corner_a, const Vector3& corner_b);

// Slab test. On a hit, d1 <= d2 are world-ray depths within [0.001, 1e7]; a ray that starts
// inside reports its exit as both. Counts box tests.
bool box_hits(const Ray& ray, const Box& box, double& d1, double& d2, Stats& counters);

}  // namespace zeltra
