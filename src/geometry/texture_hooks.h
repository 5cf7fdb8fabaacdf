// What the object model needs from textures: copying, releasing and transforming an object's
// texture list. The texture unit provides these; objects only hold Texture pointers.
#pragma once

#include "geometry/vector.h"

namespace zeltra {

struct Texture;
struct Transform;

// Deep copy of a whole texture list (null gives null).
Texture* copy_object_texture(const Texture* texture);
// Releases a whole texture list (null does nothing).
void free_object_texture(Texture* texture);
void translate_object_texture(Texture* texture, const Vector3& v);
void rotate_object_texture(Texture* texture, const Vector3& degrees);
void scale_object_texture(Texture* texture, const Vector3& s);
void transform_object_texture(Texture* texture, const Transform& t);

}  // namespace zeltra
