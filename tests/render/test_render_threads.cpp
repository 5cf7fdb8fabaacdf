// One scene rendered from several threads at once, each with a render context of its own: every
// thread gets the same picture and the same counters as a render on its own. Under
// ThreadSanitizer this shows that rendering reads the scene, the slabs and the noise tables
// without writing anything shared.
#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// One whole render of the scene through the tracer with a context of its own.
Picture render_alone(const Frame& scene, const Tracer& tracer, const RenderSettings& settings) {
    RenderContext context(scene, noise_tables().random_after, false);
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
    Stats noise_counts;
    initialize_noise(noise_counts);
    test::LoadedScene loaded = test::load_scene(test::source_path(c.scene));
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
        EXPECT_EQ(p.rows, alone.rows);
        ASSERT_EQ(p.lines.size(), alone.lines.size());
        for (std::size_t row = 0; row < p.lines.size(); ++row)
            for (std::size_t x = 0; x < p.lines[row].size(); ++x)
                ASSERT_EQ(p.lines[row][x], alone.lines[row][x]) << "row " << row << " column " << x;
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

}  // namespace
}  // namespace zeltra
