#include "base/scene_error.h"

#include "base/report.h"

namespace zeltra {

namespace {
// Set while a scene is read, on each thread that reads a part of it.
thread_local WarningSink* t_warning_sink = nullptr;
}  // namespace

void raise_scene_error(std::string text) {
    throw SceneError{std::move(text)};
}

void raise_out_of_memory(const char* what) {
    raise_scene_error(std::string("Out of memory.  Cannot allocate ") + what + ".\n");
}

void warn_scene(const char* text, double level) {
    if (t_warning_sink)
        t_warning_sink->warn(text, level);
    else
        print_out("%s", text);
}

ScopedWarningSink::ScopedWarningSink(WarningSink& sink) : previous_(t_warning_sink) {
    t_warning_sink = &sink;
}
ScopedWarningSink::~ScopedWarningSink() {
    t_warning_sink = previous_;
}

}  // namespace zeltra
