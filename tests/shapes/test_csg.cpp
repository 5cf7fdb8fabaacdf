/*
 * Checks compound solids made of spheres and planes: where a ray crosses them, which points they
 * hold, and how clips, inversion, bounding boxes, transforms and copies act on them. Many tests
 * build the same overlapping pair through two_spheres, shoot kAlongX at it and compare the sorted
 * depths with values worked out by hand. Members have to be added before compute_csg_bbox runs,
 * since the box comes from theirs. A HitContext is passed in where a test needs the stack or the
 * counters afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/csg.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"

namespace zeltra {

using namespace test;

namespace {

// A name other than "union" or "merge" gives an intersection. "difference" relies on this: A minus
// B is A intersected with the complement of B, and two_spheres supplies that complement.
std::unique_ptr<Csg> make_kind(const std::string& kind) {
    if (kind == "union") return new_union();
    if (kind == "merge") return new_merge();
    return new_intersection();
}

// Two unit spheres at x = -0.5 (A, written first) and x = +0.5 (B). For "difference", B is
// inverted, as the scene's difference does with every member after the first.
std::unique_ptr<Csg> two_spheres(const std::string& kind) {
    auto csg = make_kind(kind);
    csg->add_member(sphere_at({-0.5, 0, 0}, 1));
    auto b = sphere_at({0.5, 0, 0}, 1);
    // Inverting has to come before add_member, which takes the pointer away.
    if (kind == "difference") b->invert();
    csg->add_member(std::move(b));
    compute_csg_bbox(*csg);
    return csg;
}

// Starting at x = -5 with a unit direction makes depth equal x + 5, so a surface at x = -1.5 is
// met at depth 3.5.
const Ray kAlongX = make_ray({-5, 0, 0}, {1, 0, 0});

}  // namespace

TEST(Csg, HitsOfEachKindAlongTheLineOfCentres) {
    struct Case {
        const char* kind;
        std::vector<double> depths;  // surfaces at x = -1.5, -0.5, 0.5, 1.5
    };
    const Case cases[] = {
        {"union", {3.5, 4.5, 5.5, 6.5}},
        {"merge", {3.5, 6.5}},
        {"intersection", {4.5, 5.5}},
        {"difference", {3.5, 4.5}},
    };
    for (const Case& c : cases) {
        auto csg = two_spheres(c.kind);
        const auto hits = all_hits(*csg, kAlongX);
        expect_depths(sorted_depths(hits), c.depths, c.kind);
        for (const auto& h : hits) {
            // A hit names the member sphere whose surface was struck, not the compound around it.
            EXPECT_NE(h.object, csg.get()) << c.kind;
            EXPECT_EQ(h.object->type(), ObjectType::SPHERE) << c.kind;
        }
        Intersection nearest;
        HitContext context(64);
        ASSERT_TRUE(object_nearest_hit(nearest, *csg, kAlongX, context));
        // The depth lists are written in ascending order, so the front one is the nearest surface.
        EXPECT_NEAR(nearest.depth, c.depths.front(), 1e-9) << c.kind;
        // At y = 3 the ray passes clear of both spheres, which reach only y = 1.
        EXPECT_TRUE(all_hits(*csg, make_ray({-5, 3, 0}, {1, 0, 0})).empty()) << c.kind;
    }
}

TEST(Csg, InsideOfEachKind) {
    struct Case {
        const char* kind;
        bool only_a, both, only_b, neither;
    };
    const Case cases[] = {
        {"union", true, true, true, false},
        {"merge", true, true, true, false},
        {"intersection", false, true, false, false},
        {"difference", true, false, false, false},
    };
    // The first point is 0.7 from A's centre and 1.7 from B's; the origin is 0.5 from both; x = 3
    // is 2.5 from the nearer centre.
    const Vector3 only_a{-1.2, 0, 0}, both{0, 0, 0}, only_b{1.2, 0, 0}, neither{3, 0, 0};
    for (const Case& c : cases) {
        auto csg = two_spheres(c.kind);
        EXPECT_EQ(csg->inside(only_a), c.only_a) << c.kind;
        EXPECT_EQ(csg->inside(both), c.both) << c.kind;
        EXPECT_EQ(csg->inside(only_b), c.only_b) << c.kind;
        EXPECT_EQ(csg->inside(neither), c.neither) << c.kind;
        // De Morgan: the inverted object holds exactly the other points.
        csg->invert();
        EXPECT_EQ(csg->inside(only_a), !c.only_a) << c.kind;
        EXPECT_EQ(csg->inside(both), !c.both) << c.kind;
        EXPECT_EQ(csg->inside(only_b), !c.only_b) << c.kind;
        EXPECT_EQ(csg->inside(neither), !c.neither) << c.kind;
    }
}

TEST(Csg, SurfacePointOfOneMemberInsideAnotherUsesTheMembersTolerance) {
    // The lens surface points lie on one sphere and inside the other.
    auto csg = two_spheres("intersection");
    // x = 0.5 lies on A's surface and at B's centre, so A alone decides. An excess of 4e-9 still
    // counts as inside and one of 1e-6 does not.
    EXPECT_TRUE(csg->inside({0.5, 0, 0}));
    EXPECT_TRUE(csg->inside({0.5 + 4e-9, 0, 0}));
    EXPECT_FALSE(csg->inside({0.5 + 1e-6, 0, 0}));
}

TEST(Csg, ClipListDropsMemberHitsForEveryKind) {
    struct Case {
        const char* kind;
        std::vector<double> depths;
    };
    // Clipped by the half-space x <= 0: only the surfaces at x = -1.5 and -0.5 remain.
    const Case cases[] = {
        {"union", {3.5, 4.5}},
        {"merge", {3.5}},
        {"intersection", {4.5}},
    };
    // The plane admits depths up to 5. The merge loses 4.5 as well as the far hits, because that
    // surface belongs to B and lies inside A.
    for (const Case& c : cases) {
        auto csg = two_spheres(c.kind);
        auto clip = new_plane();
        clip->plane_normal = {1, 0, 0};
        csg->set_clip(std::move(clip));
        expect_depths(sorted_depths(all_hits(*csg, kAlongX)), c.depths, c.kind);
    }
}

TEST(Csg, InversionSwitchesKindAndInvertsMembers) {
    auto csg = two_spheres("merge");
    EXPECT_FALSE(is_inverted(*csg));
    csg->invert();
    EXPECT_EQ(csg->type(), ObjectType::CSG_INTERSECTION);
    EXPECT_TRUE(csg->inverted);
    // As an intersection of two complements the object is unbounded: bounding code must see it
    // as inverted.
    EXPECT_TRUE(is_inverted(*csg));
    // Members form a list linked through next, and the inversion must reach each one, not just the
    // compound's own flag.
    for (Object* m = csg->children.get(); m; m = m->next.get()) EXPECT_TRUE(is_inverted(*m));
    csg->invert();
    EXPECT_EQ(csg->type(), ObjectType::CSG_UNION);  // not back to a merge
    EXPECT_FALSE(is_inverted(*csg));
    for (Object* m = csg->children.get(); m; m = m->next.get()) EXPECT_FALSE(is_inverted(*m));
    // An inverted union hits the same surfaces, seen as the outside of both.
    csg->invert();
    // The surfaces at depths 4.5 and 5.5 drop out because each lies inside the other sphere, hence
    // outside that sphere's complement.
    expect_depths(sorted_depths(all_hits(*csg, kAlongX)), {3.5, 6.5}, "inverted union");
}

TEST(Csg, MembersRunInReverseOrderAndPassOnTheirBits) {
    auto csg = new_union();
    EXPECT_EQ(csg->kind, OBJ_COMPOUND);
    auto a = sphere_at({0, 0, 0}, 1);
    auto b = sphere_at({5, 0, 0}, 1);
    a->kind |= OBJ_TEXTURED;
    b->kind |= OBJ_NO_INSIDE | OBJ_LIT_FROM_BEHIND;
    // Raw pointers are taken now because a and b are empty once they have been moved into the
    // union.
    Object* pa = a.get();
    Object* pb = b.get();
    csg->add_member(std::move(a));
    csg->add_member(std::move(b));
    // Adding puts the new member at the head of the list, so the last one added comes first.
    EXPECT_EQ(csg->children.get(), pb);
    EXPECT_EQ(csg->children->next.get(), pa);
    EXPECT_TRUE(pa->kind & OBJ_CSG_MEMBER);
    // The textured and no-inside bits rise from the members to the compound; OBJ_LIT_FROM_BEHIND
    // stays with its member.
    EXPECT_EQ(csg->kind, OBJ_COMPOUND | OBJ_TEXTURED | OBJ_NO_INSIDE);
}

TEST(Csg, BoxOfEachKind) {
    struct Case {
        const char* kind;
        Vector3 lower, lengths;
    };
    const Case cases[] = {
        {"union", {-1.5, -1, -1}, {3, 2, 2}},
        {"merge", {-1.5, -1, -1}, {3, 2, 2}},
        {"intersection", {-0.5, -1, -1}, {1, 2, 2}},
        {"difference", {-1.5, -1, -1}, {2, 2, 2}},  // the inverted member bounds nothing
    };
    // Along x, A spans -1.5 to 0.5 and B spans -0.5 to 1.5. The intersection keeps the overlap,
    // -0.5 to 0.5, while the difference keeps A's whole span, length 2, although the solid itself
    // ends at -0.5.
    for (const Case& c : cases) {
        auto csg = two_spheres(c.kind);
        expect_vec(csg->bbox.lower_left, c.lower, c.kind);
        expect_vec(csg->bbox.lengths, c.lengths, c.kind);
    }
}

TEST(Csg, IntersectionWithAPlaneIsCutByThePlanesBox) {
    auto csg = new_intersection();
    csg->add_member(sphere_at({0, 0, 0}, 1));
    auto p = new_plane();
    p->offset = -0.25;  // y <= 0.25
    csg->add_member(std::move(p));
    compute_csg_bbox(*csg);
    expect_vec(csg->bbox.lower_left, {-1, -1, -1});
    // In y the box runs from the sphere's bottom at -1 to the plane at 0.25, which gives 1.25.
    expect_vec(csg->bbox.lengths, {2, 1.25, 2});
}

TEST(Csg, LongAxesBecomeUnboundedAndBoxesOnlyShrink) {
    auto csg = new_union();
    csg->add_member(sphere_at({-1e6, 0, 0}, 1));
    csg->add_member(sphere_at({1e6, 0, 0}, 1));
    compute_csg_bbox(*csg);
    // The members span about 2e6 along x, and that axis is replaced by a fixed range of 1e30
    // centred on zero. The values are set, not computed, so exact comparison holds.
    EXPECT_EQ(csg->bbox.lower_left.x, -5e29);
    EXPECT_EQ(csg->bbox.lengths.x, 1e30);
    // Packs the start and length of the y axis into one vector; the last component is filler. The
    // short axis keeps its true extent.
    expect_vec({csg->bbox.lower_left.y, csg->bbox.lengths.y, 0}, {-1, 2, 0});
    // A box already smaller than the members' is kept.
    auto small = two_spheres("union");
    small->bbox = {{0, 0, 0}, {1, 1, 1}};
    compute_csg_bbox(*small);
    expect_vec(small->bbox.lengths, {1, 1, 1});
}

TEST(Csg, DisjointIntersectionWarnsAndKeepsItsBox) {
    auto csg = new_intersection();
    csg->add_member(sphere_at({-5, 0, 0}, 1));
    csg->add_member(sphere_at({5, 0, 0}, 1));
    std::FILE* out = std::tmpfile();
    // The boxes span x from -6 to -4 and from 4 to 6, so they share nothing and the warning goes
    // to this temporary file.
    set_console_streams(out, nullptr);
    compute_csg_bbox(*csg);
    // The streams are reset before the file is closed, so that no later message is written to a
    // closed file.
    set_console_streams(nullptr, nullptr);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    EXPECT_NE(text.find("Degenerate CSG bounding box (not used!)\n"), std::string::npos) << text;
    // The empty overlap is not stored: the box stays at its unbounded length.
    EXPECT_EQ(csg->bbox.lengths.x, 1e30);
    // With no box to reject the ray, the members still do: a hit on either sphere lies outside the
    // other.
    EXPECT_TRUE(all_hits(*csg, kAlongX).empty());

    // While a scene is read the warning goes to the installed sink instead, with its level.
    struct Recorder final : WarningSink {
        // Each text is copied into a string, so the record does not depend on how long the
        // caller's buffer lives.
        void warn(const char* text, double level) override { seen.push_back({text, level}); }
        std::vector<std::pair<std::string, double>> seen;
    } recorder;
    std::FILE* quiet = std::tmpfile();
    set_console_streams(quiet, nullptr);
    {
        // The inner block ends the guard's life before the streams are reset and before recorder
        // goes out of scope.
        ScopedWarningSink installed(recorder);
        compute_csg_bbox(*csg);
    }
    set_console_streams(nullptr, nullptr);
    // A fresh temporary file starts at position 0, so a position still at 0 means nothing was
    // written.
    EXPECT_EQ(std::ftell(quiet), 0L) << "printed although a sink was installed";
    std::fclose(quiet);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].first, "Degenerate CSG bounding box (not used!)\n");
    EXPECT_EQ(recorder.seen[0].second, 1.0);
}

TEST(Csg, TransformsMoveMembersAndBox) {
    for (const char* kind : {"union", "merge", "intersection", "difference"}) {
        auto moved = two_spheres(kind);
        auto reference = two_spheres(kind);
        // These depths serve as the expected values after each move, because the ray below is
        // moved along with the object.
        const auto before = sorted_depths(all_hits(*reference, kAlongX));
        moved->translate({0, 10, 0});
        EXPECT_NEAR(moved->bbox.lower_left.y, reference->bbox.lower_left.y + 10, 1e-9) << kind;
        expect_depths(sorted_depths(all_hits(*moved, make_ray({-5, 10, 0}, {1, 0, 0}))), before, kind);
        moved->rotate({0, 0, 90});  // the line of centres now runs along y, at x = -10
        expect_depths(sorted_depths(all_hits(*moved, make_ray({-10, -5, 0}, {0, 1, 0}))), before, kind);
        // Scaling acts about the origin, so the line of centres moves from x = -10 to x = -20 and
        // the ray must start at y = -10, twice as far back. Depths then double.
        moved->scale({2, 2, 2});
        std::vector<double> doubled;
        for (double d : before) doubled.push_back(2 * d);
        expect_depths(sorted_depths(all_hits(*moved, make_ray({-20, -10, 0}, {0, 1, 0}))), doubled, kind);
        Transform back;
        make_translate_transform(back, {20, 0, 0});
        moved->transform(back);
        expect_depths(sorted_depths(all_hits(*moved, make_ray({0, -10, 0}, {0, 1, 0}))), doubled, kind);
        // The original y range of -1 to 1 became x from -11 to -9 after the first two moves, then
        // -22 to -18 when scaled, and -2 to 2 after the shift by 20.
        EXPECT_NEAR(moved->bbox.lower_left.x, -2, 1e-9) << kind;
    }
}

TEST(Csg, CopyIsDeepAndBehavesTheSame) {
    auto csg = two_spheres("difference");
    auto copy = object_copy(csg.get());
    auto* c = static_cast<Csg*>(copy.get());
    EXPECT_EQ(c->type(), ObjectType::CSG_INTERSECTION);
    EXPECT_NE(c->children.get(), csg->children.get());
    EXPECT_NE(c->children->next.get(), csg->children->next.get());
    // Moving the original after the copy exposes shared members: if the copy used the same
    // spheres, its hits would move by 100 too.
    csg->translate({100, 0, 0});
    const auto hits = all_hits(*c, kAlongX);
    expect_depths(sorted_depths(hits), {3.5, 4.5}, "copy");
    for (const auto& h : hits)
        EXPECT_TRUE(h.object == c->children.get() || h.object == c->children->next.get());
}

TEST(Csg, NestedCsgAndTheStackLimitAcrossMembers) {
    // A union holding an intersection: the inner level takes a second stack.
    auto outer = new_union();
    outer->add_member(two_spheres("intersection"));
    outer->add_member(sphere_at({10, 0, 0}, 1));
    HitContext context(64);
    expect_depths(sorted_depths(all_hits(*outer, kAlongX, context)), {4.5, 5.5, 14, 16}, "nested");
    EXPECT_GE(context.stacks.stacks_allocated(), 2u);

    // 40 spheres along the ray give 80 hits; a 64-entry stack keeps 63.
    auto many = new_union();
    // Spheres of radius 1 set 3 apart leave gaps of 1, so no surface lies inside a neighbour and
    // the union drops none of the 80 hits itself.
    for (int i = 0; i < 40; ++i) many->add_member(sphere_at({3.0 * i, 0, 0}, 1));
    HitContext counted(64);
    EXPECT_EQ(all_hits(*many, kAlongX, counted).size(), 63u);
    // Each hit that finds the stack full is counted: 80 - 63 = 17.
    EXPECT_EQ(counted.stats.istack_overflows, 17);
}

TEST(Csg, MemberBoundsAreTestedBeforeTheMember) {
    auto csg = new_union();
    auto member = sphere_at({0, 0, 0}, 1);
    member->bound = sphere_at({0, 5, 0}, 1);  // a bound the ray misses
    csg->add_member(std::move(member));
    HitContext context(64);
    // The member lies squarely on the ray, so an empty result can come only from its bound, which
    // spans y from 4 to 6.
    EXPECT_TRUE(all_hits(*csg, kAlongX, context).empty());
    EXPECT_EQ(context.stats.bounds_tests, 1);
    EXPECT_EQ(context.stats.sphere_tests, 1);  // the bound only; the member itself was not tried
}

}  // namespace zeltra
