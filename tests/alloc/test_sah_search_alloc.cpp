// The fast hierarchy's searches allocate nothing per ray: the nearest-hit search and the shadow
// search keep their open nodes on the thread's fixed stack, and the objects' tests use the
// context's pooled intersection stacks. This program replaces the global allocation functions with
// counting ones (see counting_new.h).
#include <gtest/gtest.h>

#include <cmath>

#include "accel/sah_tree.h"
#include "counting_new.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {
namespace {

void add(std::unique_ptr<Object>& list, std::unique_ptr<Object> o) {
    o->next = std::move(list);
    list = std::move(o);
}

// A grid of spheres, a fan of long thin triangles (entered as pieces) and a floor.
std::unique_ptr<Object> build_scene() {
    std::unique_ptr<Object> list;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) {
            auto s = new_sphere();
            s->set_geometry({i - 15.0, 0.5, j - 15.0}, 0.4);
            add(list, std::move(s));
        }
    for (int k = 0; k < 200; ++k) {
        const double a = 0.0314 * k;
        auto t = new_triangle();
        t->p1 = {0, 3, 0};
        t->p2 = {12 * std::cos(a), 3, 12 * std::sin(a)};
        t->p3 = {12 * std::cos(a + 0.01), 3, 12 * std::sin(a + 0.01)};
        compute_triangle(*t, false);
        add(list, std::move(t));
    }
    add(list, new_plane());
    return list;
}

long search_all(const SahTree& tree, HitContext& context, SahStack& stack) {
    long found = 0;
    const auto count = [](void* user, const Object&, const SahHits*) {
        ++*static_cast<long*>(user);
        return false;
    };
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 40; ++col) {
            Ray ray;
            ray.origin = {0, 10, -30};
            ray.direction = normalize(Vector3{(col - 20) / 20.0, (row - 30) / 20.0, 1});
            Intersection best;
            best.depth = 1e30;
            const Object* hit = nullptr;
            found += intersect_sah(tree, ray, best, hit, context, stack);
            visit_sah(tree, ray, 50, context, stack, count, &found);
        }
    return found;
}

TEST(SahSearchAllocation, NothingIsAllocatedPerRay) {
    auto scene = build_scene();
    SahTree tree;
    build_sah_tree(tree, scene.get());
    HitContext context(64);
    SahStack stack;
    const long first = search_all(tree, context, stack);  // warms the intersection stack pool
    ASSERT_GT(first, 1600);
    const long before = zeltra::test::allocations_so_far();
    const long second = search_all(tree, context, stack);
    EXPECT_EQ(zeltra::test::allocations_so_far() - before, 0);
    EXPECT_EQ(second, first);
    auto probe = std::make_unique<int>(1);
    EXPECT_GT(zeltra::test::allocations_so_far(), before);
}

}  // namespace
}  // namespace zeltra
