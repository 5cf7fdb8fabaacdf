// Preparing a parsed scene: box reduction kind by kind, union splitting under +USF and +USI,
// the automatic boxes of quadrics, bound removal and its counter, and the object statistics
// table with the memory lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "accel/preprocess.h"
#include "base/memory.h"
#include "base/options.h"
#include "render/light_source.h"
#include "scene_support.h"
#include "shapes/bicubic_patch.h"
#include "shapes/box.h"
#include "shapes/csg.h"
#include "shapes/height_field.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"
#include "support/console_capture.h"

namespace zeltra::test {
namespace {

std::unique_ptr<Box> box_of(const Vector3& a, const Vector3& b) {
    return create_box(a, b);
}

// The offset has the opposite sign to the height: the inside is y + offset <= 0, so plane_y(-1)
// holds y <= 1.
std::unique_ptr<Plane> plane_y(double offset) {
    auto p = new_plane();
    p->offset = offset;
    return p;
}

// A box stores its lower corner and its lengths, so the upper corner is a computed sum. The
// comparison allows a few units of rounding, which an exact one would not.
void expect_box(const BoundingBox& box, const Vector3& low, const Vector3& high) {
    EXPECT_DOUBLE_EQ(box.lower_left.x, low.x);
    EXPECT_DOUBLE_EQ(box.lower_left.y, low.y);
    EXPECT_DOUBLE_EQ(box.lower_left.z, low.z);
    const Vector3 up = box_upper(box);
    EXPECT_DOUBLE_EQ(up.x, high.x);
    EXPECT_DOUBLE_EQ(up.y, high.y);
    EXPECT_DOUBLE_EQ(up.z, high.z);
}

// --- Box reduction ---

struct ReductionCase {
    const char* what;
    // A factory rather than an object, because the table is const and a unique_ptr in it could not
    // be moved out to a test.
    std::function<std::unique_ptr<Object>()> make;
    // The result expected from reduce_object_box: whether the object's box was replaced by a
    // smaller known one.
    bool replaced;
    Vector3 low, high;  // the box afterwards
};

// The sphere's own box runs from -1 to 1 on each axis, a volume of 8. The cases below set their
// bounds against that. The sphere owns the bound.
std::unique_ptr<Object> sphere_bounded_by(const Vector3& a, const Vector3& b) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->bound = box_of(a, b);
    return s;
}

const std::vector<ReductionCase>& reduction_cases() {
    static const std::vector<ReductionCase> cases = {
        {"a sphere keeps its box against a larger bound",
         [] {
             return sphere_bounded_by({-2, -2, -2}, {2, 2, 2});
         },
         false,
         {-1, -1, -1},
         {1, 1, 1}},
        {"a sphere takes a smaller bound's box",
         [] {
             // The bound's box has volume 1 * 2 * 2 = 4 against the sphere's 8, so it is taken.
             return sphere_bounded_by({-0.5, -1, -1}, {0.5, 1, 1});
         },
         true,
         {-0.5, -1, -1},
         {0.5, 1, 1}},
        {"two bounds overlap",
         [] {
             auto s = sphere_bounded_by({-1, -1, -1}, {0.5, 1, 1});
             // Bounds chained through next all apply at once, so their boxes are intersected: x
             // runs from max(-1, 0) = 0 to min(0.5, 1) = 0.5.
             s->bound->next = box_of({0, -1, -1}, {1, 1, 1});
             return std::unique_ptr<Object>(std::move(s));
         },
         true,
         {0, -1, -1},
         {0.5, 1, 1}},
        {"disjoint bounds give no volume and are ignored",
         [] {
             auto s = sphere_bounded_by({-1, -1, -1}, {-0.5, 1, 1});
             // The overlap in x would run from 0.5 to -0.5, a negative length. Such a box must not
             // be stored, so the sphere keeps its own.
             s->bound->next = box_of({0.5, -1, -1}, {1, 1, 1});
             return std::unique_ptr<Object>(std::move(s));
         },
         false,
         {-1, -1, -1},
         {1, 1, 1}},
        {"a clip smaller than the bound wins",
         [] {
             auto s = sphere_bounded_by({-0.5, -1, -1}, {0.5, 1, 1});
             // The clip's volume is 2 * 0.4 * 0.4 = 0.32 against 4 for the bound. The smaller box
             // is taken whole and not intersected with the other: x still runs from -1 to 1,
             // although the bound stops at 0.5.
             s->set_clip(box_of({-1, -0.2, -0.2}, {1, 0.2, 0.2}));
             return std::unique_ptr<Object>(std::move(s));
         },
         true,
         {-1, -0.2, -0.2},
         {1, 0.2, 0.2}},
        {"an inverted bound bounds nothing",
         [] {
             auto s = sphere_bounded_by({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
             // Once inverted, the box stands for all the space outside it, so its corners no
             // longer limit the sphere.
             s->bound->invert();
             return std::unique_ptr<Object>(std::move(s));
         },
         false,
         {-1, -1, -1},
         {1, 1, 1}},
        {"a plane bounded by a box takes the box",
         [] {
             auto p = plane_y(0);
             // The plane itself has no finite extent, so any finite bound is smaller than its box.
             p->bound = box_of({-3, -1, -3}, {3, 0, 3});
             return std::unique_ptr<Object>(std::move(p));
         },
         true,
         {-3, -1, -3},
         {3, 0, 3}},
        {"an intersection ignores its inverted member",
         [] {
             auto i = new_intersection();
             i->add_member(sphere_at({0, 0, 0}, 1));
             auto hole = box_of({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
             // The inverted member only cuts a hole. Using its box in the overlap would wrongly
             // shrink the result to 0.5, while the sphere still reaches 1.
             hole->invert();
             i->add_member(std::move(hole));
             return std::unique_ptr<Object>(std::move(i));
         },
         true,
         {-1, -1, -1},
         {1, 1, 1}},
        {"an intersection shrinks to the overlap of its members",
         [] {
             auto i = new_intersection();
             i->add_member(sphere_at({0, 0, 0}, 1));
             // In x the overlap runs from max(-1, 0) = 0 to min(1, 5) = 1. In y and z the sphere
             // is the narrower one.
             i->add_member(box_of({0, -5, -5}, {5, 5, 5}));
             return std::unique_ptr<Object>(std::move(i));
         },
         true,
         {0, -1, -1},
         {1, 1, 1}},
        {"a union grows around its members, reduced first",
         [] {
             auto u = new_union();
             u->add_member(sphere_at({-3, 0, 0}, 1));
             // This bound lies away from the sphere's own box, which shows the order of work. The
             // member is first reduced to x from 2 to 3, so the union ends at 3; with the
             // unreduced member it would end at 1.
             u->add_member(sphere_bounded_by({2, -0.5, -0.5}, {3, 0.5, 0.5}));
             return std::unique_ptr<Object>(std::move(u));
         },
         true,
         {-4, -1, -1},
         {3, 1, 1}},
        {"a merge likewise",
         [] {
             auto m = new_merge();
             m->add_member(sphere_at({0, 0, 0}, 1));
             // The second sphere reaches from 1 to 3 in y, so the joint box runs from -1 to 3
             // there.
             m->add_member(sphere_at({0, 2, 0}, 1));
             return std::unique_ptr<Object>(std::move(m));
         },
         true,
         {-1, -1, -1},
         {1, 3, 1}},
        {"a height field takes its terrain's box in the world",
         [] {
             auto field = new_height_field();
             field->bounding_box = box_of({0, 0, 0}, {1, 0.5, 1});
             field->scale({4, 2, 4});
             // The scale comes before the move: x goes from 0..1 to 0..4 and then -2..2, y from
             // 0..0.5 to 0..1, and z from 0..1 to 0..4 and then 1..5.
             field->translate({-2, 0, 1});
             // Drops whatever box the transformations left, so the expected one can only come from
             // the reduction.
             field->bbox = BoundingBox{};
             return std::unique_ptr<Object>(std::move(field));
         },
         true,
         {-2, 0, 1},
         {2, 1, 5}},
        {"a patch takes the box of its control points",
         [] {
             auto patch = new_patch();
             for (int i = 0; i < 4; ++i)
                 for (int j = 0; j < 4; ++j)
                     patch->control_points[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = {
                         // x runs from -1 to 2 and z from 0 to 6. A single raised point gives the
                         // 3 in y, so skipping even one inner control point would show.
                         i - 1.0, (i == 1 && j == 2) ? 3.0 : 0.0, 2.0 * j};
             patch->bbox = BoundingBox{};
             return std::unique_ptr<Object>(std::move(patch));
         },
         true,
         {-1, 0, 0},
         {2, 3, 6}},
        {"a box beyond the unbounded one is held to it",
         [] {
             auto p = plane_y(0);
             // The box runs from -1e31 to 9e31 on each axis, past the limits of 5e29 on both
             // sides. Cutting it back changes the box but does not count as a reduction, hence the
             // false.
             p->bbox.lower_left = {-1e31, -1e31, -1e31};
             p->bbox.lengths = {1e32, 1e32, 1e32};
             return std::unique_ptr<Object>(std::move(p));
         },
         false,
         {-5e29, -5e29, -5e29},
         {5e29, 5e29, 5e29}},
    };
    return cases;
}

TEST(ReduceObjectBox, EachKindShrinksToWhatIsKnownToHoldIt) {
    for (const ReductionCase& c : reduction_cases()) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Object> o = c.make();
        // A CSG object's own box starts unbounded here, as before any reduction.
        if (o->kind & OBJ_COMPOUND) o->bbox = BoundingBox{};
        // The box is changed in place, so the return value and the box are checked separately: the
        // last case reports false and still alters the box.
        EXPECT_EQ(reduce_object_box(o.get()), c.replaced);
        expect_box(o->bbox, c.low, c.high);
    }
}

TEST(ReduceObjectBox, ALightReducesItsLooksLikeObject) {
    auto light = new_light_source();
    // The object a light looks like hangs below it as a child and is not in the scene list, so the
    // reduction has to go down to reach it.
    light->children = sphere_bounded_by({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
    SceneList list;
    list.add(std::move(light));
    list.add(sphere_bounded_by({-0.2, -0.2, -0.2}, {0.2, 0.2, 0.2}));
    ConsoleCapture console;
    // One reduction is the child of the light, the other the sphere in the list. The light adds
    // none of its own.
    EXPECT_EQ(reduce_boxes(list.head()), 2);
    EXPECT_EQ(console.err(), "Reducing bounding boxes....(2 reduced)\n");
    // The list puts new objects at its head, so the light, added first, comes second.
    expect_box(list.head()->next->looks_like()->bbox, {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
}

TEST(ReduceBoxes, PrintsADotEveryHundredReductions) {
    SceneList list;
    for (int i = 0; i < 201; ++i) list.add(sphere_bounded_by({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}));
    // This sphere has no bound and keeps its own box, so it must not be counted: 202 objects give
    // 201 reductions.
    list.add(sphere_at({5, 0, 0}, 1));
    ConsoleCapture console;
    EXPECT_EQ(reduce_boxes(list.head()), 201);
    // Three dots belong to the heading. The other three come from reductions 1, 101 and 201, which
    // is why even two reductions print one dot.
    EXPECT_EQ(console.err(), "Reducing bounding boxes......(201 reduced)\n");
}

// --- Union splitting ---

std::unique_ptr<Csg> union_of(std::unique_ptr<Object> a, std::unique_ptr<Object> b) {
    auto u = new_union();
    u->add_member(std::move(a));
    u->add_member(std::move(b));
    // Must follow both add_member calls, since the box has to cover both members.
    compute_csg_bbox(*u);
    return u;
}

// Follows the next links only and does not go down into children, so a union that stayed whole
// shows up as a single entry.
std::vector<ObjectType> types_of(const Object* list) {
    std::vector<ObjectType> types;
    for (const Object* o = list; o != nullptr; o = o->next.get()) types.push_back(o->type());
    return types;
}

struct SplitCase {
    const char* what;
    std::uint32_t addon;
    std::function<std::unique_ptr<Object>()> make;
    // The types at the top level afterwards, in list order, which starts with the object added
    // last.
    std::vector<ObjectType> after;
    // Counts the unions taken apart, inner ones included, not the members set free.
    long split;
};

const auto S = ObjectType::SPHERE;
const auto P = ObjectType::PLANE;
const auto U = ObjectType::CSG_UNION;

TEST(SplitUnions, SplitsTheUnionsTheSwitchesAskFor) {
    const std::vector<SplitCase> cases = {
        {"+USF: two spheres",
         SPLIT_FINITE_UNIONS,
         [] {
             return union_of(sphere_at({0, 0, 0}, 1), sphere_at({3, 0, 0}, 1));
         },
         {S, S},
         1},
        {"+USF: a union holding a plane stays",
         SPLIT_FINITE_UNIONS,
         [] {
             return union_of(sphere_at({0, 0, 0}, 1), plane_y(0));
         },
         {U},
         0},
        {"+USI: a union holding a plane is split",
         SPLIT_ALL_UNIONS,
         [] {
             // The plane was added last and so comes first: the freed members keep the order they
             // had inside the union.
             return union_of(sphere_at({0, 0, 0}, 1), plane_y(0));
         },
         {P, S},
         1},
        {"no switch: nothing is split",
         0,
         [] {
             return union_of(sphere_at({0, 0, 0}, 1), sphere_at({3, 0, 0}, 1));
         },
         {U},
         0},
        {"a clipped union is never split",
         SPLIT_ALL_UNIONS,
         [] {
             auto u = union_of(sphere_at({0, 0, 0}, 1), sphere_at({3, 0, 0}, 1));
             // The clip cuts the union as a whole, so the union stays in one piece even under the
             // switch that splits infinite ones.
             u->set_clip(box_of({-5, -5, -5}, {5, 5, 5}));
             return std::unique_ptr<Object>(std::move(u));
         },
         {U},
         0},
        {"a union inside a split union is split too",
         SPLIT_FINITE_UNIONS,
         [] {
             // Freed members are looked at again: the outer union gives up a sphere and a union,
             // and that union then gives up two spheres. This makes three objects and two splits.
             return union_of(sphere_at({0, 0, 0}, 1),
                             union_of(sphere_at({3, 0, 0}, 1), sphere_at({6, 0, 0}, 1)));
         },
         {S, S, S},
         2},
        {"+USF: an inner union with a plane stays",
         SPLIT_FINITE_UNIONS,
         [] {
             // The plane makes the outer union infinite as well, so neither is split and the list
             // still holds one object.
             return union_of(sphere_at({0, 0, 0}, 1), union_of(sphere_at({3, 0, 0}, 1), plane_y(0)));
         },
         {U},
         0},
        {"an empty union is unlinked",
         SPLIT_FINITE_UNIONS,
         [] { return std::unique_ptr<Object>(new_union()); },
         {},
         1},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        SceneList list;
        list.add(c.make());
        // The caller must own the head of the list, because split_unions takes it by reference: it
        // replaces the head when the first object is a union.
        std::unique_ptr<Object> objects = list.release();
        // Unions that were split are handed over here instead of being destroyed on the spot, so
        // the size of the vector gives the number of splits.
        std::vector<std::unique_ptr<Object>> retired;
        ConsoleCapture console;
        split_unions(objects, c.addon, retired);
        // For the empty union the head is null afterwards, which types_of turns into an empty
        // vector.
        EXPECT_EQ(types_of(objects.get()), c.after);
        EXPECT_EQ(static_cast<long>(retired.size()), c.split);
        const std::string err = console.err();
        // Without a switch even the message is left out. Otherwise it appears even when nothing
        // was split, with one more dot if something was. The text is searched for, as other
        // messages may follow it.
        if (c.addon == 0)
            EXPECT_EQ(err.find("Splitting"), std::string::npos) << err;
        else
            EXPECT_NE(err.find("Splitting union objects..." + std::string(c.split > 0 ? "." : "") + "(" +
                               std::to_string(c.split) + " split)\n"),
                      std::string::npos)
                << err;
    }
}

TEST(SplitUnions, MembersWithoutBoundsTakeTheUnionsBoundsAndKeepTheirPlace) {
    SceneList list;
    list.add(sphere_at({-5, 0, 0}, 1));
    // Only the second member has a bound of its own, so the two members must be treated
    // differently by the split.
    auto u = union_of(sphere_at({0, 0, 0}, 1), sphere_bounded_by({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}));
    u->bound = box_of({-2, -2, -2}, {2, 2, 2});
    list.add(std::move(u));
    list.add(sphere_at({5, 0, 0}, 1));
    std::unique_ptr<Object> objects = list.release();
    std::vector<std::unique_ptr<Object>> retired;
    ConsoleCapture console;
    split_unions(objects, SPLIT_FINITE_UNIONS, retired);
    // An ASSERT, because the lines below follow the next links and need all four objects.
    ASSERT_EQ(types_of(objects.get()), (std::vector<ObjectType>{S, S, S, S}));
    // The union's place in the list: after the newest sphere, before the oldest.
    const Object* first_member = objects->next.get();
    const Object* second_member = first_member->next.get();
    // The lower x is the centre less the radius: 5 - 1 = 4 here for the sphere added last, and -5
    // - 1 = -6 for the one added first.
    EXPECT_DOUBLE_EQ(objects->bbox.lower_left.x, 4);
    EXPECT_DOUBLE_EQ(second_member->next->bbox.lower_left.x, -6);
    // The member that had its own bound keeps it; the other takes the union's.
    for (const Object* m : {first_member, second_member}) {
        ASSERT_NE(m->bound, nullptr);
        // The upper x tells the bounds apart: 2 comes from the union's box and 0.5 from the
        // member's own.
        const double reach = box_upper(m->bound->bbox).x;
        EXPECT_TRUE(reach == 2.0 || reach == 0.5) << reach;
    }
    // Together with the check above, this proves that there is one bound of each kind, without
    // relying on the order of the members.
    EXPECT_NE(box_upper(first_member->bound->bbox).x, box_upper(second_member->bound->bbox).x);
    // Boxes are reduced again after the split: the member bounded by the small box took it.
    EXPECT_NE(console.err().find("(1 split)\nReducing bounding boxes..."), std::string::npos)
        << console.err();
}

// --- Automatic boxes of quadrics ---

TEST(BoundQuadric, AxisAlignedQuadricsGetTheirBoxes) {
    // The surface is the sum of the squares, mixed products and linear terms, each times its
    // coefficient, plus the constant, set to zero.
    struct QuadricCase {
        const char* what;
        Vector3 squares, mixed, linear;
        double constant;
        bool enabled;
        // Left as nullptr when there is no clip. That makes an empty function, which the loop
        // tests before calling it.
        std::function<std::unique_ptr<Object>()> clip;
        Vector3 low, high;
    };
    // Half the extent of the unbounded box, so -F to F on an axis means that no limit was found
    // there.
    const double F = 5e29;
    // Without mixed or linear terms an ellipsoid reaches sqrt(-constant / square) along an axis:
    // sqrt(4 / 1) = 2 in the first case. In the second it is sqrt(-4 / -4) = 1 in x and sqrt(-4 /
    // -1) = 2 in y and z, so turning all the signs changes nothing.
    const std::vector<QuadricCase> cases = {
        {"ellipsoid", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -4, true, nullptr, {-2, -2, -2}, {2, 2, 2}},
        {"negated ellipsoid", {-4, -1, -1}, {0, 0, 0}, {0, 0, 0}, 4, true, nullptr, {-1, -2, -2}, {1, 2, 2}},
        {"cylinder along x, clipped by a box",
         {0, 1, 1},
         {0, 0, 0},
         {0, 0, 0},
         -1,
         true,
         [] {
             // The equation y^2 + z^2 = 1 limits y and z to 1 but says nothing about x, which
             // takes its limits from the clip. The clip's 10 in y and z is wider and has no
             // effect.
             return std::unique_ptr<Object>(box_of({-3, -10, -10}, {5, 10, 10}));
         },
         {-3, -1, -1},
         {5, 1, 1}},
        {"cylinder along z, unclipped: z stays unbounded",
         {1, 1, 0},
         {0, 0, 0},
         {0, 0, 0},
         -9,
         true,
         nullptr,
         {-3, -3, -F},
         {3, 3, F}},
        {"cone along z, clipped by a box",
         {1, 1, -1},
         {0, 0, 0},
         {0, 0, 0},
         0,
         true,
         [] {
             // Here x^2 + y^2 = z^2, so the radius at height z is |z|. The clip allows z from -2
             // to 3, and the farther end gives the radius 3.
             return std::unique_ptr<Object>(box_of({-10, -10, -2}, {10, 10, 3}));
         },
         {-3, -3, -2},
         {3, 3, 3}},
        {"cone along y clipped by planes",
         {1, -4, 1},
         {0, 0, 0},
         {0, 0, 0},
         0,
         true,
         [] {
             auto top = plane_y(-1);  // y <= 1
             auto bottom = plane_y(-0.5);
             bottom->plane_normal = {0, -1, 0};  // -y - 0.5 <= 0: y >= -0.5
             // The two planes form one clip list and limit y only together. As x^2 + z^2 = 4y^2,
             // the radius is 2|y|, which is largest at y = 1 and gives 2; the end at -0.5 gives
             // only 1.
             top->next = std::move(bottom);
             return std::unique_ptr<Object>(std::move(top));
         },
         {-2, -0.5, -2},
         {2, 1, 2}},
        {"switched off", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -4, false, nullptr, {-F, -F, -F}, {F, F, F}},
        {"a mixed term", {1, 1, 1}, {0.5, 0, 0}, {0, 0, 0}, -4, true, nullptr, {-F, -F, -F}, {F, F, F}},
        {"a linear term", {1, 1, 1}, {0, 0, 0}, {0, 0, 0.1}, -4, true, nullptr, {-F, -F, -F}, {F, F, F}},
        {"a hyperboloid is left alone",
         {1, 1, -1},
         {0, 0, 0},
         {0, 0, 0},
         -1,
         true,
         nullptr,
         {-F, -F, -F},
         {F, F, F}},
    };
    for (const QuadricCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = create_quadric(c.squares, c.mixed, c.linear, c.constant);
        // The clip has to be in place before bound_quadric runs, because cylinders and cones take
        // their open ends from it.
        if (c.clip) q->set_clip(c.clip());
        // A mixed or linear term, a hyperboloid or a false switch leaves the box at -F to F on all
        // axes, even where the shape itself is finite.
        bound_quadric(*q, c.enabled);
        expect_box(q->bbox, c.low, c.high);
    }
}

// --- Bound removal ---

TEST(RemoveBounds, SimpleShapesLoseTheirBoundsCompoundOnesKeepTheirOwn) {
    SceneList list;
    list.add(sphere_bounded_by({-2, -2, -2}, {2, 2, 2}));
    list.add(sphere_at({3, 0, 0}, 1));
    auto u = union_of(sphere_bounded_by({-2, -2, -2}, {2, 2, 2}), sphere_at({3, 0, 0}, 1));
    u->bound = box_of({-5, -5, -5}, {5, 5, 5});
    // Taken before the move, since the list owns the union afterwards and u is null.
    Csg* u_raw = u.get();
    list.add(std::move(u));
    auto light = new_light_source();
    light->children = sphere_bounded_by({-2, -2, -2}, {2, 2, 2});
    list.add(std::move(light));
    // Bounds that are its clips too: the list stays as clips.
    auto shared = sphere_bounded_by({-2, -2, -2}, {2, 2, 2});
    // The clip now refers to the same list as the bound, so removing the bound must not destroy
    // the box.
    shared->set_clip_to_bound();
    Object* shared_raw = shared.get();
    list.add(std::move(shared));

    ConsoleCapture console;
    // The four are the first sphere, the union's bounded member, the light's child and the shared
    // sphere. The union's own bound is neither removed nor counted.
    EXPECT_EQ(remove_bounds(list.head()), 4);
    EXPECT_EQ(console.err(), "Removing bounds....(4 removed)\n\n");
    EXPECT_NE(u_raw->bound, nullptr);
    for (const Object* m = u_raw->children.get(); m; m = m->next.get()) EXPECT_EQ(m->bound, nullptr);
    EXPECT_EQ(shared_raw->bound, nullptr);
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(shared_raw->clip(), nullptr);
    EXPECT_EQ(shared_raw->clip()->type(), ObjectType::BOX);
    for (const Object* o = list.head(); o; o = o->next.get())
        if (o->type() == ObjectType::SPHERE) {
            EXPECT_EQ(o->bound, nullptr);
        }
}

// --- Object statistics ---

TEST(ObjectStatistics, TheTableCountsKindsMembersBoundsAndClips) {
    SceneList list;
    list.add(plane_y(0));  // infinite
    list.add(sphere_bounded_by({-2, -2, -2}, {2, 2, 2}));
    auto u = union_of(sphere_at({0, 0, 0}, 1), box_of({0, 0, 0}, {1, 1, 1}));
    // The clipping sphere is counted as an object too: it adds one to the sphere row under clip,
    // while the union is counted under clipped.
    u->set_clip(sphere_at({0, 0, 0}, 3));
    list.add(std::move(u));
    list.add(new_light_source());  // no looks_like: not a frame-level object
    auto lamp = new_light_source();
    lamp->children = sphere_at({0, 5, 0}, 0.5);
    list.add(std::move(lamp));
    MemoryCounters memory;
    memory.add_vista(12288);
    memory.add_light(2560);
    ConsoleCapture console;
    print_object_statistics(count_objects(list.head()), memory);
    // Bounds, clips, members and a light's child all add to the sums. The four spheres are the
    // bounded one, the union's member, the clip and the lamp's child; the two boxes are a bound
    // and a member. The four frame level objects are the plane, the bounded sphere, the union and
    // the lamp that has a child. Memory is divided by 1024: 12288 gives 12.00 and 2560 gives 2.50.
    EXPECT_EQ(console.err(),
              "                     sum   csg infin bound  clip bounded clipped  KBytes\n"
              "Blob             :     0     0     0     0     0       0       0\n"
              "Box              :     2     1     0     1     0       0       0\n"
              "Cone/Cylinder    :     0     0     0     0     0       0       0\n"
              "Ellipsoid        :     0     0     0     0     0       0       0\n"
              "Height Field     :     0     0     0     0     0       0       0\n"
              "Sphere           :     4     1     0     0     1       1       0\n"
              "Bicubic Patch    :     0     0     0     0     0       0       0\n"
              "Disc             :     0     0     0     0     0       0       0\n"
              "Smooth Triangle  :     0     0     0     0     0       0       0\n"
              "Triangle         :     0     0     0     0     0       0       0\n"
              "Plane            :     1     0     1     0     0       0       0\n"
              "Poly/Quartic     :     0     0     0     0     0       0       0\n"
              "Quadric          :     0     0     0     0     0       0       0\n"
              "CSG Intersection :     0     0     0     0     0       0       0\n"
              "CSG Merge        :     0     0     0     0     0       0       0\n"
              "CSG Union        :     1     0     0     0     0       0       1\n"
              "Light Source     :     2     0     0     0     0       0       0\n"
              "TOTAL            :    10     2     1     1     1       1       1\n"
              "Scene contains 4 frame level objects.\n"
              "Vista Buffer : 12.00 KBytes\n"
              "Light Buffer : 2.50 KBytes\n"
              "Total        : 14.50 KBytes\n");
}

TEST(ObjectStatistics, MemoryLinesAppearOnlyWhenNotZero) {
    SceneList list;
    list.add(sphere_at({0, 0, 0}, 1));
    MemoryCounters memory;
    // 1536 / 1024 = 1.5. With nothing added for lights, the total equals the vista line and the
    // light line is left out.
    memory.add_vista(1536);
    ConsoleCapture console;
    print_object_statistics(count_objects(list.head()), memory);
    const std::string err = console.err();
    EXPECT_NE(err.find("Scene contains 1 frame level objects.\nVista Buffer : 1.50 KBytes\nTotal        : "
                       "1.50 KBytes\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Light Buffer"), std::string::npos);
}

}  // namespace
}  // namespace zeltra::test
