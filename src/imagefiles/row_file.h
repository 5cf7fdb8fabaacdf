// Small pieces the row-by-row output formats share: the byte of a colour component, the write
// buffer, the error of a failed stream call, and cutting a file back to its whole rows.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace zeltra {

// floor(c * 255); a value outside [0, 1] (or not a number) is held at the nearer end.
inline std::uint8_t component_byte(double component) {
    if (!(component > 0.0)) return 0;
    if (component >= 1.0) return 255;
    return static_cast<std::uint8_t>(std::floor(component * 255.0));
}

// Sizes the buffer a handle keeps for its file; false when the memory is not there.
inline bool allocate_row_buffer(std::vector<char>& buffer, int size) {
    buffer.clear();
    if (size == 0) return true;
    try {
        buffer.assign(static_cast<std::size_t>(size < 0 ? -size : size), '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The errno a failed stream call left, or a general input/output error when it left none.
inline int last_stream_error() {
    return errno != 0 ? errno : EIO;
}

// Cuts a regular file back to header + a whole number of rows; a device or a pipe keeps what it
// was given. A file of no more than its header is left alone.
inline void cut_file_to_rows(const std::string& name, std::uintmax_t header, std::uintmax_t row) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (row == 0 || !fs::is_regular_file(name, error)) return;
    const std::uintmax_t size = fs::file_size(name, error);
    if (error || size <= header) return;
    const std::uintmax_t whole = header + (size - header) / row * row;
    if (whole != size) fs::resize_file(name, whole, error);
}

}  // namespace zeltra
