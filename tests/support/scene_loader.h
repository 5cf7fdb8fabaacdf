// Reads a scene file with the scene language into a frame of the test's own, for tests that
// render real scenes in the test process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "render/frame.h"

namespace zeltra::test {

struct LoadedScene {
    std::unique_ptr<Frame> frame;  // null when the scene could not be read
    std::string messages;          // what the reading printed
};

LoadedScene load_scene(const std::filesystem::path& file);

}  // namespace zeltra::test
