/*
 * Routes the end of an owned texture list to free_textures.
 */
#include "render/frame.h"

#include "textures/texture.h"

namespace zeltra {

void TextureListOwner::operator()(Texture* texture) const {
    free_textures(texture);
}

}  // namespace zeltra
