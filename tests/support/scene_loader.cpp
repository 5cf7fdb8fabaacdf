/*
 * Parses a scene file while the console streams are captured, and returns the frame with what was
 * printed; a fatal exit on the way leaves the frame null.
 */
#include "support/scene_loader.h"

#include "base/report.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "support/console_capture.h"

namespace zeltra::test {

LoadedScene load_scene(const std::filesystem::path& file) {
    LoadedScene loaded;
    ConsoleCapture console;
    ParseSettings settings;
    settings.input_file_name = file.string();
    settings.library_paths = {file.parent_path().string()};
    try {
        Parser parser(settings);
        open_scene_file(parser);
        ParsedScene parsed = parse_scene(parser);
        close_scene_file(parser);
        loaded.frame = std::move(parsed.frame);
    } catch (const FatalExit&) {
    }
    // Read after the catch, so a failed load still hands back its messages.
    loaded.messages = console.out() + console.err();
    return loaded;
}

}  // namespace zeltra::test
