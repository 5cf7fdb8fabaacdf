// The raw output read back to continue a render: the first byte of an input is the picture's
// width, and the rest is dealt out as the red, green and blue files (the second and third bytes
// say how long the red and green ones are). The rows are read back as +C reads them, and a
// broken last row is cut off from all three files, as the continuation does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "geometry/colour.h"
#include "imagefiles/raw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra;
    using namespace zeltra::fuzz;
    if (size < 3) return 0;
    const int width = data[0];
    const std::size_t at = 3;
    const std::size_t red = std::min<std::size_t>(data[1], size - at);
    const std::size_t green = std::min<std::size_t>(data[2], size - at - red);
    const std::size_t blue = size - at - red - green;
    scratch().write("picture.r8", data + at, red);
    scratch().write("picture.g8", data + at + red, green);
    scratch().write("picture.b8", data + at + red + green, blue);
    RawHandle handle;
    int w = width, h = 100;
    handle.first_row = data[1] % 7;
    if (handle.open_file(scratch().path() + "/picture", w, h, 0, FILE_MODE_READ) != 1) return 0;
    std::vector<Colour> row(static_cast<std::size_t>(width) + 1);
    const std::span<Colour> line(row.data(), static_cast<std::size_t>(width));
    int row_number = 0;
    int result = 0;
    while ((result = handle.read_line(line, row_number)) == 1) {
    }
    if (result == -1) handle.discard_partial_row();
    handle.close_file();
    return 0;
}
