#include "driver/locate_file.h"

#include "driver/options.h"

namespace zeltra {

FilePtr locate_file(const std::string& name, const char* mode, std::string& found_as) {
    if (FilePtr file = open_stream(name.c_str(), mode)) {
        found_as = name;
        return file;
    }
    for (const std::string& path : options().library_paths) {
        // An empty path would make "/name" a lookup in the root folder; the plain name was tried.
        if (path.empty()) continue;
        std::string joined = path.back() == '/' ? path + name : path + "/" + name;
        if (FilePtr file = open_stream(joined.c_str(), mode)) {
            found_as = joined;
            return file;
        }
    }
    return nullptr;
}

FilePtr locate_file(const std::string& name, const char* mode) {
    std::string found_as;
    return locate_file(name, mode, found_as);
}

}  // namespace zeltra
