/*
 * Finds ray hits on a Bezier patch by cutting its control grid into ever smaller pieces and
 * testing two triangles per leaf. subdivide() decides every cut for both paths: intersect_pieces()
 * cuts while the ray is traced, whereas build_node() cuts ahead of time and intersect_tree() walks
 * the stored result. On either path a bounding sphere rules a piece out before its children are
 * visited. A parameter range travels with each piece so that leaf_hits() can take corner normals
 * from the whole patch. After a change to the control points, type, step limits or flatness,
 * precompute() must run again.
 */
#include "shapes/bicubic_patch.h"

#include <algorithm>
#include <cmath>

#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Corners closer than this are one point: they span no plane.
constexpr double SAME_POINT = 1e-5;
// Cross products and determinants below this span no area.
constexpr double DEGENERATE = 1e-10;
// A ray along an edge that two pieces (or two patches) share must not slip between them: the
// barycentric weights may come out a rounding error below 0 on both sides.
constexpr double EDGE_MARGIN = 1e-9;
// Hits nearer than this are the surface the ray starts on.
constexpr double MIN_DEPTH = 1e-5;

// The rectangle a piece covers in the u, v of the whole patch. It is halved together with the
// control points, so a leaf's corners can be looked up on the uncut surface.
struct Range {
    double u_lo, u_hi, v_lo, v_hi;
};

// The centre is the mean of the 16 points and the radius reaches the farthest of them. A Bezier
// piece lies in the convex hull of its control points, so the sphere holds the whole piece and its
// corner triangles, though it need not be the smallest such sphere.
void bounding_sphere(const PatchPoints& points, Vector3& center, double& radius_sq) {
    Vector3 sum;
    for (const auto& row : points)
        for (const auto& p : row) sum += p;
    center = sum / 16.0;
    radius_sq = 0.0;
    for (const auto& row : points)
        for (const auto& p : row) {
            const Vector3 d = p - center;
            radius_sq = std::max(radius_sq, dot(d, d));
        }
}

// A ray meets the sphere when it starts inside it or passes closer than its radius ahead of its
// origin; a sphere behind an origin outside it holds no point of the ray.
bool sphere_test(const Ray& ray, const Vector3& center, double radius_sq) {
    const Vector3 oc = center - ray.origin;
    const double d2 = dot(oc, oc);
    if (d2 < radius_sq) return true;
    const double b = dot(oc, ray.direction);
    // For a unit direction, d2 - b * b is the squared distance from the centre to the ray's line.
    // With oc = (3, 0, 4) and direction (0, 0, 1), d2 is 25 and b is 4, which leaves 9: a sphere
    // with radius_sq 4 is missed.
    return b > 0.0 && d2 - b * b < radius_sq;
}

bool is_flat(const PatchPoints& points, double flatness, bool report) {
    const double r = determine_subpatch_flatness(points, report);
    // A piece without a corner plane comes back as -1 and counts as not flat, so it is cut further
    // until the step limits stop it. With a flatness of 0 no piece passes, and the limits alone
    // end the cutting.
    return r >= 0.0 && r < flatness;
}

// The cubic Bernstein weights at t and their derivatives.
void bernstein(double t, double w[4], double dw[4]) {
    const double s = 1.0 - t;
    w[0] = s * s * s;
    w[1] = 3.0 * t * s * s;
    w[2] = 3.0 * t * t * s;
    w[3] = t * t * t;
    dw[0] = -3.0 * s * s;
    dw[1] = 3.0 * s * s - 6.0 * t * s;
    dw[2] = 6.0 * t * s - 3.0 * t * t;
    dw[3] = 3.0 * t * t;
}

Vector3 unit_or_x(const Vector3& n) {
    const double len2 = dot(n, n);
    // The limit applies to the squared length, so vectors up to 1e-5 long give the x axis.
    return len2 > DEGENERATE ? n / std::sqrt(len2) : Vector3{1, 0, 0};
}

// The triangle v0, v1, v2 of a leaf, whose corners sit at the parameters uv0, uv1, uv2 of the
// whole patch. On a hit: the depth, the point and the corner normals blended by the point's
// barycentric weights.
bool patch_triangle_hit(const Ray& ray, const PatchPoints& patch, const Vector3& v0, const Vector3& v1,
                        const Vector3& v2, const double uv0[2], const double uv1[2], const double uv2[2],
                        double& depth, Vector3& point, Vector3& normal) {
    const Vector3 e1 = v1 - v0, e2 = v2 - v0;
    const Vector3 n = cross(e1, e2);
    const double n_len2 = dot(n, n);
    // Compares a squared length: a triangle whose cross product is shorter than 1e-5 is skipped.
    // Where one edge of a leaf has collapsed to a point, the leaf's other triangle can still be
    // hit.
    if (n_len2 < DEGENERATE) return false;
    const Vector3 nu = n / std::sqrt(n_len2);
    // Rows e1, e2, nu; the columns of the inverse are the cross products of the other two rows
    // over the determinant.
    const double det = dot(e1, cross(e2, nu));
    if (std::fabs(det) < DEGENERATE) return false;
    // As nu has unit length, det equals |n| and col3 equals nu. col1 and col2 pick out the shares
    // of e1 and e2 in a vector: with e1 = (2, 0, 0) and e2 = (0, 4, 0), det is 8, col1 is (0.5, 0,
    // 0) and col2 is (0, 0.25, 0), so rel = (1, 1, 0) gives beta 0.5 and gamma 0.25.
    const Vector3 col1 = cross(e2, nu) / det, col2 = cross(nu, e1) / det, col3 = cross(e1, e2) / det;
    const double den = dot(ray.direction, col3);
    if (den > -DEGENERATE && den < DEGENERATE) return false;
    const double t = dot(v0 - ray.origin, col3) / den;
    // The negated comparison also turns away a depth that is NaN.
    if (!(t >= MIN_DEPTH)) return false;
    const Vector3 p = ray.origin + t * ray.direction;
    const Vector3 rel = p - v0;
    const double beta = dot(rel, col1), gamma = dot(rel, col2);
    if (beta < -EDGE_MARGIN || gamma < -EDGE_MARGIN || beta + gamma > 1.0 + EDGE_MARGIN) return false;
    const double alpha = 1.0 - beta - gamma;
    Vector3 n0, n1, n2, unused;
    // The normals come from the whole patch, not from the piece, so leaves that meet at a corner
    // agree on the normal there and the shading runs on across their edge.
    patch_point_normal(patch, uv0[0], uv0[1], unused, n0);
    patch_point_normal(patch, uv1[0], uv1[1], unused, n1);
    patch_point_normal(patch, uv2[0], uv2[1], unused, n2);
    depth = t;
    point = p;
    normal = unit_or_x(alpha * n0 + beta * n1 + gamma * n2);
    return true;
}

// The two triangles of a leaf: (P00, P03, P33), then (P00, P33, P30).
int leaf_hits(const BicubicPatch& patch, const Ray& ray, const std::array<Vector3, 4>& c, const Range& r,
              IntersectionStack& stack, Stats& counters) {
    const double uv00[2] = {r.u_lo, r.v_lo}, uv03[2] = {r.u_lo, r.v_hi};
    const double uv33[2] = {r.u_hi, r.v_hi}, uv30[2] = {r.u_hi, r.v_lo};
    int count = 0;
    double depth = 0.0;
    Vector3 point, normal;
    auto push = [&] {
        // A clipped hit returns before it touches the stack or the count, so the result is the
        // number of entries really pushed.
        if (!point_in_clips(point, patch.clip(), counters)) return;
        Intersection& e = stack.slot();
        e.depth = depth;
        e.point = point;
        e.normal = normal;
        e.normal_valid = true;
        e.object = &patch;
        stack.push();
        ++count;
    };
    if (patch_triangle_hit(ray, patch.control_points, c[0], c[1], c[2], uv00, uv03, uv33, depth, point,
                           normal))
        push();
    if (patch_triangle_hit(ray, patch.control_points, c[0], c[2], c[3], uv00, uv33, uv30, depth, point,
                           normal))
        push();
    return count;
}

// Goes round the piece, so that c[0] and c[2] are the ends of the diagonal both triangles share.
// leaf_hits() and its parameter pairs depend on this order.
std::array<Vector3, 4> corners_of(const PatchPoints& p) {
    return {p[0][0], p[0][3], p[3][3], p[3][0]};
}

// The subdivision both methods share: how a piece at this depth is cut, as the list of its
// pieces with their ranges. Returns the number of pieces (0 for a leaf).
int subdivide(const BicubicPatch& patch, const PatchPoints& points, const Range& r, int depth,
              PatchPoints pieces[4], Range ranges[4]) {
    // Tested before the step limits, so a flat piece ends its branch early, and a degenerate one
    // is reported even at the last depth.
    const bool flat = is_flat(points, patch.flatness, patch.report_degenerate_pieces);
    if (flat) return 0;
    const double um = (r.u_lo + r.u_hi) / 2.0, vm = (r.v_lo + r.v_hi) / 2.0;
    // Each direction has its own limit. With u_steps 3 and v_steps 1, depth 0 cuts into four and
    // depths 1 and 2 cut into two along u, which gives at most 4 * 2 * 2 = 16 leaves.
    if (depth < patch.u_steps) {
        PatchPoints first, second;
        split_u(points, first, second);
        if (depth < patch.v_steps) {
            split_v(first, pieces[0], pieces[1]);
            split_v(second, pieces[2], pieces[3]);
            // The ranges must follow the order of the pieces: first holds the lower half of u, and
            // split_v() puts the lower half of v first. A swapped pair would leave the hit points
            // right but take their normals from another part of the patch.
            ranges[0] = {r.u_lo, um, r.v_lo, vm};
            ranges[1] = {r.u_lo, um, vm, r.v_hi};
            ranges[2] = {um, r.u_hi, r.v_lo, vm};
            ranges[3] = {um, r.u_hi, vm, r.v_hi};
            return 4;
        }
        pieces[0] = first;
        pieces[1] = second;
        ranges[0] = {r.u_lo, um, r.v_lo, r.v_hi};
        ranges[1] = {um, r.u_hi, r.v_lo, r.v_hi};
        return 2;
    }
    if (depth < patch.v_steps) {
        split_v(points, pieces[0], pieces[1]);
        ranges[0] = {r.u_lo, r.u_hi, r.v_lo, vm};
        ranges[1] = {r.u_lo, r.u_hi, vm, r.v_hi};
        return 2;
    }
    return 0;
}

// Type 0: the pieces are made again for every ray, and only inside spheres the ray meets.
int intersect_pieces(const BicubicPatch& patch, const Ray& ray, const PatchPoints& points, const Range& r,
                     int depth, IntersectionStack& stack, Stats& counters) {
    Vector3 center;
    double radius_sq = 0.0;
    bounding_sphere(points, center, radius_sq);
    if (!sphere_test(ray, center, radius_sq)) return 0;
    // The pieces live in this call's frame and are dropped on return, so nothing is stored between
    // rays.
    PatchPoints pieces[4];
    Range ranges[4];
    const int n = subdivide(patch, points, r, depth, pieces, ranges);
    if (n == 0) return leaf_hits(patch, ray, corners_of(points), r, stack, counters);
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += intersect_pieces(patch, ray, pieces[i], ranges[i], depth + 1, stack, counters);
    return count;
}

int intersect_tree(const BicubicPatch& patch, const Ray& ray, const BezierTree& tree, std::uint32_t index,
                   IntersectionStack& stack, Stats& counters) {
    // The index must name a node that build_node() has filled; the walk starts at 0, the whole
    // patch.
    const BezierNode& node = tree.nodes[index];
    if (!sphere_test(ray, node.center, node.radius_sq)) return 0;
    if (node.child_count == 0) {
        const BezierVertices& v = tree.vertices[node.first];
        return leaf_hits(patch, ray, v.corners, {v.u_lo, v.u_hi, v.v_lo, v.v_hi}, stack, counters);
    }
    int count = 0;
    for (std::uint32_t c = 0; c < node.child_count; ++c)
        count += intersect_tree(patch, ray, tree, node.first + c, stack, counters);
    return count;
}

// Fills the node at index, which must already exist, and then its subtree. Nodes are addressed by
// index throughout because the resize below may move the array, and a reference held across it
// would dangle.
void build_node(const BicubicPatch& patch, BezierTree& tree, std::uint32_t index, const PatchPoints& points,
                const Range& r, int depth) {
    bounding_sphere(points, tree.nodes[index].center, tree.nodes[index].radius_sq);
    PatchPoints pieces[4];
    Range ranges[4];
    const int n = subdivide(patch, points, r, depth, pieces, ranges);
    if (n == 0) {
        tree.nodes[index].first = static_cast<std::uint32_t>(tree.vertices.size());
        tree.nodes[index].child_count = 0;
        // Bounds made by halving 0 to 1 are binary fractions, so narrowing them to float loses
        // nothing through 24 halvings.
        tree.vertices.push_back({static_cast<float>(r.u_lo), static_cast<float>(r.u_hi),
                                 static_cast<float>(r.v_lo), static_cast<float>(r.v_hi), corners_of(points)});
        return;
    }
    // The children sit side by side, so they are placed before any of them is filled.
    const auto first = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.resize(tree.nodes.size() + static_cast<std::size_t>(n));
    tree.nodes[index].first = first;
    tree.nodes[index].child_count = static_cast<std::uint32_t>(n);
    for (int i = 0; i < n; ++i)
        build_node(patch, tree, first + static_cast<std::uint32_t>(i), pieces[i], ranges[i], depth + 1);
}

}  // namespace

// Each column is averaged three times over. A column 0, 4, 8, 8 gives m01 2, m12 6, m23 8, then s1
// 4 and s2 7, then mid 5.5: the halves are 0, 2, 4, 5.5 and 5.5, 7, 8, 8. Both halves store the
// same mid, so they meet without a gap. first must not be the same grid as p, whose last row is
// read after first is written.
void split_u(const PatchPoints& p, PatchPoints& first, PatchPoints& second) {
    for (int j = 0; j < 4; ++j) {
        const Vector3 m01 = (p[0][j] + p[1][j]) / 2.0, m12 = (p[1][j] + p[2][j]) / 2.0,
                      m23 = (p[2][j] + p[3][j]) / 2.0;
        const Vector3 s1 = (m01 + m12) / 2.0, s2 = (m12 + m23) / 2.0, mid = (s1 + s2) / 2.0;
        first[0][j] = p[0][j];
        first[1][j] = m01;
        first[2][j] = s1;
        first[3][j] = mid;
        second[0][j] = mid;
        second[1][j] = s2;
        second[2][j] = m23;
        second[3][j] = p[3][j];
    }
}

void split_v(const PatchPoints& p, PatchPoints& first, PatchPoints& second) {
    for (int i = 0; i < 4; ++i) {
        const Vector3 m01 = (p[i][0] + p[i][1]) / 2.0, m12 = (p[i][1] + p[i][2]) / 2.0,
                      m23 = (p[i][2] + p[i][3]) / 2.0;
        const Vector3 s1 = (m01 + m12) / 2.0, s2 = (m12 + m23) / 2.0, mid = (s1 + s2) / 2.0;
        // The same averaging as in split_u(), row by row; here too p[i][3] is read after first[i]
        // is written, so the two must be different grids.
        first[i] = {p[i][0], m01, s1, mid};
        second[i] = {mid, s2, m23, p[i][3]};
    }
}

// Takes the plane through P00, P03 and P30, with P33 standing in for P03 when P03 falls on P00.
// For corners (0, 0, 0), (0, 3, 0) and (3, 0, 0) the unit normal is (0, 0, 1), so a control point
// at height 0.5 gives at least 0.5.
double determine_subpatch_flatness(const PatchPoints& p, bool report) {
    const Vector3 q0 = p[0][0], q2 = p[3][0];
    Vector3 q1 = p[0][3];
    if (length(q0 - q1) < SAME_POINT) {
        q1 = p[3][3];
        if (length(q0 - q1) < SAME_POINT) return -1.0;
    }
    if (length(q1 - q2) < SAME_POINT) return -1.0;
    const Vector3 n = cross(q0 - q1, q2 - q1);
    const double len = length(n);
    // Reached when the three corners lie on a line, which includes P30 falling on P00. Only this
    // case is reported; the coinciding corners caught above return without a message.
    if (len < DEGENERATE) {
        if (report) {
            print_out("Subpatch normal failed in determine_subpatch_flatness\n");
            flush_out();
        }
        return -1.0;
    }
    const Vector3 nu = n / len;
    const double offset = dot(nu, q0);
    double largest = 0.0;
    for (const auto& row : p)
        for (const auto& point : row) largest = std::max(largest, std::fabs(dot(nu, point) - offset));
    return largest;
}

void patch_point_normal(const PatchPoints& points, double u, double v, Vector3& point, Vector3& normal) {
    double wu[4], dwu[4], wv[4], dwv[4];
    bernstein(u, wu, dwu);
    bernstein(v, wv, dwv);
    Vector3 s, su, sv;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Sums the point and both partial derivatives in one pass: su takes the derivative
            // weights along u, sv those along v. At u = v = 0 the weights are 1, 0, 0, 0, so the
            // point is P00.
            s += (wu[i] * wv[j]) * points[i][j];
            su += (dwu[i] * wv[j]) * points[i][j];
            sv += (wu[i] * dwv[j]) * points[i][j];
        }
    point = s;
    normal = unit_or_x(cross(su, sv));
}

bool BicubicPatch::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    Stats& counters = context.stats;
    ++counters.bicubic_patch_tests;
    const Range whole{0.0, 1.0, 0.0, 1.0};
    int count = 0;
    if (type == 0)
        count = intersect_pieces(*this, ray, control_points, whole, 0, stack, counters);
    else if (tree)
        count = intersect_tree(*this, ray, *tree, 0, stack, counters);
    if (count == 0) return false;
    ++counters.bicubic_patch_tests_succeeded;
    return true;
}

void BicubicPatch::precompute() {
    Vector3 lo = control_points[0][0], hi = lo;
    for (const auto& row : control_points)
        for (const auto& p : row) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    // Stored as the lower corner and the side lengths. The box is set before the type is checked
    // because type 0 needs it too.
    bbox = {lo, hi - lo};
    // The old tree goes first and the new one is moved in only when complete, so an allocation
    // that fails midway leaves no tree rather than half of one.
    tree.reset();
    if (type == 0) return;
    try {
        auto built = std::make_unique<BezierTree>();
        // build_node() fills nodes that exist already, so the root is made here.
        built->nodes.resize(1);
        build_node(*this, *built, 0, control_points, {0.0, 1.0, 0.0, 1.0}, 0);
        tree = std::move(built);
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("bezier node");
    }
}

BicubicPatch::BicubicPatch(const BicubicPatch& other)
    : Object(other),
      type(other.type),
      u_steps(other.u_steps),
      v_steps(other.v_steps),
      control_points(other.control_points),
      flatness(other.flatness) {
    // A unique_ptr cannot be copied, so the tree is built anew. This has to follow the
    // initialisers, since it reads the type, limits, flatness and points set there.
    precompute();
}

std::unique_ptr<Object> BicubicPatch::copy() const {
    return make_or_fail<BicubicPatch>("bicubic patch", *this);
}

void BicubicPatch::translate(const Vector3& v) {
    for (auto& row : control_points)
        for (auto& p : row) p += v;
    precompute();
}

void BicubicPatch::rotate(const Vector3& degrees) {
    // transform() already calls precompute(), so the tree is rebuilt once.
    transform(rotate_transform(degrees));
}

void BicubicPatch::scale(const Vector3& s) {
    // The flatness limit is not scaled along with the points. After a scaling by 10 an offset of
    // 0.02 measures 0.2, so a larger patch may be cut into more pieces, up to the step limits.
    for (auto& row : control_points)
        for (auto& p : row) p = mul(p, s);
    precompute();
}

// An affine map of the control points maps the Bezier surface in the same way, so the points are
// moved themselves and rays need no change of space.
void BicubicPatch::transform(const Transform& t) {
    for (auto& row : control_points)
        for (auto& p : row) xform_point(p, p, t);
    precompute();
}

std::unique_ptr<BicubicPatch> new_patch() {
    return make_or_fail<BicubicPatch>("bicubic patch");
}

}  // namespace zeltra
