// Looking up environment variables.
#pragma once

#include <optional>
#include <string>

namespace zeltra {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> environment_value(const char* name);

}  // namespace zeltra
