#include "platform/environment.h"

#include <cstdlib>

namespace zeltra {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace zeltra
