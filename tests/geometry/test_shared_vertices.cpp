#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/shared_vertices.h"

namespace zeltra {

TEST(SharedVertices, WhileASceneIsReadEqualCoordinatesAreOneVertex) {
    struct Case {
        const char* what;
        Vector3 a, b;
        bool shared;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"the same coordinates", {1, 2, 3}, {1, 2, 3}, true},
        {"one coordinate apart", {1, 2, 3}, {1, 2, 3.0000000000000004}, false},
        {"zero and negative zero", {0, 0, 0}, {0, 0, -0.0}, false},
        {"the same not-a-number", {nan, 0, 0}, {nan, 0, 0}, true},
        {"coordinates exchanged", {1, 2, 3}, {3, 2, 1}, false},
    };
    const ScopedVertexStore store;
    for (const Case& c : cases) {
        const Corner a(c.a), b(c.b);
        EXPECT_EQ(a.get() == b.get(), c.shared) << c.what;
        EXPECT_EQ(std::memcmp(a.get(), &c.a, sizeof(Vector3)), 0) << c.what;
        EXPECT_EQ(std::memcmp(b.get(), &c.b, sizeof(Vector3)), 0) << c.what;
    }
}

TEST(SharedVertices, OutsideSceneReadingNothingIsShared) {
    const Corner a(Vector3{1, 2, 3}), b(Vector3{1, 2, 3});
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(*a, *b);
}

TEST(SharedVertices, AssigningACornerLeavesTheSharedVertexAsItWas) {
    const ScopedVertexStore store;
    Corner a(Vector3{1, 2, 3});
    const Corner b(Vector3{1, 2, 3});
    ASSERT_EQ(a.get(), b.get());
    a = Vector3{4, 5, 6};
    EXPECT_EQ(*a, (Vector3{4, 5, 6}));
    EXPECT_EQ(*b, (Vector3{1, 2, 3}));
    // Moving back finds the vertex still held by b.
    a = Vector3{1, 2, 3};
    EXPECT_EQ(a.get(), b.get());
}

TEST(SharedVertices, CopiesCountAndKeepTheirVertexAliveAfterTheStoreIsGone) {
    std::vector<Corner> kept;
    const Vector3* vertex = nullptr;
    {
        const ScopedVertexStore store;
        const Corner first(Vector3{7, 8, 9});
        vertex = first.get();
        EXPECT_EQ(vertex_block_references(vertex), 2u);  // the store's hold and the corner
        kept.push_back(first);
        kept.push_back(first);
        EXPECT_EQ(vertex_block_references(vertex), 4u);
    }
    // The store and the first corner are gone; the copies still read the vertex.
    EXPECT_EQ(vertex_block_references(vertex), 2u);
    for (const Corner& c : kept) EXPECT_EQ(*c, (Vector3{7, 8, 9}));
    Corner moved(std::move(kept[0]));
    EXPECT_EQ(moved.get(), vertex);
    EXPECT_EQ(vertex_block_references(vertex), 2u);
}

TEST(SharedVertices, ManyVerticesOverSeveralBlocksKeepTheirValuesAndTheirSharing) {
    // More vertices than one block holds, and than the first index holds.
    const int n = 3 * static_cast<int>(VERTEX_BLOCK_BYTES / sizeof(Vector3));
    const ScopedVertexStore store;
    std::vector<Corner> corners;
    corners.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) corners.emplace_back(Vector3{i * 0.5, -i * 0.25, 1.0 / (i + 1)});
    EXPECT_EQ(store.store().vertices_made(), static_cast<std::size_t>(n));
    EXPECT_NE(vertex_block(corners.front().get()), vertex_block(corners.back().get()));
    for (int i = 0; i < n; ++i) {
        const Vector3 v{i * 0.5, -i * 0.25, 1.0 / (i + 1)};
        ASSERT_EQ(*corners[static_cast<std::size_t>(i)], v) << i;
        const Corner again(v);
        ASSERT_EQ(again.get(), corners[static_cast<std::size_t>(i)].get()) << i;
    }
    EXPECT_EQ(store.store().vertices_made(), static_cast<std::size_t>(n));
}

}  // namespace zeltra
