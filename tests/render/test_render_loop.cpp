// The render loop driven by a fake tracer that records where every ray goes: primary rays, the
// extra antialiasing row, supersample offsets and jitter, and rows handed on one late.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "base/options.h"
#include "base/stats.h"
#include "geometry/ray.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "support/fake_tracer.h"
#include "textures/noise.h"

namespace zeltra {
namespace {

using test::disc_picture;
using test::edge_picture;
using test::FakeTracer;
using test::Plot;
using test::ramp_picture;
using test::RecordingSink;
using test::Sample;
using test::test_camera;

class RenderLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        opts.flags = OPT_DISK_WRITE | OPT_JITTER;
        initialize_noise(noise_counts);
    }
    void set_window(int width, int height) {
        opts.image_width = width;
        opts.image_height = height;
        opts.first_line = 0;
        opts.last_line = height;
        opts.first_column = 0;
        opts.last_column = width;
    }
    Stats& counters() { return context.stats; }
    // A loop over the window as the options stand, with the fake tracer.
    Renderer renderer_for(const PrimaryTracer& tracer, const Camera& camera = test_camera()) {
        return Renderer(render_settings(opts), tracer, camera, context, &sink, sink);
    }
    // Runs the loop over the window with the fake tracer.
    void render(FakeTracer& tracer) { renderer_for(tracer).render_window(); }

    Options opts;
    Frame scene;
    RenderContext context{scene, false};
    RecordingSink sink;
    Stats noise_counts;
};

TEST_F(RenderLoop, PrimaryRaysStartAtTheCameraAndAimThroughThePixel) {
    set_window(4, 2);
    Camera camera;
    camera.location = {1, 2, 3};
    FakeTracer unused(4, 2, ramp_picture);
    Renderer renderer = renderer_for(unused, camera);
    Ray& record = renderer.build_primary_ray(3, 1);
    record.containing_index = 3;
    record.quadric_terms_valid = true;
    Ray& ray = renderer.build_primary_ray(0, 0);
    EXPECT_EQ(&ray, &record);  // every camera ray is built in the same record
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
    opts.first_line = 1;
    opts.last_line = 4;
    opts.first_column = 2;
    opts.last_column = 5;
    RecordingSink& handle = sink;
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
    EXPECT_EQ(counters().number_of_pixels, 9);
    EXPECT_EQ(counters().number_of_pixels_supersampled, 0);
}

TEST_F(RenderLoop, AnEmptyWindowTracesAndWritesNothing) {
    for (std::uint32_t aa : {0u, OPT_ANTIALIAS}) {
        set_window(4, 4);
        opts.flags = OPT_DISK_WRITE | aa;
        opts.first_line = opts.last_line = 2;
        context.stats = Stats{};
        RecordingSink& handle = sink;
        FakeTracer tracer(4, 4, ramp_picture);
        render(tracer);
        EXPECT_TRUE(tracer.samples.empty());
        EXPECT_TRUE(handle.rows.empty());
        EXPECT_EQ(counters().number_of_pixels, 0);
    }
}

TEST_F(RenderLoop, AntialiasingTracesTheRowAboveWithoutWritingOrShowingIt) {
    set_window(4, 3);
    opts.flags |= OPT_ANTIALIAS | OPT_DISPLAY;
    opts.flags &= ~OPT_JITTER;
    RecordingSink& handle = sink;
    FakeTracer tracer(4, 3, edge_picture);
    render(tracer);
    EXPECT_EQ(tracer.samples.front().y, -1.0);
    EXPECT_EQ(handle.rows, (std::vector<int>{0, 1, 2}));
    for (const Plot& p : sink.plots) EXPECT_GE(p.row, 0);
    // Four rows of four pixels, the extra row included. On every row the edge makes columns 1
    // and 2 differ: both are supersampled once, nine rays each.
    EXPECT_EQ(counters().number_of_pixels, 16);
    EXPECT_EQ(counters().number_of_pixels_supersampled, 8);
    EXPECT_EQ(counters().number_of_rays, 16 + 8 * 9);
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
        opts.flags &= ~OPT_JITTER;
        opts.antialias_depth = c.depth;
        FakeTracer tracer(4, 3, ramp_picture);
        set_window(4, 3);
        Renderer renderer = renderer_for(tracer);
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
    opts.antialias_depth = 3;
    opts.jitter_amount = 1.0;
    auto samples_of = [&](int x, int y) {
        FakeTracer tracer(8, 8, ramp_picture);
        Renderer renderer = renderer_for(tracer);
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
    opts.flags &= ~OPT_JITTER;
    const std::vector<Sample> plain_a = samples_of(3, 2);
    const std::vector<Sample> plain_b = samples_of(6, 7);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(plain_a[i].x, plain_b[i].x, 1e-9);
        EXPECT_NEAR(plain_a[i].y, plain_b[i].y, 1e-9);
        EXPECT_NEAR(plain_a[i].x, (static_cast<double>(i / 3) - 1) * cell, 1e-9);
    }
    // The jitter amount scales the movement: 0 puts the jittered samples back on the grid.
    opts.flags |= OPT_JITTER;
    opts.jitter_amount = 0.0;
    const std::vector<Sample> still = samples_of(3, 2);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(still[i].x, plain_a[i].x, 1e-9);
}

TEST_F(RenderLoop, DepthOneTracesThePixelCentreAgain) {
    set_window(4, 3);
    opts.flags |= OPT_ANTIALIAS;
    opts.antialias_depth = 1;
    RecordingSink& handle = sink;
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
    EXPECT_EQ(counters().number_of_pixels_supersampled, 8);
}

TEST_F(RenderLoop, TheFirstWindowColumnIsNotComparedWithTheUnrenderedOneLeftOfIt) {
    set_window(6, 3);
    opts.flags |= OPT_ANTIALIAS;
    opts.flags &= ~OPT_JITTER;
    opts.first_column = 2;
    // Bright everywhere: left of the window the line buffer holds black.
    FakeTracer tracer(6, 3, [](double, double) { return Colour{1, 1, 1, 0}; });
    render(tracer);
    for (const Sample& s : tracer.samples) EXPECT_GE(s.x, 2.0);
    EXPECT_EQ(counters().number_of_pixels_supersampled, 0);
}

TEST_F(RenderLoop, ThePreviewShowsGreyFromTheLoopAndColourFromSupersampling) {
    set_window(4, 2);
    opts.flags |= OPT_DISPLAY | OPT_ANTIALIAS;
    opts.flags &= ~OPT_JITTER;
    opts.display_palette = 'G';
    opts.antialias_depth = 1;
    FakeTracer tracer(4, 2, [](double x, double) {
        return x >= 1.5 ? Colour{1, 0, 0, 0} : Colour{0, 0, 1, 0};
    });
    render(tracer);
    std::map<std::pair<int, int>, std::vector<Plot>> by_pixel;
    for (const Plot& p : sink.plots) by_pixel[{p.column, p.row}].push_back(p);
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

}  // namespace
}  // namespace zeltra
