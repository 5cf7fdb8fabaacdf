#include "base/locate_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace zeltra {

namespace {

// Opens a file by one exact name. A folder is not a file: the system would open it and then read
// nothing from it, so it is passed over like a missing file (the reason left is EISDIR).
FilePtr open_file_named(const std::string& name, const char* mode) {
    FilePtr file = open_stream(name.c_str(), mode);
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

}  // namespace

FilePtr locate_file(const std::string& name, const char* mode, const std::vector<std::string>& library_paths,
                    std::string& found_as) {
    if (FilePtr file = open_file_named(name, mode)) {
        found_as = name;
        return file;
    }
    // The reason a lookup failed is the plain name's, unless a library folder holds the file but
    // may not be read: that says more than the places that do not have it.
    int reason = errno;
    for (const std::string& path : library_paths) {
        // An empty path would make "/name" a lookup in the root folder; the plain name was tried.
        if (path.empty()) continue;
        std::string joined = path.back() == '/' ? path + name : path + "/" + name;
        if (FilePtr file = open_file_named(joined, mode)) {
            found_as = joined;
            return file;
        }
        if (reason == ENOENT && errno == EACCES) reason = EACCES;
    }
    errno = reason != 0 ? reason : ENOENT;
    return nullptr;
}

FilePtr locate_file(const std::string& name, const char* mode,
                    const std::vector<std::string>& library_paths) {
    std::string found_as;
    return locate_file(name, mode, library_paths, found_as);
}

}  // namespace zeltra
