/*
 * Turns a format letter into a newly allocated handle that the caller owns and uses through
 * FileHandle. The factory for each format goes through one template, so running out of memory is
 * reported the same way for each.
 */
#include "imagefiles/file_handle.h"

#include <new>

#include "base/report.h"
#include "imagefiles/dump.h"
#include "imagefiles/raw.h"
#include "imagefiles/png.h"
#include "imagefiles/targa.h"

namespace zeltra {

namespace {

template <typename Handle>
std::unique_ptr<FileHandle> allocate_handle() {
    // The nothrow form gives null instead of throwing when the handle's own memory cannot be had,
    // so the message can be printed and the null passed on to the caller.
    std::unique_ptr<FileHandle> handle(new (std::nothrow) Handle());
    if (!handle) print_err("Cannot allocate memory for output file handle\n");
    return handle;
}

}  // namespace

std::unique_ptr<FileHandle> new_targa_handle() {
    return allocate_handle<TargaHandle>();
}
std::unique_ptr<FileHandle> new_png_handle() {
    return allocate_handle<PngHandle>();
}
std::unique_ptr<FileHandle> new_dump_handle() {
    return allocate_handle<DumpHandle>();
}
std::unique_ptr<FileHandle> new_raw_handle() {
    return allocate_handle<RawHandle>();
}

std::unique_ptr<FileHandle> create_output_handle(char type) {
    switch (type) {
        case 't':
        case 'T':
            return new_targa_handle();
        case 'p':
        case 'P':
            return new_png_handle();
        case 'd':
        case 'D':
        case '\0':
            return new_dump_handle();
        case 'r':
        case 'R':
            return new_raw_handle();
        default:
            print_err("Unrecognized output file format %c\n", type);
            return nullptr;
    }
}

}  // namespace zeltra
