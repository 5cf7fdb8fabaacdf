// The slab build's sort: the same permutation of entries with equal keys as the library sort that
// built the trees before, and the same again when threads share the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "accel/key_sort.h"

namespace zeltra {
namespace {

// The place tells entries with equal keys apart. The defaulted equality compares both fields, so
// two sorted arrays match only if ties landed in the same order too.
struct Entry {
    double key;
    std::uint32_t place;  // where the entry started
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Looks at the key alone, so the order of ties is left to the algorithm. Comparing place as well
// would make all correct sorts agree, and ties would no longer be tested.
const auto by_key = [](const Entry& a, const Entry& b) { return a.key < b.key; };

struct Pattern {
    const char* name;
    double (*key)(std::size_t i, std::size_t n, std::mt19937& rng);
};

const Pattern kPatterns[] = {
    {"random",
     [](std::size_t, std::size_t, std::mt19937& rng) { return std::uniform_real_distribution<>(0, 1)(rng); }},
    {"few_values", [](std::size_t, std::size_t, std::mt19937& rng) { return double(rng() % 5); }},
    {"all_equal", [](std::size_t, std::size_t, std::mt19937&) { return 1.0; }},
    {"ascending", [](std::size_t i, std::size_t, std::mt19937&) { return double(i); }},
    {"descending", [](std::size_t i, std::size_t n, std::mt19937&) { return double(n - i); }},
    {"organ_pipe", [](std::size_t i, std::size_t n, std::mt19937&) { return double(std::min(i, n - i)); }},
    {"sawtooth", [](std::size_t i, std::size_t, std::mt19937&) { return double(i % 37); }},
    {"grid_centres", [](std::size_t i, std::size_t, std::mt19937&) { return 2.0 * double(i % 100) - 99.0; }},
};

// The generator starts afresh from the seed in each call, so the same pattern, size and seed give
// the same entries.
std::vector<Entry> entries(const Pattern& pattern, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Entry> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = {pattern.key(i, n, rng), static_cast<std::uint32_t>(i)};
    return v;
}

// Runs part(0) .. part(count - 1) on threads of their own.
struct ThreadParts {
    template <class Part>
    void operator()(std::size_t count, const Part& part) const {
        std::vector<std::thread> threads;
        // Part 0 runs on the calling thread, so a count of 8 starts seven threads. A count of 0
        // would still run part(0).
        for (std::size_t p = 1; p < count; ++p) threads.emplace_back(part, p);
        part(std::size_t{0});
        // All parts have finished when the call returns. Destroying a std::thread that is still
        // joinable would end the program.
        for (std::thread& t : threads) t.join();
    }
};

TEST(KeySort, OrdersEqualKeysAsTheLibrarySortDoes) {
    for (const Pattern& pattern : kPatterns) {
        for (const std::size_t n : {0u, 1u, 2u, 3u, 16u, 17u, 18u, 100u, 1000u, 4097u, 50000u}) {
            std::vector<Entry> ours = entries(pattern, n, static_cast<unsigned>(n) + 7);
            std::vector<Entry> library = ours;
            key_sort(ours.begin(), ours.end(), by_key);
            // std::sort is not stable and leaves the order of ties unspecified, so the expected
            // permutation is whatever the library in use produces.
            std::sort(library.begin(), library.end(), by_key);
            ASSERT_EQ(ours, library) << pattern.name << ", " << n << " entries";
        }
    }
}

TEST(KeySortThreads, SharedWorkGivesTheSamePermutation) {
    for (const Pattern& pattern : kPatterns) {
        for (const std::size_t n : {3000u, 20000u, 120000u}) {
            // Kept const so that the lone sort and each thread count start from the same input.
            const std::vector<Entry> start = entries(pattern, n, 99);
            std::vector<Entry> alone = start;
            key_sort(alone.begin(), alone.end(), by_key);
            for (const std::size_t threads : {2u, 3u, 8u}) {
                std::vector<Entry> shared = start;
                key_sort_shared(shared.begin(), shared.end(), by_key, threads, ThreadParts{});
                ASSERT_EQ(shared, alone)
                    << pattern.name << ", " << n << " entries, " << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace zeltra
