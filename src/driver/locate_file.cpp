/*
 * Searches by opening each candidate, so finding a file and opening it are one step.
 */
#include "driver/locate_file.h"

#include "driver/options.h"

namespace zeltra {

std::FILE* locate_file(const std::string& name, const char* mode) {
    if (std::FILE* file = std::fopen(name.c_str(), mode)) return file;
    // A mode that creates files gets here only when opening the plain name failed.
    for (const std::string& path : options().library_paths) {
        const std::string joined = path + "/" + name;
        if (std::FILE* file = std::fopen(joined.c_str(), mode)) return file;
    }
    return nullptr;
}

}  // namespace zeltra
