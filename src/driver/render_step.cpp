#include "driver/render_step.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "accel/vista_buffer.h"
#include "base/report.h"
#include "driver/options.h"
#include "driver/reports.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "driver/run_steps.h"
#include "imagefiles/file_handle.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/interrupt.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/render_context.h"
#include "textures/noise.h"

namespace zeltra {

namespace {

// Rows go to the output file through its handle.
class FileRowSink final : public RowSink {
  public:
    explicit FileRowSink(FileHandle& handle) : handle_(handle) {}
    void write_row(std::span<const Colour> row, int row_number) override {
        handle_.write_line(row, row_number);
    }

  private:
    FileHandle& handle_;
};

}  // namespace

ConsoleMonitor::ConsoleMonitor(const RenderSettings& settings, bool progress_line)
    : settings_(settings),
      progress_line_(progress_line),
      started_(std::chrono::steady_clock::now()),
      last_shown_(started_) {}

namespace {

// m:ss, or h:mm:ss from an hour up.
std::string clock_time(double seconds) {
    const long total = seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// A rate with a k or M suffix past a thousand and a million.
std::string rate_text(double rate) {
    char text[32];
    if (rate >= 1e6)
        std::snprintf(text, sizeof text, "%.2fM", rate / 1e6);
    else if (rate >= 1e3)
        std::snprintf(text, sizeof text, "%.1fk", rate / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f", rate);
    return text;
}

// The line is rewritten at most this often, so that fast rows do not flood a slow terminal.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

}  // namespace

std::string progress_text(int rows_done, int rows, long long rays, double seconds) {
    const int percent = rows > 0 ? static_cast<int>(100LL * rows_done / rows) : 100;
    const double rate = seconds > 0 ? static_cast<double>(rays) / seconds : 0.0;
    const std::string left =
        rows_done > 0 ? clock_time(seconds * (rows - rows_done) / rows_done) : std::string("-:--");
    char text[160];
    std::snprintf(text, sizeof text, "row %d of %d (%d%%), %s camera rays/s, %s elapsed, %s left", rows_done,
                  rows, percent, rate_text(rate).c_str(), clock_time(seconds).c_str(), left.c_str());
    return text;
}

void ConsoleMonitor::show_progress(int supersampled) {
    const int columns = settings_.last_column - settings_.first_column;
    const int depth = settings_.antialias_depth;
    ++rows_done_;
    rays_ += std::max(columns, 0) + static_cast<long long>(supersampled) * depth * depth;
    const int rows = settings_.last_line - settings_.first_line;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_shown_ < PROGRESS_INTERVAL && rows_done_ < rows) return;
    last_shown_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    show_progress_line(progress_text(rows_done_, rows, rays_, seconds));
}

void ConsoleMonitor::start_row(int y) {
    const Options& o = options();
    const bool verbose = (o.flags & OPT_VERBOSE) != 0;
    const bool antialias = settings_.antialias;
    const char v = o.verbose_level;
    const int rows = settings_.last_line - settings_.first_line;
    const int line = y - settings_.first_line + 1;
    if (verbose && v == '0') {
        print_out("Zeltra rendering %s to %s", o.input_file_name.c_str(), o.output_file_name.c_str());
        if (settings_.first_line == 0 && settings_.last_line == settings_.height)
            print_out(":\n");
        else
            print_out(" from %4d to %4d:\n", settings_.first_line + 1, settings_.last_line);
        print_out("Res %4d X %4d. Calc line %4d of %4d", settings_.width, settings_.height, line, rows);
        if (!antialias) print_out(".");
    }
    if (o.flags & OPT_STAT_FILE) write_stat_file(false, "Line %4d.\n", y);
    if (verbose && v == 'O') print_out("Line %4d", y);
    if (verbose && v == '1') {
        print_err("Res %4d X %4d. Calc line %4d of %4d", settings_.width, settings_.height, line, rows);
        if (!antialias) print_err(".");
    }
}

void ConsoleMonitor::finish_row(int, int supersampled, int errors) {
    const Options& o = options();
    if (o.flags & OPT_DEBUGGING) report_row_errors(errors, "trace");
    if (progress_line_) show_progress(supersampled);
    if (o.flags & OPT_VERBOSE) {
        const bool to_err = o.verbose_level == '1';
        if (settings_.antialias) {
            if (to_err)
                print_err(" supersampled %d times.", supersampled);
            else
                print_out(" supersampled %d times.", supersampled);
        }
        print_err(to_err ? "\r" : "\n");
    }
}

bool ConsoleMonitor::stop_requested() {
    // The preview's window stays alive (and its picture up to date) while the rows render.
    if (settings_.display) display_service();
    return poll_user_abort();
}

void ConsoleMonitor::plot(int column, int row, int red, int green, int blue) {
    display_plot(column, row, red, green, blue);
}

int render_thread_count(int requested) {
    if (requested > 0) return requested;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

namespace {

// A file that ends inside a row and is shorter than its header's picture was not left by a
// stopped run (which leaves whole rows): its header may well claim a picture it never held. The
// user is told both sizes; the rows it has are continued all the same.
void warn_of_short_file(const FileHandle& handle) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(handle.file_name, error);
    const long long needed = handle.complete_size();
    if (error || needed <= 0 || size >= static_cast<std::uintmax_t>(needed)) return;
    print_err(
        "Warning: output file %s holds %lld bytes, fewer than the %lld its header's %d x %d picture "
        "needs\n",
        handle.file_name.c_str(), static_cast<long long>(size), needed, handle.width, handle.height);
}

}  // namespace

void read_continue_file(FileHandle& handle, int width) {
    Options& o = options();
    int result = 0;
    int last_row = -1;
    int row_number = 0;
    std::vector<Colour> row(static_cast<std::size_t>(std::max(width, 0)) + 1);
    const std::span<Colour> line(row.data(), static_cast<std::size_t>(std::max(width, 0)));
    while ((result = handle.read_line(line, row_number)) == 1) {
        last_row = row_number;
        if (o.flags & OPT_DISPLAY) {
            for (int x = 0; x < width; ++x) {
                const auto rgb =
                    display_components(line[static_cast<std::size_t>(x)], o.display_palette == 'G');
                display_plot(x, row_number, rgb[0], rgb[1], rgb[2]);
            }
        }
    }
    if (last_row >= 0) o.first_line = last_row + 1;
    if (result == -1) {
        print_err("Error reading aborted data file\n");
        warn_of_short_file(handle);
        // The rows read are kept and the broken one is cut off, so that the picture goes on
        // from where its complete rows end; a file that cannot be mended cannot be continued.
        if (!handle.discard_partial_row()) {
            flush_out();
            fatal_close("Error opening output file\n");
        }
    }
    handle.close_file();
    int w = o.image_width, h = o.image_height;
    errno = 0;
    if (handle.open_file(o.output_file_name, w, h, o.file_buffer_size, FILE_MODE_APPEND) != 1) {
        const int error = errno != 0 ? errno : EINVAL;
        print_err("Error opening output file\n");
        print_err("%s: %s\n", o.output_file_name.c_str(), std::strerror(error));
        flush_out();
        close_all();
        exit_program(1);
    }
}

void render_scene(const Frame& scene, const PrimaryTracer& tracer, const VistaBuffer* preview) {
    Options& o = options();
    open_preview_display();
    if (preview && run_state().display_started) draw_vista_preview(*preview);
    open_output_file();
    FileHandle* handle = run_state().output_handle.get();
    if ((o.flags & OPT_DISK_WRITE) && (o.flags & OPT_CONTINUE_TRACE) && handle)
        read_continue_file(*handle, o.image_width);
    // The window's rows are held within the picture: rows below it (an end row read before a
    // smaller +H, or a continued file of a smaller size) would give a file with more rows than
    // its header records.
    if (o.last_line > o.image_height) o.last_line = o.image_height;
    initialize_noise(run_state().stats);
    announce_rendering();

    const RenderSettings settings = render_settings(o);
    // One context per rendering thread (each pixel seeds the generator of the context tracing it).
    std::vector<std::unique_ptr<RenderContext>> contexts;
    std::vector<RenderContext*> context_list;
    // With several threads the calling thread decides the antialiasing and writes the rows
    // while the rendering threads trace ahead of it, each with a context of its own.
    const int threads = render_thread_count(o.render_threads);
    const int context_count = threads > 1 ? threads + 1 : 1;
    for (int i = 0; i < context_count; ++i) {
        contexts.push_back(std::make_unique<RenderContext>(scene, (o.flags & OPT_DEBUGGING) != 0));
        context_list.push_back(contexts.back().get());
    }
    // The statistics count what every thread traced, also when the render is stopped.
    auto take_counts = [&] {
        for (const auto& context : contexts) {
            run_state().stats += context->stats;
            context->stats = Stats{};
        }
    };
    // A terminal shows how far the render is, unless +V reports the rows itself; files and pipes
    // get nothing of it.
    ConsoleMonitor monitor(settings, stream_is_terminal(err_stream()) && !(o.flags & OPT_VERBOSE));
    std::optional<FileRowSink> sink;
    if (handle) sink.emplace(*handle);
    static const Camera default_camera;
    const Camera& camera = scene.camera ? *scene.camera : default_camera;
    {
        // With +Z each row reports the floating-point errors raised while it was traced; what the
        // scene reading raised before is not the render's.
        if (o.flags & OPT_DEBUGGING) std::feclearexcept(FE_ALL_EXCEPT);
        // The run holds a catcher from the end of the switches on; this one matters only for a
        // render started on its own.
        InterruptCatcher catcher;
        Renderer renderer(settings, tracer, camera, context_list, sink ? &*sink : nullptr, monitor);
        const bool finished = renderer.render_window();
        clear_progress_line();
        if (!finished) {
            // Stopped by a key or a signal: every finished row is on disk.
            take_counts();
            end_run_by_user(1);
        }
    }
    take_counts();
    finish_run();
}

}  // namespace zeltra
