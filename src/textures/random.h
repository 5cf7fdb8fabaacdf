// The shared pseudo-random generator: a 32-bit linear congruential state that fills the noise
// tables and later feeds jitter and colour variation, so that every run draws the same numbers.
#pragma once

#include <cstdint>

namespace zeltra {

// The generator's state. It changes with every draw, so it is per-render state: one instance
// today, reached only through random_state() so that each rendering thread can later own one.
struct RandomState {
    std::uint32_t state = 1;  // the value before the first seeding
};

RandomState& random_state();

// Sets the state to s.
void random_seed(std::uint32_t s);

// Advances the state (state * 1103515245 + 12345, modulo 2^32) and returns the low 16 bits of
// the new state, 0..65535.
int random_draw();

}  // namespace zeltra
