// The slab search allocates nothing per ray: once its queue has grown to what the scene needs
// (and the context's stack pool is warm), every later search reuses them. This program replaces the global
// allocation functions with counting ones (see counting_new.h).
#include <gtest/gtest.h>

#include "accel/slabs.h"
#include "counting_new.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"

namespace zeltra {
namespace {

void add(std::unique_ptr<Object>& list, std::unique_ptr<Object> o) {
    o->next = std::move(list);
    list = std::move(o);
}

// A grid of 900 spheres over a floor, and 1500 spheres around one centre that a ray starting at
// the centre enters all at once (so its search needs far more than the queue's first slots).
std::unique_ptr<Object> build_scene() {
    std::unique_ptr<Object> list;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) {
            auto s = new_sphere();
            s->set_geometry({i - 15.0, 0.5, j - 15.0}, 0.4);
            add(list, std::move(s));
        }
    for (int k = 0; k < 1500; ++k) {
        auto s = new_sphere();
        s->set_geometry({0, 40, 0}, 1.0 + ((k * 7919) % 1500) * 1e-3);  // radii scattered over the list
        add(list, std::move(s));
    }
    add(list, new_plane());
    return list;
}

long search_all(const SlabTree& tree, HitContext& context, PriorityQueue& queue) {
    long found = 0;
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 40; ++col) {
            Ray ray;
            ray.origin = {0, 10, -30};
            ray.direction = normalize(Vector3{(col - 20) / 20.0, (row - 30) / 20.0, 1});
            Intersection best;
            best.depth = 1e30;
            const Object* hit = nullptr;
            found += intersect_slabs(tree, ray, best, hit, context, queue);
            // A ray from inside the nest of spheres, as a reflected or shadow ray might be.
            ray.origin = {0.01 * col, 40, 0.01 * row};
            best.depth = 1e30;
            found += intersect_slabs(tree, ray, best, hit, context, queue);
        }
    return found;
}

TEST(SlabSearchAllocation, NothingIsAllocatedPerRayOnceTheQueueHasGrown) {
    auto scene = build_scene();
    SlabTree tree;
    build_slab_tree(tree, scene.get());
    HitContext context(64);
    PriorityQueue queue;
    const long first = search_all(tree, context, queue);  // grows the queue and warms the stack pool
    ASSERT_GT(first, 1600);
    ASSERT_GT(queue.entries.size(), static_cast<std::size_t>(PQ_CAPACITY));
    const long before = zeltra::test::allocations_so_far();
    const long second = search_all(tree, context, queue);
    EXPECT_EQ(zeltra::test::allocations_so_far() - before, 0);
    EXPECT_EQ(second, first);
    // The counter does see allocations, so a zero above means something.
    auto probe = std::make_unique<int>(1);
    EXPECT_GT(zeltra::test::allocations_so_far(), before);
}

}  // namespace
}  // namespace zeltra
