// A large triangle mesh searched through the bounding slabs answers every ray as the plain walk
// over the object list does: the triangles' boxes must hold them, flat ones included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "accel/slabs.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "shape_support.h"
#include "shapes/triangle.h"

namespace zeltra {

using namespace test;

namespace {

constexpr int GRID = 100;  // 100 x 100 cells, two triangles each: 20,000 triangles

double height(int i, int j) {
    return 0.3 * std::sin(i * 0.21) * std::cos(j * 0.17) + ((i + j) % 7 == 0 ? 0.0 : 0.05);
}

// A wavy sheet over x, z in [-5, 5], every third cell flat-topped (both triangles at one height,
// so their boxes are only the padding thick) and every fifth triangle smooth.
std::unique_ptr<Object> build_mesh(int& count) {
    std::unique_ptr<Object> list;
    count = 0;
    auto vertex = [](int i, int j) {
        return Vector3{-5 + 10.0 * i / GRID, height(i, j), -5 + 10.0 * j / GRID};
    };
    for (int i = 0; i < GRID; ++i)
        for (int j = 0; j < GRID; ++j) {
            const Vector3 a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i + 1, j + 1),
                          d = vertex(i, j + 1);
            for (int half = 0; half < 2; ++half) {
                const Vector3& p2 = half == 0 ? b : c;
                const Vector3& p3 = half == 0 ? c : d;
                std::unique_ptr<Object> t;
                if (count % 5 == 0)
                    t = create_smooth_triangle(a, {0, 1, 0}, p2, {0.1, 1, 0}, p3, {0, 1, 0.1});
                else
                    t = create_triangle(a, p2, p3);
                t->next = std::move(list);
                list = std::move(t);
                ++count;
            }
        }
    return list;
}

}  // namespace

// The mesh's lowest level kept as groups of triangles, and as whole nodes: both answer as the list
// does, and count the same box tests.
TEST(MeshSlabs, TwentyThousandTrianglesAnswerAsTheObjectListDoes) {
    int count = 0;
    auto mesh = build_mesh(count);
    ASSERT_EQ(count, 2 * GRID * GRID);
    std::vector<Stats> counted;
    for (const std::size_t groups_from : {std::size_t{0}, SIZE_MAX}) {
        SCOPED_TRACE(groups_from);
        SlabTree tree;
        const std::size_t entries = build_slab_tree(tree, mesh.get(), nullptr, 0, groups_from);
        ASSERT_FALSE(tree.empty());
        EXPECT_EQ(tree.groups.empty(), groups_from != 0);
        EXPECT_GT(entries, static_cast<std::size_t>(count));

        HitContext context(64);
        PriorityQueue queue;
        int hits = 0, shared_edges = 0;
        for (int k = 0; k < 300; ++k) {
            // Rays from above at many slants, and a few grazing ones from the side.
            const double a = k * 0.618033988749895 * 2 * M_PI;
            const Vector3 origin = k % 10 == 0 ? Vector3{-8, 0.1, -4.0 + 0.027 * k}
                                               : Vector3{4 * std::cos(a), 6, 4 * std::sin(a)};
            const Vector3 target{-4.5 + 9.0 * ((k * 37) % 101) / 100.0, 0,
                                 -4.5 + 9.0 * ((k * 53) % 103) / 102.0};
            const Ray ray = make_ray(origin, normalize(target - origin));

            Intersection by_slabs, by_list;
            by_slabs.depth = by_list.depth = 1e30;
            const Object* hit_slabs = nullptr;
            const Object* hit_list = nullptr;
            const bool found_slabs = intersect_slabs(tree, ray, by_slabs, hit_slabs, context, queue);
            const Stats searched = context.stats;
            const bool found_list = object_list_nearest_hit(mesh.get(), ray, by_list, hit_list, context);
            context.stats = searched;
            ASSERT_EQ(found_slabs, found_list) << "ray " << k;
            if (!found_list) continue;
            ++hits;
            EXPECT_EQ(by_slabs.depth, by_list.depth) << "ray " << k;
            // On an edge shared by two triangles either may answer; elsewhere it is the same one.
            if (hit_slabs != hit_list) {
                ++shared_edges;
                Intersection other;
                ASSERT_TRUE(object_nearest_hit(other, *hit_slabs, ray, context)) << "ray " << k;
                EXPECT_EQ(other.depth, by_list.depth) << "ray " << k;
                context.stats = searched;
            }
        }
        EXPECT_GT(hits, 250);
        EXPECT_LT(shared_edges, 10);
        counted.push_back(context.stats);
    }
    EXPECT_GT(counted[0].slab_tests, 0);
    EXPECT_EQ(counted[0].slab_tests, counted[1].slab_tests);
    EXPECT_EQ(counted[0].slab_tests_succeeded, counted[1].slab_tests_succeeded);
    EXPECT_EQ(counted[0].triangle_tests, counted[1].triangle_tests);
}

}  // namespace zeltra
