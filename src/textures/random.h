// The pseudo-random generator: a 32-bit linear congruential state that fills the noise tables
// and feeds jitter and colour variation, so that every run draws the same numbers.
#pragma once

#include <cstdint>

namespace zeltra {

// The generator's state. It changes with every draw, so each render context owns one.
struct RandomState {
    std::uint32_t state = 1;  // the value before the first seeding
};

// Sets the state to s.
inline void random_seed(RandomState& random, std::uint32_t s) {
    random.state = s;
}

// Advances the state (state * 1103515245 + 12345, modulo 2^32) and returns the low 16 bits of
// the new state, 0..65535. Unsigned arithmetic wraps modulo 2^32 by definition, which is exactly
// the generator's rule.
inline int random_draw(RandomState& random) {
    random.state = random.state * 1103515245u + 12345u;
    return static_cast<int>(random.state & 0xFFFFu);
}

}  // namespace zeltra
