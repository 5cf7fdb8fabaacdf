#include "render/render_loop.h"

#include <algorithm>
#include <cfenv>
#include <span>
#include <utility>

#include "driver/options.h"
#include "driver/report.h"
#include "driver/reports.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "driver/run_steps.h"
#include "driver/stats.h"
#include "platform/display.h"
#include "platform/interrupt.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/ray.h"
#include "textures/noise.h"

namespace zeltra {

namespace {

// 2^8 - 1: the largest value of an 8-bit display component.
constexpr double DISPLAY_SCALE = 255.0;
// Weights of red, green and blue in the grey shown with the grey palette.
constexpr double GREY_RED = 0.287, GREY_GREEN = 0.589, GREY_BLUE = 0.114;
// The jitter counter's value at the start of every supersampled pixel.
constexpr int JITTER_COUNTER_START = 10;
// jitter_random gives 0..32767; dividing by this gives [0, 1).
constexpr double JITTER_RANGE = 32768.0;
constexpr int HASH_MASK = NOISE_HASH_SIZE - 1;

int display_byte(double component) {
    return static_cast<int>(component * DISPLAY_SCALE) % 256;
}

}  // namespace

RenderInputs current_render_inputs() {
    const Options& o = options();
    return {o.image_width, o.image_height, o.antialias_threshold, frame().camera.get()};
}

int jitter_random(int a, int y) {
    const auto& hash = noise_tables().hash_table;
    const int inner = hash[static_cast<std::size_t>(a & HASH_MASK)];
    const unsigned char low_byte =
        static_cast<unsigned char>(hash[static_cast<std::size_t>((inner ^ y) & HASH_MASK)] & 0xFF);
    // The CRC of a single byte is the CRC table's entry for that byte.
    return crc16(&low_byte, 1) & 0x7FFF;
}

Renderer::Renderer(RenderHooks hooks) : hooks_(std::move(hooks)) {}

void Renderer::prepare_renderer(const RenderInputs& inputs) {
    inputs_ = inputs;
    const auto size = static_cast<std::size_t>(std::max(inputs.width, 0)) + 1;
    line_a_.assign(size, Colour{});
    line_b_.assign(size, Colour{});
    if (options().flags & OPT_ANTIALIAS) {
        marks_a_.assign(size, 0);
        marks_b_.assign(size, 0);
    }
    current_ = &line_a_;
    previous_ = &line_b_;
    current_marks_ = &marks_a_;
    previous_marks_ = &marks_b_;
    static const Camera default_camera;
    if (!inputs_.camera) inputs_.camera = &default_camera;
    primary_ray().origin = inputs_.camera->location;
    primary_ray().quadric_terms_valid = false;
}

Ray& Renderer::build_primary_ray(double x, double y) {
    const double width = inputs_.width;
    const double height = inputs_.height;
    const double x_scalar = (x - width / 2.0) / width;
    // Rows grow downwards in the picture and upwards in the scene.
    const double y_scalar = ((height - 1.0) - y - height / 2.0) / height;
    const Camera& camera = *inputs_.camera;
    Ray& ray = primary_ray();
    ray.direction = normalize(y_scalar * camera.up + x_scalar * camera.right + camera.direction);
    init_containers(ray);
    ray.quadric_terms_valid = false;
    return ray;
}

void Renderer::trace_pixel(Ray& ray, Colour& colour, int column) {
    if ((options().addon & USE_VISTA_BUFFER) && hooks_.trace_primary_vista)
        hooks_.trace_primary_vista(ray, colour, column);
    else
        hooks_.trace(ray, colour);
}

bool Renderer::is_extra_row(int row) const {
    return (options().flags & OPT_ANTIALIAS) && row == options().first_line - 1;
}

void Renderer::plot(int column, int row, const Colour& c, bool grey_palette) const {
    if (grey_palette && options().display_palette == 'G') {
        const int grey = display_byte(GREY_RED * c.red + GREY_GREEN * c.green + GREY_BLUE * c.blue);
        display_plot(column, row, grey, grey, grey);
    } else {
        display_plot(column, row, display_byte(c.red), display_byte(c.green), display_byte(c.blue));
    }
}

void Renderer::write_row(const std::vector<Colour>& line, int row) {
    FileHandle* handle = run_state().output_handle.get();
    if (!handle) return;
    handle->write_line(
        std::span<const Colour>(line.data(), static_cast<std::size_t>(std::max(inputs_.width, 0))), row);
}

void Renderer::read_continue_file() {
    Options& o = options();
    FileHandle* handle = run_state().output_handle.get();
    if (!handle) return;
    int result = 0;
    int last_row = -1;
    int row_number = 0;
    const std::span<Colour> row(previous_->data(), static_cast<std::size_t>(std::max(inputs_.width, 0)));
    while ((result = handle->read_line(row, row_number)) == 1) {
        last_row = row_number;
        if (o.flags & OPT_DISPLAY)
            for (int x = 0; x < inputs_.width; ++x)
                plot(x, row_number, row[static_cast<std::size_t>(x)], true);
    }
    if (last_row >= 0) o.first_line = last_row + 1;
    if (result == -1) {
        print_err("Error reading aborted data file\n");
        // The rows read are kept and the broken one is cut off, so that the picture goes on
        // from where its complete rows end; a file that cannot be mended cannot be continued.
        if (!handle->discard_partial_row()) {
            flush_out();
            fatal_close("Error opening output file\n");
        }
    }
    handle->close_file();
    int width = inputs_.width, height = inputs_.height;
    if (handle->open_file(o.output_file_name, width, height, o.file_buffer_size, FILE_MODE_APPEND) != 1) {
        print_err("Error opening output file\n");
        flush_out();
        close_all();
        exit_program(1);
    }
}

void Renderer::show_row_progress(int y) {
    const Options& o = options();
    const bool verbose = (o.flags & OPT_VERBOSE) != 0;
    const bool antialias = (o.flags & OPT_ANTIALIAS) != 0;
    const char v = o.verbose_level;
    const int rows = o.last_line - o.first_line;
    const int line = y - o.first_line + 1;
    if (verbose && v == '0') {
        print_out("Zeltra rendering %s to %s", o.input_file_name.c_str(), o.output_file_name.c_str());
        if (o.first_line == 0 && o.last_line == inputs_.height)
            print_out(":\n");
        else
            print_out(" from %4d to %4d:\n", o.first_line + 1, o.last_line);
        print_out("Res %4d X %4d. Calc line %4d of %4d", inputs_.width, inputs_.height, line, rows);
        if (!antialias) print_out(".");
    }
    if (o.flags & OPT_STAT_FILE) write_stat_file(false, "Line %4d.\n", y);
    if (verbose && v == 'O') print_out("Line %4d", y);
    if (verbose && v == '1') {
        print_err("Res %4d X %4d. Calc line %4d of %4d", inputs_.width, inputs_.height, line, rows);
        if (!antialias) print_err(".");
    }
    if (antialias) supersamples_this_row_ = 0;
}

void Renderer::finish_row(int y) {
    const Options& o = options();
    if (o.flags & OPT_DEBUGGING) check_math_errors("trace");
    // The previous row is final only now: this row's antialiasing may have supersampled it.
    if ((o.flags & OPT_DISK_WRITE) && y > o.first_line) write_row(*previous_, y - 1);
    if (o.flags & OPT_VERBOSE) {
        const bool to_err = o.verbose_level == '1';
        if (o.flags & OPT_ANTIALIAS) {
            if (to_err)
                print_err(" supersampled %d times.", supersamples_this_row_);
            else
                print_out(" supersampled %d times.", supersamples_this_row_);
        }
        print_err(to_err ? "\r" : "\n");
    }
    std::swap(current_, previous_);
    std::swap(current_marks_, previous_marks_);
}

void Renderer::antialias_pixel(int x, int y, Colour& colour) {
    std::vector<Colour>& current = *current_;
    std::vector<Colour>& previous = *previous_;
    std::vector<std::uint8_t>& marks = *current_marks_;
    std::vector<std::uint8_t>& previous_marks = *previous_marks_;
    const double threshold = inputs_.antialias_threshold;
    const auto ux = static_cast<std::size_t>(x);
    marks[ux] = 0;
    bool flag = false;
    // Only pixels of the window are compared: a column left of it is never rendered.
    if (x > options().first_column && colour_diff(current[ux - 1], current[ux]) >= threshold) {
        flag = true;
        if (!marks[ux - 1]) {
            supersample_pixel(current[ux - 1], x - 1, y);
            marks[ux - 1] = 1;
            ++supersamples_this_row_;
        }
    }
    if (!is_extra_row(y) && colour_diff(previous[ux], current[ux]) >= threshold) {
        flag = true;
        if (!previous_marks[ux]) {
            supersample_pixel(previous[ux], x, y - 1);
            previous_marks[ux] = 1;
            ++supersamples_this_row_;
        }
    }
    if (flag) {
        supersample_pixel(current[ux], x, y);
        marks[ux] = 1;
        ++supersamples_this_row_;
        colour = current[ux];
    }
}

void Renderer::supersample_pixel(Colour& colour, int x, int y) {
    const Options& o = options();
    ++stats().number_of_pixels_supersampled;
    colour = Colour{};
    const int n = o.antialias_depth;
    if (n < 2) {
        Colour sample;
        trace_pixel(build_primary_ray(x, y), sample, x);
        colour = colour_add(colour, colour_clamp(sample));
    } else {
        const int step = 2 - (n % 2);
        // Offsets (k / n) / step for k = -m, -m + step, ..., m: n of them, 1/n apart, centred.
        const int m = n % 2 == 0 ? n - 1 : (n - 1) / 2;
        const double cell = 1.0 / n;
        const double weight = 1.0 / (n * n);
        const bool jitter = (o.flags & OPT_JITTER) != 0;
        int k = JITTER_COUNTER_START;
        for (int i = -m; i <= m; i += step) {
            for (int j = -m; j <= m; j += step) {
                double jx = 0.0, jy = 0.0;
                if (jitter) {
                    jx = (jitter_random(x + k, y) / JITTER_RANGE) * cell - cell / 2.0;
                    ++k;
                    jy = (jitter_random(x + k, y) / JITTER_RANGE) * cell - cell / 2.0;
                    ++k;
                }
                const double xs = x + jx * o.jitter_amount + (static_cast<double>(i) / n) / step;
                const double ys = y + jy * o.jitter_amount + (static_cast<double>(j) / n) / step;
                Colour sample;
                trace_pixel(build_primary_ray(xs, ys), sample, x);
                colour = colour_add(colour, colour_scale(colour_clamp(sample), weight));
            }
        }
    }
    if (!is_extra_row(y) && (o.flags & OPT_DISPLAY)) plot(x, y, colour, false);
}

void Renderer::render_window() {
    const Options& o = options();
    // With +Z each row reports the floating-point errors raised while it was traced; what the
    // scene reading raised before is not the render's.
    if (o.flags & OPT_DEBUGGING) std::feclearexcept(FE_ALL_EXCEPT);
    const bool antialias = (o.flags & OPT_ANTIALIAS) != 0;
    // The columns are held inside the picture: a window reaching beyond it (after a continued
    // picture brought a smaller size, say) would otherwise run past the line buffers.
    const int first_column = std::clamp(o.first_column, 0, std::max(inputs_.width, 0));
    const int last_column = std::clamp(o.last_column, 0, std::max(inputs_.width, 0));
    // An empty window (or a continued picture that is already complete) traces nothing, not even
    // the row above it that antialiasing compares with.
    if (o.first_line >= o.last_line) return;
    const int start = antialias ? o.first_line - 1 : o.first_line;
    for (int y = start; y < o.last_line; ++y) {
        show_row_progress(y);
        if ((o.addon & USE_VISTA_BUFFER) && hooks_.prepare_vista_line) hooks_.prepare_vista_line(y);
        const bool shown = (o.flags & OPT_DISPLAY) && !is_extra_row(y);
        for (int x = first_column; x < last_column; ++x) {
            check_user_abort(1);
            ++stats().number_of_pixels;
            Colour colour;
            trace_pixel(build_primary_ray(x, y), colour, x);
            colour = colour_clamp(colour);
            (*current_)[static_cast<std::size_t>(x)] = colour;
            if (antialias) antialias_pixel(x, y, colour);
            if (shown) plot(x, y, colour, true);
        }
        finish_row(y);
    }
    if (o.flags & OPT_DISK_WRITE) write_row(*previous_, o.last_line - 1);
}

void render_scene(const RenderHooks& hooks) {
    const Options& o = options();
    open_preview_display();
    open_output_file();
    Renderer renderer(hooks);
    renderer.prepare_renderer(current_render_inputs());
    if ((o.flags & OPT_DISK_WRITE) && (o.flags & OPT_CONTINUE_TRACE)) renderer.read_continue_file();
    // The window's rows are held within the picture: rows below it (an end row read before a
    // smaller +H, or a continued file of a smaller size) would give a file with more rows than
    // its header records.
    if (options().last_line > options().image_height) options().last_line = options().image_height;
    initialize_noise();
    announce_rendering();
    {
        InterruptCatcher catcher;
        renderer.render_window();
    }
    finish_run();
}

}  // namespace zeltra
