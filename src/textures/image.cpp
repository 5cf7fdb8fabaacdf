#include "textures/image.h"

#include <memory>
#include <mutex>
#include <new>

#include "base/scene_error.h"

namespace zeltra {

namespace {

// Every picture of the run; they are shared by raw pointers and released only at exit. Parts of
// a scene read on several threads make theirs at once.
struct AllImages {
    std::mutex lock;
    std::vector<std::unique_ptr<Image>> images;
};

AllImages& all_images() {
    static AllImages all;
    return all;
}

}  // namespace

Image* new_image() {
    std::unique_ptr<Image> image(new (std::nothrow) Image());
    if (!image) raise_out_of_memory("image file");
    AllImages& all = all_images();
    const std::lock_guard<std::mutex> guard(all.lock);
    try {
        all.images.push_back(std::move(image));
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("image file");
    }
    return all.images.back().get();
}

}  // namespace zeltra
