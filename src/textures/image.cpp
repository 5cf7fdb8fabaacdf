#include "textures/image.h"

#include <memory>
#include <new>

#include "base/scene_error.h"

namespace zeltra {

namespace {

// Every picture of the run; they are shared by raw pointers and released only at exit.
std::vector<std::unique_ptr<Image>>& all_images() {
    static std::vector<std::unique_ptr<Image>> images;
    return images;
}

}  // namespace

Image* new_image() {
    std::unique_ptr<Image> image(new (std::nothrow) Image());
    if (!image) raise_out_of_memory("image file");
    all_images().push_back(std::move(image));
    return all_images().back().get();
}

}  // namespace zeltra
