// Helpers for the texture tests: the text of a scene error, and a sink that records warnings.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/scene_error.h"

namespace zeltra::test {

// The text of the SceneError f throws, or nothing when it returns normally.
template <typename F>
std::optional<std::string> scene_error_text(F f) {
    try {
        f();
    } catch (const SceneError& e) {
        return e.text;
    }
    return std::nullopt;
}

// Every warning raised while it is installed, with its level, in order.
class RecordedWarnings final : public WarningSink {
  public:
    RecordedWarnings() : installed_(*this) {}
    void warn(const char* text, double level) override { seen.emplace_back(text, level); }

    std::vector<std::pair<std::string, double>> seen;

  private:
    ScopedWarningSink installed_;
};

}  // namespace zeltra::test
