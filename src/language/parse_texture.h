// Surface descriptions in a scene: the texture statement (plain, tiles and material map forms,
// with the older placement of pattern and finish words), the pigment, normal and finish bodies,
// the image file clauses of maps, and the texture items that may stand directly in an object.
#pragma once

#include <memory>

#include "textures/texture.h"

namespace zeltra {

class Object;
class Parser;
struct Image;

// Owns a whole texture list (layers and materials), released through free_textures.
struct TextureListRelease {
    void operator()(Texture* t) const { free_textures(t); }
};
using TextureList = std::unique_ptr<Texture, TextureListRelease>;

// The texture statement after the word texture: a new list, its top layer first.
TextureList parse_texture(Parser& p);

// The braced bodies after pigment, normal and finish. Each changes the record in the slot, or
// replaces it by a copy of a declared one; an empty slot is filled first (a new pigment, a copy
// of the default texture's normal or a new normal, a new finish).
void parse_pigment_body(Parser& p, std::unique_ptr<Pigment>& slot);
void parse_normal_body(Parser& p, std::unique_ptr<Tnormal>& slot);
void parse_finish_body(Parser& p, std::unique_ptr<Finish>& slot);
void parse_finish_body(Parser& p, std::shared_ptr<Finish>& slot);  // a layer's finish

// Which image file types a statement accepts, as bits of their type codes.
inline constexpr int IMAGE_GIF = 1;
inline constexpr int IMAGE_POT = 2;
inline constexpr int IMAGE_DUMP = 4;
inline constexpr int IMAGE_IFF = 8;
inline constexpr int IMAGE_TGA = 16;
inline constexpr int IMAGE_OLD_ORIENTATION = 32;  // old orientation values may come first
inline constexpr int IMAGE_PNG = 64;
inline constexpr int IMAGE_MAP_TYPES =
    IMAGE_GIF + IMAGE_DUMP + IMAGE_IFF + IMAGE_TGA + IMAGE_PNG + IMAGE_OLD_ORIENTATION;
inline constexpr int HEIGHT_FIELD_TYPES = IMAGE_GIF + IMAGE_POT + IMAGE_TGA + IMAGE_PNG;

// The image file clause: optional old orientation values (when the mask allows them), a file
// type word and the file name. The picture is loaded by the reader of its type into a new image
// with rows of its own (a height field may release them as it goes); a type outside the mask
// stops the parse after the file has been read. Maps read the same clause but share one loading
// of each file through the parser's picture cache.
Image* parse_image_spec(Parser& p, int mask);

// The texture items of an object, called by the object modifier loop with the item's word just
// read (texture, pigment, normal, finish or color).
void parse_object_texture_item(Parser& p, Object& object);

}  // namespace zeltra
