// The run's steps once the scene is read and its acceleration built: the preview display, the
// output file (read back with +C), the noise tables, the announcement, the render itself (which an
// interrupt or terminate signal ends like the abort key) and the end of the run.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "geometry/colour.h"
#include "render/render_loop.h"

namespace zeltra {

class FileHandle;
class PrimaryTracer;
struct Frame;
struct RenderContext;
struct VistaBuffer;

// Progress lines, the statistics file, +Z reports, the abort check and the display, as the
// options ask for them.
class ConsoleMonitor final : public RenderMonitor {
  public:
    // progress_line: after each row, a line of rows done, rays per second and time left is
    // rewritten in place on the error stream (a terminal, without +V).
    explicit ConsoleMonitor(const RenderSettings& settings, bool progress_line = false);
    void start_row(int row) override;
    void finish_row(int row, int supersampled, int errors) override;
    // A waiting key (with +X) or a caught interrupt or terminate signal.
    bool stop_requested() override;
    void plot(int column, int row, int red, int green, int blue) override;

  private:
    void show_progress(int supersampled);

    const RenderSettings& settings_;
    bool progress_line_;
    std::chrono::steady_clock::time_point started_, last_shown_;
    int rows_done_ = 0;
    long long rays_ = 0;  // camera rays traced: one per pixel and the antialiasing samples
};

// The progress line's text: "row 120 of 480 (25%), 1.23M camera rays/s, 0:12 elapsed, 0:36 left".
// The time left is the elapsed time spread over the rows still to do; before any row is done it
// shows as "-:--".
std::string progress_text(int rows_done, int rows, long long rays, double seconds);

// The number of rendering threads for +N: the count given, or with none (0) every processor this
// process may run on.
int render_thread_count(int requested);

// Reads the rows already in the output file (plotting them with +D), moves the window's first
// line past them and reopens the file for appending. A file that cannot be read to its end is cut
// back to its last whole row; one that cannot be mended or reopened ends the run.
void read_continue_file(FileHandle& handle, int width);

// Renders the scene through the tracer into the output file and ends the run (statistics and
// all). Leaves by FatalExit on a fatal error or an abort, like every step of the run.
// With preview, its rectangles are outlined on the display as soon as it is open (+UPV).
void render_scene(const Frame& scene, const PrimaryTracer& tracer, const VistaBuffer* preview = nullptr);

}  // namespace zeltra
