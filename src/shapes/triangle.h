// The triangle and the smooth triangle: flat open surfaces kept in world space as three vertices
// with their plane, the dominant axis of its normal (the hit test works in the projection onto
// the other two axes) and a vertex order that makes every projected triangle wind the same way.
// The smooth triangle adds a normal per vertex and interpolates them. Neither has an inside.
#pragma once

#include <cstdint>
#include <memory>

#include "geometry/matrix.h"
#include "geometry/object.h"
#include "geometry/shared_vertices.h"

namespace zeltra {

// Bits of Triangle::tri_flags.
inline constexpr int TRI_NORMAL_AXIS_SHIFT = 1;      // bits 1-2: dominant axis of tri_normal
inline constexpr int TRI_EDGE_AXIS_SHIFT = 3;        // bits 3-4: dominant axis of p3 - p2
inline constexpr std::uint8_t TRI_AXIS_MASK = 0x03;  // 0 = x, 1 = y, 2 = z

class Triangle : public Object {
  public:
    // Vertices (0, 0, 0), (1, 0, 0), (0, 1, 0) unless given; call compute_triangle after setting them.
    Triangle() : Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}) {}
    Triangle(const Vector3& a, const Vector3& b, const Vector3& c)
        : Object(ObjectType::TRIANGLE, OBJ_NO_INSIDE), p1(a), p2(b), p3(c) {}

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // No point is inside a triangle.
    bool inside(const Vector3&) const override { return false; }
    // The plane normal; shading turns it towards the ray.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    // A degenerate triangle ignores every move.
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    // Nothing to swap on an open surface.
    void invert() override {}

    int normal_axis() const { return (tri_flags >> TRI_NORMAL_AXIS_SHIFT) & TRI_AXIS_MASK; }
    int edge_axis() const { return (tri_flags >> TRI_EDGE_AXIS_SHIFT) & TRI_AXIS_MASK; }

    // The two small fields first: they fill the header's spare bytes.
    std::uint8_t tri_flags = 0;   // TRI_* bits
    bool degenerate = false;      // the vertices span no area: never hit
    Vector3 tri_normal{0, 1, 0};  // unit
    double offset = 0.0;          // tri_normal . P + offset = 0 on the plane
    // The vertices, held once for every triangle of a mesh that shares them: assigning one gives
    // this triangle a vertex of its own at the new place.
    Corner p1, p2, p3;

  protected:
    Triangle(ObjectType type, std::uint32_t kind_bits, const Vector3& a, const Vector3& b, const Vector3& c)
        : Object(type, kind_bits), p1(a), p2(b), p3(c) {}
};

class SmoothTriangle final : public Triangle {
  public:
    SmoothTriangle() : SmoothTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}) {}
    SmoothTriangle(const Vector3& a, const Vector3& b, const Vector3& c)
        : Triangle(ObjectType::SMOOTH_TRIANGLE, OBJ_NO_INSIDE | OBJ_LIT_FROM_BEHIND, a, b, c) {}

    // The vertex normals interpolated at the point, normalised; vn1 exactly at p1, and the plane
    // normal where opposite vertex normals cancel out.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    // The vertex normals follow the surface: they go through the inverse transpose of the scale
    // or matrix and are normalised again (a rotation simply turns them with the vertices).
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;

    Vector3 vn1{0, 1, 0}, vn2{0, 1, 0}, vn3{0, 1, 0};  // unit; each stays with its vertex
    // From p1 perpendicular towards the edge p2-p3, scaled so that (Q - p1) . perp is 0 at p1 and
    // 1 on the line through p2 and p3.
    Vector3 perp{0, 0, 0};
    double base_delta = 0.0;  // component of p3 - p2 along its own dominant axis
};

std::unique_ptr<Triangle> new_triangle();
std::unique_ptr<SmoothTriangle> new_smooth_triangle();

// Derives the plane, the dominant axis, the vertex order and the box from the vertices (and, with
// smooth on a smooth triangle, the interpolation data). False, with degenerate set and nothing
// else changed, when the vertices span no area (|(p1 - p2) x (p3 - p2)| < 1e-9).
bool compute_triangle(Triangle& tri, bool smooth);
// The smooth triangle's edge axis, base_delta and perp from its (already ordered) vertices.
void compute_smooth_data(SmoothTriangle& tri);

// The scene's triangle statements. A triangle whose vertices span no area (for the smooth
// triangle also one with a normal shorter than 1e-9) is marked degenerate (the scene language
// reports it with its line) and stays in the scene, never hit. The smooth triangle's normals are normalised.
std::unique_ptr<Triangle> create_triangle(const Vector3& p1, const Vector3& p2, const Vector3& p3);
std::unique_ptr<SmoothTriangle> create_smooth_triangle(const Vector3& p1, const Vector3& n1,
                                                       const Vector3& p2, const Vector3& n2,
                                                       const Vector3& p3, const Vector3& n3);

// Where the ray meets the triangle: depth within [0.001, 1e7]; rays within |normal . D| < 0.001
// of the plane miss; points on an edge or a vertex are hits. Counts triangle tests.
bool triangle_hit(const Ray& ray, const Triangle& tri, double& depth, Stats& counters);

}  // namespace zeltra
