// One scene rendered from several threads at once, each with a render context of its own: every
// thread gets the same picture and the same counters as a render on its own. Under
// ThreadSanitizer this shows that rendering reads the scene, the slabs and the noise tables
// without writing anything shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "accel/slabs.h"
#include "base/options.h"
#include "base/stats.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/trace.h"
#include "support/e2e.h"
#include "support/fake_tracer.h"
#include "support/scene_loader.h"
#include "textures/noise.h"

namespace zeltra {
namespace {

struct Picture {
    std::vector<int> rows;
    std::vector<std::vector<Colour>> lines;
    Stats stats;
};

// A scene of the source tree read for rendering in this process, with the noise tables made.
test::LoadedScene scene_to_render(const char* path) {
    Stats noise_counts;
    initialize_noise(noise_counts);
    return test::load_scene(test::source_path(path));
}

// Contexts for the scene, one per thread.
struct Contexts {
    Contexts(const Frame& scene, int count) {
        for (int i = 0; i < count; ++i) {
            owned.push_back(std::make_unique<RenderContext>(scene, false));
            list.push_back(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<RenderContext>> owned;
    std::vector<RenderContext*> list;
};

// The same rows in the same order with the same colours, to the last bit.
void expect_same_rows(const std::vector<int>& rows, const std::vector<std::vector<Colour>>& lines,
                      const Picture& reference) {
    EXPECT_EQ(rows, reference.rows);
    ASSERT_EQ(lines.size(), reference.lines.size());
    for (std::size_t row = 0; row < lines.size(); ++row)
        for (std::size_t x = 0; x < lines[row].size(); ++x)
            ASSERT_EQ(lines[row][x], reference.lines[row][x]) << "row " << row << " column " << x;
}

// One whole render of the scene through the tracer with a context of its own.
Picture render_alone(const Frame& scene, const Tracer& tracer, const RenderSettings& settings) {
    RenderContext context(scene, false);
    test::RecordingSink sink;
    Renderer renderer(settings, tracer, *scene.camera, context, &sink, sink);
    renderer.render_window();
    return {sink.rows, sink.lines, context.stats};
}

struct ThreadCase {
    const char* scene;
    bool antialias;
    bool slabs;
};

class TwoThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(TwoThreads, EachThreadRendersThePictureItWouldRenderAlone) {
    const ThreadCase& c = GetParam();
    const test::LoadedScene loaded = scene_to_render(c.scene);
    ASSERT_TRUE(loaded.frame) << loaded.messages;
    const Frame& scene = *loaded.frame;

    SlabTree slabs;
    if (c.slabs) build_slab_tree(slabs, scene.objects.get());
    const Tracer tracer(scene, c.slabs ? &slabs : nullptr, TraceSettings{});
    Options options;
    options.image_width = 48;
    options.image_height = 36;
    options.first_line = 0;
    options.last_line = 36;
    options.first_column = 0;
    options.last_column = 48;
    options.flags = OPT_DISK_WRITE | OPT_JITTER | (c.antialias ? OPT_ANTIALIAS : 0u);
    const RenderSettings settings = render_settings(options);

    const Picture alone = render_alone(scene, tracer, settings);
    ASSERT_EQ(alone.rows.size(), 36u);

    std::vector<Picture> pictures(2);
    std::vector<std::thread> threads;
    for (Picture& p : pictures) threads.emplace_back([&] { p = render_alone(scene, tracer, settings); });
    for (std::thread& t : threads) t.join();

    for (const Picture& p : pictures) {
        expect_same_rows(p.rows, p.lines, alone);
        EXPECT_TRUE(p.stats == alone.stats);
        EXPECT_GT(p.stats.number_of_rays, 48 * 36 - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, TwoThreads,
                         ::testing::Values(ThreadCase{"scenes/demo.zel", false, true},
                                           ThreadCase{"scenes/demo.zel", true, false},
                                           ThreadCase{"scenes/regress/area-lights.zel", true, true},
                                           ThreadCase{"scenes/regress/textures.zel", false, true},
                                           ThreadCase{"scenes/regress/csg.zel", true, true}));

// The renderer with several contexts: rendering threads trace ahead, the calling thread decides
// the antialiasing and hands the rows on. Rows, colours and the counters that do not depend on
// the shadow cache are those of a render with one context.
struct RendererCase {
    const char* scene;
    bool antialias;
    int contexts;
};

class RendererThreads : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RendererThreads, GiveThePictureOfOneThread) {
    const RendererCase& c = GetParam();
    const test::LoadedScene loaded = scene_to_render(c.scene);
    ASSERT_TRUE(loaded.frame) << loaded.messages;
    const Frame& scene = *loaded.frame;
    SlabTree slabs;
    build_slab_tree(slabs, scene.objects.get());
    const Tracer tracer(scene, &slabs, TraceSettings{});
    Options options;
    options.image_width = 61;  // not a whole number of column runs
    options.image_height = 40;
    options.first_line = 3;
    options.last_line = 38;
    options.first_column = 2;
    options.last_column = 61;
    options.flags = OPT_DISK_WRITE | OPT_JITTER | (c.antialias ? OPT_ANTIALIAS : 0u);
    const RenderSettings settings = render_settings(options);

    const Picture alone = render_alone(scene, tracer, settings);
    Contexts contexts(scene, c.contexts);
    test::RecordingSink sink;
    Renderer renderer(settings, tracer, *scene.camera, contexts.list, &sink, sink);
    ASSERT_TRUE(renderer.render_window());
    expect_same_rows(sink.rows, sink.lines, alone);
    Stats sum;
    for (const auto& context : contexts.owned) sum += context->stats;
    EXPECT_EQ(sum.number_of_rays, alone.stats.number_of_rays);
    EXPECT_EQ(sum.number_of_pixels, alone.stats.number_of_pixels);
    EXPECT_EQ(sum.number_of_pixels_supersampled, alone.stats.number_of_pixels_supersampled);
    EXPECT_EQ(sum.calls_to_noise, alone.stats.calls_to_noise);
    EXPECT_EQ(sum.reflected_rays_traced, alone.stats.reflected_rays_traced);
    EXPECT_EQ(sum.refracted_rays_traced, alone.stats.refracted_rays_traced);
}

// A monitor that asks to stop once some rows are handed on.
class StopAfterRows final : public RenderMonitor {
  public:
    explicit StopAfterRows(int rows) : rows_(rows) {}
    void finish_row(int, int, int) override { ++finished_; }
    bool stop_requested() override { return finished_ >= rows_; }
    int finished() const { return finished_; }

  private:
    int rows_;
    int finished_ = 0;
};

TEST(RendererThreadsStop, AStopLeavesWholeRowsInOrder) {
    const test::LoadedScene loaded = scene_to_render("scenes/demo.zel");
    ASSERT_TRUE(loaded.frame) << loaded.messages;
    const Frame& scene = *loaded.frame;
    const Tracer tracer(scene, nullptr, TraceSettings{});
    Options options;
    options.image_width = 40;
    options.image_height = 60;
    options.last_line = 60;
    options.last_column = 40;
    options.flags = OPT_DISK_WRITE | OPT_ANTIALIAS;
    const RenderSettings settings = render_settings(options);
    const Picture alone = render_alone(scene, tracer, settings);
    Contexts contexts(scene, 5);
    test::RecordingSink sink;
    StopAfterRows monitor(20);
    Renderer renderer(settings, tracer, *scene.camera, contexts.list, &sink, monitor);
    EXPECT_FALSE(renderer.render_window());
    // The extra row and rows 0..18 were finished when the stop came; row 18 would be final only
    // after row 19, so rows 0..17 are written.
    ASSERT_EQ(sink.rows.size(), 18u);
    for (std::size_t i = 0; i < sink.rows.size(); ++i) {
        EXPECT_EQ(sink.rows[i], static_cast<int>(i));
        EXPECT_EQ(sink.lines[i], alone.lines[i]) << "row " << i;
    }
}

// Records the pixels shown and the thread that showed each.
class PreviewRecorder final : public RenderMonitor {
  public:
    void plot(int column, int row, int red, int green, int blue) override {
        plots.push_back({column, row, red, green, blue});
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<test::Plot> plots;
    std::vector<std::thread::id> threads;
};

// The preview's window belongs to the thread that opened it: every pixel reaches it from the
// thread that renders the rows in order, in the order of a render with one thread, rows going
// down (a supersampled pixel of the row above may be shown again).
TEST(RendererThreadsPreview, PixelsAreShownFromTheCallingThreadInRowOrder) {
    const test::LoadedScene loaded = scene_to_render("scenes/demo.zel");
    ASSERT_TRUE(loaded.frame) << loaded.messages;
    const Frame& scene = *loaded.frame;
    const Tracer tracer(scene, nullptr, TraceSettings{});
    Options options;
    options.image_width = 40;
    options.image_height = 44;
    options.last_line = 44;
    options.last_column = 40;
    options.flags = OPT_DISPLAY | OPT_ANTIALIAS | OPT_JITTER;
    const RenderSettings settings = render_settings(options);

    RenderContext context(scene, false);
    PreviewRecorder alone;
    ASSERT_TRUE(Renderer(settings, tracer, *scene.camera, context, nullptr, alone).render_window());
    ASSERT_FALSE(alone.plots.empty());

    Contexts contexts(scene, 5);
    PreviewRecorder threaded;
    ASSERT_TRUE(Renderer(settings, tracer, *scene.camera, contexts.list, nullptr, threaded).render_window());
    ASSERT_EQ(threaded.plots.size(), alone.plots.size());
    int row = 0;
    for (std::size_t i = 0; i < threaded.plots.size(); ++i) {
        const test::Plot& p = threaded.plots[i];
        const test::Plot& q = alone.plots[i];
        ASSERT_EQ(threaded.threads[i], std::this_thread::get_id()) << "plot " << i;
        ASSERT_EQ(std::tie(p.column, p.row, p.red, p.green, p.blue),
                  std::tie(q.column, q.row, q.red, q.green, q.blue))
            << "plot " << i;
        ASSERT_GE(p.row, row - 1) << "plot " << i;
        row = std::max(row, p.row);
    }
    EXPECT_EQ(row, 43);
}

INSTANTIATE_TEST_SUITE_P(Scenes, RendererThreads,
                         ::testing::Values(RendererCase{"scenes/demo.zel", false, 3},
                                           RendererCase{"scenes/demo.zel", true, 2},
                                           RendererCase{"scenes/demo.zel", true, 6},
                                           RendererCase{"scenes/regress/area-lights.zel", true, 4},
                                           RendererCase{"scenes/regress/finishes.zel", true, 5},
                                           RendererCase{"scenes/regress/textures.zel", true, 3}));

}  // namespace
}  // namespace zeltra
