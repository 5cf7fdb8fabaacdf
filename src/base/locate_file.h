// Finding a file by its name, then along the library paths (+L), in the order they were given.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace zeltra {

// Opens the file by the name itself, else each library path joined with the name by "/"; the
// first stream opened, or empty with errno saying why. The mode is an fopen mode ("r", "rb", ...).
FilePtr locate_file(const std::string& name, const char* mode, const std::vector<std::string>& library_paths);

// Like locate_file, and tells which path was opened.
FilePtr locate_file(const std::string& name, const char* mode, const std::vector<std::string>& library_paths,
                    std::string& found_as);

}  // namespace zeltra
