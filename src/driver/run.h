// The run sequence from start-up to exit, and the one orderly way out of the program.
#pragma once

#include <string>

namespace zeltra {

struct Options;

// Runs the whole program and returns its exit status (0 done, 1 fatal error, 2 ended by key).
int run_main(int argc, char** argv);

// Closes the preview display (when it was opened) and the output file (when there is one). When
// the output file's last data cannot be written, the run ends through fatal_close with
// "Error writing output file %s: %s\n" (the file's name and the system's reason).
void close_all();

// With +X, a waiting key is read and ends the run: close_all, the statistics when
// print_statistics is not 0, exit status 2. A caught interrupt or terminate signal (see
// InterruptCatcher) ends it the same way, with or without +X. The renderer calls it per pixel,
// the scanner while reading the scene.
void check_user_abort(int print_statistics);

// The two halves of check_user_abort: whether the run is to stop (reading a waiting key), and the
// stop itself.
bool poll_user_abort();
[[noreturn]] void end_run_by_user(int print_statistics);

// An animation frame's output name: the number, four digits at least, before the extension
// ("data.tga" and 7 give "data0007.tga").
std::string frame_file_name(const std::string& name, int frame);
// The clock of a frame: clock_start at the first frame, clock_end at the last, linear between;
// a single frame takes clock_start.
double frame_clock_at(const Options& options, int frame);

}  // namespace zeltra
