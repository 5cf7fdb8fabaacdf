// The dump readers: each input is a picture file, loaded as an image map loads it and looked up
// at points of every mapping type and interpolation, then opened as the output file of an
// interrupted render and read back row by row as +C reads it (a broken last row is cut off, as
// the continuation does).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "geometry/colour.h"
#include "imagefiles/dump.h"
#include "picture_support.h"

namespace zeltra::fuzz {
namespace {

void read_back(const std::string& path) {
    DumpHandle handle;
    int width = 0, height = 0;
    if (handle.open_file(path, width, height, 0, FILE_MODE_READ) != 1) return;
    std::vector<Colour> row(static_cast<std::size_t>(std::max(width, 0)) + 1);
    const std::span<Colour> line(row.data(), static_cast<std::size_t>(std::max(width, 0)));
    int row_number = 0;
    int result = 0;
    while ((result = handle.read_line(line, row_number)) == 1) {
    }
    if (result == -1) handle.discard_partial_row();
    handle.close_file();
}

}  // namespace
}  // namespace zeltra::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra::fuzz;
    const std::string path = scratch().write("picture.dis", data, size);
    load_and_look_up(zeltra::read_dump_image, path, data, size);
    read_back(path);
    return 0;
}
