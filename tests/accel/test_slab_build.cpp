// The slab build over large generated scenes: the tree it makes is the one of the plain build
// (sort each range's keys with std::sort, copy the entries into that order, halve, recurse), node
// by node, whatever the number of threads that share it; and the check keeps its promise and
// stops a build shared by several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "accel/slabs.h"
#include "scene_support.h"
#include "shapes/plane.h"

namespace zeltra {
namespace {

using test::SceneList;
using test::sphere_at;

// The plain build, a level at a time: every range is sorted by twice its centres along its
// longest axis with std::sort over (key, position) pairs, and its entries copied into that order;
// ranges of more than four are halved, and each range of at most four becomes the next node.
struct PlainEntry {
    TreeRef ref;
    BoundingBox box;
};

double axis_value(const Vector3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

BoundingBox around(const std::vector<PlainEntry>& entries, std::size_t first, std::size_t last) {
    Vector3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    for (std::size_t i = first; i < last; ++i) {
        const BoundingBox& b = entries[i].box;
        const Vector3 up = box_upper(b);
        lo = {std::min(lo.x, b.lower_left.x), std::min(lo.y, b.lower_left.y), std::min(lo.z, b.lower_left.z)};
        hi = {std::max(hi.x, up.x), std::max(hi.y, up.y), std::max(hi.z, up.z)};
    }
    return {lo, hi - lo};
}

void plain_ranges(std::vector<PlainEntry>& entries, std::size_t first, std::size_t last,
                  std::vector<PlainEntry>& made, std::vector<std::vector<PlainEntry>>& nodes) {
    if (last > first) {
        const Vector3 extent = around(entries, first, last).lengths;
        int axis = 0;
        if (extent.y > extent.x) axis = 1;
        if (extent.z > axis_value(extent, axis)) axis = 2;
        struct Key {
            double key;
            std::size_t position;
        };
        std::vector<Key> keys;
        for (std::size_t i = first; i < last; ++i)
            keys.push_back(
                {2 * axis_value(entries[i].box.lower_left, axis) + axis_value(entries[i].box.lengths, axis),
                 i});
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.key < b.key; });
        std::vector<PlainEntry> sorted;
        for (const Key& k : keys) sorted.push_back(entries[k.position]);
        std::copy(sorted.begin(), sorted.end(), entries.begin() + static_cast<std::ptrdiff_t>(first));
    }
    if (last - first > 4) {
        const std::size_t middle = (first + last) / 2;
        plain_ranges(entries, first, middle, made, nodes);
        plain_ranges(entries, middle, last, made, nodes);
        return;
    }
    nodes.emplace_back(entries.begin() + static_cast<std::ptrdiff_t>(first),
                       entries.begin() + static_cast<std::ptrdiff_t>(last));
    made.push_back(
        {TreeRef::node(static_cast<std::uint32_t>(nodes.size() - 1)), around(entries, first, last)});
}

// The children (reference and box, slot by slot) of every node of the plain build, in the order
// made, and the root's box.
struct PlainTree {
    std::vector<std::vector<PlainEntry>> nodes;
    BoundingBox bounds;
};

PlainTree plain_tree(const Object* objects) {
    std::vector<PlainEntry> level;
    std::uint32_t primitive = 0;
    for (const Object* o = objects; o != nullptr; o = o->next.get())
        level.push_back({TreeRef::primitive(primitive++), o->bbox});
    PlainTree tree;
    for (;;) {
        std::vector<PlainEntry> made;
        plain_ranges(level, 0, level.size(), made, tree.nodes);
        if (level.size() <= 4) {
            tree.bounds = made.front().box;
            return tree;
        }
        level = std::move(made);
    }
}

void expect_same_box(const BoundingBox& got, const BoundingBox& want) {
    EXPECT_EQ(got.lower_left, want.lower_left);
    EXPECT_EQ(got.lengths, want.lengths);
}

// The tree is the plain one: the same nodes in the same order, each with the same children in the
// same slots and the same boxes, over the primitives in list order.
void expect_plain_tree(const SlabTree& tree, std::size_t entries, const PlainTree& plain,
                       const SceneList& list) {
    ASSERT_EQ(tree.node_count(), plain.nodes.size());
    EXPECT_EQ(entries, tree.node_count() + static_cast<std::size_t>(list.count()));
    ASSERT_EQ(tree.primitives.size(), static_cast<std::size_t>(list.count()));
    std::size_t p = 0;
    for (const Object* o = list.head(); o != nullptr; o = o->next.get()) ASSERT_EQ(tree.primitives[p++], o);
    for (std::size_t n = 0; n < plain.nodes.size(); ++n) {
        const SlabNode node = tree.node(static_cast<std::uint32_t>(n));
        const std::vector<PlainEntry>& want = plain.nodes[n];
        if (tree.is_group(static_cast<std::uint32_t>(n))) {
            // A group holds objects only, and nothing in the slots it does not use.
            const SlabGroup& group = tree.groups[n];
            for (std::size_t slot = 0; slot < static_cast<std::size_t>(SLAB_MAX_CHILDREN); ++slot)
                if (slot >= want.size())
                    ASSERT_EQ(group.children[slot], TreeRef{}) << "group " << n;
                else
                    ASSERT_TRUE(group.children[slot].is_primitive()) << "group " << n;
        }
        ASSERT_EQ(node.child_count, want.size()) << "node " << n;
        for (std::size_t slot = 0; slot < want.size(); ++slot) {
            ASSERT_EQ(node.children[slot], want[slot].ref) << "node " << n << " slot " << slot;
            expect_same_box(node.child_box(static_cast<int>(slot)), want[slot].box);
        }
        // The build writes every node whole, unused slots zero, into memory it did not clear.
        for (std::size_t slot = want.size(); slot < static_cast<std::size_t>(SLAB_MAX_CHILDREN); ++slot) {
            ASSERT_EQ(node.children[slot], TreeRef{}) << "node " << n << " slot " << slot;
            expect_same_box(node.child_box(static_cast<int>(slot)), BoundingBox{{0, 0, 0}, {0, 0, 0}});
        }
    }
    expect_same_box(tree.bounds, plain.bounds);
}

// Spheres whose centres often coincide along an axis or altogether: a grid of integer points,
// spheres of other radii at some of the same points, spheres at random places and a few planes
// (whose boxes reach far out on every side).
SceneList crowded_scene(unsigned seed, int objects) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> anywhere(-40, 40);
    std::uniform_int_distribution<int> grid(0, 30);
    std::uniform_real_distribution<double> radius(0.1, 2.0);
    SceneList list;
    for (int i = 0; i < objects; ++i) {
        if (i % 500 == 0) {
            auto p = new_plane();
            p->plane_normal = {0, 1, 0};
            p->offset = i % 3;
            list.add(std::move(p));
        } else if (i % 3 == 0) {
            list.add(sphere_at({anywhere(rng), anywhere(rng), anywhere(rng)}, radius(rng)));
        } else {
            const Vector3 point{static_cast<double>(grid(rng)), static_cast<double>(grid(rng) / 4),
                                static_cast<double>(grid(rng))};
            list.add(sphere_at(point, i % 2 == 0 ? 0.4 : radius(rng)));
        }
    }
    return list;
}

// With its lowest level kept as groups (the layout of large trees) or as whole nodes.
TEST(SlabBuildThreads, EveryNumberOfThreadsBuildsThePlainTree) {
    struct Case {
        int objects;
        std::size_t groups_from;
        bool grouped;
    };
    for (const Case c : {Case{5000, SLAB_GROUPS_FROM, false}, Case{5000, 0, true}, Case{200000, 100000, true},
                         Case{200000, SIZE_MAX, false}}) {
        SCOPED_TRACE(c.objects);
        SCOPED_TRACE(c.groups_from);
        const SceneList list = crowded_scene(static_cast<unsigned>(c.objects), c.objects);
        const PlainTree plain = plain_tree(list.head());
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            SlabTree tree;
            const std::size_t entries = build_slab_tree(tree, list.head(), nullptr, threads, c.groups_from);
            EXPECT_EQ(tree.groups.empty(), !c.grouped);
            expect_plain_tree(tree, entries, plain, list);
        }
    }
}

int g_checks = 0;
struct StopBuild {};

// 8192 objects are sorted as ranges of 8192, 2 x 4096, 4 x 2048 and 8 x 1024, and the 2048 nodes
// made over them as ranges of 2048 and 2 x 1024: 18 ranges of 1024 or more, each checked once,
// however many threads sort them.
TEST(SlabBuildThreads, TheCheckComesOnceBeforeEachLargeRangeAndItsExceptionStopsTheBuild) {
    const SceneList list = crowded_scene(7, 8192);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        SlabTree tree;
        g_checks = 0;
        build_slab_tree(
            tree, list.head(), [] { ++g_checks; }, threads);
        EXPECT_EQ(g_checks, 18);
        for (const int stop_at : {1, 5, 18}) {
            SCOPED_TRACE(stop_at);
            g_checks = stop_at;
            EXPECT_THROW(build_slab_tree(
                             tree, list.head(),
                             [] {
                                 if (--g_checks == 0) throw StopBuild{};
                             },
                             threads),
                         StopBuild);
            EXPECT_EQ(g_checks, 0);
        }
    }
}

}  // namespace
}  // namespace zeltra
