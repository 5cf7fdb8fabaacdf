/*
 * Prepares the parsed scene for faster tracing: it shrinks bounding boxes, replaces unions by
 * their members, derives boxes for quadrics, drops bounds that simple shapes don't need, and
 * counts what is left. Objects form lists linked by next, and the passes walk them in place,
 * changing each object's box, bounds or links. Box reduction is a mutual recursion:
 * reduce_object_box asks own_box for a candidate, and own_box reduces the members of a CSG object
 * before combining their boxes. Splitting depends on that reduction and runs it both before and
 * after its walk. Bounds should be removed only after reduction, since reduction takes candidate
 * boxes from them.
 */
#include "accel/preprocess.h"

#include <algorithm>
#include <cmath>

#include "base/options.h"
#include "base/report.h"
#include "platform/clock.h"
#include "shapes/bicubic_patch.h"
#include "shapes/box.h"
#include "shapes/csg.h"
#include "shapes/height_field.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"

namespace zeltra {

namespace {

// Both sides of "no limit" for the boxes built here.
constexpr double BOX_FAR = 1e30;
// Passes print a dot every this many items.
constexpr long PROGRESS_EVERY = 100;
// Coefficients smaller than this count as zero when deciding whether a quadric is axis-aligned.
constexpr double QUADRIC_ZERO = 1e-5;
// An axis of an automatic quadric box longer than this is left unbounded.
constexpr double QUADRIC_LONGEST_AXIS = 1e6;

Vector3 min3(const Vector3& a, const Vector3& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vector3 max3(const Vector3& a, const Vector3& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// A box is stored as a low corner and lengths, not as two corners, so the upper corner is
// subtracted here. Nothing orders the corners: if high lies below low on an axis, that length
// comes out negative.
BoundingBox box_between(const Vector3& low, const Vector3& high) {
    return {low, high - low};
}

// The overlap of the boxes of the objects of a list that are not inverted (an inverted object
// bounds nothing); the unbounded box when the list is empty.
BoundingBox overlap_of_list(const Object* list) {
    // Without this return an empty list would yield the finite box of the limits below instead of
    // the unbounded one.
    if (list == nullptr) return BoundingBox{};
    Vector3 low{-BOX_FAR, -BOX_FAR, -BOX_FAR};
    Vector3 high{BOX_FAR, BOX_FAR, BOX_FAR};
    for (const Object* o = list; o != nullptr; o = o->next.get()) {
        if (is_inverted(*o)) continue;
        low = max3(low, o->bbox.lower_left);
        high = min3(high, box_upper(o->bbox));
    }
    return box_between(low, high);
}

// What the object's kind knows of its own extent: CSG objects from their members (reduced
// first), everything else nothing beyond its box (the unbounded box never wins).
BoundingBox own_box(Object& object) {
    switch (object.type()) {
        case ObjectType::LIGHT_SOURCE:
            // The shape shown for the light is reduced for its own sake and adds nothing to the
            // light's box. A light without a shape passes null, which reduce_object_box accepts.
            reduce_object_box(object.looks_like());
            return BoundingBox{};
        case ObjectType::CSG_INTERSECTION: {
            auto& csg = static_cast<Csg&>(object);
            Vector3 low{-BOX_FAR, -BOX_FAR, -BOX_FAR};
            Vector3 high{BOX_FAR, BOX_FAR, BOX_FAR};
            for (Object* c = csg.children.get(); c != nullptr; c = c->next.get()) {
                // Reduced before the inversion test, so an inverted member still gets its own box
                // tightened. No progress is passed, so members print no dots.
                reduce_object_box(c);
                // Subtracting a shape can't narrow the result to that shape's box. With a box
                // spanning 0 to 4 in x and an inverted sphere spanning 3 to 5, the result must
                // stay 0 to 4; overlapping both would give 3 to 4 and cut off most of the solid.
                if (is_inverted(*c)) continue;
                low = max3(low, c->bbox.lower_left);
                high = min3(high, box_upper(c->bbox));
            }
            return box_between(low, high);
        }
        case ObjectType::CSG_UNION:
        case ObjectType::CSG_MERGE: {
            auto& csg = static_cast<Csg&>(object);
            // The limits start crossed over, so the first member replaces both of them and later
            // members can only widen the box.
            Vector3 low{BOX_FAR, BOX_FAR, BOX_FAR};
            Vector3 high{-BOX_FAR, -BOX_FAR, -BOX_FAR};
            for (Object* c = csg.children.get(); c != nullptr; c = c->next.get()) {
                reduce_object_box(c);
                low = min3(low, c->bbox.lower_left);
                high = max3(high, box_upper(c->bbox));
            }
            return box_between(low, high);
        }
        case ObjectType::HEIGHT_FIELD: {
            // The box the terrain exists in, taken to the world.
            const auto& field = static_cast<const HeightField&>(object);
            // Without a box to start from, the unbounded one is returned and loses to whatever the
            // object already has.
            if (!field.bounding_box) return BoundingBox{};
            // corner1 is taken as the low corner and corner2 as the high one; they are not sorted
            // here. Both are in the field's own space until the transform.
            BoundingBox box = box_between(field.bounding_box->corner1, field.bounding_box->corner2);
            transform_box(box, field.trans);
            return box;
        }
        case ObjectType::BICUBIC_PATCH: {
            // The surface lies within the hull of its control points.
            const auto& patch = static_cast<const BicubicPatch&>(object);
            Vector3 low{BOX_FAR, BOX_FAR, BOX_FAR};
            Vector3 high{-BOX_FAR, -BOX_FAR, -BOX_FAR};
            for (const auto& row : patch.control_points)
                for (const Vector3& p : row) {
                    low = min3(low, p);
                    high = max3(high, p);
                }
            // A patch whose control points all share one coordinate gives a length of zero here,
            // and reduce_object_box then leaves its present box alone.
            return box_between(low, high);
        }
        default:
            // Other primitives keep their boxes up to date themselves.
            return BoundingBox{};
    }
}

}  // namespace

Progress::Progress(const char* title) {
    print_err("%s...", title);
    flush_err();
}

// The test comes before the increment, so a count starting at 0 prints on ticks 1, n + 1, 2n + 1
// and so on. n must not be zero.
void Progress::tick(long n) {
    if (counter_ % n == 0) {
        print_err(".");
        flush_err();
    }
    ++counter_;
}

void Progress::end() {
    print_err("\n");
}

// Gives the object the smallest of its present box and three candidates: its own extent, the
// overlap of its bounds and the overlap of its clips. The candidates compete and are not
// intersected with each other. With volumes 1000 at present, then 200, 50 and 80, the box is
// replaced twice and ends as the bounds' 50. Null gives false.
bool reduce_object_box(Object* object, Progress* progress) {
    if (object == nullptr) return false;
    BoundingBox& box = object->bbox;
    // Clamps the box to the limits of the default one before its volume is compared. This can
    // change the box even when the function returns false.
    box.lower_left = max3(box.lower_left, BoundingBox{}.lower_left);
    box.lengths = min3(box.lengths, BoundingBox{}.lengths);
    double best = box_volume(box);
    bool replaced = false;
    const BoundingBox candidates[] = {own_box(*object), overlap_of_list(object->bound.get()),
                                      overlap_of_list(object->clip())};
    for (const BoundingBox& candidate : candidates) {
        const double volume = box_volume(candidate);
        // The strict comparison keeps the present box on a tie, so an equal candidate isn't
        // reported as a reduction. A flat candidate, with volume zero, is passed over.
        if (volume < best && volume > 0.0) {
            box = candidate;
            best = volume;
            replaced = true;
        }
    }
    // Ticks count replaced boxes, not objects visited, so the dots follow the number of
    // reductions.
    if (replaced && progress) progress->tick(PROGRESS_EVERY);
    return replaced;
}

long reduce_boxes(Object* objects) {
    Progress progress("Reducing bounding boxes");
    long count = 0;
    for (Object* o = objects; o != nullptr; o = o->next.get()) {
        // For a light the box that matters is that of its shape, which may be null. The count
        // covers the objects of this list only; reductions of CSG members happen along the way but
        // are not added.
        Object* target = o->type() == ObjectType::LIGHT_SOURCE ? o->looks_like() : o;
        if (reduce_object_box(target, &progress)) ++count;
    }
    print_err("(%ld reduced)", count);
    Progress::end();
    return count;
}

// Puts the members of a union into the list in the union's place and returns the time taken in
// seconds, or 0 when neither split flag is set. The emptied unions move to retired, so they stay
// alive as long as the caller keeps that vector.
double split_unions(std::unique_ptr<Object>& objects, std::uint32_t addon,
                    std::vector<std::unique_ptr<Object>>& retired) {
    const bool split_all = (addon & SPLIT_ALL_UNIONS) != 0;
    if (!split_all && !(addon & SPLIT_FINITE_UNIONS)) {
        reduce_boxes(objects.get());
        return 0.0;
    }
    const long start = clock().now_seconds();
    // Must come before the walk, because the finite test below reads the members' boxes.
    reduce_boxes(objects.get());
    Progress progress("Splitting union objects");
    long count = 0;
    std::unique_ptr<Object>* link = &objects;
    while (*link) {
        Object& object = **link;
        // A clipped union stays whole: only bounds are handed on to members, so splitting it would
        // lose the clipping. Merges and intersections are left alone too.
        if (object.type() != ObjectType::CSG_UNION || object.clip() != nullptr) {
            link = &object.next;
            continue;
        }
        auto& csg = static_cast<Csg&>(object);
        // One member with an infinite box is enough to keep the union whole, unless all unions are
        // to be split. Only direct members are looked at. A union without members counts as
        // finite.
        bool finite = true;
        if (!split_all)
            for (const Object* c = csg.children.get(); c != nullptr; c = c->next.get())
                if (box_volume(c->bbox) >= INFINITE_VOLUME) finite = false;
        if (!finite) {
            link = &object.next;
            continue;
        }
        ++count;
        progress.tick(PROGRESS_EVERY);
        // Both chains are detached before the union is retired; otherwise it would take its
        // members and the rest of the list along with it.
        std::unique_ptr<Object> members = std::move(csg.children);
        std::unique_ptr<Object> rest = std::move(object.next);
        Object* last = nullptr;
        for (Object* c = members.get(); c != nullptr; c = c->next.get()) {
            // The union's bounds go on bounding each member that has none of its own.
            if (!c->bound && object.bound) c->bound = object_list_copy(object.bound.get());
            last = c;
        }
        retired.push_back(std::move(*link));
        if (last) {
            // Joins the chains: the list A, U(B, C), D becomes A, B, C, D. A union without members
            // simply drops out.
            last->next = std::move(rest);
            *link = std::move(members);
        } else {
            *link = std::move(rest);
        }
        // The walk stays here: the first member (perhaps a union itself) is examined next.
    }
    print_err("(%ld split)", count);
    Progress::end();
    // Members may just have received the union's bounds, whose overlap can be smaller than their
    // present boxes.
    if (count > 0) reduce_boxes(objects.get());
    return static_cast<double>(clock().now_seconds() - start);
}

// Finds a box for a quadric of the form ax·x² + ay·y² + az·z² + k = 0, centred on the origin and
// aligned with the axes. The signs of the coefficients choose the shape, the clips cut the result
// down, and it is adopted only if smaller than the present box.
void bound_quadric(Quadric& q, bool enabled) {
    if (!enabled) return;
    const Vector3& mixed = q.mixed_terms;
    const Vector3& lin = q.lin_terms;
    // Rotation brings in mixed terms and a shift off the centre linear ones. The formulas below
    // hold for neither, so such a quadric keeps its present box.
    for (double c : {mixed.x, mixed.y, mixed.z, lin.x, lin.y, lin.z})
        if (std::fabs(c) > QUADRIC_ZERO) return;

    // The box of the clipped_by objects, a plane counting by the half-space it keeps.
    Vector3 clip_low{-BOX_FAR, -BOX_FAR, -BOX_FAR};
    Vector3 clip_high{BOX_FAR, BOX_FAR, BOX_FAR};
    for (const Object* c = q.clip(); c != nullptr; c = c->next.get()) {
        if (is_inverted(*c)) continue;
        Vector3 low = c->bbox.lower_left;
        Vector3 high = box_upper(c->bbox);
        if (c->type() == ObjectType::PLANE) plane_box(static_cast<const Plane&>(*c), low, high);
        clip_low = max3(clip_low, low);
        clip_high = min3(clip_high, high);
    }

    // Negating all four coefficients leaves the same surface, so the cases below need no variants
    // with a negative ax. For example, -x² - y² - z² + 4 becomes x² + y² + z² - 4.
    double ax = q.sq_terms.x, ay = q.sq_terms.y, az = q.sq_terms.z, k = q.const_term;
    if (ax < 0) {
        ax = -ax;
        ay = -ay;
        az = -az;
        k = -k;
    }
    Vector3 low{-BOX_FAR, -BOX_FAR, -BOX_FAR};
    Vector3 high{BOX_FAR, BOX_FAR, BOX_FAR};
    auto bound_axis = [&](double Vector3::*axis, double half) {
        low.*axis = -half;
        high.*axis = half;
    };
    // The larger distance from the axis origin of the clip box's two sides along an axis.
    auto reach = [&](double Vector3::*axis) {
        return std::max(std::fabs(clip_low.*axis), std::fabs(clip_high.*axis));
    };
    if (ax > 0 && ay > 0 && az > 0 && k < 0) {
        // An ellipsoid: it reaches farthest along an axis where the other two coordinates are
        // zero, so a·h² = -k. For 4x² + y² + z² - 16 the half lengths are 2, 4 and 4.
        bound_axis(&Vector3::x, std::sqrt(-k / ax));
        bound_axis(&Vector3::y, std::sqrt(-k / ay));
        bound_axis(&Vector3::z, std::sqrt(-k / az));
    } else if (ax == 0 && ay > 0 && az > 0 && k < 0) {
        // A cylinder along x: the equation doesn't limit x, which keeps its far limits unless a
        // clip narrows it. The next two cases are the same along y and z.
        bound_axis(&Vector3::y, std::sqrt(-k / ay));
        bound_axis(&Vector3::z, std::sqrt(-k / az));
    } else if (ax > 0 && ay == 0 && az > 0 && k < 0) {
        bound_axis(&Vector3::x, std::sqrt(-k / ax));
        bound_axis(&Vector3::z, std::sqrt(-k / az));
    } else if (ax > 0 && ay > 0 && az == 0 && k < 0) {
        bound_axis(&Vector3::x, std::sqrt(-k / ax));
        bound_axis(&Vector3::y, std::sqrt(-k / ay));
    } else if (ax > 0 && ay < 0 && az < 0 && k == 0) {
        // A cone along x widens with the distance from its tip at the origin, so its width is
        // taken at the farther side of the clip box. With ax = 4, ay = -1 and clips from -1 to 3
        // in x, m is 3 and y reaches 3·√4 = 6. The x axis itself is limited only by the clips
        // further down. The next two cases are cones along y and z.
        const double m = reach(&Vector3::x);
        bound_axis(&Vector3::y, m * std::sqrt(ax / -ay));
        bound_axis(&Vector3::z, m * std::sqrt(ax / -az));
    } else if (ax > 0 && ay < 0 && az > 0 && k == 0) {
        const double m = reach(&Vector3::y);
        bound_axis(&Vector3::x, m * std::sqrt(-ay / ax));
        bound_axis(&Vector3::z, m * std::sqrt(-ay / az));
    } else if (ax > 0 && ay > 0 && az < 0 && k == 0) {
        const double m = reach(&Vector3::z);
        bound_axis(&Vector3::x, m * std::sqrt(-az / ax));
        bound_axis(&Vector3::y, m * std::sqrt(-az / ay));
    }
    if (q.clip() != nullptr) {
        low = max3(low, clip_low);
        high = min3(high, clip_high);
    }
    const BoundingBox box = box_between(low, high);
    // Written as a negated "less than" so that a volume that is not a number also leaves the
    // present box in place.
    if (!(box_volume(box) < box_volume(q.bbox))) return;
    q.bbox = box;
    // Runs after the comparison, so the volume was judged with the original lengths. Corner and
    // length are replaced together, as they describe one extent. A cylinder of radius 1 along z
    // without clips keeps lengths of 2 in x and y, while its 2e30 in z becomes the standard
    // unbounded pair.
    for (double Vector3::*axis : {&Vector3::x, &Vector3::y, &Vector3::z}) {
        if (q.bbox.lengths.*axis > QUADRIC_LONGEST_AXIS) {
            q.bbox.lower_left.*axis = BOX_UNBOUNDED_LOWER;
            q.bbox.lengths.*axis = BOX_UNBOUNDED_LENGTH;
        }
    }
}

namespace {

// The kinds listed lose their bounds in remove_object_bounds. A kind not named here falls to the
// default and keeps them, so a new shape is left alone until it is added.
bool keeps_bounds(ObjectType type) {
    switch (type) {
        case ObjectType::BOX:
        case ObjectType::SPHERE:
        case ObjectType::ELLIPSOID:
        case ObjectType::PLANE:
        case ObjectType::QUADRIC:
        case ObjectType::CONE:
        case ObjectType::DISC:
        case ObjectType::TRIANGLE:
        case ObjectType::SMOOTH_TRIANGLE:
        case ObjectType::BICUBIC_PATCH:
        case ObjectType::HEIGHT_FIELD:
            return false;
        default:
            return true;
    }
}

const Object* first_member(const Object& object) {
    switch (object.type()) {
        case ObjectType::CSG_UNION:
        case ObjectType::CSG_MERGE:
        case ObjectType::CSG_INTERSECTION:
            return static_cast<const Csg&>(object).children.get();
        case ObjectType::LIGHT_SOURCE:
            return object.looks_like();
        default:
            return nullptr;
    }
}

// Descends to the simple shapes and takes the bounds off those only.
void remove_object_bounds(Object& object, long& count, Progress& progress) {
    if (object.kind & (OBJ_COMPOUND | OBJ_LIGHT_SOURCE)) {
        for (Object* m = const_cast<Object*>(first_member(object)); m != nullptr; m = m->next.get())
            remove_object_bounds(*m, count, progress);
        // Returning here leaves the bounds of the compound object or light itself in place; only
        // what it contains is stripped.
        return;
    }
    if (keeps_bounds(object.type()) || !object.bound) return;
    // A clip list that is the bounds list itself stays as clips.
    if (object.clip_is_bound()) object.set_clip(std::move(object.bound));
    // Must follow the clip test: a list serving as both bounds and clips would otherwise be
    // destroyed while still needed for clipping.
    object.bound.reset();
    ++count;
    progress.tick(PROGRESS_EVERY);
}

StatisticsRow row_of(ObjectType type) {
    switch (type) {
        case ObjectType::BLOB:
            return StatisticsRow::BLOB;
        case ObjectType::BOX:
            return StatisticsRow::BOX;
        case ObjectType::CONE:
            return StatisticsRow::CONE;
        case ObjectType::ELLIPSOID:
            return StatisticsRow::ELLIPSOID;
        case ObjectType::HEIGHT_FIELD:
            return StatisticsRow::HEIGHT_FIELD;
        case ObjectType::SPHERE:
            return StatisticsRow::SPHERE;
        case ObjectType::BICUBIC_PATCH:
            return StatisticsRow::BICUBIC_PATCH;
        case ObjectType::DISC:
            return StatisticsRow::DISC;
        case ObjectType::SMOOTH_TRIANGLE:
            return StatisticsRow::SMOOTH_TRIANGLE;
        case ObjectType::TRIANGLE:
            return StatisticsRow::TRIANGLE;
        case ObjectType::PLANE:
            return StatisticsRow::PLANE;
        case ObjectType::POLY:
            return StatisticsRow::POLY;
        case ObjectType::QUADRIC:
            return StatisticsRow::QUADRIC;
        case ObjectType::CSG_INTERSECTION:
            return StatisticsRow::CSG_INTERSECTION;
        case ObjectType::CSG_MERGE:
            return StatisticsRow::CSG_MERGE;
        case ObjectType::CSG_UNION:
            return StatisticsRow::CSG_UNION;
        case ObjectType::LIGHT_SOURCE:
            return StatisticsRow::LIGHT_SOURCE;
    }
    return StatisticsRow::OTHER;
}

// Counts an object together with its bounds, its clips and its members. The three flags say where
// the object was found and are handed down, so a shape inside a clip's bounds counts in both
// columns.
void count_object(ObjectStatistics& s, const Object& object, bool in_csg, bool is_bound, bool is_clip) {
    // Only an object standing directly in the scene can count as infinite; members, bounds and
    // clips never do.
    const bool infinite = !in_csg && !is_bound && !is_clip && box_volume(object.bbox) > INFINITE_VOLUME;
    for (const Object* b = object.bound.get(); b != nullptr; b = b->next.get())
        count_object(s, *b, in_csg, true, is_clip);
    for (const Object* c = object.clip(); c != nullptr; c = c->next.get())
        count_object(s, *c, in_csg, is_bound, true);
    KindCounts& row = s.rows[static_cast<std::size_t>(row_of(object.type()))];
    if (object.type() == ObjectType::LIGHT_SOURCE) {
        // A light adds to the sum alone. Its shape is counted in its own row with the light's
        // flags, not as a CSG member.
        ++row.sum;
        if (const Object* looks = object.looks_like()) count_object(s, *looks, in_csg, is_bound, is_clip);
        return;
    }
    ++row.sum;
    // Each flag adds 0 or 1. A CSG member sphere with one box as its bounds gives the sphere row
    // sum, csg and bounded 1 each, and the box row sum, csg and bound 1 each.
    row.csg += in_csg;
    row.infin += infinite;
    row.bound += is_bound;
    row.clip += is_clip;
    row.bounded += object.bound != nullptr;
    row.clipped += object.clip() != nullptr;
    if (object.kind & OBJ_COMPOUND)
        for (const Object* m = first_member(object); m != nullptr; m = m->next.get())
            count_object(s, *m, true, is_bound, is_clip);
}

// Indexed by StatisticsRow, so the order must match that enumeration. There is one label fewer
// than rows because the last row is never printed.
constexpr const char* ROW_LABELS[STATISTICS_ROWS - 1] = {
    "Blob            ", "Box             ", "Cone/Cylinder   ", "Ellipsoid       ", "Height Field    ",
    "Sphere          ", "Bicubic Patch   ", "Disc            ", "Smooth Triangle ", "Triangle        ",
    "Plane           ", "Poly/Quartic    ", "Quadric         ", "CSG Intersection", "CSG Merge       ",
    "CSG Union       ", "Light Source    ",
};

constexpr double KILOBYTE = 1024.0;

}  // namespace

// Afterwards the stripped shapes have no bounds left for reduce_object_box to draw on, so boxes
// should be reduced first.
long remove_bounds(Object* objects) {
    Progress progress("Removing bounds");
    long count = 0;
    for (Object* o = objects; o != nullptr; o = o->next.get()) remove_object_bounds(*o, count, progress);
    print_err("(%ld removed)\n", count);
    Progress::end();
    return count;
}

ObjectStatistics count_objects(const Object* objects) {
    ObjectStatistics s;
    for (const Object* o = objects; o != nullptr; o = o->next.get()) {
        count_object(s, *o, false, false, false);
        // A light without a shape has nothing to be seen, so it counts in the light row but not
        // among the frame level objects.
        if (o->type() != ObjectType::LIGHT_SOURCE || o->looks_like() != nullptr) ++s.frame_level_objects;
    }
    return s;
}

void print_object_statistics(const ObjectStatistics& s, const MemoryCounters& memory) {
    print_err("                     sum   csg infin bound  clip bounded clipped  KBytes\n");
    KindCounts total;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const KindCounts& r = s.rows[i];
        total.sum += r.sum;
        total.csg += r.csg;
        total.infin += r.infin;
        total.bound += r.bound;
        total.clip += r.clip;
        total.bounded += r.bounded;
        total.clipped += r.clipped;
        // The break comes after the additions, so the last row still enters the totals. TOTAL can
        // therefore exceed the sum of the rows shown.
        if (i + 1 == s.rows.size()) break;  // the row of kinds without a label
        print_err("%s : %5ld %5ld %5ld %5ld %5ld   %5ld   %5ld\n", ROW_LABELS[i], r.sum, r.csg, r.infin,
                  r.bound, r.clip, r.bounded, r.clipped);
    }
    print_err("TOTAL            : %5ld %5ld %5ld %5ld %5ld   %5ld   %5ld\n", total.sum, total.csg,
              total.infin, total.bound, total.clip, total.bounded, total.clipped);
    print_err("Scene contains %ld frame level objects.\n", s.frame_level_objects);
    if (memory.vista_memory != 0)
        print_err("Vista Buffer : %.2f KBytes\n", static_cast<double>(memory.vista_memory) / KILOBYTE);
    if (memory.light_memory != 0)
        print_err("Light Buffer : %.2f KBytes\n", static_cast<double>(memory.light_memory) / KILOBYTE);
    if (memory.total_memory != 0)
        print_err("Total        : %.2f KBytes\n", static_cast<double>(memory.total_memory) / KILOBYTE);
}

}  // namespace zeltra
