/*
 * Builds cones and cylinders, finds where rays meet them and answers inside and normal queries by
 * carrying the world ray or point back through trans and working on the canonical shape. The setup
 * functions turn two ends and two radii into trans and small_z, so they have to run after the ends
 * are filled in and before a ray is tested. Hits are found as canonical parameters, divided back
 * into world depths and pushed to the caller's stack unsorted. Later moves only chain onto trans
 * and rebuild bbox, leaving the stored ends and radii as setup left them.
 */
#include "shapes/cone.h"

#include <cmath>
#include <new>
#include <utility>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Canonical-frame parameters at or below this are the surface the ray starts on.
constexpr double MIN_PARAMETER = 1e-6;
constexpr double MAX_DISTANCE = 1e7;
// Below this the quadratic's leading or linear coefficient is treated as vanishing (the ray
// runs along the axis, or parallel to the cone's side).
constexpr double COEFFICIENT_TOLERANCE = 1e-5;
// The margin of inside tests and of the cap normals near the ends; also the shortest axis and
// the smallest radius difference that still make a cone.
constexpr double SURFACE_TOLERANCE = 1e-5;
// Above this canonical z a point takes the wide cap's normal.
constexpr double CAP_NORMAL_Z = 1.0 - SURFACE_TOLERANCE;

// Both limits are exclusive and apply to the canonical parameter, not the world depth: with len =
// 0.5 the lower limit 1e-6 corresponds to a world depth of 2e-6.
bool valid_parameter(double t) {
    return t > MIN_PARAMETER && t < MAX_DISTANCE;
}

// Collects the depths of one ray in the canonical frame: p and d (unit) are the ray there, len
// the length the world direction had there.
struct Candidates {
    // p and d refer to the caller's own vectors, so a Candidates must not outlive them.
    const Vector3& p;
    const Vector3& d;
    double len;
    double z_low;
    // Written at index count with no bounds check. Four slots are enough because a ray gets at
    // most two calls of side and two of cap.
    std::array<double, 4>& depths;
    int count = 0;

    // The quadratic describes an endless surface, so a root counts only if its z lies on the kept
    // stretch. For a cone this also drops the mirrored half below the apex, since z_low is never
    // negative there.
    void side(double t) {
        if (!valid_parameter(t)) return;
        const double z = p.z + t * d.z;
        if (z >= z_low && z <= 1.0) depths[static_cast<std::size_t>(count++)] = t / len;
    }
    // Divides by d.z, so the caller must rule out a ray that runs level with the caps. The rim
    // itself counts as part of the cap.
    void cap(double z_cap, double radius_sq) {
        const double t = (z_cap - p.z) / d.z;
        if (!valid_parameter(t)) return;
        const double x = p.x + t * d.x, y = p.y + t * d.y;
        if (x * x + y * y <= radius_sq) depths[static_cast<std::size_t>(count++)] = t / len;
    }
};

}  // namespace

int cone_hits(const Ray& ray, const Cone& cone, std::array<double, 4>& depths, Stats& counters) {
    ++counters.cone_tests;
    Vector3 p, d;
    xform_point_inverse(p, ray.origin, cone.trans);
    xform_direction_inverse(d, ray.direction, cone.trans);
    // The direction is scaled to unit length so that the coefficient tolerances mean the same for
    // every size of cone. Dividing a canonical parameter by len undoes this: if the transform
    // halves the direction, t = 1 here is depth 2 on the world ray.
    const double len = length(d);
    // A transform that collapses the direction leaves nothing to follow.
    if (!(len > 0.0)) return 0;
    d = d / len;

    // For a cylinder the low end is given as 0 outright; a cone starts at small_z.
    Candidates c{p, d, len, cone.is_cylinder ? 0.0 : cone.small_z, depths};
    if (cone.is_cylinder) {
        const double qa = d.x * d.x + d.y * d.y;
        if (qa > COEFFICIENT_TOLERANCE) {
            // The equation is qa t² + 2 qb t + qc = 0, with the 2 left out of qb, so the roots are
            // (-qb ± s) / qa without the usual 4 and 2.
            const double qb = p.x * d.x + p.y * d.y;
            const double qc = p.x * p.x + p.y * p.y - 1.0;
            const double disc = qb * qb - qa * qc;
            if (disc >= 0.0) {
                const double s = std::sqrt(disc);
                c.side((-qb + s) / qa);
                c.side((-qb - s) / qa);
            }
        }
    } else {
        // Same form for x² + y² = z². A ray from (-2, 0, 0.5) along +x gives qa = 1, qb = -2, qc =
        // 3.75, so s = 0.5 and t = 1.5 and 2.5, which is x = -0.5 and 0.5, the radius at that
        // height.
        const double qa = d.x * d.x + d.y * d.y - d.z * d.z;
        const double qb = p.x * d.x + p.y * d.y - p.z * d.z;
        const double qc = p.x * p.x + p.y * p.y - p.z * p.z;
        if (std::fabs(qa) < COEFFICIENT_TOLERANCE) {
            // With qa gone, 2 qb t + qc = 0 leaves a single crossing. If qb vanishes too, there is
            // no root to divide out and the side gives no hit.
            if (std::fabs(qb) > COEFFICIENT_TOLERANCE) c.side(-qc / (2.0 * qb));
        } else {
            const double disc = qb * qb - qa * qc;
            if (disc >= 0.0) {
                const double s = std::sqrt(disc);
                c.side((-qb - s) / qa);
                c.side((-qb + s) / qa);
            }
        }
    }
    if (cone.closed && d.z != 0.0) {
        c.cap(1.0, 1.0);
        // The narrow cap's radius equals its height, hence small_z squared. For a pointed cone
        // that is 0, so only a ray exactly through the apex meets it.
        c.cap(cone.small_z, cone.is_cylinder ? 1.0 : cone.small_z * cone.small_z);
    }
    counters.cone_tests_succeeded += c.count;
    return c.count;
}

bool Cone::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    std::array<double, 4> depths;
    const int n = cone_hits(ray, *this, depths, context.stats);
    bool pushed = false;
    for (int i = 0; i < n; ++i) {
        // The |= keeps the call from being skipped after a first success; with || the remaining
        // depths would never reach the stack.
        pushed |= stack.push_unless_clipped(ray, depths[static_cast<std::size_t>(i)], this);
    }
    return pushed;
}

bool Cone::inside(const Vector3& point) const {
    // A positive margin swells the solid and a negative one shrinks it. Either way points on the
    // surface come out as inside, for the inverted object as well. On the radius the margin
    // applies to the square, so near radius 1 it is about half as wide as along z.
    const double e = inverted ? -SURFACE_TOLERANCE : SURFACE_TOLERANCE;
    Vector3 p;
    xform_point_inverse(p, point, trans);
    const double r_sq = p.x * p.x + p.y * p.y;
    const bool in = is_cylinder ? r_sq <= 1.0 + e && p.z >= -e && p.z <= 1.0 + e
                                : r_sq <= p.z * p.z + e && p.z >= small_z - e && p.z <= 1.0 + e;
    return in != inverted;
}

Vector3 Cone::normal(const Vector3& point) const {
    Vector3 p;
    xform_point_inverse(p, point, trans);
    Vector3 n;
    if (p.z > CAP_NORMAL_Z)
        n = {0, 0, 1};
    else if (p.z < small_z + SURFACE_TOLERANCE)
        n = {0, 0, -1};
    else
        n = is_cylinder ? Vector3{p.x, p.y, 0} : Vector3{p.x, p.y, -p.z};
    xform_normal(n, n, trans);
    return normalize(n);
}

std::unique_ptr<Object> Cone::copy() const {
    return make_or_fail<Cone>("cone", *this);
}

void Cone::reset_box() {
    // Given as lower corner and lengths, not as two corners. It is rebuilt from the canonical box
    // each time, so repeated transformations do not inflate it step by step.
    bbox = {{-1, -1, 0}, {2, 2, 1}};
    transform_box(bbox, trans);
}

void Cone::translate(const Vector3& v) {
    transform(translate_transform(v));
}

void Cone::rotate(const Vector3& degrees) {
    transform(rotate_transform(degrees));
}

void Cone::scale(const Vector3& s) {
    transform(scale_transform(s));
}

void Cone::transform(const Transform& t) {
    chain_transform(trans, t);
    reset_box();
}

BoundingBox cone_hull_box(const Cone& cone) {
    const Matrix4& m = cone.trans.matrix;
    Vector3 low{0, 0, 0}, high{0, 0, 0};
    // The circle at canonical height z with radius r: centre (0, 0, z) carried through the
    // matrix, reaching r * |(m[0][k], m[1][k])| either way along world axis k.
    const double ends[2][2] = {{cone.small_z, cone.is_cylinder ? 1.0 : cone.small_z}, {1.0, 1.0}};
    for (int e = 0; e < 2; ++e) {
        const double z = ends[e][0], r = ends[e][1];
        const Vector3 centre = point_times({0, 0, z}, m);
        // A rim point is a cos + b sin along each axis, which peaks at the square root of a² + b²:
        // entries 3 and 4 with r = 1 reach 5.
        const Vector3 reach{r * std::hypot(m[0][0], m[1][0]), r * std::hypot(m[0][1], m[1][1]),
                            r * std::hypot(m[0][2], m[1][2])};
        const Vector3 lo = centre - reach, hi = centre + reach;
        // The first circle sets the box outright; merging it with the zero start values would drag
        // the world origin in.
        if (e == 0) {
            low = lo;
            high = hi;
        } else {
            low = {std::min(low.x, lo.x), std::min(low.y, lo.y), std::min(low.z, lo.z)};
            high = {std::max(high.x, hi.x), std::max(high.y, hi.y), std::max(high.z, hi.z)};
        }
    }
    return {low, high - low};
}

void setup_cylinder(Cone& cone) {
    Vector3 axis = cone.end1 - cone.end2;
    const double len = length(axis);
    if (len < SURFACE_TOLERANCE) raise_scene_error("Degenerate cylinder, base point = apex point\n");
    axis = axis / len;
    // Canonical z = 0 lands on end2 and z = 1 on end1. Only end1_radius is read, so both radii
    // should be equal beforehand.
    cone.trans = Transform{};
    make_frame_transform(cone.trans, cone.end2, axis, cone.end1_radius, len);
    cone.small_z = 0.0;
    cone.reset_box();
}

void setup_cone(Cone& cone) {
    if (cone.end1_radius < cone.end2_radius) {
        std::swap(cone.end1, cone.end2);
        std::swap(cone.end1_radius, cone.end2_radius);
    } else if (std::fabs(cone.end1_radius - cone.end2_radius) < SURFACE_TOLERANCE) {
        cone.is_cylinder = true;
        setup_cylinder(cone);
        return;
    }
    Vector3 axis = cone.end1 - cone.end2;
    const double len = length(axis);
    if (len < SURFACE_TOLERANCE) raise_scene_error("Degenerate cone/cylinder\n");
    axis = axis / len;
    // Distance from the narrow end back to the apex.
    const double k = len * cone.end2_radius / (cone.end1_radius - cone.end2_radius);
    const Vector3 apex = cone.end2 - k * axis;
    cone.small_z = k / (len + k);
    cone.trans = Transform{};
    make_frame_transform(cone.trans, apex, axis, cone.end1_radius, len + k);
    cone.reset_box();
}

std::unique_ptr<Cone> new_cone() {
    return make_or_fail<Cone>("cone");
}

std::unique_ptr<Cone> new_cylinder() {
    auto cone = new_cone();
    cone->end2_radius = 1.0;
    // This flag, not the equal radii, is what selects the cylinder formulas elsewhere.
    cone->is_cylinder = true;
    return cone;
}

std::unique_ptr<Cone> create_cone(const Vector3& end1, double end1_radius, const Vector3& end2,
                                  double end2_radius, bool open) {
    auto cone = new_cone();
    cone->end1 = end1;
    cone->end1_radius = end1_radius;
    cone->end2 = end2;
    cone->end2_radius = end2_radius;
    cone->closed = !open;
    setup_cone(*cone);
    return cone;
}

std::unique_ptr<Cone> create_cylinder(const Vector3& end1, const Vector3& end2, double radius, bool open) {
    auto cone = new_cylinder();
    cone->end1 = end1;
    cone->end2 = end2;
    cone->end1_radius = cone->end2_radius = radius;
    cone->closed = !open;
    setup_cylinder(*cone);
    return cone;
}

}  // namespace zeltra
