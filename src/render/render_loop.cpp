#include "render/render_loop.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/options.h"
#include "base/stats.h"
#include "render/camera.h"
#include "render/render_context.h"
#include "render/trace.h"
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

RenderSettings render_settings(const Options& o) {
    RenderSettings s;
    s.width = o.image_width;
    s.height = o.image_height;
    s.first_line = o.first_line;
    s.last_line = o.last_line;
    s.first_column = o.first_column;
    s.last_column = o.last_column;
    s.antialias = (o.flags & OPT_ANTIALIAS) != 0;
    s.antialias_threshold = o.antialias_threshold;
    s.antialias_depth = o.antialias_depth;
    s.jitter = (o.flags & OPT_JITTER) != 0;
    s.jitter_amount = o.jitter_amount;
    s.display = (o.flags & OPT_DISPLAY) != 0;
    s.display_palette = o.display_palette;
    s.write_rows = (o.flags & OPT_DISK_WRITE) != 0;
    return s;
}

std::array<int, 3> display_components(const Colour& c, bool grey) {
    if (grey) {
        const int g = display_byte(GREY_RED * c.red + GREY_GREEN * c.green + GREY_BLUE * c.blue);
        return {g, g, g};
    }
    return {display_byte(c.red), display_byte(c.green), display_byte(c.blue)};
}

int jitter_random(int a, int y) {
    const auto& hash = noise_tables().hash_table;
    const int inner = hash[static_cast<std::size_t>(a & HASH_MASK)];
    const unsigned char low_byte =
        static_cast<unsigned char>(hash[static_cast<std::size_t>((inner ^ y) & HASH_MASK)] & 0xFF);
    // The CRC of a single byte is the CRC table's entry for that byte.
    return crc16(&low_byte, 1) & 0x7FFF;
}

Renderer::Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
                   RenderContext& context, RowSink* sink, RenderMonitor& monitor)
    : settings_(settings), tracer_(tracer), camera_(camera), context_(context), sink_(sink), monitor_(monitor) {
    const auto size = static_cast<std::size_t>(std::max(settings_.width, 0)) + 1;
    line_a_.assign(size, Colour{});
    line_b_.assign(size, Colour{});
    if (settings_.antialias) {
        marks_a_.assign(size, 0);
        marks_b_.assign(size, 0);
    }
    primary_.origin = camera_.location;
    primary_.quadric_terms_valid = false;
}

Ray& Renderer::build_primary_ray(double x, double y) {
    const double width = settings_.width;
    const double height = settings_.height;
    const double x_scalar = (x - width / 2.0) / width;
    // Rows grow downwards in the picture and upwards in the scene.
    const double y_scalar = ((height - 1.0) - y - height / 2.0) / height;
    const Camera& camera = camera_;
    Ray& ray = primary_;
    ray.direction = normalize(y_scalar * camera.up + x_scalar * camera.right + camera.direction);
    init_containers(ray);
    ray.quadric_terms_valid = false;
    return ray;
}

void Renderer::trace_pixel(Ray& ray, Colour& colour, int column) {
    tracer_.trace_primary(context_, ray, colour, column);
}

bool Renderer::is_extra_row(int row) const {
    return settings_.antialias && row == settings_.first_line - 1;
}

void Renderer::plot(int column, int row, const Colour& c, bool grey_palette) const {
    const auto rgb = display_components(c, grey_palette && settings_.display_palette == 'G');
    monitor_.plot(column, row, rgb[0], rgb[1], rgb[2]);
}

void Renderer::write_row(const std::vector<Colour>& line, int row) {
    if (!sink_ || !settings_.write_rows) return;
    sink_->write_row(
        std::span<const Colour>(line.data(), static_cast<std::size_t>(std::max(settings_.width, 0))), row);
}

void Renderer::start_row(int y) {
    monitor_.start_row(y);
    if (settings_.antialias) supersamples_this_row_ = 0;
}

void Renderer::finish_row(int y) {
    // The previous row is final only now: this row's antialiasing may have supersampled it.
    if (y > settings_.first_line) write_row(*previous_, y - 1);
    monitor_.finish_row(y, supersamples_this_row_);
    std::swap(current_, previous_);
    std::swap(current_marks_, previous_marks_);
}

void Renderer::antialias_pixel(int x, int y, Colour& colour) {
    std::vector<Colour>& current = *current_;
    std::vector<Colour>& previous = *previous_;
    std::vector<std::uint8_t>& marks = *current_marks_;
    std::vector<std::uint8_t>& previous_marks = *previous_marks_;
    const double threshold = settings_.antialias_threshold;
    const auto ux = static_cast<std::size_t>(x);
    marks[ux] = 0;
    bool flag = false;
    // Only pixels of the window are compared: a column left of it is never rendered.
    if (x > settings_.first_column && colour_diff(current[ux - 1], current[ux]) >= threshold) {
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
    ++context_.stats.number_of_pixels_supersampled;
    colour = Colour{};
    const int n = settings_.antialias_depth;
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
        const bool jitter = settings_.jitter;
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
                const double xs = x + jx * settings_.jitter_amount + (static_cast<double>(i) / n) / step;
                const double ys = y + jy * settings_.jitter_amount + (static_cast<double>(j) / n) / step;
                Colour sample;
                trace_pixel(build_primary_ray(xs, ys), sample, x);
                colour = colour_add(colour, colour_scale(colour_clamp(sample), weight));
            }
        }
    }
    if (!is_extra_row(y) && settings_.display) plot(x, y, colour, false);
}

void Renderer::render_window() {
    const RenderSettings& o = settings_;
    // The columns are held inside the picture: a window reaching beyond it (after a continued
    // picture brought a smaller size, say) would otherwise run past the line buffers.
    const int first_column = std::clamp(o.first_column, 0, std::max(o.width, 0));
    const int last_column = std::clamp(o.last_column, 0, std::max(o.width, 0));
    // An empty window (or a continued picture that is already complete) traces nothing, not even
    // the row above it that antialiasing compares with.
    if (o.first_line >= o.last_line) return;
    const int start = o.antialias ? o.first_line - 1 : o.first_line;
    for (int y = start; y < o.last_line; ++y) {
        start_row(y);
        const bool shown = o.display && !is_extra_row(y);
        for (int x = first_column; x < last_column; ++x) {
            monitor_.before_pixel();
            ++context_.stats.number_of_pixels;
            Colour colour;
            trace_pixel(build_primary_ray(x, y), colour, x);
            colour = colour_clamp(colour);
            (*current_)[static_cast<std::size_t>(x)] = colour;
            if (o.antialias) antialias_pixel(x, y, colour);
            if (shown) plot(x, y, colour, true);
        }
        finish_row(y);
    }
    write_row(*previous_, o.last_line - 1);
}

}  // namespace zeltra
