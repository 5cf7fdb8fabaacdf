#include "platform/interrupt.h"

#include <atomic>

namespace zeltra {

namespace {

constexpr int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM};
constexpr int CAUGHT_COUNT = sizeof CAUGHT_SIGNALS / sizeof CAUGHT_SIGNALS[0];

// Set by the handler, which may run on any of the rendering threads, and read by the thread that
// polls for a stop: a lock-free atomic is both safe in a handler and free of a data race.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The dispositions before the catcher, put back by the handler itself after the first signal
// (sigaction is safe to call there) and by the catcher when it ends.
struct sigaction g_previous[CAUGHT_COUNT];
volatile std::sig_atomic_t g_installed[CAUGHT_COUNT] = {};
// Catchers alive now, made and ended on the main thread only. Only the outermost one takes the
// signals over: the run keeps one for its whole length, and a step that makes its own (the
// render, which may also run alone) must neither clear a signal already noted nor put itself
// between the first and the second signal.
int g_depth = 0;

extern "C" void note_interrupt(int signal_number) {
    g_interrupted.store(true);
    for (int i = 0; i < CAUGHT_COUNT; ++i)
        if (CAUGHT_SIGNALS[i] == signal_number && g_installed[i])
            ::sigaction(signal_number, &g_previous[i], nullptr);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    if (g_depth++ > 0) return;
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < CAUGHT_COUNT; ++i) {
        g_installed[i] = 0;
        if (::sigaction(CAUGHT_SIGNALS[i], nullptr, &g_previous[i]) != 0) continue;
        // A run started with the signal ignored (in the background, under nohup) keeps it so.
        if (g_previous[i].sa_handler == SIG_IGN) continue;
        g_installed[i] = 1;
        ::sigaction(CAUGHT_SIGNALS[i], &action, nullptr);
    }
}

InterruptCatcher::~InterruptCatcher() {
    if (--g_depth > 0) return;
    for (int i = 0; i < CAUGHT_COUNT; ++i) {
        if (!g_installed[i]) continue;
        g_installed[i] = 0;
        ::sigaction(CAUGHT_SIGNALS[i], &g_previous[i], nullptr);
    }
}

bool interrupt_requested() {
    return g_interrupted.load();
}

}  // namespace zeltra
