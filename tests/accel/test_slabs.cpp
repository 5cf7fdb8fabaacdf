// The bounding slabs: the shape of the tree a small scene gets (its flat nodes, their side-by-side
// child boxes and references), the ray-box test and its counters, and nearest hits through the
// slabs against a walk of the object list over many generated scenes and rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "accel/slabs.h"
#include "base/options.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "render/frame.h"
#include "render/render_context.h"
#include "render/trace.h"
#include "scene_support.h"

namespace zeltra {
namespace {

using test::random_rays;
using test::random_scene;
using test::SceneList;
using test::sphere_at;

// Every test searches with a context and a queue of its own, as a render thread does.
class Slabs : public ::testing::Test {
  protected:
    bool search(const SlabTree& tree, const Ray& ray, Intersection& best, const Object*& hit) {
        return intersect_slabs(tree, ray, best, hit, context, queue);
    }
    bool walk(const SceneList& list, const Ray& ray, Intersection& best, const Object*& hit) {
        return object_list_nearest_hit(list.head(), ray, best, hit, context);
    }
    const Stats& counters() const { return context.stats; }

    HitContext context{64};
    PriorityQueue queue;
};

// A light source as the slab build sees it: an object with the light kind bit and perhaps a
// looks_like shape.
class FakeLight final : public Object {
  public:
    explicit FakeLight(std::unique_ptr<Object> shape)
        : Object(ObjectType::LIGHT_SOURCE, OBJ_LIGHT_SOURCE | OBJ_COMPOUND), shape_(std::move(shape)) {}
    Object* looks_like() const override { return shape_.get(); }
    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override {
        return shape_ && shape_->intersect_all(ray, stack, context);
    }
    bool inside(const Vector3&) const override { return false; }
    Vector3 normal(const Vector3&) const override { return {}; }
    std::unique_ptr<Object> copy() const override { return nullptr; }
    void translate(const Vector3&) override {}
    void rotate(const Vector3&) override {}
    void scale(const Vector3&) override {}
    void transform(const Transform&) override {}
    void invert() override {}

  private:
    std::unique_ptr<Object> shape_;
};

double centre_x(const Object* o) {
    return o->bbox.lower_left.x + o->bbox.lengths.x / 2;
}

// The node a reference names; the reference must name a node of the tree.
SlabNode node_at(const SlabTree& tree, TreeRef ref) {
    EXPECT_TRUE(ref.is_node());
    EXPECT_LT(ref.index(), tree.node_count());
    return ref.index() < tree.node_count() ? tree.node(ref.index()) : SlabNode{};
}

// The primitive a reference names; the reference must name a primitive of the tree.
const Object* primitive_at(const SlabTree& tree, TreeRef ref) {
    EXPECT_TRUE(ref.is_primitive());
    EXPECT_LT(ref.index(), tree.primitives.size());
    return tree.primitives.at(ref.index());
}

// The box kept for a node (in its parent's slot, or the tree's bounds for the root) is exactly
// the box around the boxes in its slots, and a slot holding a primitive holds that primitive's box.
void expect_box_encloses_children_exactly(const SlabTree& tree, const SlabNode& node,
                                          const BoundingBox& box) {
    Vector3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (int i = 0; i < static_cast<int>(node.child_count); ++i) {
        const BoundingBox b = node.child_box(i);
        const TreeRef child = node.children[static_cast<std::size_t>(i)];
        if (child.is_primitive()) {
            const Object* o = primitive_at(tree, child);
            EXPECT_EQ(b.lower_left, o->bbox.lower_left) << "slot " << i;
            EXPECT_EQ(b.lengths, o->bbox.lengths) << "slot " << i;
        }
        const Vector3 up = box_upper(b);
        lo = {std::min(lo.x, b.lower_left.x), std::min(lo.y, b.lower_left.y), std::min(lo.z, b.lower_left.z)};
        hi = {std::max(hi.x, up.x), std::max(hi.y, up.y), std::max(hi.z, up.z)};
    }
    EXPECT_EQ(box.lower_left, lo);
    EXPECT_EQ(box_upper(box), hi);
}

// Spheres of radius 0.4 at x = 0, 1, ..., n - 1, entered in a shuffled order.
SceneList row_of_spheres(int n) {
    SceneList list;
    for (int k = 0; k < n; ++k) list.add(sphere_at({static_cast<double>((k * 7) % n), 0, 0}, 0.4));
    return list;
}

struct SizeCase {
    int objects;
    std::size_t entries;  // objects plus every node
    int use_slabs;        // after the default threshold of 25
};

TEST_F(Slabs, EntryCountsAndTheThresholdFollowTheNumberOfObjects) {
    const int default_threshold = Options{}.slab_threshold;
    const SizeCase cases[] = {
        {0, 1, 0},    // a root without children
        {1, 2, 0},    // one node over the only object
        {4, 5, 0},    // at most four objects: a single node
        {5, 8, 0},    // two and three under two nodes, then the root
        {13, 18, 0},  // four nodes of three or four, then the root
        {20, 31, 1},  // eight nodes of two or three, two above them, the root
    };
    for (const SizeCase& c : cases) {
        SceneList list = row_of_spheres(c.objects);
        SlabTree tree;
        const std::size_t entries = build_slab_tree(tree, list.head());
        SCOPED_TRACE(c.objects);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(tree.node_count() + static_cast<std::size_t>(c.objects), c.entries);
        EXPECT_EQ(tree.primitives.size(), static_cast<std::size_t>(c.objects));
        EXPECT_EQ(slabs_worth_using(entries, default_threshold) ? 1 : 0, c.use_slabs);
        ASSERT_FALSE(tree.empty());
    }
}

TEST_F(Slabs, NodesAreAllocatedOnceAtTheSizeTheBuildReaches) {
    // A tree sized for one node per object would hold about three times what it uses.
    for (const int objects : {0, 1, 4, 5, 6, 13, 20, 100, 1000, 4097, 10007}) {
        SCOPED_TRACE(objects);
        SceneList list = row_of_spheres(objects);
        SlabTree tree;
        const std::size_t entries = build_slab_tree(tree, list.head());
        EXPECT_EQ(tree.inner.capacity(), tree.inner.size());
        EXPECT_EQ(tree.groups.capacity(), tree.groups.size());
        EXPECT_EQ(tree.primitives.capacity(), tree.primitives.size());
        EXPECT_EQ(entries, tree.node_count() + tree.primitives.size());
    }
}

int g_slab_checks = 0;
struct StopBuild {};

// The check comes before every range of 1024 entries or more is sorted, at every level: 4096
// objects are sorted as one range, two of 2048 and four of 1024, and the 1024 nodes made over
// them once more.
TEST_F(Slabs, TheBuildAsksItsCheckBeforeEveryLargeRange) {
    struct CheckCase {
        int objects;
        int checks;
    };
    for (const CheckCase& c :
         {CheckCase{0, 0}, CheckCase{1023, 0}, CheckCase{1024, 1}, CheckCase{2048, 3}, CheckCase{4096, 8}}) {
        SCOPED_TRACE(c.objects);
        SceneList list = row_of_spheres(c.objects);
        SlabTree tree;
        g_slab_checks = 0;
        const std::size_t with_check = build_slab_tree(tree, list.head(), [] { ++g_slab_checks; });
        EXPECT_EQ(g_slab_checks, c.checks);
        SlabTree plain;
        EXPECT_EQ(with_check, build_slab_tree(plain, list.head()));
    }
}

TEST_F(Slabs, ACheckThatThrowsStopsTheBuild) {
    SceneList list = row_of_spheres(4096);
    SlabTree tree;
    g_slab_checks = 0;
    EXPECT_THROW(build_slab_tree(tree, list.head(),
                                 [] {
                                     if (++g_slab_checks == 3) throw StopBuild{};
                                 }),
                 StopBuild);
    EXPECT_EQ(g_slab_checks, 3);
}

TEST_F(Slabs, ThresholdIsComparedWithTheEntriesIncludingNodes) {
    SceneList list = row_of_spheres(20);
    SlabTree tree;
    const std::size_t entries = build_slab_tree(tree, list.head());
    ASSERT_EQ(entries, 31u);
    for (const auto& [threshold, expected] :
         {std::pair{31, true}, std::pair{32, false}, std::pair{0, true}, std::pair{-1, false}}) {
        // -1 compares as the largest unsigned value
        EXPECT_EQ(slabs_worth_using(entries, threshold), expected) << threshold;
    }
}

TEST_F(Slabs, TwentySpheresInARowMakeATreeOfSortedChildrenAndTightBoxes) {
    SceneList list = row_of_spheres(20);
    SlabTree tree;
    EXPECT_EQ(build_slab_tree(tree, list.head()), 31u);
    EXPECT_EQ(tree.node_count(), 11u);
    EXPECT_EQ(tree.primitives.size(), 20u);

    // The root is a node, the last one made.
    ASSERT_TRUE(tree.root().is_node());
    EXPECT_EQ(tree.root().index(), 10u);
    const SlabNode& root = node_at(tree, tree.root());
    ASSERT_EQ(root.child_count, 2u);
    // Halves of ten spheres each: the left half x = 0..9, the right half x = 10..19.
    std::vector<double> leaf_centres;
    for (int h = 0; h < 2; ++h) {
        const TreeRef half_ref = root.children[static_cast<std::size_t>(h)];
        ASSERT_TRUE(half_ref.is_node());
        const SlabNode& half = node_at(tree, half_ref);
        ASSERT_EQ(half.child_count, 4u);
        expect_box_encloses_children_exactly(tree, half, root.child_box(h));
        for (int q = 0; q < 4; ++q) {
            const TreeRef leaf_ref = half.children[static_cast<std::size_t>(q)];
            ASSERT_TRUE(leaf_ref.is_node());
            const SlabNode& leaf = node_at(tree, leaf_ref);
            EXPECT_EQ(leaf.child_count, q % 2 == 0 ? 2u : 3u);  // each five split into two and three
            expect_box_encloses_children_exactly(tree, leaf, half.child_box(q));
            for (int c = 0; c < static_cast<int>(leaf.child_count); ++c) {
                const TreeRef ref = leaf.children[static_cast<std::size_t>(c)];
                ASSERT_TRUE(ref.is_primitive());
                const Object* o = primitive_at(tree, ref);
                EXPECT_EQ(o->type(), ObjectType::SPHERE);
                leaf_centres.push_back(centre_x(o));
            }
        }
    }
    std::vector<double> expected(20);
    for (int k = 0; k < 20; ++k) expected[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(leaf_centres, expected);
    expect_box_encloses_children_exactly(tree, root, tree.bounds);
    EXPECT_NEAR(tree.bounds.lower_left.x, -0.4, 1e-12);
    EXPECT_NEAR(tree.bounds.lengths.x, 19.8, 1e-12);
    EXPECT_NEAR(tree.bounds.lengths.y, 0.8, 1e-12);
}

TEST_F(Slabs, SortsAlongTheLongestAxisAndTheEarlierAxisOnATie) {
    // Eight spheres on a line with x rising while y falls and z rises: sorted by x (or z) they
    // run 0..7, sorted by y 7..0.
    struct AxisCase {
        const char* what;
        double x_step, y_step, z_step;
        bool by_rising_index;
    };
    const AxisCase cases[] = {
        {"x longest", 2, -1, 1, true},        {"y longest", 1, -2, 1, false},
        {"x and y tie: x", 1, -1, 0.5, true}, {"y and z tie: y", 0.5, -1, 1, false},
        {"z longest", 0.5, -1, 2, true},
    };
    for (const AxisCase& c : cases) {
        SceneList list;
        for (int k = 0; k < 8; ++k) {
            const int i = (k * 3) % 8;
            list.add(sphere_at({c.x_step * i, c.y_step * i, c.z_step * i}, 0.25));  // exact extents
        }
        SlabTree tree;
        build_slab_tree(tree, list.head());
        // The first level split the eight into two nodes of four, in the root's child order.
        std::vector<double> xs;
        const SlabNode& root = node_at(tree, tree.root());
        ASSERT_EQ(root.child_count, 2u) << c.what;
        for (int h = 0; h < 2; ++h) {
            const SlabNode& node = node_at(tree, root.children[static_cast<std::size_t>(h)]);
            for (int j = 0; j < static_cast<int>(node.child_count); ++j)
                xs.push_back(centre_x(primitive_at(tree, node.children[static_cast<std::size_t>(j)])));
        }
        ASSERT_EQ(xs.size(), 8u) << c.what;
        for (int k = 0; k < 8; ++k) {
            const int i = c.by_rising_index ? k : 7 - k;
            EXPECT_NEAR(xs[static_cast<std::size_t>(k)], c.x_step * i, 1e-12) << c.what << " #" << k;
        }
    }
}

TEST_F(Slabs, ALightSourceIsEnteredAsItsLooksLikeShapeOrNotAtAll) {
    SceneList list;
    list.add(sphere_at({0, 0, 0}, 1));
    list.add(std::make_unique<FakeLight>(nullptr));
    auto shape = sphere_at({5, 0, 0}, 1);
    Object* shape_ptr = shape.get();
    list.add(std::make_unique<FakeLight>(std::move(shape)));
    SlabTree tree;
    EXPECT_EQ(build_slab_tree(tree, list.head()), 3u);  // two shapes and the root
    ASSERT_EQ(tree.primitives.size(), 2u);
    const SlabNode& root = node_at(tree, tree.root());
    ASSERT_EQ(root.child_count, 2u);
    EXPECT_TRUE(primitive_at(tree, root.children[0]) == shape_ptr ||
                primitive_at(tree, root.children[1]) == shape_ptr);

    // A ray towards the looks_like shape reports that shape as what was hit.
    Ray ray = test::make_ray({5, 0, -5}, {0, 0, 1});
    Intersection best;
    best.depth = 1e30;
    const Object* hit = nullptr;
    ASSERT_TRUE(search(tree, ray, best, hit));
    EXPECT_EQ(hit, shape_ptr);
    EXPECT_DOUBLE_EQ(best.depth, 4.0);
}

TEST_F(Slabs, AnEmptyObjectListGetsAChildlessRootThatNoRayHits) {
    SlabTree tree;
    EXPECT_EQ(build_slab_tree(tree, nullptr), 1u);
    ASSERT_EQ(tree.node_count(), 1u);
    EXPECT_TRUE(tree.primitives.empty());
    EXPECT_EQ(node_at(tree, tree.root()).child_count, 0u);
    EXPECT_LT(tree.bounds.lengths.x, 0);
    for (const Ray& ray : random_rays(3, 50, 10)) {
        Intersection best;
        best.depth = 1e30;
        const Object* hit = nullptr;
        EXPECT_FALSE(search(tree, ray, best, hit));
        EXPECT_EQ(hit, nullptr);
    }
    EXPECT_EQ(counters().slab_tests, 50);
    EXPECT_EQ(counters().slab_tests_succeeded, 0);
}

TEST_F(Slabs, ATreeNeverBuiltFindsNothingAndCountsNothing) {
    const SlabTree tree;
    EXPECT_TRUE(tree.empty());
    for (const Ray& ray : random_rays(4, 20, 10)) {
        Intersection best;
        best.depth = 1e30;
        const Object* hit = nullptr;
        EXPECT_FALSE(search(tree, ray, best, hit));
        EXPECT_EQ(hit, nullptr);
        EXPECT_EQ(best.depth, 1e30);
    }
    EXPECT_EQ(counters().slab_tests, 0);
}

TEST_F(Slabs, BuildingAgainReplacesTheWholeTree) {
    SceneList first = row_of_spheres(20);
    SceneList second = row_of_spheres(3);
    SlabTree tree;
    build_slab_tree(tree, first.head());
    EXPECT_EQ(build_slab_tree(tree, second.head()), 4u);
    EXPECT_EQ(tree.node_count(), 1u);
    ASSERT_EQ(tree.primitives.size(), 3u);
    const SlabNode& root = node_at(tree, tree.root());
    ASSERT_EQ(root.child_count, 3u);
    for (int i = 0; i < 3; ++i) {
        const Object* o = primitive_at(tree, root.children[static_cast<std::size_t>(i)]);
        EXPECT_EQ(centre_x(o), i);
    }
    expect_box_encloses_children_exactly(tree, root, tree.bounds);
}

struct BoxCase {
    const char* what;
    Vector3 origin, direction;
    BoundingBox box;
    bool hits;
    double entry;
};

TEST_F(Slabs, RayAgainstBox) {
    const BoundingBox unit{{-1, -1, -1}, {2, 2, 2}};
    const BoxCase cases[] = {
        {"straight in", {0, 0, -5}, {0, 0, 1}, unit, true, 4.0},
        {"from inside: negative entry", {0, 0, 0.5}, {0, 0, 1}, unit, true, -1.5},
        {"diagonal entry is the last axis entered", {-3, 0, -5}, {0.6, 0, 0.8}, unit, true, 5.0},
        {"parallel on the upper face", {0, 1, -5}, {0, 0, 1}, unit, true, 4.0},
        {"parallel on the lower face", {-1, 0, -5}, {0, 0, 1}, unit, true, 4.0},
        {"parallel just outside a face", {0, 1.0000001, -5}, {0, 0, 1}, unit, false, 0},
        {"passes beside", {3, 0, -5}, {0, 0, 1}, unit, false, 0},
        {"misses a corner", {-6, 0, -5}, {0.6, 0, 0.8}, unit, false, 0},
        {"behind the origin", {0, 0, 5}, {0, 0, 1}, unit, false, 0},
        {"exit at exactly 1e-5", {0, 0, 0}, {-1, 0, 0}, {{-1e-5, -1, -1}, {1, 2, 2}}, true, 1e-5 - 1},
        {"exit below 1e-5", {0, 0, 0}, {-1, 0, 0}, {{-0.5e-5, -1, -1}, {1, 2, 2}}, false, 0},
        {"empty box", {0, 0, -5}, {0, 0, 1}, {{1e30, 1e30, 1e30}, {-2e30, -2e30, -2e30}}, false, 0},
        {"unbounded box", {3, 4, 5}, {0, 1, 0}, BoundingBox{}, true, -5e29 - 4},
    };
    long expected_tests = 0, expected_hits = 0;
    for (const BoxCase& c : cases) {
        const Ray ray = test::make_ray(c.origin, c.direction);
        const RayBoxInfo info = make_ray_box_info(ray);
        double entry = 12345;
        EXPECT_EQ(ray_hits_box(info, c.box, entry, context.stats), c.hits) << c.what;
        if (c.hits) {
            EXPECT_NEAR(entry, c.entry, 1e-9 * std::max(1.0, std::fabs(c.entry))) << c.what;
            ++expected_hits;
        }
        ++expected_tests;
        // The enqueueing form inserts exactly the hits, at their entry depth.
        PriorityQueue fresh;
        const TreeRef item = TreeRef::primitive(7);
        EXPECT_EQ(box_test_enqueue(fresh, item, c.box, info, context.stats), c.hits) << c.what;
        EXPECT_EQ(fresh.size, c.hits ? 1 : 0) << c.what;
        if (c.hits) {
            const QueueEntry e = pq_remove_min(fresh);
            EXPECT_EQ(e.item, item);
            EXPECT_EQ(e.depth, entry) << c.what;
            ++expected_hits;
        }
        ++expected_tests;
    }
    EXPECT_EQ(counters().slab_tests, expected_tests);
    EXPECT_EQ(counters().slab_tests_succeeded, expected_hits);
}

TEST_F(Slabs, RayBoxInfoKeepsInverseAndSignsPerAxis) {
    const Ray ray = test::make_ray({1, 2, 3}, {0.6, 0, -0.8});
    const RayBoxInfo info = make_ray_box_info(ray);
    EXPECT_EQ(info.origin, (Vector3{1, 2, 3}));
    EXPECT_EQ(info.nonzero, (std::array<bool, 3>{true, false, true}));
    EXPECT_TRUE(info.positive[0]);
    EXPECT_FALSE(info.positive[2]);
    EXPECT_DOUBLE_EQ(info.inverse.x, 1 / 0.6);
    EXPECT_DOUBLE_EQ(info.inverse.z, -1 / 0.8);
}

// The same answer as the walk over the object list: whether anything is hit, the depth, the
// primitive and the scene object, for every ray. Some rays are limited to a random farthest
// depth, as shadow rays are.
void expect_same_hits_as_the_object_list(HitContext& context, PriorityQueue& queue, const SceneList& list,
                                         const SlabTree& tree, const std::vector<Ray>& rays, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> limit(0.5, 40.0);
    int hits = 0;
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const double farthest = i % 3 == 2 ? limit(rng) : 1e30;
        Intersection by_list, by_slabs;
        by_list.depth = by_slabs.depth = farthest;
        const Object *list_hit = nullptr, *slab_hit = nullptr;
        const bool found_list = object_list_nearest_hit(list.head(), rays[i], by_list, list_hit, context);
        const bool found_slabs = intersect_slabs(tree, rays[i], by_slabs, slab_hit, context, queue);
        ASSERT_EQ(found_slabs, found_list) << "ray " << i;
        EXPECT_EQ(by_slabs.depth, by_list.depth) << "ray " << i;
        EXPECT_EQ(by_slabs.object, by_list.object) << "ray " << i;
        EXPECT_EQ(slab_hit, list_hit) << "ray " << i;
        if (found_list) {
            ++hits;
            EXPECT_EQ(by_slabs.point, by_list.point) << "ray " << i;
        }
    }
    // Enough rays hit something for the comparison to mean something.
    EXPECT_GT(hits, 5);
}

TEST_F(Slabs, NearestHitsAreThoseOfTheObjectListOverGeneratedScenes) {
    struct SceneCase {
        unsigned seed;
        int spheres, planes;
        double half_size;
    };
    const SceneCase scenes[] = {
        {1, 1, 0, 2},    {2, 3, 1, 3},     {3, 20, 0, 5},    {4, 20, 2, 5},
        {5, 250, 1, 10}, {6, 1500, 0, 12}, {7, 3000, 3, 20},
    };
    for (const SceneCase& s : scenes) {
        SCOPED_TRACE(testing::Message() << "scene seed " << s.seed << ", " << s.spheres << " spheres");
        const SceneList list = random_scene(s.seed, s.spheres, s.planes, s.half_size);
        SlabTree tree;
        build_slab_tree(tree, list.head());
        expect_same_hits_as_the_object_list(context, queue, list, tree,
                                            random_rays(100 + s.seed, 3000, s.half_size), 200 + s.seed);
    }
}

TEST_F(Slabs, HitAtExactlyTheFarthestDepthDoesNotCountButOneJustNearerDoes) {
    SceneList list;
    list.add(sphere_at({0, 0, 10}, 1));  // hit at depth 9 from the origin
    SlabTree tree;
    build_slab_tree(tree, list.head());
    const Ray ray = test::make_ray({0, 0, 0}, {0, 0, 1});
    for (const auto& [farthest, found] :
         {std::pair{9.0, false}, std::pair{std::nextafter(9.0, 10.0), true}}) {
        Intersection best;
        best.depth = farthest;
        const Object* hit = nullptr;
        EXPECT_EQ(search(tree, ray, best, hit), found) << farthest;
        EXPECT_EQ(best.depth, found ? 9.0 : farthest);
    }
}

TEST_F(Slabs, SearchOpensOnlyBoxesNearTheHitNotTheWholeScene) {
    // A ray down a row of 1000 spheres hits the first; the best-first search stops right after.
    SceneList list = row_of_spheres(1000);
    SlabTree tree;
    build_slab_tree(tree, list.head());
    const Ray ray = test::make_ray({-5, 0, 0}, {1, 0, 0});
    Intersection best;
    best.depth = 1e30;
    const Object* hit = nullptr;
    ASSERT_TRUE(search(tree, ray, best, hit));
    EXPECT_DOUBLE_EQ(best.depth, 4.6);
    EXPECT_LT(counters().slab_tests, 60);
    EXPECT_LT(counters().sphere_tests, 5);
}

TEST_F(Slabs, CountsTheRootBoxThenEveryChildBoxOfEachNodeItOpens) {
    // Five spheres in a row at x = 0..4 (radius 0.4): the root over a node of the first two and a
    // node of the other three. A search tests the root's box, then, for each node it takes from
    // the queue, the boxes of all its children, and stops at the first queued entry that lies
    // beyond the hit.
    struct CountCase {
        const char* what;
        Vector3 origin, direction;
        long tests, succeeded, sphere_tests;
        double depth;  // 0: nothing hit
    };
    const CountCase cases[] = {
        // root; root's two children; the first node's two spheres; sphere 0 is hit and sphere 1
        // (entered at 5.6) is not opened.
        {"along the row from the left", {-5, 0, 0}, {1, 0, 0}, 5, 5, 1, 4.6},
        // root; both nodes; the three spheres of the second node, nearest first.
        {"along the row from the right", {10, 0, 0}, {-1, 0, 0}, 6, 6, 1, 5.6},
        // The same with a direction that moves along every axis, either way.
        {"from the left, moving on every axis", {-5, -0.02, -0.02}, {1, 0.001, 0.001}, 5, 5, 1, 0},
        {"from the right, moving on every axis", {10, 0.05, 0.05}, {-1, -0.001, -0.001}, 6, 6, 1, 0},
        // Down between spheres 0 and 1: the root and the first node are entered, no sphere box.
        {"down between two spheres", {0.5, 5, 0}, {0, -1, 0}, 5, 2, 0, 0},
        // Past the root's box: one test.
        {"above the row", {-5, 0.5, 0}, {1, 0, 0}, 1, 0, 0, 0},
    };
    SceneList list = row_of_spheres(5);
    SlabTree tree;
    ASSERT_EQ(build_slab_tree(tree, list.head()), 8u);
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        context.stats = Stats{};
        Intersection best;
        best.depth = 1e30;
        const Object* hit = nullptr;
        const Ray ray = test::make_ray(c.origin, normalize(c.direction));
        const bool found = search(tree, ray, best, hit);
        EXPECT_EQ(counters().slab_tests, c.tests);
        EXPECT_EQ(counters().slab_tests_succeeded, c.succeeded);
        EXPECT_EQ(counters().sphere_tests, c.sphere_tests);
        EXPECT_EQ(found, c.sphere_tests > 0);
        if (c.depth != 0) {
            EXPECT_NEAR(best.depth, c.depth, 1e-12);
        }
    }
}

TEST_F(Slabs, ASearchNeedingMoreThan511QueueEntriesGrowsItsQueue) {
    // 2000 spheres around one centre, the ray starting inside all of them: every box is entered
    // before any hit, so most of the tree sits in the queue at once.
    SceneList list;
    for (int k = 0; k < 2000; ++k) list.add(sphere_at({0, 0, 0}, 1.0 + ((k * 7919) % 2000) * 1e-3));
    SlabTree tree;
    build_slab_tree(tree, list.head());
    const Ray ray = test::make_ray({0.1, 0.2, 0.3}, normalize(Vector3{1, 2, 2}));
    Intersection by_slabs, by_list;
    by_slabs.depth = by_list.depth = 1e30;
    const Object *slab_hit = nullptr, *list_hit = nullptr;
    ASSERT_TRUE(search(tree, ray, by_slabs, slab_hit));
    ASSERT_TRUE(walk(list, ray, by_list, list_hit));
    EXPECT_GT(queue.entries.size(), static_cast<std::size_t>(PQ_CAPACITY));
    EXPECT_EQ(by_slabs.depth, by_list.depth);
    EXPECT_EQ(slab_hit, list_hit);
}

TEST(SlabsInTheTracer, NearestHitsUseTheSlabsOnlyWhenTheTracerIsGivenThem) {
    Frame scene;
    scene.objects = random_scene(9, 40, 1, 5).release();
    SlabTree tree;
    ASSERT_TRUE(slabs_worth_using(build_slab_tree(tree, scene.objects.get()), Options{}.slab_threshold));
    const std::vector<Ray> rays = random_rays(10, 200, 5);

    const Tracer with_slabs(scene, &tree, TraceSettings{});
    RenderContext context(scene, false);
    std::vector<double> with, without;
    for (const Ray& r : rays) {
        Intersection best;
        with_slabs.find_nearest_hit(context, r, best);
        with.push_back(best.depth);
    }
    EXPECT_GT(context.stats.slab_tests, 0);

    const Tracer along_the_list(scene, nullptr, TraceSettings{});
    const long tests_before = context.stats.slab_tests;
    for (const Ray& r : rays) {
        Intersection best;
        along_the_list.find_nearest_hit(context, r, best);
        without.push_back(best.depth);
    }
    EXPECT_EQ(context.stats.slab_tests, tests_before);
    EXPECT_EQ(with, without);
    // Some rays hit something, so the depths compared are not all "no hit".
    EXPECT_NE(std::count(with.begin(), with.end(), with.front()), static_cast<long>(with.size()));
}

}  // namespace
}  // namespace zeltra
