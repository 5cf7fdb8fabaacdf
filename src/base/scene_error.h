// Errors and warnings raised below the scene language: a degenerate shape, a failed allocation,
// a pattern without a type. They carry only their text; the language, which knows the file and
// line being read, reports them with that location.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <utility>

namespace zeltra {

// Thrown below the language; caught where the scene is read (or, after reading, by the driver).
struct SceneError {
    std::string text;  // the message as printed, newline included where it has one
};

[[noreturn]] void raise_scene_error(std::string text);
// "Out of memory.  Cannot allocate <what>.\n"
[[noreturn]] void raise_out_of_memory(const char* what);

// A new T, or the out-of-memory error naming what could not be allocated.
template <typename T, typename... Args>
std::unique_ptr<T> make_or_fail(const char* what, Args&&... args) {
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        raise_out_of_memory(what);
    }
}

// Where warnings raised below the language go. The language installs one, on each thread that
// reads a part of a scene, for as long as it reads (ScopedWarningSink); it prints the warning with the file
// and line when the scene's language version is at least level.
class WarningSink {
  public:
    virtual ~WarningSink() = default;
    virtual void warn(const char* text, double level) = 0;
};

// To the installed sink; with none installed (outside scene reading) the text goes to the output
// stream as it is.
void warn_scene(const char* text, double level);

class ScopedWarningSink {
  public:
    explicit ScopedWarningSink(WarningSink& sink);
    ~ScopedWarningSink();
    ScopedWarningSink(const ScopedWarningSink&) = delete;
    ScopedWarningSink& operator=(const ScopedWarningSink&) = delete;

  private:
    WarningSink* previous_;
};

}  // namespace zeltra
