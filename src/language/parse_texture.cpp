#include "language/parse_texture.h"

#include <cstdio>
#include <string>

#include "driver/options.h"
#include "geometry/matrix.h"
#include "geometry/object.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"

namespace zeltra {

namespace {

// Texture statements older than this version wrote pattern words straight into the texture.
constexpr double OLD_PLACEMENT_VERSION = 1.5;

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

void parse_image_map_body(Pigment& pigment) {
    pigment.kind = PIGMENT_IMAGE_MAP;
    expect_open_brace(TOKEN_IMAGE_MAP);
    parse_image_spec(IMAGE_MAP_TYPES);
}

void parse_bump_map_body(Tnormal& normal) {
    normal.kind = NORMAL_BUMP_MAP;
    expect_open_brace(TOKEN_BUMP_MAP);
    parse_image_spec(IMAGE_MAP_TYPES);
}

// A pattern word of the pigment statement (the word just read); false when it is none. The
// texture statement's old placement shares it, so radial is told apart by the caller.
bool apply_pigment_pattern(Pigment& p, int token) {
    if (const int kind = simple_pigment_kind(token); kind != PIGMENT_NONE) {
        p.kind = kind;
        return true;
    }
    switch (token) {
        case TOKEN_MANDEL:
            p.kind = PIGMENT_MANDEL;
            p.iterations = truncate_to_int(eval_float());
            return true;
        case TOKEN_GRADIENT:
            p.kind = PIGMENT_GRADIENT;
            eval_vector(p.gradient);
            return true;
        case TOKEN_RADIAL:
            p.kind = PIGMENT_RADIAL;
            return true;
        case TOKEN_COLOUR: {
            p.kind = PIGMENT_COLOUR;
            auto colour = std::make_unique<Colour>();
            eval_colour(*colour);
            p.quick_colour = *colour;
            p.colour = std::move(colour);
            return true;
        }
        case TOKEN_CHECKER:
            p.kind = PIGMENT_CHECKER;
            set_colour_map(p, eval_colour_list(2));
            return true;
        case TOKEN_HEXAGON:
            p.kind = PIGMENT_HEXAGON;
            set_colour_map(p, eval_colour_list(3));
            return true;
        case TOKEN_IMAGE_MAP:
            parse_image_map_body(p);
            return true;
        default:
            if (!is_colour_start(token)) return false;
            // The colour syntax starts with this word, as if "color" had been written before it.
            push_back_token();
            return apply_pigment_pattern(p, TOKEN_COLOUR);
    }
}

void read_turbulence(Vector3& turbulence, unsigned& flags) {
    eval_vector_sum(turbulence);
    if (turbulence.x != 0.0 || turbulence.y != 0.0 || turbulence.z != 0.0) flags |= PATTERN_TURBULENCE;
}

// A pigment modifier (the word just read); false when it is none.
bool apply_pigment_modifier(Pigment& p, int token) {
    Vector3 v;
    switch (token) {
        case TOKEN_TURBULENCE:
            read_turbulence(p.turbulence, p.flags);
            return true;
        case TOKEN_COLOUR_MAP:
            if (p.kind == PIGMENT_CHECKER || p.kind == PIGMENT_HEXAGON || p.kind == PIGMENT_COLOUR ||
                p.kind == PIGMENT_IMAGE_MAP)
                warn("Cannot use color map with this pigment type", 1.5);
            set_colour_map(p, eval_colour_map());
            return true;
        case TOKEN_QUICK_COLOUR:
            eval_colour(p.quick_colour);
            return true;
        case TOKEN_OCTAVES: {
            const int octaves = truncate_to_int(eval_float());
            p.octaves = octaves < 1 ? 1 : (octaves > 10 ? 10 : octaves);
            return true;
        }
        case TOKEN_OMEGA:
            p.omega = eval_float();
            return true;
        case TOKEN_LAMBDA:
            p.lambda = eval_float();
            return true;
        case TOKEN_FREQUENCY:
            p.frequency = eval_float();
            return true;
        case TOKEN_PHASE:
            p.phase = eval_float();
            return true;
        case TOKEN_AGATE_TURB:
            if (not_in_default() && p.kind != PIGMENT_AGATE)
                warn("Attempt to use agate_turb on non-agate", 1.9);
            p.agate_turb = eval_float();
            return true;
        case TOKEN_TRANSLATE:
            eval_vector(v);
            translate_pigment(&p, v);
            return true;
        case TOKEN_ROTATE:
            eval_vector(v);
            rotate_pigment(&p, v);
            return true;
        case TOKEN_SCALE:
            eval_scale_vector(v);
            scale_pigment(&p, v);
            return true;
        case TOKEN_TRANSFORM:
            transform_pigment(&p, expect_transform_identifier());
            return true;
        default:
            return false;
    }
}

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
bool apply_normal_pattern(Tnormal& n, int token) {
    const int kind = normal_pattern_kind(token);
    if (kind == NORMAL_NONE) return false;
    if (kind == NORMAL_BUMP_MAP) {
        parse_bump_map_body(n);
        return true;
    }
    n.kind = kind;
    n.amount = eval_float();
    return true;
}

bool frequency_applies(const Tnormal& n) {
    return n.kind == NORMAL_WAVES || n.kind == NORMAL_RIPPLES;
}

// A normal modifier (the word just read); false when it is none.
bool apply_normal_modifier(Tnormal& n, int token) {
    Vector3 v;
    switch (token) {
        case TOKEN_TURBULENCE:
            read_turbulence(n.turbulence, n.flags);
            return true;
        case TOKEN_OCTAVES:
            n.octaves = truncate_to_int(eval_float());
            return true;
        case TOKEN_OMEGA:
            n.omega = eval_float();
            return true;
        case TOKEN_LAMBDA:
            n.lambda = eval_float();
            return true;
        case TOKEN_FREQUENCY:
            if (!frequency_applies(n)) warn("Cannot use frequency with this normal", 1.5);
            n.frequency = eval_float();
            return true;
        case TOKEN_PHASE:
            if (!frequency_applies(n)) warn("Cannot use phase with this normal", 1.5);
            n.phase = eval_float();
            return true;
        case TOKEN_TRANSLATE:
            eval_vector(v);
            translate_normal(&n, v);
            return true;
        case TOKEN_ROTATE:
            eval_vector(v);
            rotate_normal(&n, v);
            return true;
        case TOKEN_SCALE:
            eval_scale_vector(v);
            scale_normal(&n, v);
            return true;
        case TOKEN_TRANSFORM:
            transform_normal(&n, expect_transform_identifier());
            return true;
        default:
            return false;
    }
}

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
void apply_finish_item(Finish& f, int token) {
    switch (token) {
        case TOKEN_AMBIENT:
            f.ambient = eval_float();
            break;
        case TOKEN_BRILLIANCE:
            f.brilliance = eval_float();
            break;
        case TOKEN_DIFFUSE:
            f.diffuse = eval_float();
            break;
        case TOKEN_REFLECTION:
            f.reflection = eval_float();
            break;
        case TOKEN_REFRACTION:
            f.refraction = eval_float();
            break;
        case TOKEN_IOR:
            f.ior = eval_float();
            break;
        case TOKEN_PHONG:
            f.phong = eval_float();
            break;
        case TOKEN_PHONG_SIZE:
            f.phong_size = eval_float();
            break;
        case TOKEN_SPECULAR:
            f.specular = eval_float();
            break;
        case TOKEN_CRAND:
            f.crand = eval_float();
            break;
        case TOKEN_ROUGHNESS:
            f.roughness = 1.0 / eval_float();
            break;
        case TOKEN_METALLIC:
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
Tnormal& layer_normal(Texture& layer) {
    if (!layer.normal) {
        const Texture* defaults = default_texture();
        layer.normal = defaults && defaults->normal ? clone_normal(defaults->normal.get()) : new_normal();
    }
    return *layer.normal;
}
Finish& layer_finish(Texture& layer) {
    if (!layer.finish) layer.finish = new_finish();
    return *layer.finish;
}

TextureList copy_of_default() {
    return TextureList(clone_textures(default_texture()));
}

// Puts `list` on top of the list held by `slot`.
void prepend_into(std::unique_ptr<Texture>& slot, TextureList list) {
    slot.reset(prepend_layers(list.release(), slot.release()));
}

// A texture identifier met among the items of a plain texture must be plain itself: the items
// that follow it would otherwise change a compound texture as if it were a plain layer.
TextureList copy_of_plain_identifier() {
    const auto* declared = static_cast<const Texture*>(CurrentToken.data);
    if (declared && declared->kind != TEXTURE_PLAIN)
        fail("A tiles or material map texture identifier cannot stand among the items of a plain texture");
    warn("Texture identifier overwriting previous values.", 0);
    return TextureList(clone_textures(declared));
}

// Transform items applied to the whole list; false when the word is none.
bool apply_texture_transform(Texture* list, int token) {
    Vector3 v;
    switch (token) {
        case TOKEN_TRANSLATE:
            eval_vector(v);
            translate_textures(list, v);
            return true;
        case TOKEN_ROTATE:
            eval_vector(v);
            rotate_textures(list, v);
            return true;
        case TOKEN_SCALE:
            eval_scale_vector(v);
            scale_textures(list, v);
            return true;
        case TOKEN_TRANSFORM:
            transform_textures(list, expect_transform_identifier());
            return true;
        default:
            return false;
    }
}

// A pigment word written straight into a texture statement; false when the word is none.
bool apply_old_pigment_word(Texture& layer, int token) {
    switch (token) {
        case TOKEN_TURBULENCE:
        case TOKEN_OCTAVES:
        case TOKEN_OMEGA:
        case TOKEN_LAMBDA:
            return apply_pigment_modifier(layer_pigment(layer), token);
        case TOKEN_COLOUR_MAP:
        case TOKEN_QUICK_COLOUR:
            warn_misplaced(token, TOKEN_PIGMENT);
            return apply_pigment_modifier(layer_pigment(layer), token);
        case TOKEN_RADIAL:
            return false;  // not accepted outside a pigment statement
        default:
            if (simple_pigment_kind(token) == PIGMENT_NONE && !is_colour_start(token) &&
                token != TOKEN_MANDEL && token != TOKEN_GRADIENT && token != TOKEN_COLOUR &&
                token != TOKEN_CHECKER && token != TOKEN_HEXAGON && token != TOKEN_IMAGE_MAP)
                return false;
            warn_misplaced(token, TOKEN_PIGMENT);
            return apply_pigment_pattern(layer_pigment(layer), token);
    }
}

// A normal word written straight into a texture statement; false when the word is none.
bool apply_old_normal_word(Texture& layer, int token) {
    if (normal_pattern_kind(token) == NORMAL_NONE && token != TOKEN_FREQUENCY && token != TOKEN_PHASE)
        return false;
    warn_misplaced(token, TOKEN_NORMAL);
    Tnormal& normal = layer_normal(layer);
    if (apply_normal_pattern(normal, token)) return true;
    return apply_normal_modifier(normal, token);
}

// One item of a plain texture (the word just read); false when the word is none. `list` may be
// replaced as a whole by a texture identifier.
bool apply_plain_texture_item(TextureList& list, int token) {
    Texture& top = *list;
    switch (token) {
        case TOKEN_PIGMENT:
            parse_pigment_body(top.pigment);
            return true;
        case TOKEN_NORMAL:
            parse_normal_body(top.normal);
            return true;
        case TOKEN_FINISH:
            parse_finish_body(top.finish);
            return true;
        case TOKEN_TEXTURE_ID:
            list = copy_of_plain_identifier();
            return true;
        default:
            break;
    }
    if (apply_texture_transform(list.get(), token)) return true;
    if (apply_old_pigment_word(top, token)) return true;
    if (apply_old_normal_word(top, token)) return true;
    if (is_finish_item(token)) {
        warn_misplaced(token, TOKEN_FINISH);
        apply_finish_item(layer_finish(top), token);
        return true;
    }
    if (can_begin_float(token)) {
        push_back_token();
        layer_finish(top).crand = eval_float();
        warn("Should use crand keyword in finish statement.", 1.5);
        return true;
    }
    return false;
}

// Pigment, normal and finish identifiers at the start of a plain texture replace the top
// layer's parts with copies of the declared ones.
void apply_identifier_items(Texture& top) {
    for (;;) {
        next_token();
        switch (CurrentToken.id) {
            case TOKEN_PIGMENT_ID:
                top.pigment = clone_pigment(static_cast<const Pigment*>(CurrentToken.data));
                break;
            case TOKEN_NORMAL_ID:
                top.normal = clone_normal(static_cast<const Tnormal*>(CurrentToken.data));
                break;
            case TOKEN_FINISH_ID:
                top.finish = clone_finish(static_cast<const Finish*>(CurrentToken.data));
                break;
            default:
                push_back_token();
                return;
        }
    }
}

// The texture statements of one tile list; each goes on top of those before it.
void read_tile_list(std::unique_ptr<Texture>& list) {
    for (;;) {
        next_token();
        if (CurrentToken.id != TOKEN_TEXTURE) {
            push_back_token();
            return;
        }
        prepend_into(list, parse_texture());
    }
}

TextureList parse_tiles() {
    expect_open_brace(TOKEN_TILES);
    TextureList tiles(new_tiles_texture().release());
    read_tile_list(tiles->first_list);
    next_token();
    if (CurrentToken.id != TOKEN_TILE2) fail_expected(TOKEN_TILE2);
    // A tile with nothing to show would leave the surface without a texture where it lies.
    if (!tiles->first_list) fail("The first list of tiles holds no texture");
    read_tile_list(tiles->second_list);
    if (!tiles->second_list) fail("The tile2 list of tiles holds no texture");
    expect_close_brace();
    return tiles;
}

TextureList parse_material_map() {
    expect_open_brace(TOKEN_MATERIAL_MAP);
    TextureList map(new_material_texture().release());
    parse_image_spec(IMAGE_MAP_TYPES);
}

}  // namespace

TextureList parse_texture() {
    expect_open_brace(TOKEN_TEXTURE);
    next_token();
    TextureList list;
    switch (CurrentToken.id) {
        case TOKEN_TEXTURE_ID:
            list.reset(clone_textures(static_cast<const Texture*>(CurrentToken.data)));
            break;
        case TOKEN_TILES:
            list = parse_tiles();
            break;
        case TOKEN_MATERIAL_MAP:
            list = parse_material_map();
            break;
        default:
            push_back_token();
            list = copy_of_default();
            break;
    }
    if (!list) list.reset(new_texture().release());

    if (list->kind == TEXTURE_PLAIN) {
        apply_identifier_items(*list);
        for (;;) {
            next_token();
            if (!apply_plain_texture_item(list, CurrentToken.id)) break;
        }
        push_back_token();
        const Pigment* pigment = list->pigment.get();
        if (not_in_default() && options().Language_Version >= OLD_PLACEMENT_VERSION &&
            (pigment == nullptr || pigment->kind == PIGMENT_NONE)) {
            next_token();
            fail_expected(TOKEN_PIGMENT_ID);
        }
    }
    for (;;) {
        next_token();
        if (!apply_texture_transform(list.get(), CurrentToken.id)) break;
    }
    push_back_token();
    expect_close_brace();
    return list;
}

void parse_pigment_body(std::unique_ptr<Pigment>& slot) {
    expect_open_brace(TOKEN_PIGMENT);
    next_token();
    if (CurrentToken.id == TOKEN_PIGMENT_ID)
        slot = clone_pigment(static_cast<const Pigment*>(CurrentToken.data));
    else
        push_back_token();
    if (!slot) slot = new_pigment();
    Pigment& p = *slot;

    next_token();
    if (apply_pigment_pattern(p, CurrentToken.id)) {
        if (p.kind == PIGMENT_RADIAL) {
            // radial may name the pattern that follows it
            next_token();
            if (!apply_pigment_pattern(p, CurrentToken.id)) push_back_token();
        }
    } else {
        push_back_token();
    }
    for (;;) {
        next_token();
        if (!apply_pigment_modifier(p, CurrentToken.id)) break;
    }
    push_back_token();
    if (not_in_default() && p.kind == PIGMENT_NONE) warn("Pigment type unspecified or not 1st item", 1.7);
    expect_close_brace();
}

void parse_normal_body(std::unique_ptr<Tnormal>& slot) {
    expect_open_brace(TOKEN_NORMAL);
    next_token();
    if (CurrentToken.id == TOKEN_NORMAL_ID)
        slot = clone_normal(static_cast<const Tnormal*>(CurrentToken.data));
    else
        push_back_token();
    if (!slot) {
        const Texture* defaults = default_texture();
        slot = defaults && defaults->normal ? clone_normal(defaults->normal.get()) : new_normal();
    }
    Tnormal& n = *slot;

    next_token();
    if (!apply_normal_pattern(n, CurrentToken.id)) {
        if (not_in_default() && n.kind == NORMAL_NONE) fail_expected_text("normal body");
        push_back_token();
    }
    for (;;) {
        next_token();
        if (!apply_normal_modifier(n, CurrentToken.id)) break;
    }
    push_back_token();
    expect_close_brace();
}

void parse_finish_body(std::unique_ptr<Finish>& slot) {
    expect_open_brace(TOKEN_FINISH);
    next_token();
    if (CurrentToken.id == TOKEN_FINISH_ID)
        slot = clone_finish(static_cast<const Finish*>(CurrentToken.data));
    else
        push_back_token();
    if (!slot) slot = new_finish();
    for (;;) {
        next_token();
        if (!is_finish_item(CurrentToken.id)) break;
        apply_finish_item(*slot, CurrentToken.id);
    }
    push_back_token();
    expect_close_brace();
}

void parse_image_spec(int mask) {
    if (mask & IMAGE_OLD_ORIENTATION) {
        for (;;) {
            next_token();
            const int t = CurrentToken.id;
            const bool vector_start = can_begin_float(t) || t == TOKEN_LEFT_ANGLE || t == TOKEN_VECTOR_ID ||
                                      t == TOKEN_X || t == TOKEN_Y || t == TOKEN_Z;
            push_back_token();
            if (!vector_start) break;
            warn("Should use map_type keyword and/or eliminate orientation.", 1.5);
            // The values only set the image's gradient or map type, which a loaded image would keep.
            clear_vector_seen();
            Vector3 orientation;
            eval_vector_sum(orientation);
        }
    }
    next_token();
    switch (CurrentToken.id) {
        case TOKEN_GIF:
        case TOKEN_POT:
        case TOKEN_DUMP:
        case TOKEN_IFF:
        case TOKEN_TGA:
            break;
        default:
            fail_expected_text("map file spec");
    }
    next_token();
    if (CurrentToken.id != TOKEN_STRING) fail_expected(TOKEN_STRING);
    std::string message = "Cannot read the image file \"";
    message += CurrentToken.text;
    message += "\": this build has no image file readers yet";
    fail(message.c_str());
}

void parse_object_texture_item(Object& object) {
    const int token = CurrentToken.id;
    if (token == TOKEN_COLOUR) {
        Colour colour;
        eval_colour(colour);
        Texture* top = object.texture();
        if (options().Language_Version < OLD_PLACEMENT_VERSION && top && top->kind == TEXTURE_PLAIN)
            layer_pigment(*top).quick_colour = colour;
        else
            warn("Quick color belongs in texture.  Color ignored.", 0);
        return;
    }
    object.kind |= OBJ_TEXTURED;
    bool owned = false;
    Texture* old = object.take_texture(owned);
    // A texture the object only refers to is copied, so that layers put on it stay its own.
    std::unique_ptr<Texture> current(owned ? old : clone_textures(old));
    if (token == TOKEN_TEXTURE) {
        prepend_into(current, parse_texture());
        object.set_texture(current.release());
        return;
    }
    if (!current || current->kind != TEXTURE_PLAIN) prepend_into(current, copy_of_default());
    Texture* top = current.get();
    object.set_texture(current.release());
    push_back_token();
    for (;;) {
        next_token();
        switch (CurrentToken.id) {
            case TOKEN_PIGMENT:
                parse_pigment_body(top->pigment);
                break;
            case TOKEN_NORMAL:
                parse_normal_body(top->normal);
                break;
            case TOKEN_FINISH:
                parse_finish_body(top->finish);
                break;
            default:
                push_back_token();
                return;
        }
    }
}

}  // namespace zeltra
