#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "accel/preprocess.h"
#include "accel/sah_tree.h"
#include "accel/scene_buffers.h"
#include "accel/slabs.h"
#include "base/report.h"
#include "base/scene_error.h"
#include "driver/options.h"
#include "driver/render_step.h"
#include "driver/reports.h"
#include "driver/run_state.h"
#include "driver/switches.h"
#include "driver/usage.h"
#include "imagefiles/file_handle.h"
#include "language/messages.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "platform/display.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/keyboard.h"
#include "platform/window_display.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "render/trace.h"

namespace zeltra {

namespace {

RunState g_run_state;

// After an error that left by another way than the fatal path: closing may itself fail (the
// picture's last rows not written) and end the run with its own message and status.
void close_after_error(int& status) {
    try {
        close_all();
    } catch (const FatalExit& closing) {
        status = closing.status;
    }
}

// Every default of a run, before any switch is read.
void set_defaults() {
    options() = Options{};
    run_state() = RunState{};
    switch_location() = {};
}

// The output image handle for the chosen format, and the default output name from it.
void create_output_file_handle() {
    Options& o = options();
    if (!(o.flags & OPT_DISK_WRITE)) return;
    run_state().output_handle = create_output_handle(o.output_file_type);
    if (!run_state().output_handle) {
        close_all();
        exit_program(1);
    }
    if (o.output_file_name.empty()) o.output_file_name = run_state().output_handle->default_name();
}

void start_parsing() {
    print_err("Parsing...");
    flush_err();
    if (options().flags & OPT_STAT_FILE) write_stat_file(false, "Parsing...\n");
}

// The folder of standard include files searched after the +L paths: the first that exists of
// the one beside the program (wherever it was installed to), the one it was installed to, and the
// source tree's for a program run from its build folder.
std::string standard_include_folder() {
    std::vector<std::string> candidates;
    if (const std::string self = executable_folder(); !self.empty())
        candidates.push_back(self + "/" + ZELTRA_RELATIVE_INCLUDE_DIR);
    candidates.emplace_back(ZELTRA_INSTALLED_INCLUDE_DIR);
    candidates.emplace_back(ZELTRA_SOURCE_INCLUDE_DIR);
    for (const std::string& folder : candidates) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return folder;
    }
    return {};
}

// The settings of the run that the scene language reads.
ParseSettings parse_settings() {
    const Options& o = options();
    ParseSettings settings;
    settings.input_file_name = o.input_file_name;
    settings.library_paths = o.library_paths;
    if (std::string folder = standard_include_folder(); !folder.empty())
        settings.library_paths.push_back(std::move(folder));
    settings.language_version = o.Language_Version;
    settings.case_mode = o.Case_Mode;
    settings.max_symbols = o.Max_Symbols;
    settings.antialias_threshold = o.antialias_threshold;
    settings.frame_clock = o.frame_clock;
    settings.debugging = (o.flags & OPT_DEBUGGING) != 0;
    settings.use_slabs = o.use_slabs != 0;
    settings.bound_quadrics = (o.addon & USE_BOUNDING_QUADRICS) != 0;
    settings.picture_width = o.image_width;
    settings.picture_height = o.image_height;
    // The scanner polls the keyboard every so many tokens through this.
    settings.user_abort_check = check_user_abort;
    // Long runs of object statements are read on as many threads as the render takes (+N).
    settings.threads = static_cast<unsigned>(render_thread_count(options().render_threads));
    return settings;
}

// The scene, read with the picture size the switches chose.
ParsedScene read_scene() {
    Parser parser(parse_settings());
    open_scene_file(parser);
    start_parsing();
    ParsedScene parsed = parse_scene(parser);
    close_scene_file(parser);
    // The options record what the scene set, as the switches would have.
    options().max_intersections = parsed.frame->max_intersections;
    options().Language_Version = parsed.language_version;
    return parsed;
}

// A key or a signal stops the preparation of a scene as it does its reading: the check each
// build calls.
void check_for_stop() {
    check_user_abort(0);
}

// The threads that prepare a scene: as many as the render will take (+N).
unsigned preparing_threads() {
    return static_cast<unsigned>(render_thread_count(options().render_threads));
}

// The bounding slabs over the scene's objects, or none when they are switched off or the scene is
// too small for them to help. With the fast hierarchy and neither buffer, nothing searches the
// slabs: only whether they would be used is decided, and the tree is left empty.
bool build_slabs(const Frame& scene, SlabTree& tree) {
    Options& o = options();
    if (!o.use_slabs) return false;
    print_err("Preprocessing...\n");
    const bool searched =
        !(o.addon & USE_FAST_HIERARCHY) || (o.addon & (USE_VISTA_BUFFER | USE_LIGHT_BUFFER));
    const unsigned threads = preparing_threads();
    const std::size_t entries = searched ? build_slab_tree(tree, scene.objects.get(), check_for_stop, threads)
                                         : slab_tree_entries(scene.objects.get());
    o.use_slabs = slabs_worth_using(entries, o.slab_threshold) ? 1 : 0;
    return o.use_slabs != 0;
}

// The vista and light buffers the switches ask for, bounds removed and the report; each light
// is given its buffer.
void prepare_buffers(Frame& scene, const SlabTree* slabs, double split_time, SceneBuffers& buffers) {
    const Options& o = options();
    PreprocessInput input;
    input.objects = scene.objects.get();
    input.slabs = slabs;
    const Camera camera = scene.camera ? *scene.camera : Camera{};
    input.camera = {camera.location, camera.direction, camera.up, camera.right};
    input.picture = {o.image_width, o.image_height, (o.flags & OPT_ANTIALIAS) != 0,
                     supersample_reach(o.antialias_depth, (o.flags & OPT_JITTER) != 0, o.jitter_amount)};
    input.split_time = split_time;
    input.threads = preparing_threads();
    input.check = check_for_stop;
    for (const LightSource* light = scene.light_sources; light != nullptr; light = light->next_light_source)
        input.lights.push_back({light->location, light->area_light});
    // Each picture (each frame of an animation) reports the memory of its own buffers.
    run_state().memory = MemoryCounters{};
    preprocess_scene(options(), input, buffers, run_state().memory);
    std::size_t i = 0;
    for (LightSource* light = scene.light_sources; light != nullptr; light = light->next_light_source, ++i)
        light->light_buffer = i < buffers.lights.size() ? buffers.lights[i].get() : nullptr;
}

// A picture's scene and what was built over it, for the rays of that picture.
struct PictureScene {
    ParsedScene parsed;
    // Unions split apart: their emptied records are kept, since their members may share their
    // textures.
    std::vector<std::unique_ptr<Object>> split_unions_kept;
    SlabTree slabs;
    SahTree fast;
    SceneBuffers buffers;
};

// Takes the last picture's scene over until the process ends, when its memory goes back all at
// once: a large scene given back object by object takes longer than everything else the exit
// does (12 ms for 100,000 spheres), while nothing remains to be done with it.
void keep_until_exit(std::unique_ptr<PictureScene> picture) {
    static auto* const kept = new std::vector<std::unique_ptr<PictureScene>>;
    kept->push_back(std::move(picture));
}

// Reads the scene, builds what speeds up its rays and renders it: one picture. The last picture
// of the run keeps its scene until the process ends.
void render_picture(ParseLocation& scene_end, bool last_picture) {
    auto picture = std::make_unique<PictureScene>();
    picture->parsed = read_scene();
    scene_end = picture->parsed.location;
    Frame& scene = *picture->parsed.frame;
    // Unions split apart, the slabs over the objects, then the buffers built over the slabs.
    const double split_time = split_unions(scene.objects, options().addon, picture->split_unions_kept);
    SlabTree& slabs = picture->slabs;
    const bool use_slabs = build_slabs(scene, slabs);
    // +UFH: the fast hierarchy is searched in place of the slabs wherever they would be.
    SahTree& fast = picture->fast;
    const bool use_fast = use_slabs && (options().addon & USE_FAST_HIERARCHY) != 0;
    if (use_fast) build_sah_tree(fast, scene.objects.get(), check_for_stop, preparing_threads());
    SceneBuffers& buffers = picture->buffers;
    prepare_buffers(scene, use_slabs ? &slabs : nullptr, split_time, buffers);
    const Options& o = options();
    TraceSettings trace_settings{o.quality_flags};
    trace_settings.use_light_buffer = (o.addon & USE_LIGHT_BUFFER) != 0;
    trace_settings.tree_descending_method = o.tree_descending_method;
    const VistaBuffer* vista = buffers.vista_built ? &buffers.vista : nullptr;
    {
        const Tracer tracer(scene, use_slabs ? &slabs : nullptr, trace_settings, use_fast ? &fast : nullptr,
                            vista);
        render_scene(scene, tracer, (o.addon & USE_PREVIEW) ? vista : nullptr);
    }
    if (last_picture) keep_until_exit(std::move(picture));
}

enum class FrameFile { Missing, Partial, Complete };

// What an earlier run left of a frame's picture, for +C.
FrameFile frame_file_state(const std::string& name) {
    auto handle = create_output_handle(options().output_file_type);
    if (!handle) exit_program(1);
    int width = 0, height = 0;
    if (handle->open_file(name, width, height, 0, FILE_MODE_READ) != 1) return FrameFile::Missing;
    const long long complete = handle->complete_size();
    handle->close_file();
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    if (!error && complete > 0 && static_cast<long long>(size) >= complete) return FrameFile::Complete;
    return FrameFile::Partial;
}

// The frames of an animation, one render each, the statistics summed into one box at the end.
// With +C finished frames are skipped and an interrupted one is continued.
void render_frames(ParseLocation& scene_end) {
    const Options start = options();
    RunState& run = run_state();
    const std::string name = start.output_file_name;
    const int count = start.last_frame - start.first_frame + 1;
    bool box_printed = false;
    for (int frame = start.first_frame; frame <= start.last_frame; ++frame) {
        options() = start;
        Options& o = options();
        o.frame_clock = frame_clock_at(start, frame);
        const bool to_disk = (o.flags & OPT_DISK_WRITE) && !name.empty();
        if (to_disk) o.output_file_name = frame_file_name(name, frame);
        print_err("\nFrame %d (%d of %d), clock %g%s%s\n", frame, frame - start.first_frame + 1, count,
                  o.frame_clock, to_disk ? ", into " : "", to_disk ? o.output_file_name.c_str() : "");
        if (to_disk && (o.flags & OPT_CONTINUE_TRACE)) {
            const FrameFile state = frame_file_state(o.output_file_name);
            if (state == FrameFile::Complete) {
                print_err("Frame %d is already rendered.\n", frame);
                continue;
            }
            // A frame that was never started is simply rendered.
            if (state == FrameFile::Missing) o.flags &= ~OPT_CONTINUE_TRACE;
        }
        if (to_disk) {
            run.output_handle = create_output_handle(o.output_file_type);
            if (!run.output_handle) exit_program(1);
        }
        run.hold_statistics = frame < start.last_frame;
        render_picture(scene_end, frame == start.last_frame);
        box_printed = !run.hold_statistics;
        run.time_before = run.time_used;
        run.time_used = 0.0;
    }
    if (!box_printed) {
        run.hold_statistics = false;
        run.time_used = run.time_before;
        print_statistics();
        if (start.flags & OPT_STAT_FILE) write_stat_file(true, "Done Tracing\n");
    }
}

// --help and --version answer at once, whatever else the command line holds; true when one did.
bool answered_help_or_version(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            print_help();
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            print_version();
            return true;
        }
    }
    return false;
}

// Text for the output stream is held while the switches are read, until they say where it goes:
// when the picture itself goes to standard output, every text for the output stream goes to the
// error stream instead, from the first on.
class HeldOutput {
  public:
    HeldOutput() : stream_(::open_memstream(&text_, &length_)) {
        if (stream_) set_console_streams(stream_, nullptr);
    }
    ~HeldOutput() { release(); }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    void release() {
        if (!stream_) return;
        std::fclose(stream_);
        stream_ = nullptr;
        const Options& o = options();
        const bool picture_to_stdout =
            (o.flags & OPT_DISK_WRITE) && o.output_file_name == STANDARD_OUTPUT_NAME;
        set_console_streams(picture_to_stdout ? stderr : nullptr, nullptr);
        std::fwrite(text_, 1, length_, out_stream());
        std::free(text_);
        text_ = nullptr;
    }

  private:
    char* text_ = nullptr;
    std::size_t length_ = 0;
    std::FILE* stream_;
};

}  // namespace

std::string frame_file_name(const std::string& name, int frame) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", frame);
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1))
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

double frame_clock_at(const Options& o, int frame) {
    const int steps = o.last_frame - o.first_frame;
    if (steps <= 0) return o.clock_start;
    return o.clock_start + (o.clock_end - o.clock_start) * (frame - o.first_frame) / steps;
}

RunState& run_state() {
    return g_run_state;
}

void close_all() {
    RunState& run = run_state();
    if ((options().flags & OPT_DISPLAY) && run.display_started) {
        display_close();
        run.display_started = false;
    }
    // The last rows may reach the file only now, so a failure here loses the picture as a failed
    // row write does. The file is closed by then and the display too, so the close_all that
    // fatal_close runs finds nothing left to close and does not come back here.
    if (!run.output_handle) return;
    if (const int error = run.output_handle->finish_file(); error != 0)
        fatal_close("Error writing output file %s: %s\n", run.output_handle->file_name.c_str(),
                    std::strerror(error));
}

bool poll_user_abort() {
    if ((options().flags & OPT_EXIT_ENABLE) && keyboard().key_waiting()) {
        run_state().user_abort = true;
        keyboard().read_key();
    }
    // An interrupt or terminate signal during a render ends it the way a key does with +X.
    if (interrupt_requested()) run_state().user_abort = true;
    return run_state().user_abort;
}

void end_run_by_user(int print_statistics_too) {
    close_all();
    if (print_statistics_too) print_statistics();
    exit_program(2);
}

void check_user_abort(int print_statistics_too) {
    if (poll_user_abort()) end_run_by_user(print_statistics_too);
}

int run_main(int argc, char** argv) {
    // The terminal is switched for keys during the run and restored on every way out.
    TerminalKeyboard terminal;
    // The preview's window (with +D) gives keys as the terminal does.
    PreviewKeyboard keys(terminal);
    set_keyboard(&keys);
    WindowDisplay window;
    set_display(&window);
    // The scanner polls the keyboard every so many tokens through this.
    set_close_handler(close_all);
    int status = 0;
    // Where the reading of the scene ended: errors raised below the scene language while the
    // scene is prepared and rendered are reported there, as those found while reading are.
    ParseLocation scene_end;
    try {
        if (answered_help_or_version(argc, argv)) {
            flush_out();
            set_keyboard(nullptr);
            return 0;
        }
        print_banner();
        if (argc <= 1) print_usage();

        set_defaults();
        {
            HeldOutput held;
            read_environment_and_defaults();
            read_command_line(argc, argv);
            held.release();
        }
        finish_window();
        settle_output_format();
        // From here on the first interrupt or terminate signal only asks the run to stop, and
        // the scanner, the slab build and the render loop each end it in order when they next
        // look, within a fraction of a second.
        InterruptCatcher catcher;

        create_output_file_handle();
        print_options_summary();
        flush_out();

        if (options().frames)
            render_frames(scene_end);
        else
            render_picture(scene_end, true);
    } catch (const FatalExit& e) {
        status = e.status;
    } catch (const SceneError& e) {
        report_location(scene_end);
        print_err("%s", e.text.c_str());
        status = 1;
        close_after_error(status);
    } catch (const std::bad_alloc&) {
        // Allocations that name what they were for say so where they fail; any other ends here.
        close_after_error(status);
        print_err("\nOut of memory.\n");
        status = 1;
    } catch (const std::length_error&) {
        // A container asked for more than it can ever hold: memory too, as far as a user can tell.
        close_after_error(status);
        print_err("\nOut of memory.\n");
        status = 1;
    } catch (const std::exception& e) {
        // Nothing the program raises itself arrives here, only what the system refuses (a thread
        // that cannot be started).
        close_after_error(status);
        print_err("\nUnexpected error: %s.\n", e.what());
        status = 1;
    }
    flush_out();
    flush_err();
    set_keyboard(nullptr);
    set_display(nullptr);
    return status;
}

}  // namespace zeltra
