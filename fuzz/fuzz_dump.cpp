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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra::fuzz;
    const std::string path = scratch().write("picture.dis", data, size);
    load_and_look_up(zeltra::read_dump_image, path, data, size);
    read_back_as_continued<zeltra::DumpHandle>(path);
    return 0;
}
