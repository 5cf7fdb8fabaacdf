// The Targa readers: each input is a picture file, loaded whole as an image map loads it, then
// opened as the output file of an interrupted render and read back row by row as +C reads it (a
// broken last row is cut off, as the continuation does). Every reading error of the picture
// loader is fatal (FatalExit) and ends an input as it ends a run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "fuzz_support.h"
#include "geometry/colour.h"
#include "imagefiles/file_handle.h"
#include "imagefiles/targa.h"
#include "picture_support.h"
#include "textures/image.h"

namespace zeltra::fuzz {
namespace {

void load_picture(const std::string& path) {
    Image image;
    try {
        read_targa_image(image, path, {});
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
    const std::string path = scratch().write("picture.tga", data, size);
    load_picture(path);
    read_back_as_continued<zeltra::TargaHandle>(path);
    return 0;
}
