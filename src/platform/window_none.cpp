// A build without SDL2: there is no window system, and the preview says so.
#include "platform/window.h"

namespace zeltra {

bool window_support_built() {
    return false;
}

std::unique_ptr<WindowSystem> connect_window_system(std::string& failure) {
    failure = "this build has no window support (SDL2 was not found when it was built)";
    return nullptr;
}

}  // namespace zeltra
