// The pieces every subsystem shares: looking files up along the library paths, summing counters
// and the memory counters of the acceleration structures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/locate_file.h"
#include "base/memory.h"
#include "base/stats.h"
#include "support/e2e.h"

namespace zeltra {
namespace {

TEST(LocateFile, TheNameFirstThenEachLibraryPathInOrder) {
    test::TempDir dir;
    const std::string root = dir.path().string();
    dir.write("first/both.txt", "first");
    dir.write("second/both.txt", "second");
    dir.write("second/only.txt", "only");
    dir.write("here.txt", "here");
    const std::vector<std::string> paths = {"", root + "/missing", root + "/first", root + "/second/"};

    auto read_all = [](FilePtr file) {
        std::string text(64, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), file.get()));
        return text;
    };
    std::string found;
    EXPECT_EQ(read_all(locate_file(root + "/here.txt", "r", paths, found)), "here");
    EXPECT_EQ(found, root + "/here.txt");
    EXPECT_EQ(read_all(locate_file("both.txt", "r", paths, found)), "first");
    EXPECT_EQ(found, root + "/first/both.txt");
    EXPECT_EQ(read_all(locate_file("only.txt", "rb", paths, found)), "only");
    EXPECT_EQ(found, root + "/second/only.txt");
    EXPECT_FALSE(locate_file("none.txt", "r", paths));
}

TEST(LocateFile, AFolderIsPassedOverLikeAMissingFile) {
    test::TempDir dir;
    const std::string root = dir.path().string();
    dir.write("lib/scene.zel/inner.txt", "not this");
    dir.write("lib2/scene.zel", "this");
    std::string found;
    EXPECT_TRUE(locate_file("scene.zel", "r", {root + "/lib", root + "/lib2"}, found));
    EXPECT_EQ(found, root + "/lib2/scene.zel");
}

// Summing must reach every counter: a counter left out of the sum would silently show only the
// first thread's share in the statistics box.
TEST(Stats, SummingAddsEveryCounter) {
    Stats a, b;
    // Give every counter of b a distinct value through its bytes, so that none can be missed.
    static_assert(sizeof(Stats) % sizeof(long) == 0);
    auto* bs = reinterpret_cast<long*>(&b);
    auto* as = reinterpret_cast<long*>(&a);
    const std::size_t n = sizeof(Stats) / sizeof(long);
    for (std::size_t i = 0; i < n; ++i) {
        bs[i] = static_cast<long>(i + 1);
        as[i] = 1000;
    }
    a += b;
    a += b;
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(as[i], 1000 + 2 * static_cast<long>(i + 1)) << "counter " << i;
}

TEST(MemoryCounters, EachKindAddsToItsOwnAndToTheTotal) {
    MemoryCounters m;
    m.add_vista(100);
    m.add_light(30);
    m.add_vista(7);
    EXPECT_EQ(m.vista_memory, 107);
    EXPECT_EQ(m.light_memory, 30);
    EXPECT_EQ(m.total_memory, 137);
}

}  // namespace
}  // namespace zeltra
