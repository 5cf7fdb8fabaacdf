// The bicubic patch: an open Bezier surface over a 4 x 4 grid of control points, drawn by halving
// it in its two parameter directions until a piece is flat enough or a depth limit is reached and
// replacing each final piece by the two triangles of its corners. A hit carries the surface normal
// interpolated from the exact normals at the triangle's corners. Type 0 subdivides afresh for every
// ray; type 1 subdivides once into a stored tree of bounding spheres.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/object.h"

namespace zeltra {

// P[i][j]: i runs along u, j along v.
using PatchPoints = std::array<std::array<Vector3, 4>, 4>;

// One node of a type-1 patch's subdivision tree, kept in one flat array.
struct BezierNode {
    Vector3 center;          // centre of the piece's bounding sphere
    double radius_sq = 0.0;  // its squared radius
    // Interior node: children are nodes[first .. first + child_count). Leaf: child_count is 0 and
    // first indexes the tree's vertices.
    std::uint32_t first = 0;
    std::uint32_t child_count = 0;
};

// A leaf piece: its parameter range and its corners P[0][0], P[0][3], P[3][3], P[3][0].
struct BezierVertices {
    float u_lo = 0, u_hi = 0, v_lo = 0, v_hi = 0;
    std::array<Vector3, 4> corners;
};

struct BezierTree {
    std::vector<BezierNode> nodes;  // nodes[0] is the whole patch
    std::vector<BezierVertices> vertices;
};

class BicubicPatch final : public Object {
  public:
    BicubicPatch() : Object(ObjectType::BICUBIC_PATCH, OBJ_NO_INSIDE | OBJ_LIT_FROM_BEHIND) {}
    // The header fields, the parameters and the control points; a type-1 copy builds a tree of
    // its own.
    BicubicPatch(const BicubicPatch& other);

    // Every triangle hit of the pieces the ray's bounding-sphere tests let through, each with its
    // interpolated normal, honouring the clipped_by list.
    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    bool inside(const Vector3&) const override { return false; }
    // Hits carry their own normals; this is only the fallback (1, 0, 0).
    Vector3 normal(const Vector3&) const override { return {1, 0, 0}; }
    std::unique_ptr<Object> copy() const override;
    // Each move changes the control points and rebuilds the tree.
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    // An open surface has no inside to swap.
    void invert() override {}

    int type = -1;  // 0 or 1 once parsed
    int u_steps = 0, v_steps = 0;
    PatchPoints control_points{};
    double flatness = 0.0;
    // +Z: a piece whose corners span no plane is reported on the output stream.
    bool report_degenerate_pieces = false;
    std::unique_ptr<BezierTree> tree;  // type 1 only

    // Rebuilds the tree of a type-1 patch and the box around the control points (the surface
    // lies in their convex hull).
    void precompute();
};

std::unique_ptr<BicubicPatch> new_patch();

// The point S(u, v) and the unit normal dS/du x dS/dv there ((1, 0, 0) where it vanishes).
void patch_point_normal(const PatchPoints& points, double u, double v, Vector3& point, Vector3& normal);
// The largest distance of the 16 points from the plane of the piece's corners, or -1 when the
// corners span no plane; with report, a normal that vanishes is said on the output stream.
double determine_subpatch_flatness(const PatchPoints& points, bool report = false);
// de Casteljau halving at 0.5 along u (each column) and along v (each row).
void split_u(const PatchPoints& points, PatchPoints& first, PatchPoints& second);
void split_v(const PatchPoints& points, PatchPoints& first, PatchPoints& second);

}  // namespace zeltra
