/*
 * Reads texture, pigment, normal and finish statements into lists of texture layers and puts them
 * on objects. parse_texture starts from a declared texture, tiles, a material map or a copy of the
 * default, then applies items to the top layer word by word; parse_object_texture_item does the
 * like for parts written straight into an object. The apply helpers that return a bool share one
 * contract: the caller has read the word, and they either take its operands and return true, or
 * return false with nothing consumed, so the next helper can be tried or the word pushed back.
 * Declared and default parts are cloned before items change them.
 */
#include "language/parse_texture.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "geometry/matrix.h"
#include "geometry/object.h"
#include "imagefiles/image_file.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "textures/image.h"

namespace zeltra {

namespace {

// Texture statements older than this version wrote pattern words straight into the texture.
constexpr double OLD_PLACEMENT_VERSION = 1.5;

// The words that can open a colour without "color" in front, so that pigment { rgb <1, 0, 0> }
// works. The word "color" is not among them; callers test for it separately.
bool is_colour_start(int token) {
    switch (token) {
        case TOKEN_RED:
        case TOKEN_GREEN:
        case TOKEN_BLUE:
        case TOKEN_FILTER:
        case TOKEN_ALPHA:
        case TOKEN_RGB:
        case TOKEN_RGBF:
        case TOKEN_COLOUR_ID:
            return true;
        default:
            return false;
    }
}

// The pattern kind of a pattern word that takes no operand, or PIGMENT_NONE.
int simple_pigment_kind(int token) {
    switch (token) {
        case TOKEN_AGATE:
            return PIGMENT_AGATE;
        case TOKEN_BOZO:
            return PIGMENT_BOZO;
        case TOKEN_GRANITE:
            return PIGMENT_GRANITE;
        case TOKEN_LEOPARD:
            return PIGMENT_LEOPARD;
        case TOKEN_MARBLE:
            return PIGMENT_MARBLE;
        case TOKEN_ONION:
            return PIGMENT_ONION;
        case TOKEN_PAINTED1:
            return PIGMENT_PAINTED1;
        // Both words give the same pattern.
        case TOKEN_PAINTED2:
        case TOKEN_PAINTED3:
            return PIGMENT_PAINTED2;
        case TOKEN_SPOTTED:
            return PIGMENT_SPOTTED;
        case TOKEN_WOOD:
            return PIGMENT_WOOD;
        default:
            return PIGMENT_NONE;
    }
}

// Declared ahead because the map bodies below use it. With shared set, the picture comes from the
// parser's picture cache; otherwise a new one is made for the caller.
Image* read_image_spec(Parser& p, int mask, bool shared);

// The items every map's picture takes: once, interpolate and map_type. False for any other word.
bool apply_image_item(Parser& p, Image& image, int token) {
    switch (token) {
        case TOKEN_ONCE:
            image.once = 1;
            return true;
        case TOKEN_INTERPOLATE:
            image.interpolation = truncate_to_int(eval_float(p));
            return true;
        case TOKEN_MAP_TYPE:
            image.map_type = truncate_to_int(eval_float(p));
            return true;
        default:
            return false;
    }
}

// The items of image maps and bump maps: the common ones, use_color and use_index.
bool apply_colour_image_item(Parser& p, Image& image, int token) {
    // use_color and use_index write the same field, so the last one counts. Material maps call the
    // common helper directly and so do not accept these two words.
    switch (token) {
        case TOKEN_USE_COLOUR:
            image.use_colour = 1;
            return true;
        case TOKEN_USE_INDEX:
            image.use_colour = 0;
            return true;
        default:
            return apply_image_item(p, image, token);
    }
}

// A filter value as the palette stores it: 255 for a fully filtering entry.
std::uint16_t palette_filter(double f) {
    // The fraction is cut off: 1.0 gives 255, and 0.5 gives 127.5 and so 127.
    return static_cast<std::uint16_t>(truncate_to_int(f * 255.0));
}

// filter all f, or filter r, f for palette entry r (the word filter or alpha just read).
void parse_palette_filter(Parser& p, Image& image) {
    next_token(p);
    if (p.token.id == TOKEN_ALL) {
        const std::uint16_t filter = palette_filter(eval_float(p));
        // A picture without a palette has size 0, so "all" does nothing for it, while naming a
        // single entry is an error.
        for (int i = 0; i < image.colour_map_size; ++i)
            image.colour_map[static_cast<std::size_t>(i)].filter = filter;
        return;
    }
    push_back_token(p);
    // The small addition keeps a computed index from being cut to the entry below: 2.9999999
    // becomes 3.0099999 and so 3. The index must be tested against the palette size before it is
    // used.
    const int entry = truncate_to_int(eval_float(p) + 0.01);
    if (image.colour_map_size == 0) fail(p, "Can't apply FILTER to a non colour-mapped image\n");
    if (entry < 0 || entry >= image.colour_map_size) fail(p, "FILTER colour register value out of range.\n");
    next_token(p);
    if (p.token.id != TOKEN_COMMA) push_back_token(p);
    // The filter is the second number; the comma before it is optional.
    image.colour_map[static_cast<std::size_t>(entry)].filter = palette_filter(eval_float(p));
}

void parse_image_map_body(Parser& p, Pigment& pigment) {
    pigment.kind = PIGMENT_IMAGE_MAP;
    expect_open_brace(p, TOKEN_IMAGE_MAP);
    // The picture must be read first, since the items that follow are stored in it.
    Image& image = *read_image_spec(p, IMAGE_MAP_TYPES, true);
    pigment.image = &image;
    // Colours are the starting choice. It is set before the items, so that use_index among them
    // can still change it.
    image.use_colour = 1;
    for (;;) {
        next_token(p);
        const int token = p.token.id;
        if (apply_colour_image_item(p, image, token)) continue;
        if (token == TOKEN_FILTER || token == TOKEN_ALPHA) {
            // The old word is still obeyed exactly like filter; only a warning is added.
            if (token == TOKEN_ALPHA) warn(p, "Keyword ALPHA discontinued.  Use FILTER instead.", 1.55);
            parse_palette_filter(p, image);
            continue;
        }
        push_back_token(p);
        break;
    }
    expect_close_brace(p);
}

// Follows the same course as an image map, with bump_size in place of the palette filters.
void parse_bump_map_body(Parser& p, Tnormal& normal) {
    normal.kind = NORMAL_BUMP_MAP;
    expect_open_brace(p, TOKEN_BUMP_MAP);
    Image& image = *read_image_spec(p, IMAGE_MAP_TYPES, true);
    normal.image = &image;
    image.use_colour = 1;
    for (;;) {
        next_token(p);
        if (apply_colour_image_item(p, image, p.token.id)) continue;
        if (p.token.id == TOKEN_BUMP_SIZE) {
            // Goes into the field that holds the number after the other pattern words, so a bump
            // map's height and the strength of bumps are kept in one place.
            normal.amount = eval_float(p);
            continue;
        }
        push_back_token(p);
        break;
    }
    expect_close_brace(p);
}

// A pattern word of the pigment statement (the word just read); false when it is none. The
// texture statement's old placement shares it, so radial is told apart by the caller.
bool apply_pigment_pattern(Parser& p, Pigment& pigment, int token) {
    // Patterns without operands are settled here; the switch below holds those that must read
    // more.
    if (const int kind = simple_pigment_kind(token); kind != PIGMENT_NONE) {
        pigment.kind = kind;
        return true;
    }
    switch (token) {
        case TOKEN_MANDEL:
            pigment.kind = PIGMENT_MANDEL;
            pigment.iterations =
                held_to_limit(p, truncate_to_int(eval_float(p)), MAX_MANDEL_ITERATIONS, "mandel iterations");
            return true;
        case TOKEN_GRADIENT:
            pigment.kind = PIGMENT_GRADIENT;
            eval_vector(p, pigment.gradient);
            return true;
        case TOKEN_RADIAL:
            pigment.kind = PIGMENT_RADIAL;
            return true;
        case TOKEN_COLOUR: {
            pigment.kind = PIGMENT_COLOUR;
            auto colour = std::make_unique<Colour>();
            eval_colour(p, *colour);
            // The plain colour serves as the quick colour too. Modifiers are read later, so a
            // quick_color among them overrides it. The value is copied before the next line gives
            // the pointer away.
            pigment.quick_colour = *colour;
            pigment.colour = std::move(colour);
            return true;
        }
        case TOKEN_CHECKER:
            pigment.kind = PIGMENT_CHECKER;
            set_colour_map(pigment, eval_colour_list(p, 2));
            // A checker takes a list of 2 colours and a hexagon one of 3, stored through the same
            // call as a colour map.
            return true;
        case TOKEN_HEXAGON:
            pigment.kind = PIGMENT_HEXAGON;
            set_colour_map(pigment, eval_colour_list(p, 3));
            return true;
        case TOKEN_IMAGE_MAP:
            parse_image_map_body(p, pigment);
            return true;
        default:
            // Nothing has been pushed back or changed when this returns false, so the caller can
            // still use the word.
            if (!is_colour_start(token)) return false;
            // The colour syntax starts with this word, as if "color" had been written before it.
            push_back_token(p);
            // Calls itself once at most, because TOKEN_COLOUR has its own case above.
            return apply_pigment_pattern(p, pigment, TOKEN_COLOUR);
    }
}

void read_turbulence(Parser& p, Vector3& turbulence, unsigned& flags) {
    eval_vector_sum(p, turbulence);
    // The flag is raised when at least one component is nonzero; a zero vector leaves the flags as
    // they were.
    if (turbulence.x != 0.0 || turbulence.y != 0.0 || turbulence.z != 0.0) flags |= PATTERN_TURBULENCE;
}

// A pigment modifier (the word just read); false when it is none.
bool apply_pigment_modifier(Parser& p, Pigment& pigment, int token) {
    // Modifiers may come in any number and order. Values overwrite earlier ones, while the
    // transformations at the end of the switch add up in the order written.
    Vector3 v;
    switch (token) {
        case TOKEN_TURBULENCE:
            read_turbulence(p, pigment.turbulence, pigment.flags);
            return true;
        case TOKEN_COLOUR_MAP:
            // These kinds get their colours in another way, so a map draws a warning; it is stored
            // all the same.
            if (pigment.kind == PIGMENT_CHECKER || pigment.kind == PIGMENT_HEXAGON ||
                pigment.kind == PIGMENT_COLOUR || pigment.kind == PIGMENT_IMAGE_MAP)
                warn(p, "Cannot use color map with this pigment type", 1.5);
            set_colour_map(pigment, eval_colour_map(p));
            return true;
        case TOKEN_QUICK_COLOUR:
            eval_colour(p, pigment.quick_colour);
            return true;
        case TOKEN_OCTAVES: {
            const int octaves = truncate_to_int(eval_float(p));
            // Held between 1 and 10 without a message: 0 becomes 1 and 12 becomes 10.
            pigment.octaves = octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
            return true;
        }
        case TOKEN_OMEGA:
            pigment.omega = eval_float(p);
            return true;
        case TOKEN_LAMBDA:
            pigment.lambda = eval_float(p);
            return true;
        case TOKEN_FREQUENCY:
            pigment.frequency = eval_float(p);
            return true;
        case TOKEN_PHASE:
            pigment.phase = eval_float(p);
            return true;
        case TOKEN_AGATE_TURB:
            // The warning is left out inside a default statement, and the value is stored in
            // either case.
            if (not_in_default(p) && pigment.kind != PIGMENT_AGATE)
                warn(p, "Attempt to use agate_turb on non-agate", 1.9);
            pigment.agate_turb = eval_float(p);
            return true;
        case TOKEN_TRANSLATE:
            eval_vector(p, v);
            translate_pigment(&pigment, v);
            return true;
        case TOKEN_ROTATE:
            eval_vector(p, v);
            rotate_pigment(&pigment, v);
            return true;
        case TOKEN_SCALE:
            eval_scale_vector(p, v);
            scale_pigment(&pigment, v);
            return true;
        case TOKEN_TRANSFORM:
            transform_pigment(&pigment, expect_transform_identifier(p));
            return true;
        default:
            return false;
    }
}

// Also serves as the test for whether a word is a normal pattern at all, which is why bump_map is
// listed although it has a body of its own.
int normal_pattern_kind(int token) {
    switch (token) {
        case TOKEN_WAVES:
            return NORMAL_WAVES;
        case TOKEN_RIPPLES:
            return NORMAL_RIPPLES;
        case TOKEN_WRINKLES:
            return NORMAL_WRINKLES;
        case TOKEN_BUMPS:
            return NORMAL_BUMPS;
        case TOKEN_DENTS:
            return NORMAL_DENTS;
        case TOKEN_BUMPY1:
            return NORMAL_BUMPY1;
        case TOKEN_BUMPY2:
            return NORMAL_BUMPY2;
        case TOKEN_BUMPY3:
            return NORMAL_BUMPY3;
        case TOKEN_BUMP_MAP:
            return NORMAL_BUMP_MAP;
        default:
            return NORMAL_NONE;
    }
}

// A normal pattern word (the word just read); false when it is none.
bool apply_normal_pattern(Parser& p, Tnormal& n, int token) {
    const int kind = normal_pattern_kind(token);
    if (kind == NORMAL_NONE) return false;
    // A bump map sets kind and amount from its own braces, so it must not reach the lines below,
    // which expect a number right after the word.
    if (kind == NORMAL_BUMP_MAP) {
        parse_bump_map_body(p, n);
        return true;
    }
    n.kind = kind;
    // The strength is required, as in bumps 0.5.
    n.amount = eval_float(p);
    return true;
}

// Used for warnings alone: for other patterns frequency and phase are still read and stored.
bool frequency_applies(const Tnormal& n) {
    return n.kind == NORMAL_WAVES || n.kind == NORMAL_RIPPLES;
}

// A normal modifier (the word just read); false when it is none.
bool apply_normal_modifier(Parser& p, Tnormal& n, int token) {
    Vector3 v;
    switch (token) {
        case TOKEN_TURBULENCE:
            read_turbulence(p, n.turbulence, n.flags);
            return true;
        case TOKEN_OCTAVES:
            // The octaves of a normal go through held_to_limit with a limit of their own, whereas
            // those of a pigment are clamped in place.
            n.octaves = held_to_limit(p, truncate_to_int(eval_float(p)), MAX_NORMAL_OCTAVES, "octaves");
            return true;
        case TOKEN_OMEGA:
            n.omega = eval_float(p);
            return true;
        case TOKEN_LAMBDA:
            n.lambda = eval_float(p);
            return true;
        case TOKEN_FREQUENCY:
            if (!frequency_applies(n)) warn(p, "Cannot use frequency with this normal", 1.5);
            n.frequency = eval_float(p);
            return true;
        case TOKEN_PHASE:
            if (!frequency_applies(n)) warn(p, "Cannot use phase with this normal", 1.5);
            n.phase = eval_float(p);
            return true;
        case TOKEN_TRANSLATE:
            eval_vector(p, v);
            translate_normal(&n, v);
            return true;
        case TOKEN_ROTATE:
            eval_vector(p, v);
            rotate_normal(&n, v);
            return true;
        case TOKEN_SCALE:
            eval_scale_vector(p, v);
            scale_normal(&n, v);
            return true;
        case TOKEN_TRANSFORM:
            transform_normal(&n, expect_transform_identifier(p));
            return true;
        default:
            return false;
    }
}

// Must list the same words as apply_finish_item. A word found here but missing there would be
// taken and ignored, and one missing here would never reach it.
bool is_finish_item(int token) {
    switch (token) {
        case TOKEN_AMBIENT:
        case TOKEN_BRILLIANCE:
        case TOKEN_DIFFUSE:
        case TOKEN_REFLECTION:
        case TOKEN_REFRACTION:
        case TOKEN_IOR:
        case TOKEN_PHONG:
        case TOKEN_PHONG_SIZE:
        case TOKEN_SPECULAR:
        case TOKEN_CRAND:
        case TOKEN_ROUGHNESS:
        case TOKEN_METALLIC:
            return true;
        default:
            return false;
    }
}

// A finish item (the word just read, one of is_finish_item).
void apply_finish_item(Parser& p, Finish& f, int token) {
    switch (token) {
        case TOKEN_AMBIENT:
            f.ambient = eval_float(p);
            break;
        case TOKEN_BRILLIANCE:
            f.brilliance = eval_float(p);
            break;
        case TOKEN_DIFFUSE:
            f.diffuse = eval_float(p);
            break;
        case TOKEN_REFLECTION:
            f.reflection = eval_float(p);
            break;
        case TOKEN_REFRACTION:
            f.refraction = eval_float(p);
            break;
        case TOKEN_IOR:
            f.ior = eval_float(p);
            break;
        case TOKEN_PHONG:
            f.phong = eval_float(p);
            break;
        case TOKEN_PHONG_SIZE:
            f.phong_size = eval_float(p);
            break;
        case TOKEN_SPECULAR:
            f.specular = eval_float(p);
            break;
        case TOKEN_CRAND:
            f.crand = eval_float(p);
            break;
        case TOKEN_ROUGHNESS:
            // The reciprocal is stored: roughness 0.05 is kept as 20, so a smaller number in the
            // scene gives a larger one in the finish.
            f.roughness = 1.0 / eval_float(p);
            break;
        case TOKEN_METALLIC:
            // Takes no operand, so the next token belongs to the following item.
            f.metallic = 1;
            break;
        default:
            break;
    }
}

// The parts of a plain layer, created when a statement is about to change one that is missing.
Pigment& layer_pigment(Texture& layer) {
    if (!layer.pigment) layer.pigment = new_pigment();
    return *layer.pigment;
}
// A missing normal starts as a copy of the default texture's normal when there is one, unlike a
// missing pigment or finish, which starts as a new one.
Tnormal& layer_normal(Parser& p, Texture& layer) {
    if (!layer.normal) {
        const Texture* defaults = default_texture(p);
        layer.normal = defaults && defaults->normal ? clone_normal(defaults->normal.get()) : new_normal();
    }
    return *layer.normal;
}
Finish& layer_finish(Texture& layer) {
    if (!layer.finish) layer.finish = new_finish();
    return *layer.finish;
}

TextureList copy_of_default(Parser& p) {
    return TextureList(clone_textures(default_texture(p)));
}

// Puts `list` on top of the list held by `slot`; what the slot holds is its own.
void prepend_into(std::unique_ptr<Texture>& slot, TextureList list) {
    // Both lists are released before the slot is reset, so the slot is empty by then and the old
    // layers live on beneath the new ones. The new list is unshared first because a texture named
    // alone may still be held by its declaration, and linking layers behind it would alter that
    // one too.
    slot.reset(prepend_layers(unshare_textures(list.release()), slot.release()));
}

// A texture identifier met among the items of a plain texture must be plain itself: the items
// that follow it would otherwise change a compound texture as if it were a plain layer.
TextureList copy_of_plain_identifier(Parser& p) {
    const auto* declared = static_cast<const Texture*>(p.token.data);
    if (declared && declared->kind != TEXTURE_PLAIN)
        fail(p, "A tiles or material map texture identifier cannot stand among the items of a plain texture");
    warn(p, "Texture identifier overwriting previous values.", 0);
    // The copy replaces all layers read so far, not just the top one, which is what the warning
    // tells.
    return TextureList(clone_textures(declared));
}

// Transform items applied to the whole list; false when the word is none.
bool apply_texture_transform(Parser& p, Texture* list, int token) {
    Vector3 v;
    switch (token) {
        case TOKEN_TRANSLATE:
            eval_vector(p, v);
            translate_textures(list, v);
            return true;
        case TOKEN_ROTATE:
            eval_vector(p, v);
            rotate_textures(list, v);
            return true;
        case TOKEN_SCALE:
            eval_scale_vector(p, v);
            scale_textures(list, v);
            return true;
        case TOKEN_TRANSFORM:
            transform_textures(list, expect_transform_identifier(p));
            return true;
        default:
            return false;
    }
}

// A pigment word written straight into a texture statement; false when the word is none.
bool apply_old_pigment_word(Parser& p, Texture& layer, int token) {
    // The words tried here decide how an ambiguous one is taken: turbulence, octaves, omega and
    // lambda outside a pigment or normal statement always go to the pigment, and without a
    // warning.
    switch (token) {
        case TOKEN_TURBULENCE:
        case TOKEN_OCTAVES:
        case TOKEN_OMEGA:
        case TOKEN_LAMBDA:
            return apply_pigment_modifier(p, layer_pigment(layer), token);
        case TOKEN_COLOUR_MAP:
        case TOKEN_QUICK_COLOUR:
            warn_misplaced(p, token, TOKEN_PIGMENT);
            return apply_pigment_modifier(p, layer_pigment(layer), token);
        case TOKEN_RADIAL:
            return false;  // not accepted outside a pigment statement
        default:
            // The word is checked in full before layer_pigment is called, since that call creates
            // a pigment where none was. A word that belongs to nobody here must leave the layer
            // unchanged.
            if (simple_pigment_kind(token) == PIGMENT_NONE && !is_colour_start(token) &&
                token != TOKEN_MANDEL && token != TOKEN_GRADIENT && token != TOKEN_COLOUR &&
                token != TOKEN_CHECKER && token != TOKEN_HEXAGON && token != TOKEN_IMAGE_MAP)
                return false;
            warn_misplaced(p, token, TOKEN_PIGMENT);
            return apply_pigment_pattern(p, layer_pigment(layer), token);
    }
}

// A normal word written straight into a texture statement; false when the word is none.
bool apply_old_normal_word(Parser& p, Texture& layer, int token) {
    // Frequency and phase are modifiers of pigments as well, but written straight into a texture
    // they belong to the normal. The test stands before layer_normal for the same reason as in the
    // pigment case: it may create a part.
    if (normal_pattern_kind(token) == NORMAL_NONE && token != TOKEN_FREQUENCY && token != TOKEN_PHASE)
        return false;
    warn_misplaced(p, token, TOKEN_NORMAL);
    Tnormal& normal = layer_normal(p, layer);
    // A pattern word is settled here; what is left is frequency or phase.
    if (apply_normal_pattern(p, normal, token)) return true;
    return apply_normal_modifier(p, normal, token);
}

// One item of a plain texture (the word just read); false when the word is none. `list` may be
// replaced as a whole by a texture identifier.
bool apply_plain_texture_item(Parser& p, TextureList& list, int token) {
    // Refers to the first layer of the list as it stands now, so pigment, normal and finish words
    // change the top layer, while transformations act on the whole list.
    Texture& top = *list;
    switch (token) {
        case TOKEN_PIGMENT:
            parse_pigment_body(p, top.pigment);
            return true;
        case TOKEN_NORMAL:
            parse_normal_body(p, top.normal);
            return true;
        case TOKEN_FINISH:
            parse_finish_body(p, top.finish);
            return true;
        case TOKEN_TEXTURE_ID:
            // This frees the layer that top refers to, so top must not be used afterwards; the
            // function returns at once and the next call takes the new top.
            list = copy_of_plain_identifier(p);
            return true;
        default:
            break;
    }
    // The order of these tests matters, because a word is taken by the first helper that knows it.
    if (apply_texture_transform(p, list.get(), token)) return true;
    if (apply_old_pigment_word(p, top, token)) return true;
    if (apply_old_normal_word(p, top, token)) return true;
    if (is_finish_item(token)) {
        warn_misplaced(p, token, TOKEN_FINISH);
        apply_finish_item(p, layer_finish(top), token);
        return true;
    }
    // Old scenes could write the crand value as a bare number. The token is put back so that
    // eval_float can read the number from its start.
    if (can_begin_float(token)) {
        push_back_token(p);
        layer_finish(top).crand = eval_float(p);
        warn(p, "Should use crand keyword in finish statement.", 1.5);
        return true;
    }
    return false;
}

// Pigment, normal and finish identifiers at the start of a plain texture replace the top
// layer's parts with copies of the declared ones.
void apply_identifier_items(Parser& p, Texture& top) {
    // If several identifiers of one sort are given, the last remains. They are accepted here and
    // not among the later items, so one written after, say, a scale is no longer read.
    for (;;) {
        next_token(p);
        switch (p.token.id) {
            case TOKEN_PIGMENT_ID:
                top.pigment = clone_pigment(static_cast<const Pigment*>(p.token.data));
                break;
            case TOKEN_NORMAL_ID:
                top.normal = clone_normal(static_cast<const Tnormal*>(p.token.data));
                break;
            case TOKEN_FINISH_ID:
                top.finish = clone_finish(static_cast<const Finish*>(p.token.data));
                break;
            default:
                push_back_token(p);
                return;
        }
    }
}

// The texture statements of one tile list; each goes on top of those before it.
void read_tile_list(Parser& p, std::unique_ptr<Texture>& list) {
    // The word texture is consumed here, because parse_texture starts at the opening brace. Any
    // other word, such as tile2 or the closing brace, is left to the caller.
    for (;;) {
        next_token(p);
        if (p.token.id != TOKEN_TEXTURE) {
            push_back_token(p);
            return;
        }
        prepend_into(list, parse_texture(p));
    }
}

TextureList parse_tiles(Parser& p) {
    expect_open_brace(p, TOKEN_TILES);
    TextureList tiles(new_tiles_texture().release());
    // The layers go straight into the tile's own list, so they are released with it if a later
    // part of the statement fails.
    read_tile_list(p, tiles->first_list);
    next_token(p);
    if (p.token.id != TOKEN_TILE2) fail_expected(p, TOKEN_TILE2);
    // A tile with nothing to show would leave the surface without a texture where it lies.
    if (!tiles->first_list) fail(p, "The first list of tiles holds no texture");
    read_tile_list(p, tiles->second_list);
    if (!tiles->second_list) fail(p, "The tile2 list of tiles holds no texture");
    expect_close_brace(p);
    return tiles;
}

TextureList parse_material_map(Parser& p) {
    expect_open_brace(p, TOKEN_MATERIAL_MAP);
    TextureList map(new_material_texture().release());
    map->image = read_image_spec(p, IMAGE_MAP_TYPES, true);
    // Pixels select materials by their palette index.
    map->image->use_colour = 0;
    for (;;) {
        // The loop leaves its last token unused in the parser, and the check below tests that
        // token without reading another; pushing it back here would make that check look at the
        // wrong place.
        next_token(p);
        if (!apply_image_item(p, *map->image, p.token.id)) break;
    }
    if (p.token.id != TOKEN_TEXTURE) fail_expected(p, TOKEN_TEXTURE);
    // Points to the slot for the next material, so the chain keeps the order written. That order
    // is what gives a material its number: three texture statements give a count of 3 and are
    // found in the order in which they stand.
    std::unique_ptr<Texture>* slot = &map->materials;
    while (p.token.id == TOKEN_TEXTURE) {
        *slot = std::unique_ptr<Texture>(parse_texture(p).release());
        slot = &(*slot)->next_material;
        ++map->count;
        next_token(p);
    }
    // The loop has always read one token past the last texture, which expect_close_brace needs
    // back.
    push_back_token(p);
    expect_close_brace(p);
    return map;
}

// The file type code of a file type word, or 0 for any other token.
int image_file_type(int token) {
    // The codes are also tested against a bit mask by read_image_spec, and 0 is free to mean that
    // the token is no file type.
    switch (token) {
        case TOKEN_GIF:
            return IMAGE_FILE_GIF;
        case TOKEN_POT:
            return IMAGE_FILE_POT;
        case TOKEN_DUMP:
            return IMAGE_FILE_DUMP;
        case TOKEN_IFF:
            return IMAGE_FILE_IFF;
        case TOKEN_TGA:
            return IMAGE_FILE_TGA;
        case TOKEN_PNG:
            return IMAGE_FILE_PNG;
        default:
            return 0;
    }
}

// The mask carries two things: the file types the caller accepts, and the bit
// IMAGE_OLD_ORIENTATION, which allows values in front of the file type.
Image* read_image_spec(Parser& p, int mask, bool shared) {
    // Old scenes may give the planar gradient (a vector) or the map type (a float) first.
    bool have_gradient = false, have_map_type = false;
    Vector3 gradient;
    int map_type = IMAGE_MAP_PLANAR;
    if (mask & IMAGE_OLD_ORIENTATION) {
        // Several such values may stand in front, and the last of each sort counts. They are held
        // in locals because the picture they belong to is not there until its name has been read.
        for (;;) {
            next_token(p);
            const int t = p.token.id;
            const bool vector_start = can_begin_float(t) || t == TOKEN_LEFT_ANGLE || t == TOKEN_VECTOR_ID ||
                                      t == TOKEN_X || t == TOKEN_Y || t == TOKEN_Z;
            push_back_token(p);
            if (!vector_start) break;
            warn(p, "Should use map_type keyword and/or eliminate orientation.", 1.5);
            // The mark must be cleared before each value, since it then tells whether this value
            // held a vector. <1, 0, -1> sets it and is taken as the gradient; a plain 2 does not,
            // and the map type 2 is found in the x component.
            clear_vector_seen(p);
            Vector3 orientation;
            eval_vector_sum(p, orientation);
            if (vector_seen(p)) {
                have_gradient = true;
                gradient = orientation;
            } else {
                have_map_type = true;
                map_type = truncate_to_int(orientation.x);
            }
        }
    }
    next_token(p);
    const int file_type = image_file_type(p.token.id);
    if (file_type == 0) fail_expected_text(p, "map file spec");
    next_token(p);
    if (p.token.id != TOKEN_STRING) fail_expected(p, TOKEN_STRING);
    // Taken out of the token as a string of its own.
    const std::string name = p.token.text;
    Image* image = nullptr;
    if (shared) {
        image = p.picture_cache->load(file_type, name, p.settings.library_paths);
    } else {
        image = new_image();
        read_image_file(*image, file_type, name, p.settings.library_paths);
    }
    // Values in front of the file type are stored after the picture has been read, so that reading
    // cannot overwrite them. A map_type keyword comes later still and wins.
    if (have_gradient) image->gradient = gradient;
    if (have_map_type) image->map_type = map_type;
    // A known type that the caller does not accept is refused here, after the picture has been
    // read; an unknown word has already failed above.
    if (!(mask & file_type)) fail(p, "File type not supported here");
    return image;
}

}  // namespace

TextureList parse_texture(Parser& p) {
    expect_open_brace(p, TOKEN_TEXTURE);
    next_token(p);
    TextureList list;
    switch (p.token.id) {
        case TOKEN_TEXTURE_ID: {
            // Written alone, the declared list is held as it is; anything after it changes a copy.
            const auto* declared = static_cast<const Texture*>(p.token.data);
            // Needs a second token of lookahead, so the declared pointer is saved first: reading
            // on replaces the token that carried it. texture { T } can then share T, while texture
            // { T scale <2, 2, 2> } works on a clone.
            next_token(p);
            const bool alone = p.token.id == TOKEN_RIGHT_CURLY;
            push_back_token(p);
            list.reset(alone ? share_textures(declared_texture(p, declared)) : clone_textures(declared));
            break;
        }
        case TOKEN_TILES:
            list = parse_tiles(p);
            break;
        case TOKEN_MATERIAL_MAP:
            list = parse_material_map(p);
            break;
        default:
            push_back_token(p);
            list = copy_of_default(p);
            break;
    }
    // Covers a start that yielded nothing, for instance when there is no default texture, so the
    // code below can rely on at least one layer.
    if (!list) list.reset(new_texture().release());

    // Tiles and material maps skip this block: their parts lie in inner textures, and the outer
    // one takes nothing but transformations.
    if (list->kind == TEXTURE_PLAIN) {
        apply_identifier_items(p, *list);
        for (;;) {
            next_token(p);
            if (!apply_plain_texture_item(p, list, p.token.id)) break;
        }
        push_back_token(p);
        // Looked up after the items, because an identifier among them may have replaced the whole
        // list.
        const Pigment* pigment = list->pigment.get();
        // From version 1.5 on, a texture needs a pigment with a pattern. Older scenes and default
        // statements may leave it out.
        if (not_in_default(p) && p.language_version >= OLD_PLACEMENT_VERSION &&
            (pigment == nullptr || pigment->kind == PIGMENT_NONE)) {
            // The token was pushed back above; it is read again so that the error names what
            // stands in the pigment's place.
            next_token(p);
            fail_expected(p, TOKEN_PIGMENT_ID);
        }
    }
    // A plain texture has had its transformations read among its items, so this loop ends at its
    // first word; it is there for tiles and material maps.
    for (;;) {
        next_token(p);
        if (!apply_texture_transform(p, list.get(), p.token.id)) break;
    }
    push_back_token(p);
    expect_close_brace(p);
    return list;
}

// The slot may already hold a pigment, such as the default's copy. An identifier replaces it,
// otherwise the statement changes it in place, so pigment { scale <2, 2, 2> } keeps the pattern it
// finds.
void parse_pigment_body(Parser& p, std::unique_ptr<Pigment>& slot) {
    expect_open_brace(p, TOKEN_PIGMENT);
    next_token(p);
    if (p.token.id == TOKEN_PIGMENT_ID)
        slot = clone_pigment(static_cast<const Pigment*>(p.token.data));
    else
        push_back_token(p);
    if (!slot) slot = new_pigment();
    Pigment& pigment = *slot;

    next_token(p);
    // The pattern must come first. A pattern word after a modifier is not known to the loop below
    // and ends it, and then fails at the closing brace.
    if (apply_pigment_pattern(p, pigment, p.token.id)) {
        if (pigment.kind == PIGMENT_RADIAL) {
            // radial may name the pattern that follows it
            next_token(p);
            if (!apply_pigment_pattern(p, pigment, p.token.id)) push_back_token(p);
        }
    } else {
        push_back_token(p);
    }
    for (;;) {
        next_token(p);
        if (!apply_pigment_modifier(p, pigment, p.token.id)) break;
    }
    push_back_token(p);
    // A pigment without a pattern is only warned about here; parse_texture may still reject it
    // when the whole texture has been read.
    if (not_in_default(p) && pigment.kind == PIGMENT_NONE)
        warn(p, "Pigment type unspecified or not 1st item", 1.7);
    expect_close_brace(p);
}

void parse_normal_body(Parser& p, std::unique_ptr<Tnormal>& slot) {
    expect_open_brace(p, TOKEN_NORMAL);
    next_token(p);
    if (p.token.id == TOKEN_NORMAL_ID)
        slot = clone_normal(static_cast<const Tnormal*>(p.token.data));
    else
        push_back_token(p);
    // Without an identifier or an existing normal, the default's normal is the starting point, so
    // its pattern may stand in for one that is not written.
    if (!slot) {
        const Texture* defaults = default_texture(p);
        slot = defaults && defaults->normal ? clone_normal(defaults->normal.get()) : new_normal();
    }
    Tnormal& n = *slot;

    next_token(p);
    if (!apply_normal_pattern(p, n, p.token.id)) {
        // A pattern may be left out when the normal already has one, or inside a default
        // statement. The check comes before the push-back, while the unexpected token is still the
        // current one and can be named.
        if (not_in_default(p) && n.kind == NORMAL_NONE) fail_expected_text(p, "normal body");
        push_back_token(p);
    }
    for (;;) {
        next_token(p);
        if (!apply_normal_modifier(p, n, p.token.id)) break;
    }
    push_back_token(p);
    expect_close_brace(p);
}

namespace {

// Written once for a finish held by one layer and for one held by several: both pointer types
// accept what clone_finish and new_finish return.
template <typename Slot>
void read_finish_body(Parser& p, Slot& slot) {
    expect_open_brace(p, TOKEN_FINISH);
    next_token(p);
    if (p.token.id == TOKEN_FINISH_ID)
        slot = clone_finish(static_cast<const Finish*>(p.token.data));
    else
        push_back_token(p);
    if (!slot) slot = new_finish();
    for (;;) {
        next_token(p);
        // An identifier, if there is one, must come first; after it the finish items may stand in
        // any order, and the first other word ends them.
        if (!is_finish_item(p.token.id)) break;
        apply_finish_item(p, *slot, p.token.id);
    }
    push_back_token(p);
    expect_close_brace(p);
}

}  // namespace

void parse_finish_body(Parser& p, std::unique_ptr<Finish>& slot) {
    read_finish_body(p, slot);
}

// With a count of 2, this slot moves to a clone and the other holder keeps the old finish. The
// split must come before the read, which changes the finish in place. An empty slot has a count of
// 0 and gets a new finish there.
void parse_finish_body(Parser& p, std::shared_ptr<Finish>& slot) {
    // A finish other layers hold too is not this layer's to change.
    if (slot.use_count() > 1) slot = clone_finish(slot.get());
    read_finish_body(p, slot);
}

// The picture is new and not taken from the cache, so the caller receives the one pointer to it.
Image* parse_image_spec(Parser& p, int mask) {
    return read_image_spec(p, mask, false);
}

// Expects the word that led here as the current token, not pushed back.
void parse_object_texture_item(Parser& p, Object& object) {
    const int token = p.token.id;
    if (token == TOKEN_COLOUR) {
        Colour colour;
        // The colour is read even when it will be ignored, so that the modifiers after it are
        // found in the right place.
        eval_colour(p, colour);
        Texture* top = object.texture();
        // The quick colour is honoured in scenes older than 1.5 and for a plain top layer; the
        // texture is unshared first, so that other objects with the same one keep theirs.
        if (p.language_version < OLD_PLACEMENT_VERSION && top && top->kind == TEXTURE_PLAIN)
            layer_pigment(*unshare_object_texture(object)).quick_colour = colour;
        else
            warn(p, "Quick color belongs in texture.  Color ignored.", 0);
        return;
    }
    // This mark is what makes parse_bound_list refuse the object in a bounding or clipping list. A
    // lone colour returns above without setting it.
    object.kind |= OBJ_TEXTURED;
    bool owned = false;
    // The object gives its texture up here and must get one back on each path below.
    Texture* old = object.take_texture(owned);
    // A texture the object only refers to, or holds with others, is copied, so that what is put
    // on it stays its own.
    TextureList current(owned ? unshare_textures(old) : clone_textures(old));
    // A complete texture statement goes on top of the layers the object already has, so two
    // statements in a row make a layered texture, with the later one outermost.
    if (token == TOKEN_TEXTURE) {
        TextureList list = parse_texture(p);
        object.set_texture(prepend_layers(list.release(), current.release()));
        return;
    }
    // A pigment, normal or finish needs a plain layer to write into. An object without a texture,
    // or with tiles or a material map on top, gets a copy of the default laid over what it has.
    if (!current || current->kind != TEXTURE_PLAIN)
        current.reset(prepend_layers(copy_of_default(p).release(), current.release()));
    Texture* top = current.get();
    // The pointer in top was taken first, because current is empty from here on. The object owns
    // the layers while the parts are read, so they are not lost if one of them fails.
    object.set_texture(current.release());
    // Putting the first word back lets the loop treat it like those that follow. Parts in a row go
    // into the same layer without the texture being taken and returned for each.
    push_back_token(p);
    for (;;) {
        next_token(p);
        switch (p.token.id) {
            case TOKEN_PIGMENT:
                parse_pigment_body(p, top->pigment);
                break;
            case TOKEN_NORMAL:
                parse_normal_body(p, top->normal);
                break;
            case TOKEN_FINISH:
                parse_finish_body(p, top->finish);
                break;
            default:
                push_back_token(p);
                return;
        }
    }
}

}  // namespace zeltra
