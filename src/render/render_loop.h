// The render loop: one primary ray per pixel of the window, antialiasing by supersampling pixels
// that differ from their neighbours, rows handed to the output file one row late, progress on
// the console, and reading an interrupted picture back to continue it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/colour.h"

namespace zeltra {

struct Camera;
struct Ray;

// How the loop gets colours. trace is required: the colour seen along a primary ray (it counts
// its own rays and is called at trace level 0). The vista buffer's two calls are used with
// USE_VISTA_BUFFER when they are given.
struct RenderHooks {
    std::function<void(Ray& ray, Colour& colour)> trace;
    std::function<void(int row)> prepare_vista_line;
    std::function<void(Ray& ray, Colour& colour, int column)> trace_primary_vista;
};

// What the loop reads from the scene.
struct RenderInputs {
    int width = 0;
    int height = 0;
    double antialias_threshold = 0.3;
    const Camera* camera = nullptr;
};

// The inputs as they stand now: the picture size and the threshold from the options (a continued
// picture has already put its own size there), the camera from the scene.
RenderInputs current_render_inputs();

// R(a, y): a pseudo-random integer 0..32767 from the noise hash table and the CRC-16 table,
// the same for the same pixel in every run.
int jitter_random(int a, int y);

class Renderer {
  public:
    explicit Renderer(RenderHooks hooks);

    // Allocates and clears the line buffers (and the supersample marks with antialiasing), and
    // puts the primary ray's origin at the camera.
    void prepare_renderer(const RenderInputs& inputs);
    // Reads the rows already in the output file, moves the window's first line past them and
    // reopens the file for appending.
    void read_continue_file();
    // Renders the rows of the window.
    void render_window();

    void show_row_progress(int row);
    void finish_row(int row);
    // Compares the pixel with its left and upper neighbours and supersamples those that differ;
    // colour receives the pixel's final value.
    void antialias_pixel(int column, int row, Colour& colour);
    // Replaces the colour by the average of n × n jittered rays around (column, row).
    void supersample_pixel(Colour& colour, int column, int row);

    // The primary ray through the picture position (x, y), built in the one primary ray record.
    Ray& build_primary_ray(double x, double y);

    // The last finished row (after a row, its values; after the loop, the window's last row).
    const std::vector<Colour>& previous_line() const { return *previous_; }

  private:
    void trace_pixel(Ray& ray, Colour& colour, int column);
    void plot(int column, int row, const Colour& colour, bool grey_palette) const;
    void write_row(const std::vector<Colour>& line, int row);
    bool is_extra_row(int row) const;

    RenderHooks hooks_;
    RenderInputs inputs_;
    std::vector<Colour> line_a_, line_b_;
    std::vector<std::uint8_t> marks_a_, marks_b_;  // 1: this pixel has been supersampled
    std::vector<Colour>* current_ = &line_a_;
    std::vector<Colour>* previous_ = &line_b_;
    std::vector<std::uint8_t>* current_marks_ = &marks_a_;
    std::vector<std::uint8_t>* previous_marks_ = &marks_b_;
    int supersamples_this_row_ = 0;
};

// The run's steps once the scene is read: the preview display, the output file (read back with
// +C), the renderer, the noise tables, the announcement, the render itself (which an interrupt or
// terminate signal ends like the abort key) and the end of the run. Leaves by FatalExit on a
// fatal error or an abort, like every step of the run.
void render_scene(const RenderHooks& hooks);

}  // namespace zeltra
