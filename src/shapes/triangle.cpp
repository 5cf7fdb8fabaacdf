#include "shapes/triangle.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

// Plane and references to the vertices after the header, the flags in its spare bytes.
static_assert(sizeof(Triangle) == sizeof(Object) + 4 * sizeof(double) + 3 * sizeof(Corner),
              "the triangle record grew");

namespace {

// Cross products shorter than this span no area.
constexpr double DEGENERATE_TOLERANCE = 1e-9;
// Below this |normal . D| the ray grazes the plane too closely for a trustworthy depth.
constexpr double PARALLEL_TOLERANCE = 0.001;
// Depths below this are the surface the ray starts on.
constexpr double MIN_DEPTH = 0.001;
constexpr double MAX_DISTANCE = 1e7;
// Added to each extent of the box so that a triangle in an axis plane still has a thick box.
constexpr double BOX_PADDING = 1e-5;
// Closer than this to p1 (in units of the distance to the opposite edge), the normal is vn1.
constexpr double NEAR_FIRST_VERTEX = 1e-9;

double component(const Vector3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// The axis of the largest magnitude; ties go to the later axis.
int dominant_axis(const Vector3& n) {
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax > ay && ax > az) return 0;
    if (ay > az) return 1;
    return 2;
}

// The two other axes in increasing order.
void projection_axes(int axis, int& u, int& v) {
    u = axis == 0 ? 1 : 0;
    v = axis == 2 ? 1 : 2;
}

// True when (u, v) lies strictly on the outer side of the projected edge a -> b.
bool outside_edge(const Vector3& a, const Vector3& b, double u, double v, int ua, int va) {
    const double au = component(a, ua), av = component(a, va);
    const double bu = component(b, ua), bv = component(b, va);
    return (bv - v) * (bu - au) > (bu - u) * (bv - av);
}

// Moves the three vertices through the transform.
void move_corners(Triangle& tri, const Transform& t) {
    Vector3 q;
    xform_point(q, tri.p1, t);
    tri.p1 = q;
    xform_point(q, tri.p2, t);
    tri.p2 = q;
    xform_point(q, tri.p3, t);
    tri.p3 = q;
}

// Transforms a vertex normal the way surface normals transform, keeping it unit.
Vector3 carried_normal(const Vector3& n, const Transform& t) {
    Vector3 m;
    xform_normal(m, n, t);
    const double len = length(m);
    return len > 0.0 ? m / len : n;
}

}  // namespace

bool compute_triangle(Triangle& tri, bool smooth) {
    const Vector3 &p1 = tri.p1, &p2 = tri.p2, &p3 = tri.p3;
    const Vector3 e1 = p1 - p2, e2 = p3 - p2;
    const Vector3 n = cross(e1, e2);
    const double len = length(n);
    if (len < DEGENERATE_TOLERANCE) {
        tri.degenerate = true;
        return false;
    }
    tri.degenerate = false;
    tri.tri_normal = n / len;
    tri.offset = -dot(tri.tri_normal, p1);
    tri.tri_flags &= ~(TRI_AXIS_MASK << TRI_NORMAL_AXIS_SHIFT);
    const int axis = dominant_axis(tri.tri_normal);
    tri.tri_flags |= static_cast<std::uint8_t>(axis << TRI_NORMAL_AXIS_SHIFT);

    int u = 0, v = 0;
    projection_axes(axis, u, v);
    const bool smooth_kind = tri.type() == ObjectType::SMOOTH_TRIANGLE;
    // Put the vertices in the winding the edge test expects: p3 inside of the edge p1 -> p2.
    if (outside_edge(p1, p2, component(p3, u), component(p3, v), u, v)) {
        swap(tri.p1, tri.p2);
        if (smooth_kind) {
            auto& s = static_cast<SmoothTriangle&>(tri);
            std::swap(s.vn1, s.vn2);
        }
    }
    if (smooth && smooth_kind) compute_smooth_data(static_cast<SmoothTriangle&>(tri));

    // (The references follow the exchange; the box does not depend on the order.)
    const Vector3 &q1 = tri.p1, &q2 = tri.p2, &q3 = tri.p3;
    const Vector3 lo{std::min({q1.x, q2.x, q3.x}), std::min({q1.y, q2.y, q3.y}),
                     std::min({q1.z, q2.z, q3.z})};
    const Vector3 hi{std::max({q1.x, q2.x, q3.x}), std::max({q1.y, q2.y, q3.y}),
                     std::max({q1.z, q2.z, q3.z})};
    tri.bbox = {lo, hi - lo + Vector3{BOX_PADDING, BOX_PADDING, BOX_PADDING}};
    return true;
}

void compute_smooth_data(SmoothTriangle& tri) {
    const Vector3 &p1 = tri.p1, &p2 = tri.p2, &p3 = tri.p3;
    const Vector3 e = p3 - p2;
    const int axis = dominant_axis(e);
    tri.tri_flags = static_cast<std::uint8_t>((tri.tri_flags & ~(TRI_AXIS_MASK << TRI_EDGE_AXIS_SHIFT)) |
                                              (axis << TRI_EDGE_AXIS_SHIFT));
    tri.base_delta = component(e, axis);

    const Vector3 dir = normalize(p2 - p3);
    const Vector3 w = p1 - p3;
    // The part of w across the edge, reversed: from p1 straight towards the edge.
    tri.perp = normalize(dot(w, dir) * dir - w);
    tri.perp = tri.perp / -dot(w, tri.perp);
}

bool triangle_hit(const Ray& ray, const Triangle& tri, double& depth, Stats& counters) {
    ++counters.triangle_tests;
    if (tri.degenerate) return false;
    const double nd = dot(tri.tri_normal, ray.direction);
    if (nd > -PARALLEL_TOLERANCE && nd < PARALLEL_TOLERANCE) return false;
    const double numerator = -(dot(tri.tri_normal, ray.origin) + tri.offset);
    depth = numerator / nd;
    if (!(depth >= MIN_DEPTH) || depth > MAX_DISTANCE) return false;

    const int axis = tri.normal_axis();
    if (axis > 2) return false;
    int ua = 0, va = 0;
    projection_axes(axis, ua, va);
    const Vector3 hit = ray.origin + depth * ray.direction;
    const double u = component(hit, ua), v = component(hit, va);
    if (outside_edge(tri.p1, tri.p2, u, v, ua, va)) return false;
    if (outside_edge(tri.p2, tri.p3, u, v, ua, va)) return false;
    if (outside_edge(tri.p3, tri.p1, u, v, ua, va)) return false;
    ++counters.triangle_tests_succeeded;
    return true;
}

bool Triangle::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    double depth = 0.0;
    if (!triangle_hit(ray, *this, depth, context.stats)) return false;
    return stack.push_unless_clipped(ray, depth, this);
}

Vector3 Triangle::normal(const Vector3&) const {
    return tri_normal;
}

std::unique_ptr<Object> Triangle::copy() const {
    return make_or_fail<Triangle>("triangle", *this);
}

void Triangle::translate(const Vector3& v) {
    if (degenerate) return;
    offset -= dot(tri_normal, v);
    p1 = *p1 + v;
    p2 = *p2 + v;
    p3 = *p3 + v;
    bbox.lower_left += v;
}

void Triangle::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Triangle::scale(const Vector3& s) {
    if (degenerate) return;
    p1 = Vector3{p1->x * s.x, p1->y * s.y, p1->z * s.z};
    p2 = Vector3{p2->x * s.x, p2->y * s.y, p2->z * s.z};
    p3 = Vector3{p3->x * s.x, p3->y * s.y, p3->z * s.z};
    compute_triangle(*this, false);
}

void Triangle::transform(const Transform& t) {
    if (degenerate) return;
    move_corners(*this, t);
    compute_triangle(*this, false);
}

Vector3 SmoothTriangle::normal(const Vector3& point) const {
    const Vector3 d = point - p1;
    const double s = dot(d, perp);
    if (s < NEAR_FIRST_VERTEX) return vn1;
    const int k = edge_axis();
    // Where the line from p1 through the point meets the opposite edge: 0 at p2, 1 at p3.
    const double t = (component(d, k) / s + component(*p1, k) - component(*p2, k)) / base_delta;
    const Vector3 a = vn1 + s * (vn2 - vn1);
    const Vector3 b = vn1 + s * (vn3 - vn1);
    const Vector3 n = a + t * (b - a);
    // Vertex normals that face opposite ways cancel somewhere inside; there the blend has no
    // direction, and the plane's normal is the only sound one.
    const double len = length(n);
    return len > 0.0 ? n / len : tri_normal;
}

std::unique_ptr<Object> SmoothTriangle::copy() const {
    return make_or_fail<SmoothTriangle>("smooth triangle", *this);
}

void SmoothTriangle::translate(const Vector3& v) {
    if (degenerate) return;
    Triangle::translate(v);
    compute_triangle(*this, true);
}

void SmoothTriangle::scale(const Vector3& s) {
    if (degenerate) return;
    transform(scale_transform(s));
}

void SmoothTriangle::transform(const Transform& t) {
    if (degenerate) return;
    move_corners(*this, t);
    vn1 = carried_normal(vn1, t);
    vn2 = carried_normal(vn2, t);
    vn3 = carried_normal(vn3, t);
    compute_triangle(*this, true);
}

std::unique_ptr<Triangle> new_triangle() {
    return make_or_fail<Triangle>("triangle");
}

std::unique_ptr<SmoothTriangle> new_smooth_triangle() {
    return make_or_fail<SmoothTriangle>("smooth triangle");
}

std::unique_ptr<Triangle> create_triangle(const Vector3& p1, const Vector3& p2, const Vector3& p3) {
    auto tri = make_or_fail<Triangle>("triangle", p1, p2, p3);
    compute_triangle(*tri, false);
    return tri;
}

std::unique_ptr<SmoothTriangle> create_smooth_triangle(const Vector3& p1, const Vector3& n1,
                                                       const Vector3& p2, const Vector3& n2,
                                                       const Vector3& p3, const Vector3& n3) {
    auto tri = make_or_fail<SmoothTriangle>("smooth triangle", p1, p2, p3);
    bool short_normal = false;
    auto unit = [&short_normal](const Vector3& n) {
        const double len = length(n);
        if (len < DEGENERATE_TOLERANCE) {
            short_normal = true;
            return n;
        }
        return n / len;
    };
    tri->vn1 = unit(n1);
    tri->vn2 = unit(n2);
    tri->vn3 = unit(n3);
    if (short_normal)
        tri->degenerate = true;
    else
        compute_triangle(*tri, true);
    return tri;
}

}  // namespace zeltra
