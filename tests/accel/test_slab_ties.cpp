// The slab search against a plain best-first search of the same tree through the binary-heap
// queue, one box at a time: the same nearest object (also when several objects are hit at exactly
// the same depth, where the heap's order of equal entries decides), the same hit and the same
// counts, over scenes full of such ties.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "accel/priority_queue.h"
#include "accel/slabs.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "scene_support.h"

namespace zeltra {
namespace {

using test::random_rays;
using test::SceneList;
using test::sphere_at;

// The search the slab search must agree with, written as plainly as it can be.
bool reference_search(const SlabTree& tree, const Ray& ray, Intersection& best, const Object*& hit,
                      HitContext& context, PriorityQueue& queue) {
    if (tree.empty()) return false;
    const RayBoxInfo info = make_ray_box_info(ray);
    queue.size = 0;
    double entry = 0.0;
    if (ray_hits_box(info, tree.bounds, entry, context.stats)) pq_insert(queue, entry, tree.root());
    bool found = false;
    Intersection candidate;
    OpenStack stack(context.stacks);
    while (queue.size > 0) {
        const QueueEntry next = pq_remove_min(queue);
        if (next.depth > best.depth) break;
        if (next.item.is_node()) {
            const SlabNode node = tree.node(next.item.index());
            for (int i = 0; i < static_cast<int>(node.child_count); ++i) {
                if (ray_hits_box(info, node.child_box(i), entry, context.stats))
                    pq_insert(queue, entry, node.children[static_cast<std::size_t>(i)]);
            }
        } else {
            const Object* object = tree.primitives[next.item.index()];
            if (object_nearest_hit_on(candidate, *object, ray, *stack, context) &&
                candidate.depth < best.depth) {
                best = candidate;
                hit = object;
                found = true;
            }
        }
    }
    queue.size = 0;
    return found;
}

// Groups of identical spheres (each group `copies` spheres of one centre and radius, so that a
// ray meets all of them at exactly the same depths), scattered in a cube.
SceneList coincident_spheres(unsigned seed, int groups, int copies, double half_size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-half_size, half_size);
    std::uniform_real_distribution<double> radius(0.2, half_size / 4);
    SceneList list;
    for (int g = 0; g < groups; ++g) {
        const Vector3 c{pos(rng), pos(rng), pos(rng)};
        const double r = radius(rng);
        for (int k = 0; k < copies; ++k) list.add(sphere_at(c, r));
    }
    return list;
}

TEST(SlabTies, TheSearchAgreesWithThePlainBestFirstSearchEvenOnExactTies) {
    struct SceneCase {
        unsigned seed;
        int groups, copies;
        double half_size;
    };
    const SceneCase scenes[] = {{1, 3, 4, 3}, {2, 40, 3, 8}, {3, 300, 5, 15}, {4, 2000, 2, 25}};
    for (const SceneCase& s : scenes) {
        // The lowest level kept as groups of objects, and as whole nodes.
        for (const std::size_t groups_from : {std::size_t{0}, SIZE_MAX}) {
            SCOPED_TRACE(testing::Message() << "seed " << s.seed << ", groups from " << groups_from);
            const SceneList list = coincident_spheres(s.seed, s.groups, s.copies, s.half_size);
            SlabTree tree;
            build_slab_tree(tree, list.head(), nullptr, 0, groups_from);
            ASSERT_EQ(tree.groups.empty(), groups_from != 0);
            HitContext mine{64}, theirs{64};
            PriorityQueue my_queue, their_queue;
            int hits = 0;
            const std::vector<Ray> rays = random_rays(50 + s.seed, 4000, s.half_size);
            for (std::size_t i = 0; i < rays.size(); ++i) {
                // Shadow rays search up to a distance; every third ray here does.
                const double farthest = i % 3 == 0 ? s.half_size : 1e30;
                Intersection a, b;
                a.depth = b.depth = farthest;
                const Object* hit_a = nullptr;
                const Object* hit_b = nullptr;
                const bool found_a = intersect_slabs(tree, rays[i], a, hit_a, mine, my_queue);
                const bool found_b = reference_search(tree, rays[i], b, hit_b, theirs, their_queue);
                ASSERT_EQ(found_a, found_b) << "ray " << i;
                EXPECT_EQ(hit_a, hit_b) << "ray " << i;
                EXPECT_EQ(a.depth, b.depth) << "ray " << i;
                if (found_a) {
                    ++hits;
                    EXPECT_EQ(a.point, b.point) << "ray " << i;
                }
            }
            EXPECT_GT(hits, 20);
            EXPECT_EQ(mine.stats.slab_tests, theirs.stats.slab_tests);
            EXPECT_EQ(mine.stats.slab_tests_succeeded, theirs.stats.slab_tests_succeeded);
            EXPECT_EQ(mine.stats.sphere_tests, theirs.stats.sphere_tests);
            EXPECT_EQ(mine.stats.sphere_tests_succeeded, theirs.stats.sphere_tests_succeeded);
        }
    }
}

}  // namespace
}  // namespace zeltra
