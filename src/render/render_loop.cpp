#include "render/render_loop.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "base/line_allocator.h"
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
    const double scaled = component * DISPLAY_SCALE;
    // Not a number, or too large for an int (a colour gone wrong): shown as black.
    if (!(std::fabs(scaled) < static_cast<double>(INT_MAX))) return 0;
    return static_cast<int>(scaled) % 256;
}

// While the calling thread waits for the rendering threads it asks the monitor this often
// whether to stop.
constexpr auto STOP_POLL_INTERVAL = std::chrono::milliseconds(20);

// The floating-point errors a row may report, as the C library flags them.
constexpr int CHECKED_FLAGS = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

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

std::uint32_t pixel_seed(int column, int row, int kind) {
    // A mix of the position, so that neighbouring pixels start from unrelated states: the
    // generator's own steps from nearby seeds would run side by side.
    std::uint32_t h = static_cast<std::uint32_t>(row) * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(column) * 0x85EBCA6Bu + static_cast<std::uint32_t>(kind) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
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

// Traces single pixels with one context: the colour through a pixel's centre and the average of
// its supersamples. Each starts its random draws from the pixel's own seed, and what the shadow
// cache holds never changes the light that arrives, so what it gives depends only on the pixel.
// Aligned to a cache line, so that the primary ray one thread builds at every pixel never shares
// a line with the next thread's tracer.
class alignas(64) Renderer::PixelTracer {
  public:
    PixelTracer(const Renderer& owner, RenderContext& context) : owner_(owner), context_(context) {
        primary_.origin = owner.camera_.location;
        primary_.quadric_terms_valid = false;
    }

    RenderContext& context() { return context_; }

    Colour centre(int x, int y) {
        context_.start_pixel(pixel_seed(x, y, 0));
        Colour colour;
        owner_.tracer_.trace_primary(context_, build_primary_ray(x, y), colour, x, y);
        return colour_clamp(colour);
    }

    Colour supersample(int x, int y) {
        const RenderSettings& o = owner_.settings_;
        context_.start_pixel(pixel_seed(x, y, 1));
        Colour colour;
        const int n = o.antialias_depth;
        if (n < 2) {
            Colour sample;
            owner_.tracer_.trace_primary(context_, build_primary_ray(x, y), sample, x, y);
            return colour_add(colour, colour_clamp(sample));
        }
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
                owner_.tracer_.trace_primary(context_, build_primary_ray(xs, ys), sample, x, y);
                colour = colour_add(colour, colour_scale(colour_clamp(sample), weight));
            }
        }
        return colour;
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
    const Renderer& owner_;
    RenderContext& context_;
    Ray primary_;
};

// The rows traced ahead of the antialiasing pass, in a ring: each row's centre colours and the
// supersamples traced so far, each with what tracing it counted and the floating-point errors
// it raised, so that only the supersamples the pass takes count, as if it had traced them.
struct Renderer::Band {
    struct Row {
        std::vector<Colour> centre;
        std::vector<Colour> super;
        std::vector<Stats> super_counts;
        std::vector<std::uint8_t> have_super;   // traced because the centres differ
        std::vector<std::uint8_t> second_look;  // traced because a traced neighbour differs
        std::vector<std::uint8_t> super_errors;
        std::atomic<int> errors{0};  // raised while the centres were traced
    };

    Band(const RenderSettings& settings, int first_row)
        : first(first_row), rows(static_cast<std::size_t>(RENDER_AHEAD_ROWS + 2)) {
        const auto size = static_cast<std::size_t>(std::max(settings.width, 0)) + 1;
        for (Row& r : rows) {
            r.centre.assign(size, Colour{});
            if (settings.antialias) {
                r.super.assign(size, Colour{});
                r.super_counts.assign(size, Stats{});
                r.have_super.assign(size, 0);
                r.second_look.assign(size, 0);
                r.super_errors.assign(size, 0);
            }
        }
    }
    Row& row(int y) { return rows[static_cast<std::size_t>(y - first) % rows.size()]; }

    int first;
    std::vector<Row> rows;
};

namespace {

// Thrown by the antialiasing pass when the monitor asks it to stop.
struct StopRender {};

// What is traced ahead of the pass for each row, in the order a row needs it: its centre
// colours, then (with antialiasing) the first and the second look for supersamples.
enum AheadKind { TRACE_CENTRES = 0, FIRST_LOOK = 1, SECOND_LOOK = 2 };

// One job: a run of columns (a chunk) of one row, of one kind.
struct AheadJob {
    int kind = 0;
    int row = 0;
    int chunk = 0;
};

// The rendering threads, each with its own pixel tracer, taking jobs as soon as what each needs
// is done, with no pause between groups of rows: a row's centres once its place in the ring of
// rows traced ahead is free, a look once the centres (or the first looks) of the row and its
// two neighbours are done. The latest kind goes first (it is the oldest work), so that the pass
// is kept waiting as little as possible. The calling thread waits for each row in turn and says
// when it has passed it.
//
// Jobs are taken and finished without a lock: each kind has a cursor of the next job, each row a
// count of its finished chunks per kind. The lock and its condition are only for sleeping: a
// thread with nothing to do sleeps until the epoch changes (a row finished, the pass moved on,
// the work was abandoned).
class AheadPool {
  public:
    // Runs one job; the flag says (between pixels) that the work was abandoned.
    using Run = std::function<void(Renderer::PixelTracer&, const AheadJob&, const std::atomic<bool>& stop)>;

    // Rows [first, end) in jobs of `chunks` chunks of each of `kinds` kinds; a row's centres are
    // traced at most `ahead` rows beyond the first row the pass has not passed.
    AheadPool(int first, int end, int chunks, int kinds, int ahead, Run run)
        : first_(first),
          end_(end),
          chunks_(chunks),
          kinds_(kinds),
          ahead_(ahead),
          rows_(std::max(0, end - first)),
          run_(std::move(run)),
          passed_(first),
          fail_row_(end) {
        for (int k = 0; k < kinds_; ++k)
            done_[k] = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(rows_));
    }
    ~AheadPool() { stop_threads(); }
    AheadPool(const AheadPool&) = delete;
    AheadPool& operator=(const AheadPool&) = delete;

    // Starts the threads, each with one of the tracers; they begin taking jobs at once.
    void start(std::span<Renderer::PixelTracer* const> tracers) {
        try {
            threads_.reserve(tracers.size());
            for (Renderer::PixelTracer* tracer : tracers)
                threads_.emplace_back([this, tracer] { work(*tracer); });
        } catch (...) {
            // A thread the system would not start: those started are ended before the error goes
            // on (a joinable thread must not be destroyed).
            stop_threads();
            throw;
        }
    }

    // Until everything of the row is traced ahead, asking stop_requested every few milliseconds;
    // false when it said stop (once every running job has stopped). Raises again the first error
    // a job raised, after telling the thread that wanted closing to close.
    template <typename StopRequested>
    bool wait_for_row(int row, StopRequested&& stop_requested) {
        for (;;) {
            if (row_done(kinds_ - 1, row)) return true;
            // After an error the rows before it are still traced and handed on; a row that needs
            // the failed one never will be.
            if (failed_.load() && row + kinds_ - 1 >= fail_row_.load()) {
                abandon();
                raise_failure();
            }
            const unsigned seen = epoch_.load();
            if (row_done(kinds_ - 1, row) || failed_.load()) continue;
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            const bool changed =
                wake_.wait_for(lock, STOP_POLL_INTERVAL, [this, seen] { return epoch_.load() != seen; });
            --sleepers_;
            lock.unlock();
            if (!changed && stop_requested()) {
                abandon();
                return false;
            }
        }
    }

    // The pass has passed the row: the rows up to it are read no more.
    void passed(int row) {
        passed_.store(row + 1);
        announce();
    }

    // Jobs not yet started are dropped; running ones stop at their next pixel (or sooner: their
    // contexts trace nothing more). Returns once none is running.
    void abandon() {
        abandoned_.store(true);
        announce();
        wait_until([this] { return running_.load() == 0; });
    }
    // Set once the work is abandoned; jobs look at it between pixels.
    const std::atomic<bool>& abandoned_flag() const { return abandoned_; }

  private:
    bool row_done(int kind, int row) const {
        return done_[kind][static_cast<std::size_t>(row - first_)].load() == chunks_;
    }

    // Something a sleeping thread may wait for has changed.
    void announce() {
        epoch_.fetch_add(1);
        if (sleepers_.load() > 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_all();
        }
    }

    template <typename Condition>
    void wait_until(Condition&& condition) {
        while (!condition()) {
            const unsigned seen = epoch_.load();
            if (condition()) return;
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            wake_.wait(lock, [this, seen] { return epoch_.load() != seen; });
            --sleepers_;
        }
    }

    void raise_failure() {
        std::exception_ptr failure;
        bool close = false;
        std::string message;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            failure = std::exchange(failure_, nullptr);
            close = close_owed_;
            message = std::move(failure_message_);
        }
        failed_.store(false);
        // Reported from here, once, as the thread would have reported it.
        if (!message.empty()) print_err("%s", message.c_str());
        if (close) run_close_handler();
        std::rethrow_exception(failure);
    }

    void stop_threads() {
        quit_.store(true);
        abandoned_.store(true);
        announce();
        for (std::thread& t : threads_) t.join();
    }

    // A job of the row may start: its place in the ring is free (centres), or the row and its
    // neighbours are done by the kind before.
    bool ready(int kind, int row) const {
        if (row >= fail_row_.load()) return false;
        if (kind == TRACE_CENTRES) return row < passed_.load() + ahead_;
        if (row > first_ && !row_done(kind - 1, row - 1)) return false;
        return row_done(kind - 1, row) && (row + 1 >= end_ || row_done(kind - 1, row + 1));
    }

    // Takes the next job that may start, the latest kind first.
    bool pick(AheadJob& job) {
        for (int k = kinds_ - 1; k >= 0; --k) {
            int next = cursor_[k].load(std::memory_order_relaxed);
            for (;;) {
                const int row = first_ + next / chunks_;
                if (row >= end_ || !ready(k, row)) break;
                if (cursor_[k].compare_exchange_weak(next, next + 1)) {
                    job = {k, row, next % chunks_};
                    return true;
                }
            }
        }
        return false;
    }

    void finish(const AheadJob& job) {
        if (done_[job.kind][static_cast<std::size_t>(job.row - first_)].fetch_add(1) + 1 == chunks_)
            announce();
    }

    void work(Renderer::PixelTracer& tracer) {
        // A fatal error here is handed to the thread that started the render, which closes the
        // output once every thread has stopped.
        DeferredClose deferred;
        while (!quit_.load()) {
            const unsigned seen = epoch_.load();
            // Counted as running while it looks for a job, so that an abandon waits for a job
            // taken just before it; once abandoned, a thread only sleeps until it is ended.
            if (!abandoned_.load()) {
                ++running_;
                AheadJob job;
                if (!abandoned_.load() && pick(job)) {
                    run_job(tracer, job, deferred);
                    continue;
                }
                if (--running_ == 0 && abandoned_.load()) announce();
            }
            // The end may have been asked for after the loop looked and before seen was read.
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            wake_.wait(lock, [this, seen] { return epoch_.load() != seen || quit_.load(); });
            --sleepers_;
        }
    }

    void run_job(Renderer::PixelTracer& tracer, const AheadJob& job, const DeferredClose& deferred) {
        try {
            run_(tracer, job, abandoned_);
        } catch (...) {
            {
                // The error of the earliest row is the one reported, as one thread tracing the
                // rows in order would have met it first; later rows are no longer started.
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_ || job.row < fail_row_.load()) {
                    failure_ = std::current_exception();
                    close_owed_ = deferred.owed();
                    failure_message_ = deferred.message();
                    fail_row_.store(job.row);
                }
            }
            failed_.store(true);
            --running_;
            announce();
            return;
        }
        if (!abandoned_.load()) finish(job);
        if (--running_ == 0 && abandoned_.load()) announce();
    }

    static constexpr int MAX_KINDS = 3;
    const int first_, end_, chunks_, kinds_, ahead_, rows_;
    Run run_;
    std::vector<std::thread> threads_;
    std::array<std::unique_ptr<std::atomic<int>[]>, MAX_KINDS> done_ {};  // chunks done per row, per kind

    // For sleeping only.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<int> sleepers_{0};  // changed under the lock, read without it
    std::exception_ptr failure_;
    bool close_owed_ = false;
    std::string failure_message_;

    // Each written by many threads: a line of its own each, so that taking a job of one kind
    // does not take the line from a thread reading another.
    alignas(CACHE_LINE_BYTES) std::array<std::atomic<int>, MAX_KINDS> cursor_{};  // next job, per kind
    alignas(CACHE_LINE_BYTES) std::atomic<int> passed_;  // the first row the pass still reads
    alignas(CACHE_LINE_BYTES) std::atomic<unsigned> epoch_{0};
    alignas(CACHE_LINE_BYTES) std::atomic<int> running_{0};
    alignas(CACHE_LINE_BYTES) std::atomic<bool> abandoned_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> fail_row_;  // the earliest row whose job raised an error; end_ while none did
};

}  // namespace

Renderer::Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
                   RenderContext& context, RowSink* sink, RenderMonitor& monitor)
    : Renderer(settings, tracer, camera, std::span<RenderContext* const>(std::array{&context}), sink,
               monitor) {}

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
    colour = tracers_.front().supersample(column, row);
    if (!is_extra_row(row) && settings_.display) plot(column, row, colour, false);
}

Ray& Renderer::build_primary_ray(double x, double y) {
    return tracers_.front().build_primary_ray(x, y);
}

bool Renderer::is_extra_row(int row) const {
    return settings_.antialias && row == settings_.first_line - 1;
}

void Renderer::plot(int column, int row, const Colour& c, bool grey_palette) {
    const auto rgb = display_components(c, grey_palette && settings_.display_palette == 'G');
    monitor_.plot(column, row, rgb[0], rgb[1], rgb[2]);
}

void Renderer::write_row(const RowLine& line, int row) {
    if (!sink_ || !settings_.write_rows) return;
    sink_->write_row(
        std::span<const Colour>(line.colours.data(), static_cast<std::size_t>(std::max(settings_.width, 0))),
        row);
}

namespace {

// Where the pass takes its colours with one context: everything is traced as the pass asks for
// it, on the calling thread, as the loop always did.
class TracedHere {
  public:
    TracedHere(Renderer::PixelTracer& tracer, bool floating_point_checks)
        : tracer_(tracer), checks_(floating_point_checks) {}
    void start_row(int) {
        if (checks_) std::feclearexcept(FE_ALL_EXCEPT);
    }
    Colour centre(int x, int y) { return tracer_.centre(x, y); }
    Colour supersample(int x, int of_row) { return tracer_.supersample(x, of_row); }
    int row_errors(int) { return checks_ ? take_floating_point_errors() : 0; }
    Stats& counters() { return tracer_.context().stats; }

  private:
    Renderer::PixelTracer& tracer_;
    bool checks_;
};

// Where the pass takes its colours with several contexts: from the rows traced ahead, tracing
// here only a supersample nobody foresaw.
class TracedAhead {
  public:
    TracedAhead(Renderer::Band& band, Renderer::PixelTracer& tracer, bool floating_point_checks)
        : band_(band), tracer_(tracer), checks_(floating_point_checks) {}
    // The row's place in the ring is taken again only after the pass, so its errors are cleared
    // for the row that takes it next.
    void start_row(int y) { errors_ = band_.row(y).errors.exchange(0); }
    Colour centre(int x, int y) { return band_.row(y).centre[static_cast<std::size_t>(x)]; }
    Colour supersample(int x, int of_row) {
        Renderer::Band::Row& row = band_.row(of_row);
        const auto ux = static_cast<std::size_t>(x);
        if (row.have_super[ux] || row.second_look[ux]) {
            tracer_.context().stats += row.super_counts[ux];
            errors_ |= row.super_errors[ux];
            return row.super[ux];
        }
        if (checks_) std::feclearexcept(FE_ALL_EXCEPT);
        const Colour colour = tracer_.supersample(x, of_row);
        if (checks_) errors_ |= take_floating_point_errors();
        return colour;
    }
    int row_errors(int) { return errors_; }
    Stats& counters() { return tracer_.context().stats; }

  private:
    Renderer::Band& band_;
    Renderer::PixelTracer& tracer_;
    bool checks_;
    int errors_ = 0;
};

}  // namespace

// The antialiasing pass over one row, in the order of the picture: each pixel takes its centre
// colour and is compared with its left and upper neighbours' final colours; those that differ
// are supersampled, each at most once. Runs on the calling thread only.
template <typename Source>
void Renderer::sweep_row(int y, RowLine& line, RowLine& above, Source& source, int& supersampled) {
    const RenderSettings& o = settings_;
    Stats& counters = source.counters();
    auto supersampled_colour = [&](int x, int of_row) {
        ++counters.number_of_pixels_supersampled;
        ++supersampled;
        const Colour colour = source.supersample(x, of_row);
        if (!is_extra_row(of_row) && o.display) plot(x, of_row, colour, false);
        return colour;
    };
    const bool shown = o.display && !is_extra_row(y);
    const double threshold = o.antialias_threshold;
    std::vector<Colour>& current = line.colours;
    std::vector<std::uint8_t>& marks = line.marks;
    for (int x = first_column_; x < last_column_; ++x) {
        if (monitor_.stop_requested()) throw StopRender{};
        ++counters.number_of_pixels;
        const auto ux = static_cast<std::size_t>(x);
        Colour colour = source.centre(x, y);
        current[ux] = colour;
        if (o.antialias) {
            marks[ux] = 0;
            bool flag = false;
            // Only pixels of the window are compared: a column left of it is never rendered.
            if (x > o.first_column && colour_diff(current[ux - 1], current[ux]) >= threshold) {
                flag = true;
                if (!marks[ux - 1]) {
                    current[ux - 1] = supersampled_colour(x - 1, y);
                    marks[ux - 1] = 1;
                }
            }
            if (!is_extra_row(y) && colour_diff(above.colours[ux], current[ux]) >= threshold) {
                flag = true;
                if (!above.marks[ux]) {
                    above.colours[ux] = supersampled_colour(x, y - 1);
                    above.marks[ux] = 1;
                }
            }
            if (flag) {
                current[ux] = supersampled_colour(x, y);
                marks[ux] = 1;
                colour = current[ux];
            }
        }
        if (shown) plot(x, y, colour, true);
    }
    // A stop that came inside this row's last pixel has left it (and perhaps the row above)
    // with colours of untraced rays: neither may be written.
    if (contexts_.front()->stopped) throw StopRender{};
}

template <typename Source>
bool Renderer::sweep_rows(int from, int to, RowLine*& current, RowLine*& previous, Source& source) {
    for (int y = from; y < to; ++y) {
        monitor_.start_row(y);
        source.start_row(y);
        int supersampled = 0;
        try {
            sweep_row(y, *current, *previous, source, supersampled);
        } catch (const StopRender&) {
            return false;
        }
        // The previous row is final only now: this row's antialiasing may have supersampled it.
        if (y > settings_.first_line) write_row(*previous, y - 1);
        monitor_.finish_row(y, supersampled, source.row_errors(y));
        std::swap(current, previous);
    }
    return true;
}

bool Renderer::render_window() {
    const RenderSettings& o = settings_;
    // An empty window (or a continued picture that is already complete) traces nothing, not even
    // the row above it that antialiasing compares with.
    if (o.first_line >= o.last_line) return true;
    // The calling thread's context asks the monitor within long pixels too; each rendering
    // thread's asks whether its batch was abandoned (render_ahead sets those). The checks end
    // with the render, as they refer to it.
    struct StopChecks {
        std::span<RenderContext* const> contexts;
        ~StopChecks() {
            for (RenderContext* context : contexts) {
                context->stop_check = nullptr;
                context->stopped = false;
            }
        }
    } checks{contexts_};
    for (RenderContext* context : contexts_) context->stopped = false;
    contexts_.front()->stop_check = [this] { return monitor_.stop_requested(); };
    const int start = o.antialias ? o.first_line - 1 : o.first_line;
    RowLine line_a = blank_line(o), line_b = blank_line(o);
    RowLine* current = &line_a;
    RowLine* previous = &line_b;
    bool completed = false;
    if (tracers_.size() == 1) {
        TracedHere source(tracers_.front(), o.floating_point_checks);
        completed = sweep_rows(start, o.last_line, current, previous, source);
    } else {
        completed = render_ahead(start, current, previous);
    }
    if (completed) write_row(*previous, o.last_line - 1);
    return completed;
}

bool Renderer::render_ahead(int start, RowLine*& current, RowLine*& previous) {
    const RenderSettings& o = settings_;
    Band band(o, start);

    // The work traced ahead of the pass, row by row: centre colours, then (with antialiasing)
    // the supersamples of every pixel whose centre differs from a neighbour's centre by the
    // threshold, which are nearly all the pass will ask for.
    // Each job is a run of columns of one row, so that the threads share a band evenly.
    const int chunks =
        std::max(1, (last_column_ - first_column_ + RENDER_CHUNK_COLUMNS - 1) / RENDER_CHUNK_COLUMNS);
    auto chunk_columns = [this](int chunk) {
        const int from = first_column_ + chunk * RENDER_CHUNK_COLUMNS;
        return std::pair{from, std::min(last_column_, from + RENDER_CHUNK_COLUMNS)};
    };
    auto trace_centres = [this, &band, &chunk_columns](PixelTracer& tracer, int y, int chunk,
                                                       const std::atomic<bool>& stop) {
        Band::Row& row = band.row(y);
        const auto [from, to] = chunk_columns(chunk);
        if (settings_.antialias) {
            std::fill(row.have_super.begin() + from, row.have_super.begin() + std::max(from, to), 0);
            std::fill(row.second_look.begin() + from, row.second_look.begin() + std::max(from, to), 0);
        }
        if (settings_.floating_point_checks) std::feclearexcept(FE_ALL_EXCEPT);
        // The colours are gathered here and stored in the row at once: the row's lines were last
        // read by the pass on another processor, and taking each back one pixel at a time would
        // hold up the tracing at every pixel.
        std::array<Colour, RENDER_CHUNK_COLUMNS> colours;
        for (int x = from; x < to; ++x) {
            if (stop.load(std::memory_order_relaxed)) return;
            colours[static_cast<std::size_t>(x - from)] = tracer.centre(x, y);
        }
        std::copy(colours.begin(), colours.begin() + (to - from), row.centre.begin() + from);
        if (settings_.floating_point_checks) row.errors.fetch_or(take_floating_point_errors());
    };
    // One supersample traced ahead, counted apart: the pass adds its counts only if it takes it.
    auto trace_ahead = [this](PixelTracer& tracer, Band::Row& row, int x, int y) {
        const auto ux = static_cast<std::size_t>(x);
        Stats& counters = tracer.context().stats;
        const Stats kept = std::exchange(counters, Stats{});
        if (settings_.floating_point_checks) std::feclearexcept(FE_ALL_EXCEPT);
        row.super[ux] = tracer.supersample(x, y);
        row.super_errors[ux] =
            static_cast<std::uint8_t>(settings_.floating_point_checks ? take_floating_point_errors() : 0);
        row.super_counts[ux] = std::exchange(counters, kept);
    };
    // A look ahead over one job's columns: every pixel picks(row, up, down, x) chooses is
    // supersampled ahead and marked in the given marks. Each pixel is only marked by the job of
    // its own columns, and a look reads only marks an earlier stage wrote, so the jobs of a stage
    // may run in any order.
    auto look_ahead = [this, &band, &chunk_columns, &trace_ahead, start](
                          PixelTracer& tracer, int y, int chunk, const std::atomic<bool>& stop, auto picks,
                          std::vector<std::uint8_t> Band::Row::*marks) {
        Band::Row& row = band.row(y);
        const Band::Row* up = y > start ? &band.row(y - 1) : nullptr;
        const Band::Row* down = y + 1 < settings_.last_line ? &band.row(y + 1) : nullptr;
        const auto [from, to] = chunk_columns(chunk);
        for (int x = from; x < to; ++x) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (!picks(row, up, down, x)) continue;
            trace_ahead(tracer, row, x, y);
            (row.*marks)[static_cast<std::size_t>(x)] = 1;
        }
    };
    const double threshold = o.antialias_threshold;
    // The first look: a pixel whose centre differs from a neighbour's centre by the threshold.
    auto centres_differ = [this, threshold](const Band::Row& row, const Band::Row* up, const Band::Row* down,
                                            int x) {
        const auto ux = static_cast<std::size_t>(x);
        const Colour& c = row.centre[ux];
        return (x > settings_.first_column && colour_diff(row.centre[ux - 1], c) >= threshold) ||
               (x + 1 < last_column_ && colour_diff(row.centre[ux + 1], c) >= threshold) ||
               (up && colour_diff(up->centre[ux], c) >= threshold) ||
               (down && colour_diff(down->centre[ux], c) >= threshold);
    };
    // A second look: a pixel whose neighbour was supersampled in the first look differs from that
    // neighbour's supersampled colour, as the pass will compare them.
    auto supersample_differs = [this, threshold](const Band::Row& row, const Band::Row* up,
                                                 const Band::Row* down, int x) {
        const auto ux = static_cast<std::size_t>(x);
        if (row.have_super[ux]) return false;
        const Colour& c = row.centre[ux];
        auto differs_from = [&](const Band::Row& r, std::size_t at) {
            return r.have_super[at] && colour_diff(r.super[at], c) >= threshold;
        };
        return (x > settings_.first_column && differs_from(row, ux - 1)) ||
               (x + 1 < last_column_ && differs_from(row, ux + 1)) || (up && differs_from(*up, ux)) ||
               (down && differs_from(*down, ux));
    };

    auto run = [&](PixelTracer& tracer, const AheadJob& job, const std::atomic<bool>& stop) {
        switch (job.kind) {
            case TRACE_CENTRES:
                trace_centres(tracer, job.row, job.chunk, stop);
                break;
            case FIRST_LOOK:
                look_ahead(tracer, job.row, job.chunk, stop, centres_differ, &Band::Row::have_super);
                break;
            default:
                look_ahead(tracer, job.row, job.chunk, stop, supersample_differs, &Band::Row::second_look);
                break;
        }
    };

    std::vector<PixelTracer*> workers;
    for (std::size_t i = 1; i < tracers_.size(); ++i) workers.push_back(&tracers_[i]);
    // A row's place in the ring is taken again only once the pass has passed the row below it:
    // the pass's supersamples of the row above, and the looks of the row below, read it until then.
    const int ahead = static_cast<int>(band.rows.size()) - 2;
    AheadPool pool(start, o.last_line, chunks, o.antialias ? 3 : 1, ahead, run);
    const std::atomic<bool>& stop = pool.abandoned_flag();
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        contexts_[i]->stop_check = [&stop] { return stop.load(std::memory_order_relaxed); };
    pool.start(workers);

    TracedAhead source(band, tracers_.front(), o.floating_point_checks);
    for (int y = start; y < o.last_line; ++y) {
        if (!pool.wait_for_row(y, [this] { return monitor_.stop_requested(); })) return false;
        if (!sweep_rows(y, y + 1, current, previous, source)) {
            pool.abandon();
            return false;
        }
        pool.passed(y);
    }
    return true;
}

}  // namespace zeltra
