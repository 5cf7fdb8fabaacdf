// The state of the run that is neither an option nor a counter: the output image handle, the
// display and abort flags, the times and the memory counters of the acceleration code.
#pragma once

#include <memory>

#include "imagefiles/file_handle.h"

namespace zeltra {

struct RunState {
    std::unique_ptr<FileHandle> output_handle;  // none until the output format is known
    bool display_started = false;               // the preview display has been opened
    bool user_abort = false;                    // a key ended the run
    long time_start = 0;                        // calendar seconds when rendering began
    double time_used = 0.0;                     // seconds from time_start to the end of rendering
    // Bytes taken through the counted allocations, reported in kilobytes after preprocessing.
    // Kept 64-bit wide so that a large scene cannot overflow them.
    long vista_memory = 0;
    long light_memory = 0;
    long total_memory = 0;
};

// The one run state of this program.
RunState& run_state();

}  // namespace zeltra
