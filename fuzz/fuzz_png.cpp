// The PNG readers: each input is a picture file, loaded whole as an image map and as a height
// field load it, then opened as the output file of an interrupted render and read back row by
// row as +C reads it. Every reading error of the picture loaders is fatal (FatalExit) and ends an
// input as it ends a run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/report.h"
#include "fuzz_support.h"
#include "geometry/colour.h"
#include "imagefiles/file_handle.h"
#include "imagefiles/png.h"
#include "picture_support.h"
#include "textures/image.h"

namespace zeltra::fuzz {
namespace {

// As a map loads it, then as a height field does.
void load_picture(const std::string& path) {
    Image image;
    try {
        read_png_image(image, path, {});
    } catch (const FatalExit&) {
    }
    Image heights;
    try {
        read_png_height_image(heights, path, {});
    } catch (const FatalExit&) {
    }
}

}  // namespace
}  // namespace zeltra::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra::fuzz;
    const std::string path = scratch().write("picture.png", data, size);
    load_picture(path);
    read_back_as_continued<zeltra::PngHandle>(path);
    return 0;
}
