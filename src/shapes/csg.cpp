/*
 * Combines member objects into one solid, passing on those of their ray hits that belong to the
 * combined surface. Rays run through the members' own intersect_all, and each hit is then tested
 * against the clips and, for merges and intersections, against the other members. Moves and
 * inversion are handed down to every member, so a Csg holds no transform of its own, only the
 * child list, a flag and a box. compute_csg_bbox reads the members' boxes, so it has to follow the
 * adding of members.
 */
#include "shapes/csg.h"

#include <algorithm>
#include <new>

#include "base/scene_error.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "shapes/plane.h"

namespace zeltra {

namespace {

// Larger than any ordinary scene coordinate, so the first member that bounds an axis replaces it.
constexpr double CSG_BOX_START = 1e30;
// An axis longer than this is treated as unbounded: such a box would not help the bounding code.
constexpr double CSG_BOX_MAX_LENGTH = 1e6;

std::unique_ptr<Csg> make_csg(ObjectType type, const char* what) {
    return make_or_fail<Csg>(what, type);
}

// A plane's limits come from plane_box instead of its stored bbox; the other types use the box
// they keep.
void member_box(const Object& m, Vector3& lower, Vector3& upper) {
    if (m.type() == ObjectType::PLANE) {
        plane_box(static_cast<const Plane&>(m), lower, upper);
    } else {
        lower = m.bbox.lower_left;
        upper = box_upper(m.bbox);
    }
}

Vector3 min3(const Vector3& a, const Vector3& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vector3 max3(const Vector3& a, const Vector3& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

}  // namespace

std::unique_ptr<Csg> new_union() {
    return make_csg(ObjectType::CSG_UNION, "union");
}
std::unique_ptr<Csg> new_merge() {
    return make_csg(ObjectType::CSG_MERGE, "merge");
}
std::unique_ptr<Csg> new_intersection() {
    return make_csg(ObjectType::CSG_INTERSECTION, "intersection");
}

// The child list is owned through unique pointers, so it needs a copy of its own; sharing it would
// let one Csg move the other's members.
Csg::Csg(const Csg& other)
    : Object(other), children(object_list_copy(other.children.get())), inverted(other.inverted) {}

void Csg::add_member(std::unique_ptr<Object> member) {
    member->kind |= OBJ_CSG_MEMBER;
    // Read from the member at this moment: bits it gains after being added do not reach the Csg.
    kind |= member->kind & (OBJ_NO_INSIDE | OBJ_TEXTURED);
    // The member's own next is overwritten, so members must come in one at a time; a chain already
    // hanging from it would be released.
    member->next = std::move(children);
    children = std::move(member);
}

bool Csg::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    switch (type()) {
        case ObjectType::CSG_UNION:
            return union_hits(ray, stack, context);
        case ObjectType::CSG_MERGE:
            return filtered_hits(ray, stack, true, context);
        default:
            return filtered_hits(ray, stack, false, context);
    }
}

bool Csg::union_hits(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    bool found = false;
    if (clip() == nullptr) {
        // Members write straight into the caller's stack: no stack of our own is needed.
        for (const Object* m = children.get(); m != nullptr; m = m->next.get())
            if (ray_in_bounds(ray, m->bound.get(), context) && m->intersect_all(ray, stack, context))
                found = true;
        return found;
    }
    OpenStack local(context.stacks);
    for (const Object* m = children.get(); m != nullptr; m = m->next.get()) {
        // The bounds test comes first so that a ray missing the member's bound skips its
        // intersection entirely.
        if (!ray_in_bounds(ray, m->bound.get(), context) || !m->intersect_all(ray, *local, context)) continue;
        // Emptied before the next member runs, so each member starts with a clean local stack.
        while (!local->empty()) {
            const Intersection& e = local->pop();
            if (point_in_clips(e.point, clip(), context.stats)) {
                stack.push_entry(e);
                found = true;
            }
        }
    }
    return found;
}

// Shared by merge and intersection, which differ only in the side of the other members they keep.
// If a ray crosses A at 0 and 4 and B at 2 and 6, the intersection keeps 4 and 2 and the merge
// keeps 0 and 6.
bool Csg::filtered_hits(const Ray& ray, IntersectionStack& stack, bool merge, HitContext& context) const {
    bool found = false;
    OpenStack local(context.stacks);
    for (const Object* m = children.get(); m != nullptr; m = m->next.get()) {
        if (!ray_in_bounds(ray, m->bound.get(), context) || !m->intersect_all(ray, *local, context)) continue;
        // Since the stack is drained per member, every entry here comes from m, or from a
        // primitive inside m when m is itself a Csg. The o != m test below relies on that.
        while (!local->empty()) {
            const Intersection& e = local->pop();
            // A point must pass both the clips and the member tests in either mode. Only the order
            // differs: a merge checks the clips first, an intersection last.
            if (merge && !point_in_clips(e.point, clip(), context.stats)) continue;
            bool keep = true;
            // Stops at the first member that rejects the point. m is left out because the point
            // lies on its surface, where an inside test would hang on rounding or tolerance. With
            // no other member every hit is kept.
            for (const Object* o = children.get(); o != nullptr && keep; o = o->next.get())
                if (o != m) keep = object_inside(e.point, *o) != merge;
            if (!keep) continue;
            if (!merge && !point_in_clips(e.point, clip(), context.stats)) continue;
            stack.push_entry(e);
            found = true;
        }
    }
    return found;
}

bool Csg::inside(const Vector3& point) const {
    // The answer that settles the search: one member inside decides a union or merge, one member
    // outside decides an intersection. With no members a union contains nothing and an
    // intersection everything. The inverted flag is not consulted, since invert has already
    // changed the type and the members.
    const bool any = type() != ObjectType::CSG_INTERSECTION;
    for (const Object* m = children.get(); m != nullptr; m = m->next.get())
        if (object_inside(point, *m) == any) return any;
    return !any;
}

std::unique_ptr<Object> Csg::copy() const {
    // The copy constructor is private, so the allocation-failure helper cannot reach it.
    try {
        return std::unique_ptr<Object>(new Csg(*this));
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("CSG");
    }
}

// Members are moved one by one and the box is carried along with them, not derived again. The same
// holds for rotate and scale.
void Csg::translate(const Vector3& v) {
    for (Object* m = children.get(); m != nullptr; m = m->next.get()) object_translate(m, v);
    transform_box(bbox, translate_transform(v));
}

void Csg::rotate(const Vector3& degrees) {
    for (Object* m = children.get(); m != nullptr; m = m->next.get()) object_rotate(m, degrees);
    transform_box(bbox, rotate_transform(degrees));
}

void Csg::scale(const Vector3& s) {
    for (Object* m = children.get(); m != nullptr; m = m->next.get()) object_scale(m, s);
    transform_box(bbox, scale_transform(s));
}

void Csg::transform(const Transform& t) {
    for (Object* m = children.get(); m != nullptr; m = m->next.get()) object_transform(m, t);
    // Carry the old box along first: the members' box only ever shrinks it, so a box left where
    // it was would no longer contain a moved object.
    transform_box(bbox, t);
    compute_csg_bbox(*this);
}

void Csg::invert() {
    set_type(type() == ObjectType::CSG_INTERSECTION ? ObjectType::CSG_UNION : ObjectType::CSG_INTERSECTION);
    for (Object* m = children.get(); m != nullptr; m = m->next.get()) object_invert(m);
    // The type alone cannot tell an inverted union from a plain intersection. The flag records it,
    // so that an enclosing intersection can leave this object out of its box.
    inverted = !inverted;
}

void compute_csg_bbox(Csg& csg) {
    Vector3 lower, upper;
    if (csg.type() == ObjectType::CSG_INTERSECTION) {
        // Starts as wide as possible and is cut down: x ranges 0 to 4 and 2 to 6 leave 2 to 4. If
        // every member is inverted, nothing cuts it and the full range remains.
        lower = {-CSG_BOX_START, -CSG_BOX_START, -CSG_BOX_START};
        upper = {CSG_BOX_START, CSG_BOX_START, CSG_BOX_START};
        for (const Object* m = csg.children.get(); m != nullptr; m = m->next.get()) {
            if (is_inverted(*m)) continue;  // the outside of something bounds nothing
            Vector3 lo, hi;
            member_box(*m, lo, hi);
            lower = max3(lower, lo);
            upper = min3(upper, hi);
        }
    } else {
        // Starts inside out so that the first member sets both ends: x ranges 0 to 4 and 2 to 6
        // grow to 0 to 6. With no members it stays inside out and ends in the warning below.
        lower = {CSG_BOX_START, CSG_BOX_START, CSG_BOX_START};
        upper = {-CSG_BOX_START, -CSG_BOX_START, -CSG_BOX_START};
        for (const Object* m = csg.children.get(); m != nullptr; m = m->next.get()) {
            Vector3 lo, hi;
            member_box(*m, lo, hi);
            lower = min3(lower, lo);
            upper = max3(upper, hi);
        }
    }
    // Strict comparison: members that merely touch give a flat box, which is accepted.
    if (lower.x > upper.x || lower.y > upper.y || lower.z > upper.z) {
        warn_scene("Degenerate CSG bounding box (not used!)\n", 1.0);
        return;
    }
    const Vector3 lengths = upper - lower;
    // Compares volumes, not single axes, so the new box replaces the old one whole or not at all;
    // on a tie the old one stays.
    if (box_volume(csg.bbox) > lengths.x * lengths.y * lengths.z) {
        csg.bbox = {lower, lengths};
        auto unbound_long_axis = [](double& lo, double& len) {
            if (len > CSG_BOX_MAX_LENGTH) {
                lo = BOX_UNBOUNDED_LOWER;
                len = BOX_UNBOUNDED_LENGTH;
            }
        };
        // Done after the volume comparison, which therefore uses the measured lengths. Start and
        // length are replaced together, so the axis does not keep a finite start with an unbounded
        // length.
        unbound_long_axis(csg.bbox.lower_left.x, csg.bbox.lengths.x);
        unbound_long_axis(csg.bbox.lower_left.y, csg.bbox.lengths.y);
        unbound_long_axis(csg.bbox.lower_left.z, csg.bbox.lengths.z);
    }
}

}  // namespace zeltra
