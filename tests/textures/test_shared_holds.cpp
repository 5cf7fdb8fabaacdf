// A declared texture or colour map is held and let go by objects read on several threads at once:
// no hold is lost, no thread changes a list another holds, and the record lives until the last
// holder lets go.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "textures/colour_map.h"
#include "textures/texture.h"

namespace zeltra::test {
namespace {

constexpr int THREADS = 6;
constexpr int ROUNDS = 20000;

template <class Work>
void on_threads(Work work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
}

TEST(SharedHoldsThreads, HoldsOnOneListAreCountedExactly) {
    Texture* declared = new_texture().release();
    declared->pigment = new_pigment();
    declared->finish = new_finish();
    on_threads([declared] {
        for (int i = 0; i < ROUNDS; ++i) {
            Texture* held = share_textures(declared);
            // Every fourth holder changes its list: it gets a copy, the declared one stays.
            if (i % 4 == 0) {
                held = unshare_textures(held);
                ASSERT_NE(held, declared);
                held->finish->phong = 1.0;
            }
            // Hanging nothing below a shared list leaves it as it is.
            held = prepend_layers(held, nullptr);
            free_textures(held);
        }
    });
    EXPECT_EQ(holder_count(declared), 1u);
    EXPECT_EQ(declared->finish->phong, 0.0);
    free_textures(declared);
}

TEST(SharedHoldsThreads, TakesOfOneColourMapAreCountedExactly) {
    ColourMap* declared = new_colour_map({{0.0, {0, 0, 0, 0}}, {1.0, {1, 1, 1, 0}}});
    on_threads([declared] {
        for (int i = 0; i < ROUNDS; ++i) release_colour_map(take_colour_map(declared));
    });
    EXPECT_EQ(declared->users, 0);
    // The built-in maps are never counted.
    on_threads([] {
        for (int i = 0; i < ROUNDS; ++i) release_colour_map(take_colour_map(marble_map()));
    });
    EXPECT_EQ(marble_map()->users, -1);
    release_colour_map(declared);
}

}  // namespace
}  // namespace zeltra::test
