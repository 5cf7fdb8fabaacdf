// The scene language from the first character to a rendered picture: each input is a scene file,
// read by the tokenizer and parser exactly as a run reads it, then rendered at 4 by 4 pixels with
// antialiasing and bounding slabs through one render context. Errors end an input the way they
// end a run (FatalExit, SceneError) and are not findings; crashes, hangs, leaks and sanitizer
// reports are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "accel/slabs.h"
#include "base/report.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "fuzz_support.h"
#include "geometry/object.h"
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

ParsedScene read_scene(const std::string& path, unsigned threads = 1) {
    ParseSettings settings;
    // On several threads, runs of object statements are cut into parts of a statement or two, so
    // that short inputs are read in parts too.
    settings.threads = threads;
    settings.run_part_bytes = 64;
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

namespace zeltra::fuzz {
namespace {

// What one reading of the scene printed and built, to compare readings in turn and in parts.
struct Reading {
    std::string console;
    std::string objects;
    int status = -1;
};

Reading read_and_describe(const std::string& path, unsigned threads) {
    Reading r;
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* console = ::open_memstream(&text, &length);
    std::FILE* out = out_stream();
    std::FILE* err = err_stream();
    set_console_streams(console, console);
    try {
        const ParsedScene parsed = read_scene(path, threads);
        for (const Object* o = parsed.frame->objects.get(); o; o = o->next.get()) {
            const BoundingBox& b = o->bbox;
            char line[300];
            std::snprintf(line, sizeof line, "%d %d %d %a %a %a %a %a %a\n", static_cast<int>(o->type()),
                          o->kind, o->no_shadow, b.lower_left.x, b.lower_left.y, b.lower_left.z, b.lengths.x,
                          b.lengths.y, b.lengths.z);
            r.objects += line;
        }
    } catch (const FatalExit& exit) {
        r.status = exit.status;
    } catch (const SceneError&) {
        r.status = -2;
    }
    set_console_streams(out, err);
    std::fclose(console);
    r.console.assign(text, length);
    std::free(text);
    return r;
}

}  // namespace
}  // namespace zeltra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra;
    const std::string path = fuzz::scratch().write("scene.zel", data, size);
    // Read in parts on threads, the scene must be what it is read in turn: the same messages and
    // exit status, the same objects in the same order.
    const fuzz::Reading in_turn = fuzz::read_and_describe(path, 1);
    const fuzz::Reading in_parts = fuzz::read_and_describe(path, 3);
    if (in_turn.status != in_parts.status || in_turn.console != in_parts.console ||
        in_turn.objects != in_parts.objects)
        std::abort();
    try {
        const ParsedScene parsed = fuzz::read_scene(path);
        fuzz::render(*parsed.frame);
    } catch (const FatalExit&) {
    } catch (const SceneError&) {
    }
    return 0;
}
