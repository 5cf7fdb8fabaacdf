// Interrupt and terminate signals during a run: while an InterruptCatcher lives, the first
// SIGINT or SIGTERM only raises a flag that the scanner, the slab build and the render loop poll,
// so the run can end in order (rows on disk, statistics, status 2). A second signal ends the
// process at once, through whatever handler was there before (the terminal keyboard's, which
// restores the terminal). Catchers nest: one made while another lives changes nothing.
#pragma once

#include <csignal>

namespace zeltra {

class InterruptCatcher {
  public:
    // Clears the flag and takes over SIGINT and SIGTERM, except a signal that is ignored.
    InterruptCatcher();
    // Gives the signals back to the handlers they had.
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;
};

// True once a caught signal has arrived.
bool interrupt_requested();

}  // namespace zeltra
