// The state of the run that is not an option: the output image handle, the display and abort
// flags, the times, the counters summed from every render context and the memory counters of the
// acceleration code. Only the driver reaches it.
#pragma once

#include <memory>

#include "base/memory.h"
#include "base/stats.h"
#include "imagefiles/file_handle.h"

namespace zeltra {

struct RunState {
    std::unique_ptr<FileHandle> output_handle;  // none until the output format is known
    bool display_started = false;               // the preview display has been opened
    bool user_abort = false;                    // a key ended the run
    long time_start = 0;                        // calendar seconds when rendering began
    double time_used = 0.0;                     // seconds from time_start to the end of rendering
    double time_before = 0.0;                   // seconds the frames before this one took
    bool hold_statistics = false;               // an animation's frame: the box comes at the end
    // What the render contexts counted, added up when each finishes (or the run is stopped).
    Stats stats;
    MemoryCounters memory;
};

// The one run state of this program.
RunState& run_state();

}  // namespace zeltra
