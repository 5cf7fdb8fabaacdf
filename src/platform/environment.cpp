#include "platform/environment.h"

#include <cstdlib>
#include <filesystem>

namespace zeltra {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied because a later setenv or putenv may change the text getenv points to.
    return std::string(value);
}

std::string executable_folder() {
    std::error_code error;
    // With the error_code overload a failed lookup gives an empty text, not an exception.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().string();
}

}  // namespace zeltra
