#include "textures/random.h"

namespace zeltra {

namespace {
RandomState g_random;
}

RandomState& random_state() {
    return g_random;
}

void random_seed(std::uint32_t s) {
    g_random.state = s;
}

int random_draw() {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which is exactly the generator's rule.
    g_random.state = g_random.state * 1103515245u + 12345u;
    return static_cast<int>(g_random.state & 0xFFFFu);
}

}  // namespace zeltra
