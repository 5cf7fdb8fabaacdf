#include "base/locate_file.h"

#include <sys/stat.h>

namespace zeltra {

namespace {

// Opens a file by one exact name. A folder is not a file: the system would open it and then read
// nothing from it, so it is passed over like a missing file.
FilePtr open_file_named(const std::string& name, const char* mode) {
    FilePtr file = open_stream(name.c_str(), mode);
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) return nullptr;
    return file;
}

}  // namespace

FilePtr locate_file(const std::string& name, const char* mode, const std::vector<std::string>& library_paths,
                    std::string& found_as) {
    if (FilePtr file = open_file_named(name, mode)) {
        found_as = name;
        return file;
    }
    for (const std::string& path : library_paths) {
        // An empty path would make "/name" a lookup in the root folder; the plain name was tried.
        if (path.empty()) continue;
        std::string joined = path.back() == '/' ? path + name : path + "/" + name;
        if (FilePtr file = open_file_named(joined, mode)) {
            found_as = joined;
            return file;
        }
    }
    return nullptr;
}

FilePtr locate_file(const std::string& name, const char* mode,
                    const std::vector<std::string>& library_paths) {
    std::string found_as;
    return locate_file(name, mode, library_paths, found_as);
}

}  // namespace zeltra
