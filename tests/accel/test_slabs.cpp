// The bounding slabs: the shape of the tree a small scene gets, the ray-box test and its
// counters, and nearest hits through the slabs against a walk of the object list over many
// generated scenes and rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "accel/slabs.h"
#include "driver/options.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "render/frame.h"
#include "scene_support.h"

namespace zeltra {
namespace {

using test::random_rays;
using test::random_scene;
using test::SceneList;
using test::sphere_at;

class Slabs : public ::testing::Test {
  protected:
    void SetUp() override {
        options() = Options{};
        stats() = Stats{};
    }
    void TearDown() override {
        slab_tree() = SlabTree{};
        frame().objects.reset();
        options() = Options{};
    }
};

// A light source as the slab build sees it: an object with the light kind bit and perhaps a
// looks_like shape.
class FakeLight final : public Object {
  public:
    explicit FakeLight(std::unique_ptr<Object> shape)
        : Object(ObjectType::LIGHT_SOURCE, OBJ_LIGHT_SOURCE | OBJ_COMPOUND), shape_(std::move(shape)) {}
    Object* looks_like() const override { return shape_.get(); }
    bool intersect_all(const Ray& ray, IntersectionStack& stack) override {
        return shape_ && shape_->intersect_all(ray, stack);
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

void expect_box_encloses_children_exactly(const SlabNode& node) {
    Vector3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (int i = 0; i < node.child_count; ++i) {
        const BoundingBox& b = node.children[static_cast<std::size_t>(i)]->bbox;
        const Vector3 up = box_upper(b);
        lo = {std::min(lo.x, b.lower_left.x), std::min(lo.y, b.lower_left.y), std::min(lo.z, b.lower_left.z)};
        hi = {std::max(hi.x, up.x), std::max(hi.y, up.y), std::max(hi.z, up.z)};
    }
    EXPECT_EQ(node.bbox.lower_left, lo);
    EXPECT_EQ(box_upper(node.bbox), hi);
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
        frame().objects = list.release();
        options().use_slabs = 1;
        build_slabs();
        SCOPED_TRACE(c.objects);
        EXPECT_EQ(slab_tree().nodes.size() + static_cast<std::size_t>(c.objects), c.entries);
        EXPECT_EQ(options().use_slabs, c.use_slabs);
        ASSERT_NE(slab_root(), nullptr);
    }
}

TEST_F(Slabs, ThresholdIsComparedWithTheEntriesIncludingNodes) {
    SceneList list = row_of_spheres(20);  // 31 entries
    frame().objects = list.release();
    for (const auto& [threshold, expected] :
         {std::pair{31, 1}, std::pair{32, 0}, std::pair{0, 1}, std::pair{-1, 0}}) {
        options().slab_threshold = threshold;  // -1 compares as the largest unsigned value
        options().use_slabs = 1;
        build_slabs();
        EXPECT_EQ(options().use_slabs, expected) << threshold;
    }
}

TEST_F(Slabs, TwentySpheresInARowMakeATreeOfSortedChildrenAndTightBoxes) {
    SceneList list = row_of_spheres(20);
    SlabTree tree;
    EXPECT_EQ(build_slab_tree(tree, list.head()), 31u);
    EXPECT_EQ(tree.nodes.size(), 11u);

    const SlabNode& root = *tree.root;
    ASSERT_EQ(root.child_count, 2);
    EXPECT_EQ(root.kind, OBJ_SLAB_NODE);
    // Halves of ten spheres each: the left half x = 0..9, the right half x = 10..19.
    std::vector<double> leaf_centres;
    for (int h = 0; h < 2; ++h) {
        const Object* half_object = root.children[static_cast<std::size_t>(h)];
        ASSERT_EQ(half_object->type(), ObjectType::SLAB_NODE);
        const auto& half = static_cast<const SlabNode&>(*half_object);
        ASSERT_EQ(half.child_count, 4);
        expect_box_encloses_children_exactly(half);
        for (int q = 0; q < 4; ++q) {
            const auto& leaf = static_cast<const SlabNode&>(*half.children[static_cast<std::size_t>(q)]);
            ASSERT_EQ(leaf.type(), ObjectType::SLAB_NODE);
            EXPECT_EQ(leaf.child_count, q % 2 == 0 ? 2 : 3);  // each five split into two and three
            expect_box_encloses_children_exactly(leaf);
            for (int c = 0; c < leaf.child_count; ++c) {
                const Object* o = leaf.children[static_cast<std::size_t>(c)];
                EXPECT_EQ(o->type(), ObjectType::SPHERE);
                leaf_centres.push_back(centre_x(o));
            }
        }
    }
    std::vector<double> expected(20);
    for (int k = 0; k < 20; ++k) expected[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(leaf_centres, expected);
    expect_box_encloses_children_exactly(root);
    EXPECT_NEAR(root.bbox.lower_left.x, -0.4, 1e-12);
    EXPECT_NEAR(root.bbox.lengths.x, 19.8, 1e-12);
    EXPECT_NEAR(root.bbox.lengths.y, 0.8, 1e-12);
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
        for (int h = 0; h < 2; ++h) {
            const auto& node =
                static_cast<const SlabNode&>(*tree.root->children[static_cast<std::size_t>(h)]);
            for (int j = 0; j < node.child_count; ++j)
                xs.push_back(centre_x(node.children[static_cast<std::size_t>(j)]));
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
    ASSERT_EQ(tree.root->child_count, 2);
    EXPECT_TRUE(tree.root->children[0] == shape_ptr || tree.root->children[1] == shape_ptr);

    // A ray towards the looks_like shape reports that shape as what was hit.
    Ray ray = test::make_ray({5, 0, -5}, {0, 0, 1});
    Intersection best;
    best.depth = 1e30;
    Object* hit = nullptr;
    ASSERT_TRUE(intersect_slabs(*tree.root, ray, best, hit));
    EXPECT_EQ(hit, shape_ptr);
    EXPECT_DOUBLE_EQ(best.depth, 4.0);
}

TEST_F(Slabs, AnEmptyObjectListGetsAChildlessRootThatNoRayHits) {
    SlabTree tree;
    EXPECT_EQ(build_slab_tree(tree, nullptr), 1u);
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(tree.root->child_count, 0);
    EXPECT_LT(tree.root->bbox.lengths.x, 0);
    for (const Ray& ray : random_rays(3, 50, 10)) {
        Intersection best;
        best.depth = 1e30;
        Object* hit = nullptr;
        EXPECT_FALSE(intersect_slabs(*tree.root, ray, best, hit));
        EXPECT_EQ(hit, nullptr);
    }
    EXPECT_EQ(stats().slab_tests, 50);
    EXPECT_EQ(stats().slab_tests_succeeded, 0);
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
        EXPECT_EQ(ray_hits_box(info, c.box, entry), c.hits) << c.what;
        if (c.hits) {
            EXPECT_NEAR(entry, c.entry, 1e-9 * std::max(1.0, std::fabs(c.entry))) << c.what;
            ++expected_hits;
        }
        ++expected_tests;
        // The enqueueing form inserts exactly the hits, at their entry depth.
        PriorityQueue queue;
        int item = 0;
        EXPECT_EQ(box_test_enqueue(queue, &item, c.box, info), c.hits) << c.what;
        EXPECT_EQ(queue.size, c.hits ? 1 : 0) << c.what;
        if (c.hits) {
            const QueueEntry e = pq_remove_min(queue);
            EXPECT_EQ(e.item, &item);
            EXPECT_EQ(e.depth, entry) << c.what;
            ++expected_hits;
        }
        ++expected_tests;
    }
    EXPECT_EQ(stats().slab_tests, expected_tests);
    EXPECT_EQ(stats().slab_tests_succeeded, expected_hits);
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
void expect_same_hits_as_the_object_list(const SceneList& list, const SlabTree& tree,
                                         const std::vector<Ray>& rays, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> limit(0.5, 40.0);
    int hits = 0;
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const double farthest = i % 3 == 2 ? limit(rng) : 1e30;
        Intersection by_list, by_slabs;
        by_list.depth = by_slabs.depth = farthest;
        Object *list_hit = nullptr, *slab_hit = nullptr;
        const bool found_list = object_list_nearest_hit(list.head(), rays[i], by_list, list_hit);
        const bool found_slabs = intersect_slabs(*tree.root, rays[i], by_slabs, slab_hit);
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
        expect_same_hits_as_the_object_list(list, tree, random_rays(100 + s.seed, 3000, s.half_size),
                                            200 + s.seed);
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
        Object* hit = nullptr;
        EXPECT_EQ(intersect_slabs(*tree.root, ray, best, hit), found) << farthest;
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
    Object* hit = nullptr;
    ASSERT_TRUE(intersect_slabs(*tree.root, ray, best, hit));
    EXPECT_DOUBLE_EQ(best.depth, 4.6);
    EXPECT_LT(stats().slab_tests, 60);
    EXPECT_LT(stats().sphere_tests, 5);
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
    Object *slab_hit = nullptr, *list_hit = nullptr;
    ASSERT_TRUE(intersect_slabs(*tree.root, ray, by_slabs, slab_hit));
    ASSERT_TRUE(object_list_nearest_hit(list.head(), ray, by_list, list_hit));
    EXPECT_GT(slab_queue().entries.size(), static_cast<std::size_t>(PQ_CAPACITY));
    EXPECT_EQ(by_slabs.depth, by_list.depth);
    EXPECT_EQ(slab_hit, list_hit);
}

TEST_F(Slabs, SceneNearestHitUsesTheSlabsOnlyWhileTheyAreOn) {
    SceneList list = random_scene(9, 40, 1, 5);
    frame().objects = list.release();
    build_slabs();
    ASSERT_EQ(options().use_slabs, 1);
    const std::vector<Ray> rays = random_rays(10, 200, 5);
    std::vector<double> with, without;
    for (const Ray& r : rays) {
        Intersection best;
        best.depth = 1e30;
        Object* hit = nullptr;
        scene_nearest_hit(r, best, hit);
        with.push_back(best.depth);
    }
    EXPECT_GT(stats().slab_tests, 0);
    options().use_slabs = 0;
    const long tests_before = stats().slab_tests;
    for (const Ray& r : rays) {
        Intersection best;
        best.depth = 1e30;
        Object* hit = nullptr;
        scene_nearest_hit(r, best, hit);
        without.push_back(best.depth);
    }
    EXPECT_EQ(stats().slab_tests, tests_before);
    EXPECT_EQ(with, without);
}

}  // namespace
}  // namespace zeltra
