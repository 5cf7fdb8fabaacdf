/*
 * Splits each row of colours into one byte per component and keeps the bytes in three parallel
 * files, which have to hold the same number of rows to make up a picture. A successful open_file
 * sets the names, the streams and a scratch row whose length is the picture's width; until then,
 * write_line and read_line return at once. After a failed write or a row read in part, the files
 * are cut back to whole rows, using names and a row length that close_file leaves in place.
 */
#include "imagefiles/raw.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/report.h"
#include "imagefiles/row_file.h"

namespace zeltra {

namespace {

constexpr const char* RAW_SUFFIXES[3] = {".r8", ".g8", ".b8"};
constexpr double BYTE_SCALE = 255.0;

// Same order as the suffixes, so one index picks the matching file, name and component.
double Colour::*const RAW_COMPONENTS[3] = {&Colour::red, &Colour::green, &Colour::blue};

}  // namespace

int RawHandle::open_file(const std::string& name, int& w, int& h, int size, int open_mode) {
    close_file();
    file_name = name;
    mode = open_mode;
    rows_read_ = 0;
    if (w < 0 || h < 0) return 0;
    const char* stream_mode = open_mode == FILE_MODE_READ ? "rb" : open_mode == FILE_MODE_WRITE ? "wb" : "ab";
    // Streams are opened into a local array first, so a failure part way leaves files_ empty and
    // the handle closed.
    std::array<FilePtr, 3> files;
    for (int k = 0; k < 3; ++k) {
        names_[k] = name + RAW_SUFFIXES[k];
        files[k] = open_stream(names_[k].c_str(), stream_mode);
        if (!files[k]) return 0;
    }
    for (auto& buffer : buffers_)
        if (!allocate_row_buffer(buffer, size)) {
            close_file();
            return 0;
        }
    try {
        row_bytes_.assign(static_cast<std::size_t>(w), 0);
    } catch (const std::bad_alloc&) {
        close_file();
        return 0;
    }
    buffer_size = size;
    width = w;
    height = h;
    files_ = std::move(files);
    return 1;
}

void RawHandle::write_line(std::span<const Colour> row, int) {
    if (!files_[0]) return;
    const std::size_t count = std::min(row.size(), row_bytes_.size());
    for (int k = 0; k < 3; ++k) {
        // A row shorter than the picture is padded with black.
        std::fill(row_bytes_.begin(), row_bytes_.end(), 0);
        // A component of 0.5 becomes floor(127.5) = 127, and is read back as 127 / 255, about
        // 0.498.
        for (std::size_t x = 0; x < count; ++x) row_bytes_[x] = component_byte(row[x].*RAW_COMPONENTS[k]);
        if (std::fwrite(row_bytes_.data(), 1, row_bytes_.size(), files_[k].get()) != row_bytes_.size())
            write_failed(last_stream_error());
    }
    if (buffer_size != 0) return;
    for (int k = 0; k < 3; ++k) {
        if (std::fflush(files_[k].get()) != 0) write_failed(last_stream_error());
        // The new stream is opened before the old one is given up, so when reopening fails,
        // writing goes on through the old one.
        FilePtr reopened = open_stream(names_[k].c_str(), "ab");
        if (!reopened) continue;
        std::FILE* old = files_[k].release();
        files_[k] = std::move(reopened);
        if (std::fclose(old) != 0) write_failed(last_stream_error());
    }
}

int RawHandle::read_line(std::span<Colour> row, int& row_number) {
    // A picture without columns has no rows to read back.
    if (!files_[0] || row_bytes_.empty()) return 0;
    const std::size_t count = std::min(row.size(), row_bytes_.size());
    for (int k = 0; k < 3; ++k) {
        const std::size_t got = std::fread(row_bytes_.data(), 1, row_bytes_.size(), files_[k].get());
        // Only a red file with nothing left is a clean end; a short row in red, or in a later
        // file, gives -1.
        if (k == 0 && got == 0) return 0;
        if (got != row_bytes_.size()) return -1;
        for (std::size_t x = 0; x < count; ++x) row[x].*RAW_COMPONENTS[k] = row_bytes_[x] / BYTE_SCALE;
    }
    row_number = first_row + rows_read_++;
    return 1;
}

bool RawHandle::discard_partial_row() {
    if (mode != FILE_MODE_READ) return false;
    // Closing keeps rows_read_ and row_bytes_, which give the length to keep: 3 rows of width 4
    // leave 12 bytes in each file.
    close_file();
    const auto whole = static_cast<std::uintmax_t>(rows_read_) * row_bytes_.size();
    for (const std::string& name : names_) {
        std::error_code error;
        std::filesystem::resize_file(name, whole, error);
        if (error) return false;
    }
    return true;
}

void RawHandle::close_file() {
    for (auto& file : files_) file.reset();
    for (auto& buffer : buffers_) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
}

int RawHandle::finish_file() {
    int error = 0;
    for (auto& file : files_) {
        if (!file) continue;
        if (mode != FILE_MODE_READ && error == 0 && (std::fflush(file.get()) != 0 || std::ferror(file.get())))
            error = last_stream_error();
        // Every file is closed even after an error, but the first error is the one returned.
        if (std::fclose(file.release()) != 0 && error == 0 && mode != FILE_MODE_READ)
            error = last_stream_error();
    }
    close_file();
    if (error != 0) cut_to_whole_rows();
    return error;
}

void RawHandle::write_failed(int error) {
    // Closing comes first so that bytes still buffered are counted in the file sizes measured
    // next.
    close_file();
    cut_to_whole_rows();
    fatal_close("Error writing output file %s: %s\n", file_name.c_str(), std::strerror(error));
}

void RawHandle::cut_to_whole_rows() const {
    namespace fs = std::filesystem;
    const std::uintmax_t row = row_bytes_.size();
    if (row == 0) return;
    // All files are measured before one is cut: with width 100 and sizes 500, 500 and 430, the
    // smallest holds 4 whole rows, so each becomes 400 bytes. If one is not a regular file, none
    // is cut.
    std::uintmax_t rows = UINTMAX_MAX;
    for (const std::string& name : names_) {
        std::error_code error;
        if (!fs::is_regular_file(name, error)) return;
        const std::uintmax_t size = fs::file_size(name, error);
        if (error) return;
        rows = std::min(rows, size / row);
    }
    for (const std::string& name : names_) {
        std::error_code error;
        if (fs::file_size(name, error) != rows * row) fs::resize_file(name, rows * row, error);
    }
}

}  // namespace zeltra
