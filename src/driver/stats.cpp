/*
 * Hands every caller a reference to one shared, changeable Stats object.
 */
#include "driver/stats.h"

namespace zeltra {

namespace {
Stats g_stats;
}

Stats& stats() {
    return g_stats;
}

}  // namespace zeltra
