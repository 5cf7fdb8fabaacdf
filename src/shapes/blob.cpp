#include "shapes/blob.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/polysolve.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Where the ray enters or leaves a sphere nearer than this, the stretch starts at the origin.
constexpr double EVENT_MIN_DEPTH = 0.01;
// A ray passing a sphere closer to its rim than this (in squared distance) misses it.
constexpr double GRAZING = 1e-5;
// Roots nearer than this are the surface the ray starts on.
constexpr double MIN_ROOT = 0.001;
// Field values this far below the threshold still count as inside.
constexpr double INSIDE_TOLERANCE = 1e-6;
// Components weaker or smaller than this hardly contribute anywhere.
constexpr double DEGENERATE = 1e-5;
constexpr double SMALL = 1e-20;

using Quartic = std::array<double, 5>;  // highest power first

// The component's contribution along the ray as a quartic in t: with v = o - centre, the squared
// distance is t² + 2bt + d² (b = v·d, d² = |v|²). Entering and leaving the component both call
// this, so the running sum takes off exactly what it put on.
Quartic component_along_ray(const BlobComponent& c, const Vector3& o, const Vector3& d) {
    const Vector3 v = o - c.center;
    const double dist_sq = dot(v, v);
    const double b = dot(v, d);
    const double a = c.coef4;
    return {a, 4.0 * a * b, (2.0 * b * b + dist_sq) * 2.0 * a + c.coef2,
            (2.0 * a * dist_sq + c.coef2) * 2.0 * b, a * dist_sq * dist_sq + c.coef2 * dist_sq + c.coef0};
}

// The roots of the field less the threshold on one stretch. The solvers get a copy: the quartic
// solver clears tiny coefficients in its input, which must not leak into the running sum.
int stretch_roots(Quartic g, bool sturm, std::array<double, 4>& roots) {
    if (!sturm) return roots_quartic(g, roots);
    if (std::fabs(g[0]) >= SMALL) return roots_sturm(4, g, roots);
    if (std::fabs(g[1]) < SMALL)
        return roots_quadratic(std::span<const double, 3>(g.data() + 2, 3),
                               std::span<double, 2>(roots.data(), 2));
    return roots_sturm(3, std::span<const double>(g.data() + 1, 4), roots);
}

void insert_event(LineVector<RayEvent>& events, int& n, int from, const RayEvent& e, int& at) {
    at = from;
    while (at < n && events[static_cast<std::size_t>(at)].depth < e.depth) ++at;
    for (int i = n; i > at; --i)
        events[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>(i - 1)];
    events[static_cast<std::size_t>(at)] = e;
    ++n;
}

}  // namespace

std::unique_ptr<Blob> new_blob() {
    return make_or_fail<Blob>("blob");
}

void make_blob(Blob& blob, double threshold, std::span<const BlobElement> elements, bool sturm) {
    if (elements.empty()) raise_scene_error("Need at least one component in a blob.");
    blob.threshold = threshold;
    blob.sturm = sturm;
    try {
        blob.components.assign(elements.size(), BlobComponent{});
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("blob data");
    }
    Vector3 lower, upper;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The last component given comes first.
        const BlobElement& e = elements[elements.size() - 1 - i];
        if (std::fabs(e.strength) < DEGENERATE || e.radius < DEGENERATE)
            print_err("Degenerate blob element\n");
        BlobComponent& c = blob.components[i];
        c.center = e.center;
        c.radius_sq = e.radius * e.radius;
        c.coef0 = e.strength;
        c.coef2 = -2.0 * e.strength / c.radius_sq;
        c.coef4 = e.strength / (c.radius_sq * c.radius_sq);
        // The sphere is the same whatever the radius's sign.
        const double r = std::fabs(e.radius);
        const Vector3 lo = e.center - Vector3{r, r, r}, hi = e.center + Vector3{r, r, r};
        if (i == 0) {
            lower = lo;
            upper = hi;
        } else {
            lower = {std::min(lower.x, lo.x), std::min(lower.y, lo.y), std::min(lower.z, lo.z)};
            upper = {std::max(upper.x, hi.x), std::max(upper.y, hi.y), std::max(upper.z, hi.z)};
        }
    }
    blob.bbox.lower_left = lower;
    blob.bbox.lengths = upper - lower;
}

int blob_events(const Vector3& o, const Vector3& d, const Blob& blob, double min_depth,
                LineVector<RayEvent>& events) {
    const std::size_t room = 2 * blob.components.size();
    if (events.size() < room) events.resize(room);
    int n = 0;
    for (std::size_t i = 0; i < blob.components.size(); ++i) {
        const BlobComponent& c = blob.components[i];
        const Vector3 oc = c.center - o;
        const double b = dot(oc, d);
        const double disc = b * b - dot(oc, oc) + c.radius_sq;
        if (disc < GRAZING) continue;
        const double s = std::sqrt(disc);
        double leave = b + s, entry = b - s;
        if (leave < min_depth) leave = 0.0;
        if (entry < min_depth) entry = 0.0;
        if (entry == leave) continue;  // the whole sphere lies behind
        if (entry > leave) std::swap(entry, leave);
        int at = 0;
        insert_event(events, n, 0, {entry, static_cast<int>(i), false}, at);
        insert_event(events, n, at + 1, {leave, static_cast<int>(i), true}, at);
    }
    return n;
}

bool Blob::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    Stats& counters = context.stats;
    ++counters.blob_tests;
    Vector3 o = ray.origin, d = ray.direction;
    if (trans) {
        xform_point_inverse(o, o, *trans);
        xform_direction_inverse(d, d, *trans);
    }
    const double len = length(d);
    if (len == 0.0) return false;
    d = d / len;  // unit length, so that the roots are distances in blob space

    LineVector<RayEvent>& events = context.ray_events;
    const int n = blob_events(o, d, *this, EVENT_MIN_DEPTH, events);
    if (n == 0) return false;

    // The stretches' quartics are taken about a point one radius before the ray first meets a
    // component's sphere. About the ray's own origin a blob some thousand units away has
    // coefficients so far apart that the quartic solver clears t⁴ as noise and finds nothing; on
    // the sphere itself the component's last two coefficients vanish but for rounding, which the
    // solver would take for noise to clear as well.
    const RayEvent& first = events[0];
    const double shift =
        std::max(0.0, first.depth - std::sqrt(components[static_cast<std::size_t>(first.index)].radius_sq));
    const Vector3 near = o + shift * d;
    // The field less the threshold on the current stretch: the sum over the active components.
    Quartic g{0, 0, 0, 0, -threshold};
    int active = 0;
    bool pushed = false;
    std::array<double, 4> roots;
    for (int k = 0; k < n; ++k) {
        const RayEvent& e = events[static_cast<std::size_t>(k)];
        const Quartic part = component_along_ray(components[static_cast<std::size_t>(e.index)], near, d);
        if (!e.leaving) {
            ++active;
            for (std::size_t i = 0; i < 5; ++i) g[i] += part[i];
        } else {
            for (std::size_t i = 0; i < 5; ++i) g[i] -= part[i];
            if (--active == 0) continue;
        }
        if (k + 1 >= n) break;
        const double from = e.depth, to = events[static_cast<std::size_t>(k + 1)].depth;
        const int count = stretch_roots(g, sturm, roots);
        for (int r = 0; r < count; ++r) {
            const double t = roots[static_cast<std::size_t>(r)] + shift;
            if (!(t >= from && t <= to && t > MIN_ROOT)) continue;
            Vector3 p = o + t * d;
            if (trans) xform_point(p, p, *trans);
            // Depths are measured again in world space so that they compare with other shapes'.
            const double depth = length(p - ray.origin);
            if (point_in_clips(p, clip(), counters)) {
                stack.push_hit(depth, p, this);
                pushed = true;
            }
        }
    }
    if (pushed) ++counters.blob_tests_succeeded;
    return pushed;
}

bool Blob::inside(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    double sum = 0.0;
    for (const BlobComponent& c : components) {
        const Vector3 v = p - c.center;
        const double dist_sq = dot(v, v);
        if (dist_sq < c.radius_sq) sum += dist_sq * (dist_sq * c.coef4 + c.coef2) + c.coef0;
    }
    return (sum > threshold - INSIDE_TOLERANCE) != inverted;
}

Vector3 Blob::normal(const Vector3& point) const {
    Vector3 p = point;
    if (trans) xform_point_inverse(p, p, *trans);
    Vector3 n{0, 0, 0};
    for (const BlobComponent& c : components) {
        const Vector3 v = p - c.center;
        const double dist_sq = dot(v, v);
        if (dist_sq <= c.radius_sq) n += -2.0 * (2.0 * c.coef4 * dist_sq + c.coef2) * v;
    }
    // Only a gradient that vanishes altogether leaves no direction: a weak field still has one.
    const double len_sq = dot(n, n);
    n = len_sq > 0.0 ? n / std::sqrt(len_sq) : Vector3{1, 0, 0};
    if (!trans) return n;
    xform_normal(n, n, *trans);
    return normalize(n);
}

std::unique_ptr<Object> Blob::copy() const {
    return make_or_fail<Blob>("blob data", *this);
}

void Blob::transform(const Transform& t) {
    if (!trans) trans.emplace();
    transform_box(bbox, t);
    chain_transform(*trans, t);
}

void Blob::translate(const Vector3& v) {
    transform(translate_transform(v));
}

void Blob::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Blob::scale(const Vector3& s) {
    transform(scale_transform(s));
}

}  // namespace zeltra
