// The scene language from the first character to a rendered picture: each input is a scene file,
// read by the tokenizer and parser exactly as a run reads it, then rendered at 4 by 4 pixels with
// antialiasing and bounding slabs through one render context. Errors end an input the way they
// end a run (FatalExit, SceneError) and are not findings; crashes, hangs, leaks and sanitizer
// reports are.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "accel/slabs.h"
#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "fuzz_support.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/trace.h"
#include "textures/noise.h"

namespace zeltra::fuzz {
namespace {

constexpr int PICTURE_SIZE = 4;

// Rows are traced and dropped.
class NullSink final : public RowSink, public RenderMonitor {
  public:
    void write_row(std::span<const Colour>, int) override {}
};

ParsedScene read_scene(const std::string& path) {
    ParseSettings settings;
    settings.input_file_name = path;
    // Include files are looked up next to the input, then among the regression scenes, so that
    // the seeds taken from them find the colours they include.
    settings.library_paths = {scratch().path(), ZELTRA_SOURCE_DIR "/scenes/regress"};
    settings.picture_width = PICTURE_SIZE;
    settings.picture_height = PICTURE_SIZE;
    Parser parser(settings);
    open_scene_file(parser);
    ParsedScene parsed = parse_scene(parser);
    close_scene_file(parser);
    return parsed;
}

void render(const Frame& scene) {
    SlabTree slabs;
    build_slab_tree(slabs, scene.objects.get());
    const Tracer tracer(scene, &slabs, TraceSettings{});
    RenderSettings settings;
    settings.width = settings.last_column = PICTURE_SIZE;
    settings.height = settings.last_line = PICTURE_SIZE;
    settings.antialias = true;
    settings.antialias_threshold = scene.antialias_threshold;
    static const Camera default_camera;
    const Camera& camera = scene.camera ? *scene.camera : default_camera;
    RenderContext context(scene, false);
    NullSink sink;
    Renderer renderer(settings, tracer, camera, context, &sink, sink);
    renderer.render_window();
}

}  // namespace
}  // namespace zeltra::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    zeltra::Stats counts;
    zeltra::initialize_noise(counts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra;
    const std::string path = fuzz::scratch().write("scene.zel", data, size);
    try {
        const ParsedScene parsed = fuzz::read_scene(path);
        fuzz::render(*parsed.frame);
    } catch (const FatalExit&) {
    } catch (const SceneError&) {
    }
    return 0;
}
