#include "base/scene_error.h"

#include "base/report.h"

namespace zeltra {

namespace {
// Set only while a scene is read, on the thread that reads it; nothing renders meanwhile.
WarningSink* g_warning_sink = nullptr;
}  // namespace

void raise_scene_error(std::string text) {
    throw SceneError{std::move(text)};
}

void raise_out_of_memory(const char* what) {
    raise_scene_error(std::string("Out of memory.  Cannot allocate ") + what + ".\n");
}

void warn_scene(const char* text, double level) {
    if (g_warning_sink)
        g_warning_sink->warn(text, level);
    else
        print_out("%s", text);
}

ScopedWarningSink::ScopedWarningSink(WarningSink& sink) : previous_(g_warning_sink) {
    g_warning_sink = &sink;
}
ScopedWarningSink::~ScopedWarningSink() {
    g_warning_sink = previous_;
}

}  // namespace zeltra
