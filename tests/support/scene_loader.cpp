#include "support/scene_loader.h"

#include <cstdio>

#include "base/report.h"
#include "driver/options.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "support/console_capture.h"

namespace zeltra::test {

LoadedScene load_scene(const std::filesystem::path& file) {
    LoadedScene loaded;
    ConsoleCapture console;
    options() = Options{};
    options().library_paths = {file.parent_path().string()};
    frame() = Frame{};
    try {
        open_scene_file(file.string());
        parse_scene();
        close_scene_file();
        frame().max_intersections = options().max_intersections;
        loaded.frame = std::make_unique<Frame>(std::move(frame()));
    } catch (const FatalExit&) {
        close_scene_file();
    }
    frame() = Frame{};
    loaded.messages = console.out() + console.err();
    return loaded;
}

}  // namespace zeltra::test
