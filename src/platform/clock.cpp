/*
 * Keeps one global clock pointer, never null because installing nullptr selects the built-in
 * system clock, which reads std::time.
 */
#include "platform/clock.h"

#include <ctime>

namespace zeltra {

namespace {
SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;
}  // namespace

long SystemClock::now_seconds() {
    return static_cast<long>(std::time(nullptr));
}

Clock& clock() {
    return *g_clock;
}
void set_clock(Clock* clock) {
    g_clock = clock ? clock : &g_system_clock;
}

}  // namespace zeltra
