// Runs code of the scene's building blocks that may raise a scene error or a warning, and gives
// back what was raised.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/scene_error.h"

namespace zeltra::test {

// The text of the scene error the code raised, or nothing when it returned.
template <typename F>
std::optional<std::string> scene_error_of(F f) {
    try {
        f();
    } catch (const SceneError& e) {
        return e.text;
    }
    return std::nullopt;
}

// Keeps every warning raised while it is installed, with the level it was raised for.
class RecordingSink : public WarningSink {
  public:
    void warn(const char* text, double level) override { warnings.emplace_back(text, level); }
    std::vector<std::pair<std::string, double>> warnings;
};

}  // namespace zeltra::test
