// The render loop driven by a fake tracer that records where every ray goes: primary rays, the
// extra antialiasing row, supersample offsets and jitter, rows written one late, progress lines,
// and continuing an interrupted picture.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "driver/options.h"
#include "base/report.h"
#include "driver/run_state.h"
#include "base/stats.h"
#include "imagefiles/targa.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "render/camera.h"
#include "render/frame.h"
#include "geometry/ray.h"
#include "render/render_loop.h"
#include "support/console_capture.h"
#include "support/e2e.h"
#include "textures/noise.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;
using test::TempDir;

struct Sample {
    double x, y;
};

// A value recovered from a direction, snapped to the nearest integer when it is one but for
// rounding, so that pictures of pixel centres come out exact.
double snap(double v) {
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-9 ? r : v;
}

// A tracer that turns each ray back into the picture position it was aimed at (for the camera
// below: right (1, 0, 0), up (0, 1, 0), direction (0, 0, 1)), records it and colours it by a
// picture function.
class FakeTracer {
  public:
    using Picture = std::function<Colour(double x, double y)>;
    FakeTracer(int width, int height, Picture picture)
        : width_(width), height_(height), picture_(std::move(picture)) {}

    RenderHooks hooks() {
        RenderHooks h;
        h.trace = [this](Ray& ray, Colour& colour) {
            ++stats().number_of_rays;
            const Sample s = position(ray);
            samples.push_back(s);
            colour = picture_(s.x, s.y);
            if (++calls == interrupt_after) ::raise(SIGINT);
        };
        return h;
    }
    Sample position(const Ray& ray) const {
        const double xs = ray.direction.x / ray.direction.z;
        const double ys = ray.direction.y / ray.direction.z;
        return {snap(xs * width_ + width_ / 2.0), snap((height_ - 1) - height_ / 2.0 - ys * height_)};
    }

    std::vector<Sample> samples;
    long calls = 0;
    long interrupt_after = -1;  // raises SIGINT after this many rays

  private:
    int width_, height_;
    Picture picture_;
};

const Camera& test_camera() {
    static const Camera camera = [] {
        Camera c;
        c.right = {1.0, 0.0, 0.0};
        return c;
    }();
    return camera;
}

// A picture with edges in every direction: a bright disc on a dark ground, with a soft ramp so
// that neighbouring pixels differ a little everywhere.
Colour disc_picture(double x, double y) {
    const double dx = x - 7.3, dy = y - 3.6;
    if (dx * dx + dy * dy < 3.2 * 3.2) return {0.9, 0.8 - 0.02 * y, 0.1 + 0.03 * x, 0.0};
    return {0.05 * y, 0.1, 0.2 + 0.01 * x, 0.0};
}

Colour ramp_picture(double x, double y) {
    return {x / 16.0, y / 8.0, 0.5, 0.0};
}

// Black left of x = 1.5, white from there: a vertical edge between columns 1 and 2.
Colour edge_picture(double x, double) {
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

// Records every row written.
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

class RenderLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        options() = Options{};
        options().flags = OPT_DISK_WRITE | OPT_JITTER;
        stats() = Stats{};
        run_state() = RunState{};
        initialize_noise();
        set_display(&display);
    }
    void TearDown() override {
        set_display(nullptr);
        run_state() = RunState{};
    }
    void set_window(int width, int height) {
        options().image_width = width;
        options().image_height = height;
        options().first_line = 0;
        options().last_line = height;
        options().first_column = 0;
        options().last_column = width;
    }
    RecordingHandle& recording_handle() {
        auto handle = std::make_unique<RecordingHandle>();
        RecordingHandle& ref = *handle;
        run_state().output_handle = std::move(handle);
        return ref;
    }
    // Runs the loop over the window with the fake tracer.
    void render(FakeTracer& tracer) {
        Renderer renderer(tracer.hooks());
        RenderInputs inputs = current_render_inputs();
        inputs.camera = &test_camera();
        renderer.prepare_renderer(inputs);
        renderer.render_window();
    }

    RecordingDisplay display;
    ConsoleCapture console;
};

TEST_F(RenderLoop, PrimaryRaysStartAtTheCameraAndAimThroughThePixel) {
    set_window(4, 2);
    Camera camera;
    camera.location = {1, 2, 3};
    Renderer renderer(RenderHooks{});
    renderer.prepare_renderer({4, 2, 0.3, &camera});
    primary_ray().containing_index = 3;
    primary_ray().quadric_terms_valid = true;
    Ray& ray = renderer.build_primary_ray(0, 0);
    EXPECT_EQ(&ray, &primary_ray());
    EXPECT_EQ(ray.origin, (Vector3{1, 2, 3}));
    // x: (0 - 2) / 4 = -0.5 of the right vector; y: ((2 - 1) - 0 - 1) / 2 = 0 of up.
    const Vector3 expected = normalize(Vector3{-0.5 * 1.33, 0.0, 1.0});
    EXPECT_DOUBLE_EQ(ray.direction.x, expected.x);
    EXPECT_DOUBLE_EQ(ray.direction.y, expected.y);
    EXPECT_DOUBLE_EQ(ray.direction.z, expected.z);
    EXPECT_EQ(ray.containing_index, -1);
    EXPECT_FALSE(ray.quadric_terms_valid);
    // The row below the picture's middle looks down.
    EXPECT_LT(renderer.build_primary_ray(2, 1.5).direction.y, 0.0);
    EXPECT_GT(renderer.build_primary_ray(2, -1).direction.y, 0.0);
}

TEST_F(RenderLoop, WithoutAntialiasingEachWindowRowIsTracedOnceAndWrittenOneLate) {
    set_window(6, 5);
    options().first_line = 1;
    options().last_line = 4;
    options().first_column = 2;
    options().last_column = 5;
    RecordingHandle& handle = recording_handle();
    FakeTracer tracer(6, 5, ramp_picture);
    render(tracer);
    ASSERT_EQ(tracer.samples.size(), 9u);
    for (std::size_t i = 0; i < tracer.samples.size(); ++i) {
        EXPECT_EQ(tracer.samples[i].x, 2.0 + static_cast<double>(i % 3));
        EXPECT_EQ(tracer.samples[i].y, 1.0 + static_cast<double>(i / 3));
    }
    EXPECT_EQ(handle.rows, (std::vector<int>{1, 2, 3}));
    // Full rows: the columns outside the window stay black.
    ASSERT_EQ(handle.lines[0].size(), 6u);
    EXPECT_EQ(handle.lines[0][1], Colour{});
    EXPECT_EQ(handle.lines[0][2], colour_clamp(ramp_picture(2, 1)));
    EXPECT_EQ(handle.lines[2][4], colour_clamp(ramp_picture(4, 3)));
    EXPECT_EQ(stats().number_of_pixels, 9);
    EXPECT_EQ(stats().number_of_pixels_supersampled, 0);
}

TEST_F(RenderLoop, AnEmptyWindowTracesAndWritesNothing) {
    for (std::uint32_t aa : {0u, OPT_ANTIALIAS}) {
        set_window(4, 4);
        options().flags = OPT_DISK_WRITE | aa;
        options().first_line = options().last_line = 2;
        stats() = Stats{};
        RecordingHandle& handle = recording_handle();
        FakeTracer tracer(4, 4, ramp_picture);
        render(tracer);
        EXPECT_TRUE(tracer.samples.empty());
        EXPECT_TRUE(handle.rows.empty());
        EXPECT_EQ(stats().number_of_pixels, 0);
    }
}

TEST_F(RenderLoop, AntialiasingTracesTheRowAboveWithoutWritingOrShowingIt) {
    set_window(4, 3);
    options().flags |= OPT_ANTIALIAS | OPT_DISPLAY;
    options().flags &= ~OPT_JITTER;
    RecordingHandle& handle = recording_handle();
    FakeTracer tracer(4, 3, edge_picture);
    render(tracer);
    EXPECT_EQ(tracer.samples.front().y, -1.0);
    EXPECT_EQ(handle.rows, (std::vector<int>{0, 1, 2}));
    for (const Plot& p : display.plots) EXPECT_GE(p.row, 0);
    // Four rows of four pixels, the extra row included. On every row the edge makes columns 1
    // and 2 differ: both are supersampled once, nine rays each.
    EXPECT_EQ(stats().number_of_pixels, 16);
    EXPECT_EQ(stats().number_of_pixels_supersampled, 8);
    EXPECT_EQ(stats().number_of_rays, 16 + 8 * 9);
    // Supersampling this edge changes nothing, so the rows are the picture's own colours.
    EXPECT_EQ(handle.lines[1][1], Colour{});
    EXPECT_DOUBLE_EQ(handle.lines[1][2].red, 1.0);
    EXPECT_DOUBLE_EQ(handle.lines[1][2].blue, 1.0);
}

// The supersample positions of one pixel, relative to it.
std::vector<Sample> offsets_of(const std::vector<Sample>& samples, std::size_t first, std::size_t count,
                               double x, double y) {
    std::vector<Sample> out;
    for (std::size_t i = first; i < first + count; ++i) out.push_back({samples[i].x - x, samples[i].y - y});
    return out;
}

TEST_F(RenderLoop, SupersamplesSitOnAnEvenGridCentredOnThePixel) {
    struct Case {
        int depth;
        std::vector<double> grid;
    };
    const Case cases[] = {
        {2, {-0.25, 0.25}},
        {3, {-1.0 / 3, 0.0, 1.0 / 3}},
        {4, {-0.375, -0.125, 0.125, 0.375}},
        {5, {-0.4, -0.2, 0.0, 0.2, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        set_window(4, 3);
        options().flags &= ~OPT_JITTER;
        options().antialias_depth = c.depth;
        FakeTracer tracer(4, 3, ramp_picture);
        Renderer renderer(tracer.hooks());
        renderer.prepare_renderer({4, 3, 0.3, &test_camera()});
        Colour colour{5, 5, 5, 5};
        renderer.supersample_pixel(colour, 2, 1);
        const std::size_t n = c.grid.size();
        ASSERT_EQ(tracer.samples.size(), n * n);
        const std::vector<Sample> offsets = offsets_of(tracer.samples, 0, n * n, 2, 1);
        // Columns in the outer loop, rows in the inner one.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                EXPECT_NEAR(offsets[i * n + j].x, c.grid[i], 1e-9);
                EXPECT_NEAR(offsets[i * n + j].y, c.grid[j], 1e-9);
            }
        // The colour is the average of the samples; the old value is dropped.
        Colour average;
        for (const Sample& s : tracer.samples) average = colour_add(average, ramp_picture(s.x, s.y));
        EXPECT_NEAR(colour.red, average.red / static_cast<double>(n * n), 1e-12);
        EXPECT_NEAR(colour.green, average.green / static_cast<double>(n * n), 1e-12);
        EXPECT_EQ(colour.filter, 0.0);
    }
}

// CRC-16/ARC of one byte, bit by bit.
int crc_of_byte(unsigned byte) {
    unsigned crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    return static_cast<int>(crc & 0xFFFF);
}

TEST_F(RenderLoop, JitterComesFromTheHashAndCrcTablesAndRepeatsExactly) {
    const auto& hash = noise_tables().hash_table;
    for (auto [a, y] : {std::pair{0, 0}, std::pair{10, -1}, std::pair{4095 + 17, 3}, std::pair{123, 5000}}) {
        const int expected =
            crc_of_byte(
                hash[static_cast<std::size_t>((hash[static_cast<std::size_t>(a & 0xFFF)] ^ y) & 0xFFF)] &
                0xFF) &
            0x7FFF;
        EXPECT_EQ(jitter_random(a, y), expected) << a << " " << y;
    }
    set_window(8, 8);
    options().antialias_depth = 3;
    options().jitter_amount = 1.0;
    auto samples_of = [&](int x, int y) {
        FakeTracer tracer(8, 8, ramp_picture);
        Renderer renderer(tracer.hooks());
        renderer.prepare_renderer({8, 8, 0.3, &test_camera()});
        Colour colour;
        renderer.supersample_pixel(colour, x, y);
        return offsets_of(tracer.samples, 0, tracer.samples.size(), x, y);
    };
    const std::vector<Sample> first = samples_of(3, 2);
    ASSERT_EQ(first.size(), 9u);
    // The first sample: grid (-1/3, -1/3) moved by R(x + 10, y) and R(x + 11, y).
    const double cell = 1.0 / 3;
    EXPECT_NEAR(first[0].x, -cell + jitter_random(13, 2) / 32768.0 * cell - cell / 2, 1e-9);
    EXPECT_NEAR(first[0].y, -cell + jitter_random(14, 2) / 32768.0 * cell - cell / 2, 1e-9);
    // The last uses the counter at 10 + 16 and 10 + 17.
    EXPECT_NEAR(first[8].x, cell + jitter_random(29, 2) / 32768.0 * cell - cell / 2, 1e-9);
    EXPECT_NEAR(first[8].y, cell + jitter_random(30, 2) / 32768.0 * cell - cell / 2, 1e-9);
    bool moved = false;
    for (const Sample& s : first) moved |= std::fabs(s.x * 3 - std::round(s.x * 3)) > 1e-6;
    EXPECT_TRUE(moved);
    // The same pixel gives the same samples again; another pixel other ones.
    const std::vector<Sample> again = samples_of(3, 2);
    const std::vector<Sample> other = samples_of(4, 2);
    bool differs = false;
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(again[i].x, first[i].x);
        EXPECT_EQ(again[i].y, first[i].y);
        differs |= std::fabs(other[i].x - first[i].x) > 1e-9;
    }
    EXPECT_TRUE(differs);

    // +J0: every pixel on the same grid.
    options().flags &= ~OPT_JITTER;
    const std::vector<Sample> plain_a = samples_of(3, 2);
    const std::vector<Sample> plain_b = samples_of(6, 7);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(plain_a[i].x, plain_b[i].x, 1e-9);
        EXPECT_NEAR(plain_a[i].y, plain_b[i].y, 1e-9);
        EXPECT_NEAR(plain_a[i].x, (static_cast<double>(i / 3) - 1) * cell, 1e-9);
    }
    // The jitter amount scales the movement: 0 puts the jittered samples back on the grid.
    options().flags |= OPT_JITTER;
    options().jitter_amount = 0.0;
    const std::vector<Sample> still = samples_of(3, 2);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(still[i].x, plain_a[i].x, 1e-9);
}

TEST_F(RenderLoop, DepthOneTracesThePixelCentreAgain) {
    set_window(4, 3);
    options().flags |= OPT_ANTIALIAS;
    options().antialias_depth = 1;
    RecordingHandle& handle = recording_handle();
    FakeTracer tracer(4, 3, edge_picture);
    render(tracer);
    // Every ray goes through a pixel centre; columns 1 and 2 twice on every row.
    std::map<std::pair<int, int>, int> traced;
    for (const Sample& s : tracer.samples) {
        EXPECT_EQ(s.x, std::round(s.x));
        EXPECT_EQ(s.y, std::round(s.y));
        ++traced[{static_cast<int>(s.x), static_cast<int>(s.y)}];
    }
    EXPECT_EQ((traced[{1, 0}]), 2);
    EXPECT_EQ((traced[{2, 2}]), 2);
    EXPECT_EQ((traced[{0, 1}]), 1);
    EXPECT_EQ(handle.lines[0][2], (Colour{1, 1, 1, 0}));
    EXPECT_EQ(stats().number_of_pixels_supersampled, 8);
}

TEST_F(RenderLoop, TheFirstWindowColumnIsNotComparedWithTheUnrenderedOneLeftOfIt) {
    set_window(6, 3);
    options().flags |= OPT_ANTIALIAS;
    options().flags &= ~OPT_JITTER;
    options().first_column = 2;
    // Bright everywhere: left of the window the line buffer holds black.
    FakeTracer tracer(6, 3, [](double, double) { return Colour{1, 1, 1, 0}; });
    render(tracer);
    for (const Sample& s : tracer.samples) EXPECT_GE(s.x, 2.0);
    EXPECT_EQ(stats().number_of_pixels_supersampled, 0);
}

TEST_F(RenderLoop, ThePreviewShowsGreyFromTheLoopAndColourFromSupersampling) {
    set_window(4, 2);
    options().flags |= OPT_DISPLAY | OPT_ANTIALIAS;
    options().flags &= ~OPT_JITTER;
    options().display_palette = 'G';
    options().antialias_depth = 1;
    FakeTracer tracer(4, 2, [](double x, double) {
        return x >= 1.5 ? Colour{1, 0, 0, 0} : Colour{0, 0, 1, 0};
    });
    render(tracer);
    std::map<std::pair<int, int>, std::vector<Plot>> by_pixel;
    for (const Plot& p : display.plots) by_pixel[{p.column, p.row}].push_back(p);
    // A pixel left alone: grey of blue, trunc(0.114 * 255) = 29.
    ASSERT_EQ((by_pixel[{0, 1}].size()), 1u);
    EXPECT_EQ((by_pixel[{0, 1}][0].red), 29);
    EXPECT_EQ((by_pixel[{0, 1}][0].blue), 29);
    // Column 2 is supersampled (in colour) and then shown by the loop (grey of red, 73).
    const std::vector<Plot>& edge = by_pixel[{2, 0}];
    ASSERT_EQ(edge.size(), 2u);
    EXPECT_EQ(edge[0].red, 255);
    EXPECT_EQ(edge[0].green, 0);
    EXPECT_EQ(edge[1].red, 73);
    EXPECT_EQ(edge[1].green, 73);
}

TEST_F(RenderLoop, ProgressLinesForEveryVerboseLevel) {
    struct Case {
        char level;
        bool antialias;
        bool partial;
        std::string out, err;
    };
    const Case cases[] = {
        {'1', false, false, "",
         "Res    3 X    2. Calc line    1 of    2.\rRes    3 X    2. Calc line    2 of    2.\r"},
        {'1', true, false, "",
         "Res    3 X    2. Calc line    0 of    2 supersampled 0 times.\r"
         "Res    3 X    2. Calc line    1 of    2 supersampled 0 times.\r"
         "Res    3 X    2. Calc line    2 of    2 supersampled 0 times.\r"},
        {'0', false, false,
         "Zeltra rendering object.zel to out.tga:\nRes    3 X    2. Calc line    1 of    2."
         "Zeltra rendering object.zel to out.tga:\nRes    3 X    2. Calc line    2 of    2.",
         "\n\n"},
        {'0', false, true,
         "Zeltra rendering object.zel to out.tga from    2 to    2:\nRes    3 X    2. Calc line    1 of    "
         "1.",
         "\n"},
        {'O', true, true, "Line    0 supersampled 0 times.Line    1 supersampled 0 times.", "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.level) + (c.antialias ? " antialias" : "") +
                     (c.partial ? " partial" : ""));
        ConsoleCapture capture;
        set_window(3, 2);
        options().flags = OPT_VERBOSE | (c.antialias ? OPT_ANTIALIAS : 0u);
        options().verbose_level = c.level;
        options().output_file_name = "out.tga";
        if (c.partial) options().first_line = 1;
        FakeTracer tracer(3, 2, [](double, double) { return Colour{0.5, 0.5, 0.5, 0}; });
        render(tracer);
        EXPECT_EQ(capture.out(), c.out);
        EXPECT_EQ(capture.err(), c.err);
    }
}

TEST_F(RenderLoop, TheStatisticsFileHoldsTheLatestRow) {
    TempDir dir;
    set_window(2, 3);
    options().flags = OPT_STAT_FILE;
    options().stat_file_name = (dir.path() / "stat.out").string();
    FakeTracer tracer(2, 3, ramp_picture);
    render(tracer);
    EXPECT_EQ(dir.read("stat.out"), "Line    2.\n");
}

// ---- whole renders through the run's steps, into real files ----

class RenderScene : public RenderLoop {
  protected:
    void SetUp() override {
        RenderLoop::SetUp();
        frame().camera = std::make_unique<Camera>(test_camera());
    }
    void TearDown() override {
        frame().camera = new_camera();
        RenderLoop::TearDown();
    }
    // A run of 16 x 8 into dir/name, from fresh options, with the given extra flags. Returns the
    // exit status (0 when render_scene came back).
    int run(const std::string& name, std::uint32_t flags, FakeTracer::Picture picture,
            long interrupt_after = -1, int width = 16, int height = 8) {
        options() = Options{};
        set_window(width, height);
        options().flags = OPT_DISK_WRITE | flags;
        options().file_buffer_size = buffer_size;
        options().output_file_name = (dir.path() / name).string();
        stats() = Stats{};
        run_state() = RunState{};
        run_state().output_handle = new_targa_handle();
        FakeTracer tracer(width, height, std::move(picture));
        tracer.interrupt_after = interrupt_after;
        traced = 0;
        int status = 0;
        try {
            render_scene(tracer.hooks());
        } catch (const FatalExit& e) {
            status = e.status;
        }
        traced = tracer.calls;
        run_state() = RunState{};
        return status;
    }
    std::vector<std::uint8_t> bytes(const std::string& name) const {
        std::ifstream in(dir.path() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir;
    long traced = 0;
    int buffer_size = 0;
};

TEST_F(RenderScene, APictureIsWrittenToATargaFileAndReadsBack) {
    ASSERT_EQ(run("pic.tga", 0, ramp_picture), 0);
    auto picture = test::read_targa(dir.path() / "pic.tga");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 16);
    EXPECT_EQ(picture->height, 8);
    EXPECT_EQ(picture->rows, 8);
    EXPECT_EQ(bytes("pic.tga").size(), 18u + 16 * 8 * 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const Colour c = colour_clamp(ramp_picture(x, y));
            const test::Pixel expected{static_cast<std::uint8_t>(std::floor(c.red * 255)),
                                       static_cast<std::uint8_t>(std::floor(c.green * 255)),
                                       static_cast<std::uint8_t>(std::floor(c.blue * 255))};
            EXPECT_EQ(picture->at(x, y), expected) << x << "," << y;
        }
    EXPECT_NE(console.out().find(" # Pixels Calculated   :         128"), std::string::npos);
    EXPECT_EQ(console.out().find("Partial Image Rendered"), std::string::npos);
}

TEST_F(RenderScene, AnInterruptEndsTheRunWithStatusTwoAndTheFinishedRowsOnDisk) {
    // Interrupted in the middle of row 5: rows 0 to 3 are written (row 4 waits for row 5).
    EXPECT_EQ(run("cut.tga", 0, ramp_picture, 5 * 16 + 7), 2);
    auto picture = test::read_targa(dir.path() / "cut.tga");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rows, 4);
    EXPECT_EQ(bytes("cut.tga").size(), 18u + 4 * 16 * 3);
    EXPECT_NE(console.out().find("Partial Image Rendered"), std::string::npos);
    // The signal is given back once the render has ended.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(RenderScene, AContinuedPictureIsTheSameAsOneRenderedWithoutABreak) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        long interrupt_after;
        int buffer_size = 0;
    };
    const Case cases[] = {
        {"plain, first pixel", 0, 1},
        {"plain, inside a row", 0, 3 * 16 + 5},
        {"plain, at a row's end", 0, 4 * 16},
        {"plain, at the last pixel but one", 0, 7 * 16 + 14},
        {"jittered antialiasing, early", OPT_ANTIALIAS | OPT_JITTER, 40},
        {"jittered antialiasing, late", OPT_ANTIALIAS | OPT_JITTER, 300},
        {"antialiasing without jitter", OPT_ANTIALIAS, 150},
        {"buffered output", OPT_ANTIALIAS | OPT_JITTER, 200, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buffer_size = c.buffer_size;
        ASSERT_EQ(run("whole.tga", c.flags, disc_picture), 0);
        const long whole_rays = traced;
        ASSERT_EQ(run("parts.tga", c.flags, disc_picture, c.interrupt_after), 2);
        ASSERT_LT(bytes("parts.tga").size(), bytes("whole.tga").size());
        ASSERT_EQ(run("parts.tga", c.flags | OPT_CONTINUE_TRACE, disc_picture), 0);
        EXPECT_LE(traced, whole_rays);  // only the missing rows are traced
        EXPECT_EQ(bytes("parts.tga"), bytes("whole.tga"));
    }
}

TEST_F(RenderScene, AnAntialiasedPictureContinuesExactlyFromAnyBreak) {
    const std::uint32_t flags = OPT_ANTIALIAS | OPT_JITTER;
    ASSERT_EQ(run("whole.tga", flags, disc_picture), 0);
    const long whole_rays = traced;
    const auto whole = bytes("whole.tga");
    int breaks = 0;
    for (long n = 1; n < whole_rays; n += 4) {
        SCOPED_TRACE(n);
        if (run("parts.tga", flags, disc_picture, n) != 2) continue;  // the break came after the last pixel
        ++breaks;
        ASSERT_EQ(run("parts.tga", flags | OPT_CONTINUE_TRACE, disc_picture), 0);
        ASSERT_EQ(bytes("parts.tga"), whole);
    }
    EXPECT_GT(breaks, 100);
}

TEST_F(RenderScene, ContinuingACompletePictureLeavesItAsItWas) {
    ASSERT_EQ(run("done.tga", OPT_ANTIALIAS, disc_picture), 0);
    const auto before = bytes("done.tga");
    ASSERT_EQ(run("done.tga", OPT_ANTIALIAS | OPT_CONTINUE_TRACE, disc_picture), 0);
    EXPECT_EQ(traced, 0);
    EXPECT_EQ(bytes("done.tga"), before);
}

TEST_F(RenderScene, AContinuedPictureTakesItsSizeFromTheFile) {
    ASSERT_EQ(run("sized.tga", 0, ramp_picture, 3 * 16 + 2), 2);
    ASSERT_EQ(run("ref.tga", 0, ramp_picture), 0);
    // Asked for 4 x 4 now, the rows in the file are 16 wide and stay so. The window is the
    // switches' business and is not moved by the file.
    options() = Options{};
    set_window(4, 4);
    options().last_line = 8;
    options().last_column = 16;
    options().flags = OPT_DISK_WRITE | OPT_CONTINUE_TRACE;
    options().output_file_name = (dir.path() / "sized.tga").string();
    run_state().output_handle = new_targa_handle();
    FakeTracer tracer(16, 8, ramp_picture);
    render_scene(tracer.hooks());
    EXPECT_EQ(options().image_width, 16);
    EXPECT_EQ(bytes("sized.tga"), bytes("ref.tga"));
}

TEST_F(RenderScene, AMissingFileIsStartedAnewAndABrokenRowIsRenderedAgain) {
    ASSERT_EQ(run("fresh.tga", OPT_CONTINUE_TRACE, ramp_picture), 0);
    const std::string fresh = (dir.path() / "fresh.tga").string();
    EXPECT_NE(console.err().find("Error opening continue trace output file\nOpening new output file " +
                                 fresh + ".\n"),
              std::string::npos);
    ASSERT_EQ(run("whole.tga", 0, ramp_picture), 0);
    EXPECT_EQ(bytes("fresh.tga"), bytes("whole.tga"));

    // A file cut in the middle of its fourth row.
    ASSERT_EQ(run("broken.tga", 0, ramp_picture, 6 * 16), 2);
    std::filesystem::resize_file(dir.path() / "broken.tga", 18 + 3 * 16 * 3 + 20);
    ConsoleCapture capture;
    ASSERT_EQ(run("broken.tga", OPT_CONTINUE_TRACE, ramp_picture), 0);
    EXPECT_NE(capture.err().find("Error reading aborted data file\n"), std::string::npos);
    EXPECT_EQ(traced, 5 * 16);
    EXPECT_EQ(bytes("broken.tga"), bytes("whole.tga"));
}

}  // namespace
}  // namespace zeltra
