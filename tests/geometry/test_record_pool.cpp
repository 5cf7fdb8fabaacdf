#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "geometry/record_pool.h"

namespace zeltra {

namespace {
// A size no object record has, so that the blocks seen here are the test's own.
constexpr std::size_t ODD_SIZE = 504;
}  // namespace

TEST(RecordPool, BlocksOfOneSizeLieSideBySideAndGoBackWhenAllAreFree) {
    ASSERT_EQ(record_pool_bytes(ODD_SIZE), 0u);
    std::vector<void*> blocks;
    for (int i = 0; i < 2000; ++i) blocks.push_back(allocate_record(ODD_SIZE));
    EXPECT_GT(record_pool_bytes(ODD_SIZE), 0u);
    // No allocator word between two blocks of one piece.
    int adjacent = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i)
        adjacent +=
            reinterpret_cast<std::uintptr_t>(blocks[i]) - reinterpret_cast<std::uintptr_t>(blocks[i - 1]) ==
            ODD_SIZE;
    EXPECT_GT(adjacent, 1900);
    for (void* b : blocks) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(double), 0u);

    // A freed block is the next one handed out.
    void* middle = blocks[1000];
    free_record(middle, ODD_SIZE);
    blocks[1000] = allocate_record(ODD_SIZE);
    EXPECT_EQ(blocks[1000], middle);

    for (void* b : blocks) free_record(b, ODD_SIZE);
    EXPECT_EQ(record_pool_bytes(ODD_SIZE), 0u);
}

TEST(RecordPool, SizesAreRoundedToWholeWordsAndLargeRecordsUseTheHeap) {
    struct Case {
        std::size_t size, takes;
    };
    const Case cases[] = {{8, 8}, {140, 144}, {144, 144}, {152, 152}, {4096, 4112}};
    for (const Case& c : cases) EXPECT_EQ(record_size_in_pool(c.size), c.takes) << c.size;
    void* large = allocate_record(4096);
    EXPECT_EQ(record_pool_bytes(4096), 0u);
    free_record(large, 4096);
}

// Threads that hold blocks aside take them in order, and may free them on any thread; whatever is
// still aside when the cache ends goes back, so the pool lets go of its pieces as before.
TEST(RecordPoolThreads, BlocksHeldAsideByThreadsGoBackWhenTheirCachesEnd) {
    constexpr std::size_t SIZE = 496;  // another size no object record has
    ASSERT_EQ(record_pool_bytes(SIZE), 0u);
    std::vector<std::vector<void*>> made(4);
    std::vector<std::thread> threads;
    for (auto& blocks : made) {
        threads.emplace_back([&blocks] {
            const RecordCache cache;
            for (int i = 0; i < 1001; ++i) blocks.push_back(allocate_record(SIZE));
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& blocks : made) {
        int adjacent = 0;
        for (std::size_t i = 1; i < blocks.size(); ++i)
            adjacent += reinterpret_cast<std::uintptr_t>(blocks[i]) -
                            reinterpret_cast<std::uintptr_t>(blocks[i - 1]) ==
                        SIZE;
        EXPECT_GT(adjacent, 900);
    }
    // The blocks are distinct across threads.
    std::vector<void*> all;
    for (const auto& blocks : made) all.insert(all.end(), blocks.begin(), blocks.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (void* b : all) free_record(b, SIZE);
    EXPECT_EQ(record_pool_bytes(SIZE), 0u);
}

}  // namespace zeltra
