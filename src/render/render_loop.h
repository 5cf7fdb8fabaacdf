// The render loop: one primary ray per pixel of the window, antialiasing by supersampling pixels
// that differ from their neighbours, and rows handed to the row sink one row late.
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
    bool display = false;           // pixels are plotted on the preview display
    char display_palette = '3';     // 'G': the display shows grey
    bool write_rows = true;         // finished rows go to the row sink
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

// What the run does around the loop: progress on the console, the abort check, the display.
class RenderMonitor {
  public:
    virtual ~RenderMonitor() = default;
    // Before a row is traced.
    virtual void start_row(int /*row*/) {}
    // After a row is traced (and the row above it written): how many pixels it supersampled.
    virtual void finish_row(int /*row*/, int /*supersampled*/) {}
    // Before each pixel of the window; may end the run.
    virtual void before_pixel() {}
    // A pixel for the preview display, each component 0..255.
    virtual void plot(int /*column*/, int /*row*/, int /*red*/, int /*green*/, int /*blue*/) {}
};

// The display's 0..255 components of a colour; with grey, one grey (weighted red, green and
// blue) for all three.
std::array<int, 3> display_components(const Colour& colour, bool grey);

// R(a, y): a pseudo-random integer 0..32767 from the noise hash table and the CRC-16 table,
// the same for the same pixel in every run.
int jitter_random(int a, int y);

class Renderer {
  public:
    // Allocates and clears the line buffers (and the supersample marks with antialiasing), and
    // puts the primary ray's origin at the camera. sink may be null (no file is written).
    Renderer(const RenderSettings& settings, const PrimaryTracer& tracer, const Camera& camera,
             RenderContext& context, RowSink* sink, RenderMonitor& monitor);

    // Renders the rows of the window.
    void render_window();

    // Compares the pixel with its left and upper neighbours and supersamples those that differ;
    // colour receives the pixel's final value.
    void antialias_pixel(int column, int row, Colour& colour);
    // Replaces the colour by the average of n × n jittered rays around (column, row).
    void supersample_pixel(Colour& colour, int column, int row);

    // The primary ray through the picture position (x, y), built in the renderer's one primary
    // ray record.
    Ray& build_primary_ray(double x, double y);

    // The last finished row (after a row, its values; after the loop, the window's last row).
    const std::vector<Colour>& previous_line() const { return *previous_; }

  private:
    void start_row(int row);
    void finish_row(int row);
    void trace_pixel(Ray& ray, Colour& colour, int column);
    void plot(int column, int row, const Colour& colour, bool grey_palette) const;
    void write_row(const std::vector<Colour>& line, int row);
    bool is_extra_row(int row) const;

    RenderSettings settings_;
    const PrimaryTracer& tracer_;
    const Camera& camera_;
    RenderContext& context_;
    RowSink* sink_;
    RenderMonitor& monitor_;
    Ray primary_;
    std::vector<Colour> line_a_, line_b_;
    std::vector<std::uint8_t> marks_a_, marks_b_;  // 1: this pixel has been supersampled
    std::vector<Colour>* current_ = &line_a_;
    std::vector<Colour>* previous_ = &line_b_;
    std::vector<std::uint8_t>* current_marks_ = &marks_a_;
    std::vector<std::uint8_t>* previous_marks_ = &marks_b_;
    int supersamples_this_row_ = 0;
};

}  // namespace zeltra
