// The render loop driven by a fake tracer that records where every ray goes, and the displays
// and files that record what the loop hands on. Shared by the render loop's tests and the tests
// of the run's render step.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imagefiles/file_handle.h"
#include "platform/display.h"
#include "render/camera.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/trace.h"

namespace zeltra::test {

struct Sample {
    double x, y;
};

// A value recovered from a direction, snapped to the nearest integer when it is one but for
// rounding, so that pictures of pixel centres come out exact.
inline double snap(double v) {
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-9 ? r : v;
}

// A tracer that turns each ray back into the picture position it was aimed at (for the camera
// below: right (1, 0, 0), up (0, 1, 0), direction (0, 0, 1)), records it and colours it by a
// picture function.
class FakeTracer final : public PrimaryTracer {
  public:
    using Picture = std::function<Colour(double x, double y)>;
    FakeTracer(int width, int height, Picture picture)
        : width_(width), height_(height), picture_(std::move(picture)) {}

    void trace_primary(RenderContext& context, Ray& ray, Colour& colour, int, int) const override {
        ++context.stats.number_of_rays;
        const Sample s = position(ray);
        samples.push_back(s);
        colour = picture_(s.x, s.y);
        if (++calls == interrupt_after) ::raise(SIGINT);
    }
    Sample position(const Ray& ray) const {
        const double xs = ray.direction.x / ray.direction.z;
        const double ys = ray.direction.y / ray.direction.z;
        return {snap(xs * width_ + width_ / 2.0), snap((height_ - 1) - height_ / 2.0 - ys * height_)};
    }

    mutable std::vector<Sample> samples;
    mutable long calls = 0;
    long interrupt_after = -1;  // raises SIGINT after this many rays

  private:
    int width_, height_;
    Picture picture_;
};

inline const Camera& test_camera() {
    static const Camera camera = [] {
        Camera c;
        c.right = {1.0, 0.0, 0.0};
        return c;
    }();
    return camera;
}

// A picture with edges in every direction: a bright disc on a dark ground, with a soft ramp so
// that neighbouring pixels differ a little everywhere.
inline Colour disc_picture(double x, double y) {
    const double dx = x - 7.3, dy = y - 3.6;
    if (dx * dx + dy * dy < 3.2 * 3.2) return {0.9, 0.8 - 0.02 * y, 0.1 + 0.03 * x, 0.0};
    return {0.05 * y, 0.1, 0.2 + 0.01 * x, 0.0};
}

inline Colour ramp_picture(double x, double y) {
    return {x / 16.0, y / 8.0, 0.5, 0.0};
}

// Black left of x = 1.5, white from there: a vertical edge between columns 1 and 2.
inline Colour edge_picture(double x, double) {
    return x >= 1.5 ? Colour{1, 1, 1, 0} : Colour{0, 0, 0, 0};
}

struct Plot {
    int column, row, red, green, blue;
};
class RecordingDisplay final : public Display {
  public:
    void open(int, int) override {}
    void plot(int column, int row, int red, int green, int blue) override {
        plots.push_back({column, row, red, green, blue});
    }
    void close() override {}
    std::vector<Plot> plots;
};

// Records every row written through the file handle.
class RecordingHandle final : public FileHandle {
  public:
    const char* default_name() const override { return "recorded"; }
    int open_file(const std::string&, int&, int&, int, int) override { return 1; }
    void write_line(std::span<const Colour> row, int number) override {
        rows.push_back(number);
        lines.emplace_back(row.begin(), row.end());
    }
    int read_line(std::span<Colour>, int&) override { return 0; }
    void close_file() override {}
    std::vector<int> rows;
    std::vector<std::vector<Colour>> lines;
};

// Records every row the loop hands on and every pixel it shows.
class RecordingSink final : public RowSink, public RenderMonitor {
  public:
    void write_row(std::span<const Colour> row, int number) override {
        rows.push_back(number);
        lines.emplace_back(row.begin(), row.end());
    }
    void plot(int column, int row, int red, int green, int blue) override {
        plots.push_back({column, row, red, green, blue});
    }
    std::vector<int> rows;
    std::vector<std::vector<Colour>> lines;
    std::vector<Plot> plots;
};

}  // namespace zeltra::test
