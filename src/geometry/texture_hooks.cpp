// Stand-ins used until the texture unit is linked in: with no texture unit there are no
// textures, so each only ever sees null. They are weak, so the texture unit's own
// definitions take their place.
#include "geometry/texture_hooks.h"

namespace zeltra {

[[gnu::weak]] Texture* copy_object_texture(const Texture*) {
    return nullptr;
}
[[gnu::weak]] void free_object_texture(Texture*) {}
[[gnu::weak]] void translate_object_texture(Texture*, const Vector3&) {}
[[gnu::weak]] void rotate_object_texture(Texture*, const Vector3&) {}
[[gnu::weak]] void scale_object_texture(Texture*, const Vector3&) {}
[[gnu::weak]] void transform_object_texture(Texture*, const Transform&) {}

}  // namespace zeltra
