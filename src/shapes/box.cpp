#include "shapes/box.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// A direction component this small runs along the slab: dividing by it would only give huge
// parameters of the wrong precision.
constexpr double PARALLEL_TOLERANCE = 1e-5;
// Depths below this are the surface the ray starts on.
constexpr double MIN_DEPTH = 0.001;
constexpr double MAX_DISTANCE = 1e7;
// The far end of a ray that no slab has limited yet.
constexpr double NO_LIMIT = 1e17;
// How close to a face a point must be to take that face's normal.
constexpr double FACE_TOLERANCE = 1e-5;

bool valid_depth(double d) {
    return d >= MIN_DEPTH && d <= MAX_DISTANCE;
}

// Narrows [tmin, tmax] by one axis: near is the face the ray meets first, far the other.
// False when the interval becomes empty.
bool clip_slab(double near, double far, double p, double d, double& tmin, double& tmax) {
    double t = (far - p) / d;
    if (t < tmin) return false;
    tmax = std::min(tmax, t);
    t = (near - p) / d;
    if (t >= tmin) {
        tmin = t;
        if (tmax < tmin) return false;
    }
    return true;
}

bool clip_axis(double lo, double hi, double p, double d, double& tmin, double& tmax) {
    if (d < -PARALLEL_TOLERANCE) return clip_slab(hi, lo, p, d, tmin, tmax);
    if (d > PARALLEL_TOLERANCE) return clip_slab(lo, hi, p, d, tmin, tmax);
    return p >= lo && p <= hi;
}

}  // namespace

bool box_hits(const Ray& ray, const Box& box, double& d1, double& d2, Stats& counters) {
    ++counters.box_tests;
    Vector3 p = ray.origin, d = ray.direction;
    if (box.trans) {
        // Not normalised: the slab parameters stay parameters of the world ray.
        xform_point_inverse(p, p, *box.trans);
        xform_direction_inverse(d, d, *box.trans);
    }
    double tmin = 0.0, tmax = NO_LIMIT;
    if (!clip_axis(box.corner1.x, box.corner2.x, p.x, d.x, tmin, tmax)) return false;
    if (!clip_axis(box.corner1.y, box.corner2.y, p.y, d.y, tmin, tmax)) return false;
    if (!clip_axis(box.corner1.z, box.corner2.z, p.z, d.z, tmin, tmax)) return false;
    d1 = tmin;
    d2 = tmax;
    if (!valid_depth(d1)) {
        if (!valid_depth(d2)) return false;
        d1 = d2;
    } else if (!valid_depth(d2)) {
        d2 = d1;
    }
    ++counters.box_tests_succeeded;
    return true;
}

bool Box::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    double d1 = 0.0, d2 = 0.0;
    if (!box_hits(ray, *this, d1, d2, context.stats)) return false;
    return stack.push_roots_unless_clipped(ray, d1, d2, this);
}

bool Box::inside(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    const bool in = p.x >= corner1.x && p.x <= corner2.x && p.y >= corner1.y && p.y <= corner2.y &&
                    p.z >= corner1.z && p.z <= corner2.z;
    return in != inverted;
}

Vector3 Box::normal(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    Vector3 n{1, 0, 0};
    if (std::fabs(p.x - corner2.x) < FACE_TOLERANCE)
        n = {1, 0, 0};
    else if (std::fabs(p.x - corner1.x) < FACE_TOLERANCE)
        n = {-1, 0, 0};
    else if (std::fabs(p.y - corner2.y) < FACE_TOLERANCE)
        n = {0, 1, 0};
    else if (std::fabs(p.y - corner1.y) < FACE_TOLERANCE)
        n = {0, -1, 0};
    else if (std::fabs(p.z - corner2.z) < FACE_TOLERANCE)
        n = {0, 0, 1};
    else if (std::fabs(p.z - corner1.z) < FACE_TOLERANCE)
        n = {0, 0, -1};
    if (!trans) return n;
    xform_normal(n, n, *trans);
    return normalize(n);
}

std::unique_ptr<Object> Box::copy() const {
    return make_or_fail<Box>("box", *this);
}

void Box::reset_box() {
    bbox = {corner1, corner2 - corner1};
    if (trans) transform_box(bbox, *trans);
}

void Box::translate(const Vector3& v) {
    if (trans) {
        transform(translate_transform(v));
        return;
    }
    corner1 += v;
    corner2 += v;
    bbox.lower_left = corner1;
}

void Box::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Box::scale(const Vector3& s) {
    if (trans) {
        transform(scale_transform(s));
        return;
    }
    corner1 = {corner1.x * s.x, corner1.y * s.y, corner1.z * s.z};
    corner2 = {corner2.x * s.x, corner2.y * s.y, corner2.z * s.z};
    // A negative factor mirrors the box: put the corners back in order.
    if (corner1.x > corner2.x) std::swap(corner1.x, corner2.x);
    if (corner1.y > corner2.y) std::swap(corner1.y, corner2.y);
    if (corner1.z > corner2.z) std::swap(corner1.z, corner2.z);
    reset_box();
}

void Box::transform(const Transform& t) {
    if (!trans) trans.emplace();
    chain_transform(*trans, t);
    reset_box();
}

std::unique_ptr<Box> new_box() {
    return make_or_fail<Box>("box");
}

std::unique_ptr<Box> create_box(const Vector3& a, const Vector3& b) {
    auto box = new_box();
    box->corner1 = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    box->corner2 = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    box->reset_box();
    return box;
}

}  // namespace zeltra
