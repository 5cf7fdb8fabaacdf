#include "render/render_loop.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "base/options.h"
#include "base/report.h"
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

// The floating-point errors a row may report, as the C library flags them.
constexpr int CHECKED_FLAGS = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;


// How often the thread that hands rows on asks the monitor whether to stop while it waits.
constexpr auto STOP_POLL_INTERVAL = std::chrono::milliseconds(5);

RowLine blank_line(const RenderSettings& settings) {
    const auto size = static_cast<std::size_t>(std::max(settings.width, 0)) + 1;
    RowLine line;
    line.colours.assign(size, Colour{});
    if (settings.antialias) line.marks.assign(size, 0);
    return line;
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
    s.floating_point_checks = (o.flags & OPT_DEBUGGING) != 0;
    return s;
}

std::array<int, 3> display_components(const Colour& c, bool grey) {
    if (grey) {
        const int g = display_byte(GREY_RED * c.red + GREY_GREEN * c.green + GREY_BLUE * c.blue);
        return {g, g, g};
    }
    return {display_byte(c.red), display_byte(c.green), display_byte(c.blue)};
}

int take_floating_point_errors() {
    int errors = 0;
    if (std::fetestexcept(FE_INVALID)) errors |= ROW_ERROR_DOMAIN;
    if (std::fetestexcept(FE_DIVBYZERO)) errors |= ROW_ERROR_SINGULAR;
    if (std::fetestexcept(FE_OVERFLOW)) errors |= ROW_ERROR_OVERFLOW;
    std::feclearexcept(CHECKED_FLAGS);
    return errors;
}

std::uint32_t row_seed(int row) {
    // A mix of the row number, so that neighbouring rows start from unrelated states: the
    // generator's own steps from nearby seeds would run side by side.
    std::uint32_t h = static_cast<std::uint32_t>(row) * 0x9E3779B9u + 0x7F4A7C15u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

int jitter_random(int a, int y) {
    const auto& hash = noise_tables().hash_table;
    const int inner = hash[static_cast<std::size_t>(a & HASH_MASK)];
    const unsigned char low_byte =
        static_cast<unsigned char>(hash[static_cast<std::size_t>((inner ^ y) & HASH_MASK)] & 0xFF);
    // The CRC of a single byte is the CRC table's entry for that byte.
    return crc16(&low_byte, 1) & 0x7FFF;
}

// The work of one rendering thread: its context and primary ray record, and the rows it traces.
class Renderer::RowTracer {
  public:
    RowTracer(const Renderer& owner, RenderContext& context) : owner_(owner), context_(context) {
        primary_.origin = owner.camera_.location;
        primary_.quadric_terms_valid = false;
    }

    RenderContext& context() { return context_; }

    // Traces row y of the window into line. With antialiasing each pixel is compared with its
    // left neighbour and with the row above (above, unless this is the extra row above the
    // window), supersampling those that differ. stop() is asked before each pixel, then ready(x),
    // which may wait for the row above and is false when the render stops meanwhile; done(n)
    // follows the first n columns. False when the row was stopped.
    template <typename Ready, typename Stop, typename Done>
    bool trace_row(int y, RowLine& line, RowLine* above, int& supersampled, Ready ready, Stop stop, Done done) {
        const RenderSettings& o = owner_.settings_;
        // The row alone decides its random draws and what the shadow cache holds.
        context_.start_row(row_seed(y));
        if (o.floating_point_checks) std::feclearexcept(CHECKED_FLAGS);
        supersampled = 0;
        const bool shown = o.display && !is_extra_row(y);
        for (int x = owner_.first_column_; x < owner_.last_column_; ++x) {
            if (stop() || !ready(x)) return false;
            ++context_.stats.number_of_pixels;
            Colour colour;
            trace_pixel(build_primary_ray(x, y), colour, x);
            colour = colour_clamp(colour);
            line.colours[static_cast<std::size_t>(x)] = colour;
            if (o.antialias) antialias_pixel(x, y, colour, line, *above, supersampled);
            if (shown) plot(x, y, colour, true);
            done(x - owner_.first_column_ + 1);
        }
        return true;
    }

    // The ROW_ERROR_* bits raised on this thread since the row began.
    int row_errors() const { return owner_.settings_.floating_point_checks ? take_floating_point_errors() : 0; }

    void antialias_pixel(int x, int y, Colour& colour, RowLine& line, RowLine& above, int& supersampled) {
        std::vector<Colour>& current = line.colours;
        std::vector<Colour>& previous = above.colours;
        std::vector<std::uint8_t>& marks = line.marks;
        std::vector<std::uint8_t>& previous_marks = above.marks;
        const double threshold = owner_.settings_.antialias_threshold;
        const auto ux = static_cast<std::size_t>(x);
        marks[ux] = 0;
        bool flag = false;
        // Only pixels of the window are compared: a column left of it is never rendered.
        if (x > owner_.settings_.first_column && colour_diff(current[ux - 1], current[ux]) >= threshold) {
            flag = true;
            if (!marks[ux - 1]) {
                supersample_pixel(current[ux - 1], x - 1, y);
                marks[ux - 1] = 1;
                ++supersampled;
            }
        }
        if (!is_extra_row(y) && colour_diff(previous[ux], current[ux]) >= threshold) {
            flag = true;
            if (!previous_marks[ux]) {
                supersample_pixel(previous[ux], x, y - 1);
                previous_marks[ux] = 1;
                ++supersampled;
            }
        }
        if (flag) {
            supersample_pixel(current[ux], x, y);
            marks[ux] = 1;
            ++supersampled;
            colour = current[ux];
        }
    }

    void supersample_pixel(Colour& colour, int x, int y) {
        const RenderSettings& o = owner_.settings_;
        ++context_.stats.number_of_pixels_supersampled;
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
            int k = JITTER_COUNTER_START;
            for (int i = -m; i <= m; i += step) {
                for (int j = -m; j <= m; j += step) {
                    double jx = 0.0, jy = 0.0;
                    if (o.jitter) {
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
        if (!is_extra_row(y) && o.display) plot(x, y, colour, false);
    }

    Ray& build_primary_ray(double x, double y) {
        const double width = owner_.settings_.width;
        const double height = owner_.settings_.height;
        const double x_scalar = (x - width / 2.0) / width;
        // Rows grow downwards in the picture and upwards in the scene.
        const double y_scalar = ((height - 1.0) - y - height / 2.0) / height;
        const Camera& camera = owner_.camera_;
        Ray& ray = primary_;
        ray.direction = normalize(y_scalar * camera.up + x_scalar * camera.right + camera.direction);
        init_containers(ray);
        ray.quadric_terms_valid = false;
        return ray;
    }

  private:
    void trace_pixel(Ray& ray, Colour& colour, int column) {
        owner_.tracer_.trace_primary(context_, ray, colour, column);
    }
    bool is_extra_row(int row) const {
        return owner_.settings_.antialias && row == owner_.settings_.first_line - 1;
    }
    void plot(int column, int row, const Colour& c, bool grey_palette) {
        const auto rgb = display_components(c, grey_palette && owner_.settings_.display_palette == 'G');
        owner_.plot(column, row, rgb);
    }

    const Renderer& owner_;
    RenderContext& context_;
    Ray primary_;
};

Renderer::Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
                   RenderContext& context, RowSink* sink, RenderMonitor& monitor)
    : Renderer(settings, tracer, camera, std::span<RenderContext* const>(std::array{&context}), sink, monitor) {}

Renderer::Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
                   std::span<RenderContext* const> contexts, RowSink* sink, RenderMonitor& monitor)
    : settings_(settings),
      tracer_(tracer),
      camera_(camera),
      contexts_(contexts.begin(), contexts.end()),
      sink_(sink),
      monitor_(monitor) {
    // The columns are held inside the picture: a window reaching beyond it (after a continued
    // picture brought a smaller size, say) would otherwise run past the line buffers.
    first_column_ = std::clamp(settings_.first_column, 0, std::max(settings_.width, 0));
    last_column_ = std::clamp(settings_.last_column, 0, std::max(settings_.width, 0));
    tracers_.reserve(contexts_.size());
    for (RenderContext* context : contexts_) tracers_.emplace_back(*this, *context);
}

Renderer::~Renderer() = default;

void Renderer::supersample_pixel(Colour& colour, int column, int row) {
    tracers_.front().supersample_pixel(colour, column, row);
}

Ray& Renderer::build_primary_ray(double x, double y) {
    return tracers_.front().build_primary_ray(x, y);
}

void Renderer::plot(int column, int row, const std::array<int, 3>& rgb) const {
    if (tracers_.size() > 1) {
        const std::lock_guard<std::mutex> lock(plot_mutex_);
        monitor_.plot(column, row, rgb[0], rgb[1], rgb[2]);
    } else {
        monitor_.plot(column, row, rgb[0], rgb[1], rgb[2]);
    }
}

void Renderer::write_row(const RowLine& line, int row) {
    if (!sink_ || !settings_.write_rows) return;
    sink_->write_row(
        std::span<const Colour>(line.colours.data(), static_cast<std::size_t>(std::max(settings_.width, 0))),
        row);
}

bool Renderer::render_window() {
    // An empty window (or a continued picture that is already complete) traces nothing, not even
    // the row above it that antialiasing compares with.
    if (settings_.first_line >= settings_.last_line) return true;
    return tracers_.size() > 1 ? render_on_threads() : render_on_this_thread();
}

bool Renderer::render_on_this_thread() {
    const RenderSettings& o = settings_;
    RowTracer& tracer = tracers_.front();
    RowLine line_a = blank_line(o), line_b = blank_line(o);
    RowLine* current = &line_a;
    RowLine* previous = &line_b;
    const int start = o.antialias ? o.first_line - 1 : o.first_line;
    for (int y = start; y < o.last_line; ++y) {
        monitor_.start_row(y);
        int supersampled = 0;
        if (!tracer.trace_row(
                y, *current, previous, supersampled, [](int) { return true; },
                [this] { return monitor_.stop_requested(); },
                [](int) {}))
            return false;
        // The previous row is final only now: this row's antialiasing may have supersampled it.
        if (y > o.first_line) write_row(*previous, y - 1);
        monitor_.finish_row(y, supersampled, tracer.row_errors());
        std::swap(current, previous);
    }
    write_row(*previous, o.last_line - 1);
    return true;
}

namespace {

// One row in flight between the rendering threads and the thread that hands rows on.
struct RowSlot {
    RowLine line;
    std::atomic<int> row{0};           // the row the slot holds
    std::atomic<int> columns_done{0};  // columns of the window finished so far
    std::atomic<bool> finished{false};
    int supersampled = 0;
    int errors = 0;
};

}  // namespace

bool Renderer::render_on_threads() {
    const RenderSettings& o = settings_;
    const int start = o.antialias ? o.first_line - 1 : o.first_line;
    const int columns = last_column_ - first_column_;
    const auto threads = static_cast<int>(tracers_.size());
    // A row's slot is used again once the row is written. Rows are taken in order and a row is
    // written once the row after it is done, so this many slots keep every thread busy.
    const int slot_count = 2 * threads + 2;
    std::vector<RowSlot> slots(static_cast<std::size_t>(slot_count));
    for (RowSlot& slot : slots) {
        slot.line = blank_line(o);
        slot.row.store(start - slot_count, std::memory_order_relaxed);
    }
    auto slot_of = [&](int y) -> RowSlot& { return slots[static_cast<std::size_t>((y - start) % slot_count)]; };

    std::atomic<int> next_row{start};
    std::atomic<int> written_through{start - 1};  // every row up to this one is written
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable row_finished, row_written;
    std::exception_ptr failure;
    bool close_owed = false;

    auto work = [&](RowTracer& tracer) {
        // A fatal error here is handed to the thread that started the render, which closes the
        // output once every thread has stopped.
        DeferredClose deferred;
        try {
            for (;;) {
                const int y = next_row.fetch_add(1);
                if (y >= o.last_line || stop.load()) return;
                if (y - start >= slot_count) {
                    std::unique_lock<std::mutex> lock(mutex);
                    row_written.wait(lock, [&] { return stop.load() || written_through.load() >= y - slot_count; });
                    if (stop.load()) return;
                }
                RowSlot& slot = slot_of(y);
                slot.columns_done.store(0, std::memory_order_relaxed);
                slot.finished.store(false, std::memory_order_relaxed);
                slot.row.store(y, std::memory_order_release);
                RowSlot* above = y > start ? &slot_of(y - 1) : nullptr;
                // With antialiasing a pixel may supersample the pixel above it, which the row above
                // may itself change until it has finished the next column: the rows go on as a
                // wavefront, each a little behind the one above.
                auto ready = [&](int x) {
                    if (!o.antialias || above == nullptr) return true;
                    const int needed = std::min(x - first_column_ + 2, columns);
                    while (above->columns_done.load(std::memory_order_acquire) < needed) {
                        if (stop.load(std::memory_order_relaxed)) return false;
                        std::this_thread::yield();
                    }
                    return true;
                };
                auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
                auto done = [&](int n) { slot.columns_done.store(n, std::memory_order_release); };
                int supersampled = 0;
                RowLine* above_line = above ? &above->line : &slot.line;
                if (!tracer.trace_row(y, slot.line, above_line, supersampled, ready, stopped, done)) return;
                slot.supersampled = supersampled;
                slot.errors = tracer.row_errors();
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    slot.finished.store(true, std::memory_order_release);
                }
                row_finished.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) {
                failure = std::current_exception();
                close_owed = deferred.owed();
            }
            stop.store(true);
            row_finished.notify_all();
            row_written.notify_all();
        }
    };

    std::vector<std::thread> workers;
    auto stop_all = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop.store(true);
        }
        row_finished.notify_all();
        row_written.notify_all();
        for (std::thread& t : workers)
            if (t.joinable()) t.join();
    };

    bool completed = true;
    try {
        workers.reserve(tracers_.size());
        for (RowTracer& tracer : tracers_) workers.emplace_back(work, std::ref(tracer));
        // This thread hands the rows on in order, as the loop on one thread would.
        auto row_ready = [&](const RowSlot& slot, int y) {
            return slot.row.load(std::memory_order_acquire) == y && slot.finished.load(std::memory_order_acquire);
        };
        for (int y = start; y < o.last_line && completed; ++y) {
            RowSlot& slot = slot_of(y);
            // The monitor is asked at every row and, while this thread waits, every few
            // milliseconds, so a key or a signal stops the render at once.
            bool failed = false;
            for (;;) {
                if (monitor_.stop_requested()) {
                    completed = false;
                    break;
                }
                std::unique_lock<std::mutex> lock(mutex);
                if (failure) {
                    failed = true;
                    break;
                }
                if (row_ready(slot, y)) break;
                row_finished.wait_for(lock, STOP_POLL_INTERVAL);
                if (failure) {
                    failed = true;
                    break;
                }
                if (row_ready(slot, y)) break;
            }
            if (failed || !completed) break;
            monitor_.start_row(y);
            if (y > o.first_line) write_row(slot_of(y - 1).line, y - 1);
            monitor_.finish_row(y, slot.supersampled, slot.errors);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                written_through.store(y - 1);
            }
            row_written.notify_all();
        }
        stop_all();
        if (failure) {
            if (close_owed) run_close_handler();
            std::rethrow_exception(failure);
        }
        if (completed) write_row(slot_of(o.last_line - 1).line, o.last_line - 1);
    } catch (...) {
        stop_all();
        throw;
    }
    return completed;
}

}  // namespace zeltra
