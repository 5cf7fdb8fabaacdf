// The bins of a projection tree: every leaf listed in each bin its rectangle meets (or among the
// leaves listed everywhere), and with an order key each list ascending by the leaf's order, leaves
// of equal order in the order of the tree's array. Checked against lists made here from the tree
// itself, with orders that tie often, are negative, and mix the two zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "accel/buffer_tree.h"
#include "accel/slabs.h"
#include "scene_support.h"

namespace zeltra::test {
namespace {

struct Case {
    const char* name;
    // The order of a leaf from a number drawn for it.
    double (*order)(int draw);
};

// The order a leaf keeps: its key as a float, rounded down.
float kept_order(double key) {
    auto order = static_cast<float>(key);
    if (static_cast<double>(order) > key) order = std::nextafter(order, -INFINITY);
    return order;
}

bool meets(const Rect& a, const Rect& b) {
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// The entries as (order, node), in the order listed.
std::vector<std::pair<float, std::uint32_t>> listed(const std::vector<BinEntry>& entries, std::size_t first,
                                                    std::size_t last) {
    std::vector<std::pair<float, std::uint32_t>> out;
    for (std::size_t k = first; k < last; ++k) out.emplace_back(entries[k].order, entries[k].node);
    return out;
}

bool before(const std::pair<float, std::uint32_t>& a, const std::pair<float, std::uint32_t>& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

class OrderedBins : public ::testing::TestWithParam<Case> {};

TEST_P(OrderedBins, ListEveryLeafOfABinByOrderThenByPlace) {
    // Trees of few leaves and of many, which are sorted in different ways.
    for (const int objects : {300, 3000}) {
        SCOPED_TRACE(objects);
        SceneList list = random_scene(91, objects, 2, 20.0);
        SlabTree slabs;
        build_slab_tree(slabs, list.head());
        const std::vector<BoundingBox> node_boxes = slab_node_boxes(slabs);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> corner(-300, 300), size(0, 60), draw(0, 1000000);
        std::vector<Rect> rects(slabs.primitives.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (i % 11 == 3) {
                rects[i] = EMPTY_RECT;  // left out
            } else if (i % 97 == 5) {
                rects[i] = FULL_RECT;
            } else {
                const int x = corner(rng), y = corner(rng);
                rects[i] = {x, y, x + size(rng), y + size(rng)};
            }
        }
        // The key is read from the leaf's box: each box gets its own drawn number.
        std::vector<std::pair<BoundingBox, int>> draws;
        for (const Object* o : slabs.primitives) draws.push_back({o->bbox, draw(rng)});
        const auto draw_of = [&](const BoundingBox& box) {
            for (const auto& [b, d] : draws)
                if (b.lower_left.x == box.lower_left.x && b.lower_left.y == box.lower_left.y &&
                    b.lower_left.z == box.lower_left.z && b.lengths.x == box.lengths.x)
                    return d;
            ADD_FAILURE() << "a leaf's box that no object has";
            return 0;
        };
        const Case& c = GetParam();
        const BufferTree tree = buffer_tree_from_rects(
            slabs, node_boxes, rects, [&](const BoundingBox& box) { return c.order(draw_of(box)); });
        ASSERT_FALSE(tree.empty());
        const BufferBins& bins = tree.bins;
        ASSERT_TRUE(bins.ordered);
        ASSERT_GT(bins.columns * bins.rows, 1);

        // Every leaf with its order, in the order of the array.
        std::vector<std::pair<float, std::uint32_t>> leaves;
        for (std::uint32_t i = 0; i < tree.nodes.size(); ++i)
            if (tree.nodes[i].kind == BUFFER_LEAF)
                leaves.emplace_back(kept_order(c.order(draw_of(tree.nodes[i].box))), i);
        std::stable_sort(leaves.begin(), leaves.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });

        const auto everywhere = [&](const Rect& r) {
            return (r.xmin <= bins.region.xmin && r.ymin <= bins.region.ymin && bins.region.xmax <= r.xmax &&
                    bins.region.ymax <= r.ymax);
        };
        std::vector<std::pair<float, std::uint32_t>> expected_everywhere;
        for (const auto& leaf : leaves)
            if (everywhere(tree.nodes[leaf.second].rect)) expected_everywhere.push_back(leaf);
        const auto got_everywhere = listed(bins.everywhere, 0, bins.everywhere.size());
        EXPECT_EQ(got_everywhere, expected_everywhere);

        for (int row = 0; row < bins.rows; ++row) {
            for (int column = 0; column < bins.columns; ++column) {
                const Rect cell{bins.region.xmin + column * bins.bin_width,
                                bins.region.ymin + row * bins.bin_height,
                                bins.region.xmin + (column + 1) * bins.bin_width - 1,
                                bins.region.ymin + (row + 1) * bins.bin_height - 1};
                std::vector<std::pair<float, std::uint32_t>> expected;
                for (const auto& leaf : leaves) {
                    const Rect& r = tree.nodes[leaf.second].rect;
                    if (!everywhere(r) && meets(r, cell)) expected.push_back(leaf);
                }
                const std::size_t b = static_cast<std::size_t>(row) * static_cast<std::size_t>(bins.columns) +
                                      static_cast<std::size_t>(column);
                const auto got = listed(bins.leaves, bins.first[b], bins.first[b + 1]);
                ASSERT_EQ(got, expected) << "bin " << column << ", " << row;
                ASSERT_TRUE(std::is_sorted(got.begin(), got.end(), before));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OrderedBins,
    ::testing::Values(Case{"spread", [](int d) { return 0.001 * d; }},
                      Case{"few_values", [](int d) { return static_cast<double>(d % 7); }},
                      Case{"negative_and_positive", [](int d) { return (d % 13 - 6) * 1.5; }},
                      Case{"both_zeros",
                           [](int d) { return d % 3 == 0   ? -0.0
                                              : d % 3 == 1 ? 0.0
                                                           : 1e-3 * d; }},
                      Case{"all_equal", [](int) { return 2.5; }},
                      Case{"wide_range", [](int d) { return std::ldexp(1.0 + d % 5, d % 40 - 20); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeltra::test
