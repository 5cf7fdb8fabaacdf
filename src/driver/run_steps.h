// The steps of the run around rendering that need only the driver: opening the preview display
// and the output file, announcing the render, and finishing the run. The run sequence calls them
// in order once a scene has been read.
#pragma once

namespace zeltra {

// With +D: "Displaying...\n", opens the display with the image size and marks it started.
void open_preview_display();

// With disk output: opens the output file through the handle, for writing, or for reading back
// with +C (a file that cannot be read back is started anew). A file that cannot be opened ends
// the run with status 1.
void open_output_file();

// Takes the start time and announces the render on the console (+V) and in the statistics file.
void announce_rendering();

// After rendering: the time taken, the prompt before exit (+P), close_all, the statistics and the
// statistics file's last line.
void finish_run();

}  // namespace zeltra
