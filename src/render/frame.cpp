#include "render/frame.h"

#include "textures/texture.h"

namespace zeltra {

namespace {
Frame g_frame;
}

void TextureListOwner::operator()(Texture* texture) const {
    free_textures(texture);
}

Frame& frame() {
    return g_frame;
}

}  // namespace zeltra
