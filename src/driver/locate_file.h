// Opening a file by name along the library paths: the one lookup used for scene, include,
// option and picture files.
#pragma once

#include <cstdio>
#include <string>

namespace zeltra {

// Opens the file by its own name; when that fails, tries each library path in the order given,
// as path + "/" + name. Returns the first stream opened (the caller closes it), or nullptr.
std::FILE* locate_file(const std::string& name, const char* mode);

}  // namespace zeltra
