#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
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

// Threads that join one store for threads (as the threads reading parts of a scene do) find each
// other's vertices: every place is one vertex, however many threads made corners at it.
TEST(SharedVerticesThreads, ThreadsJoiningOneStoreShareEveryVertex) {
    constexpr int kThreads = 8;
    constexpr int kPlaces = 20000;
    const ScopedVertexStore store(true);
    VertexStore& shared = *installed_vertex_store();
    ASSERT_TRUE(shared.for_threads());
    // Thread t makes a corner at every place, in an order of its own, and keeps them.
    std::vector<std::vector<Corner>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared, &made, t] {
            const ScopedVertexStore joined(shared);
            std::vector<Corner>& mine = made[static_cast<std::size_t>(t)];
            mine.reserve(kPlaces);
            for (int k = 0; k < kPlaces; ++k) {
                const int place = (k * (2 * t + 1) + t * 977) % kPlaces;
                mine.emplace_back(Vector3{place * 0.5, 1.0, -place * 0.25});
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.vertices_made(), static_cast<std::size_t>(kPlaces));
    // The vertex of each place, by the first thread's corners.
    std::vector<const Vector3*> vertex_of(kPlaces, nullptr);
    for (const Corner& c : made[0]) vertex_of[static_cast<std::size_t>(c->x * 2)] = c.get();
    for (int t = 1; t < kThreads; ++t)
        for (const Corner& c : made[static_cast<std::size_t>(t)])
            ASSERT_EQ(c.get(), vertex_of[static_cast<std::size_t>(c->x * 2)]) << "thread " << t;
    // The store still hands out the vertex of a place on the thread that made it.
    const Corner probe(Vector3{0.0, 1.0, 0.0});
    EXPECT_EQ(probe.get(), vertex_of[0]);
}

// Without a store for threads, a joining thread has nothing to join: each reads with its own.
TEST(SharedVertices, AStoreOfOneThreadIsNotForThreads) {
    const ScopedVertexStore store;
    EXPECT_FALSE(installed_vertex_store()->for_threads());
}

}  // namespace zeltra
