// The IFF reader: each input is a picture file, loaded as an image map loads it, then looked
// up at points of every mapping type and interpolation.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "imagefiles/iff.h"
#include "picture_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra::fuzz;
    const std::string path = scratch().write("picture.iff", data, size);
    load_and_look_up(zeltra::read_iff_image, path, data, size);
    return 0;
}
