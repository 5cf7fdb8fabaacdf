// The render loop: one primary ray per pixel of the window, antialiasing by supersampling pixels
// that differ from their neighbours, and rows handed to the row sink in order, each once it is
// final. With several render contexts the rows are traced by as many threads at once and the
// picture is the same, bit for bit, as with one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/colour.h"
#include "geometry/ray.h"

namespace zeltra {

struct Camera;
struct Options;
struct RenderContext;
class PrimaryTracer;

// What the loop needs to know of the run: the picture, the window and the antialiasing switches.
struct RenderSettings {
    int width = 0;
    int height = 0;
    int first_line = 0, last_line = 0;  // rows [first_line, last_line) of the window
    int first_column = 0, last_column = 0;
    bool antialias = false;
    double antialias_threshold = 0.3;
    int antialias_depth = 3;
    bool jitter = true;
    double jitter_amount = 1.0;
    bool display = false;                // pixels are plotted on the preview display
    char display_palette = '3';          // 'G': the display shows grey
    bool write_rows = true;              // finished rows go to the row sink
    bool floating_point_checks = false;  // +Z: each row reports the floating-point errors it raised
};

// The settings from the switches (the window as it stands: a continued picture has moved its
// first line already).
RenderSettings render_settings(const Options& options);

// Where finished rows go: the output file.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // One row of width colours, clamped to [0, 1], numbered from the top of the picture.
    virtual void write_row(std::span<const Colour> row, int row_number) = 0;
};

// Bits of the floating-point errors a row raised.
inline constexpr int ROW_ERROR_DOMAIN = 0x1;    // an invalid operation
inline constexpr int ROW_ERROR_SINGULAR = 0x2;  // a division by zero
inline constexpr int ROW_ERROR_OVERFLOW = 0x4;

// The ROW_ERROR_* bits of the errors this thread raised since they were last cleared; clears them.
int take_floating_point_errors();

// What the run does around the loop: progress on the console, the abort check, the display. Every
// call comes from the thread that called render_window, rows in order; so do the pixels for the
// display, as the antialiasing pass decides them (a supersampled pixel of the row above may come
// again).
class RenderMonitor {
  public:
    virtual ~RenderMonitor() = default;
    // Before a row is reported done: its number.
    virtual void start_row(int /*row*/) {}
    // A row is traced (and the row above it written): how many pixels it supersampled and, with
    // floating-point checks, the ROW_ERROR_* bits it raised.
    virtual void finish_row(int /*row*/, int /*supersampled*/, int /*errors*/) {}
    // Asked before each pixel, every few milliseconds while the calling thread waits for the
    // rendering threads, and every few hundred rays of a pixel the calling thread traces itself;
    // true stops the render (render_window then returns false), and once true it must stay true.
    virtual bool stop_requested() { return false; }
    // A pixel for the preview display, each component 0..255.
    virtual void plot(int /*column*/, int /*row*/, int /*red*/, int /*green*/, int /*blue*/) {}
};

// The display's 0..255 components of a colour; with grey, one grey (weighted red, green and
// blue) for all three.
std::array<int, 3> display_components(const Colour& colour, bool grey);

// R(a, y): a pseudo-random integer 0..32767 from the noise hash table and the CRC-16 table,
// the same for the same pixel in every run.
int jitter_random(int a, int y);

// The seed of the random generator for one pixel's rays: kind 0 for its primary ray, 1 for its
// supersamples. Each pixel's draws depend only on where it is, so any thread may trace any pixel
// in any order and the picture stays the same.
std::uint32_t pixel_seed(int column, int row, int kind);

// One row of final colours and, with antialiasing, the marks of the pixels already supersampled.
struct RowLine {
    std::vector<Colour> colours;
    std::vector<std::uint8_t> marks;  // 1: this pixel has been supersampled
};

// How many rows may be traced ahead of the antialiasing pass, in jobs of this many columns of
// a row.
inline constexpr int RENDER_AHEAD_ROWS = 32;
inline constexpr int RENDER_CHUNK_COLUMNS = 32;

class Renderer {
  public:
    // One thread: the loop runs on the calling thread with this context. sink may be null (no
    // file is written).
    Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
             RenderContext& context, RowSink* sink, RenderMonitor& monitor);
    // With more than one context, the first is the calling thread's and each of the others is a
    // rendering thread's. The calling thread decides the antialiasing, hands rows on in order and
    // calls the monitor; the rendering threads trace the pixels ahead of it.
    Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
             std::span<RenderContext* const> contexts, RowSink* sink, RenderMonitor& monitor);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders the rows of the window; false when the monitor stopped it. Rows are written in
    // order and only once final, so a stopped render leaves whole rows that continue cleanly. An
    // error on any rendering thread stops the others and is raised again here.
    bool render_window();

    // The average of n × n jittered rays around (column, row) (one ray through the pixel for a
    // depth below 2), traced with the first context.
    void supersample_pixel(Colour& colour, int column, int row);

    // The primary ray through the picture position (x, y), built in the first context's one
    // primary ray record.
    Ray& build_primary_ray(double x, double y);

    class PixelTracer;
    struct Band;

  private:
    template <typename Source>
    void sweep_row(int y, RowLine& current, RowLine& previous, Source& source, int& supersampled);
    template <typename Source>
    bool sweep_rows(int from, int to, RowLine*& current, RowLine*& previous, Source& source);
    bool render_ahead(int start, RowLine*& current, RowLine*& previous);
    void plot(int column, int row, const Colour& colour, bool grey_palette);
    void write_row(const RowLine& line, int row);
    bool is_extra_row(int row) const;

    RenderSettings settings_;
    const PrimaryTracer& tracer_;
    const Camera& camera_;
    std::vector<RenderContext*> contexts_;
    RowSink* sink_;
    RenderMonitor& monitor_;
    std::vector<PixelTracer> tracers_;
    int first_column_ = 0, last_column_ = 0;
};

}  // namespace zeltra
