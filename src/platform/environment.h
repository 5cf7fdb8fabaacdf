// Looking up environment variables and where the program itself lives.
#pragma once

#include <optional>
#include <string>

namespace zeltra {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> environment_value(const char* name);

// The folder the running program was started from, or an empty text when the system cannot say.
std::string executable_folder();

}  // namespace zeltra
