/*
 * Reads a scene description from its first statement to the end of the file and builds the frame
 * to render. parse_scene sets up the default texture and camera, lets read_statements dispatch on
 * the first word of each statement, then drops the parse-only state and hands the frame over. The
 * parser object p carries the shared state: the current token, the defaults, the declared values
 * and the frame being filled. The body loops read one token ahead and push back a word they don't
 * know, so that the closing brace is checked in one place after the loop. Each top-level object
 * read by add_top_level_object is parsed, then completed (textures, shadow flags, light list),
 * then linked into the frame, in that order.
 */
#include "language/parser.h"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "geometry/matrix.h"
#include "geometry/object.h"
#include "geometry/shared_vertices.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/object_runs.h"
#include "language/parse_object.h"
#include "language/parse_texture.h"
#include "language/symbols.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "shapes/csg.h"

namespace zeltra {

namespace {

// The default texture of a new parse: a default pigment, no normal, a default finish.
TextureList new_default_texture() {
    // The record moves to an owner that releases through free_textures, so layers added to the
    // list later are freed along with it.
    TextureList texture(new_texture().release());
    texture->pigment = new_pigment();
    texture->finish = new_finish();
    return texture;
}

// --- Readers of the declared values whose syntax lives in the statement units ---

OwnedValue read_declared_pigment(Parser& p) {
    // Starting from a copy of the default pigment means that a declaration states only what
    // differs from it, and that the default itself stays unchanged. The normal, finish and camera
    // readers below work the same way.
    std::unique_ptr<Pigment> pigment = clone_pigment(default_texture(p)->pigment.get());
    parse_pigment_body(p, pigment);
    // The value leaves as an untyped pointer, so it carries the function that casts it back and
    // frees it as a pigment.
    return OwnedValue(pigment.release(), [](void* record) { free_pigment(static_cast<Pigment*>(record)); });
}

OwnedValue read_declared_normal(Parser& p) {
    std::unique_ptr<Tnormal> normal = clone_normal(default_texture(p)->normal.get());
    parse_normal_body(p, normal);
    return OwnedValue(normal.release(), [](void* record) { free_normal(static_cast<Tnormal*>(record)); });
}

OwnedValue read_declared_finish(Parser& p) {
    std::unique_ptr<Finish> finish = clone_finish(default_texture(p)->finish.get());
    parse_finish_body(p, finish);
    return own_value(finish.release());
}

OwnedValue read_declared_camera(Parser& p) {
    std::unique_ptr<Camera> camera = copy_camera(&default_camera(p));
    parse_camera_body(p, camera);
    return own_value(camera.release());
}

// A texture statement, then every texture statement that follows, each on top of the others.
OwnedValue read_declared_texture(Parser& p) {
    // The word texture has already been read when this is called; the loop reads it for each
    // further statement and pushes back the first token that is something else.
    TextureList list = parse_texture(p);
    for (;;) {
        next_token(p);
        if (p.token.id != TOKEN_TEXTURE) break;
        TextureList next = parse_texture(p);
        // Both lists are released before reset runs, so the old list is not freed while it is
        // being joined. The newer texture goes in front: after statements A, B and C the list runs
        // C, B, A, with C as the top layer.
        list.reset(prepend_layers(next.release(), list.release()));
    }
    push_back_token(p);
    return OwnedValue(list.release(), [](void* record) { free_textures(static_cast<Texture*>(record)); });
}

OwnedValue read_declared_object(Parser& p) {
    std::unique_ptr<Object> object = parse_object(p);
    // Finding no object is not an error here, unlike in add_top_level_object: the caller gets an
    // empty value and decides.
    if (!object) return no_value();
    return own_value(object.release());
}

void install_declared_value_readers(Parser& p) {
    // The declaration code reaches these readers only through this table, so they must be
    // installed before the first statement is read.
    set_declared_value_reader(p, DECLARED_PIGMENT, read_declared_pigment);
    set_declared_value_reader(p, DECLARED_NORMAL, read_declared_normal);
    set_declared_value_reader(p, DECLARED_FINISH, read_declared_finish);
    set_declared_value_reader(p, DECLARED_CAMERA, read_declared_camera);
    set_declared_value_reader(p, DECLARED_TEXTURE, read_declared_texture);
    set_declared_value_reader(p, DECLARED_OBJECT, read_declared_object);
}

// --- Camera ---

// Turns the camera toward a point, keeping the lengths of direction, up and right and the side
// the right vector points to.
void look_at(Parser& p, Camera& camera, const Vector3& point) {
    // The lengths and the handedness are taken first because all three vectors are overwritten
    // below.
    const double direction_length = length(camera.direction);
    const double up_length = length(camera.up);
    const double right_length = length(camera.right);
    // Only the sign matters. With direction <0,0,1>, up <0,1,0> and right <1.33,0,0> the cross
    // product is <-1,0,0> and the result -1.33, so the new right vector will be flipped.
    const double handedness = dot(cross(camera.direction, camera.up), camera.right);

    const Vector3 towards = point - camera.location;
    // Either would leave the view without a direction and every primary ray undefined.
    if (length(towards) == 0.0) fail(p, "Camera cannot look_at its own location");
    const Vector3 direction = normalize(towards);
    // The cross product with sky gives a level side vector. It is zero when direction and sky are
    // parallel, and normalizing it would then divide by zero, hence the test before it is used.
    const Vector3 side = cross(direction, camera.sky);
    if (length(side) == 0.0) fail(p, "Camera cannot look_at a point straight along its sky vector");
    const Vector3 right = normalize(side);
    const Vector3 up = cross(right, direction);

    camera.direction = direction * direction_length;
    camera.up = up * up_length;
    camera.right = right * right_length;
    // The flip comes after up has been derived from the unflipped vector; flipping earlier would
    // turn up away from the sky. In the example above, looking along z with sky <0,1,0> gives
    // right <-1,0,0> and up <0,1,0>, and the flip restores <1.33,0,0>.
    if (handedness < 0.0) camera.right = -camera.right;
}

// --- Light sources ---

// looks_like { object modifiers }: the light's visible shape, placed at the light's centre.
void read_looks_like(Parser& p, LightSource& light) {
    if (light.children) fail(p, "Only one looks_like allowed per light_source");
    // The flag is cleared so that the shape alone decides it; its own value is merged in below.
    light.kind &= ~OBJ_NO_INSIDE;
    expect_open_brace(p, TOKEN_LOOKS_LIKE);
    std::unique_ptr<Object> shape = parse_object(p);
    if (!shape) fail_expected_text(p, "object");
    // The shape moves to the light before its modifiers are read, so a translate, rotate or scale
    // among them acts on the shape as already placed there.
    object_translate(shape.get(), light.location);
    parse_object_modifiers(p, *shape);
    // The shape is lit by the light inside it, so neither may shadow the scene.
    shape->no_shadow = NO_SHADOW_FLAG;
    light.no_shadow = NO_SHADOW_FLAG;
    // Just these two flags pass from the shape to the light. This has to follow the modifiers,
    // which may still change the shape.
    light.kind |= shape->kind & (OBJ_NO_INSIDE | OBJ_TEXTURED);
    light.children = std::move(shape);
}

// --- Top-level statements ---

void parse_fog(Parser& p) {
    Frame& f = *p.frame;
    expect_open_brace(p, TOKEN_FOG);
    // Colour and distance may come in either order and may be repeated, in which case the last
    // value stays.
    for (;;) {
        next_token(p);
        if (p.token.id == TOKEN_COLOUR) {
            eval_colour(p, f.fog_colour);
        } else if (p.token.id == TOKEN_DISTANCE) {
            f.fog_distance = eval_float(p);
        } else if (can_begin_float(p.token.id)) {
            // The token is given back because eval_float must see the whole expression from its
            // start, for instance the sign in -5.
            push_back_token(p);
            warn(p, "Should use distance keyword.", 1.5);
            f.fog_distance = eval_float(p);
        } else {
            push_back_token(p);
            break;
        }
    }
    expect_close_brace(p);
}

void parse_background(Parser& p) {
    expect_open_brace(p, TOKEN_BACKGROUND);
    next_token(p);
    if (p.token.id != TOKEN_COLOUR) fail_expected(p, TOKEN_COLOUR);
    eval_colour(p, p.frame->background_colour);
    expect_close_brace(p);
}

void parse_default(Parser& p) {
    expect_open_brace(p, TOKEN_DEFAULT);
    // not_in_default reports this flag to other parts of the parser while the body is being read.
    p.in_default = true;
    for (bool more = true; more;) {
        next_token(p);
        // Objects may hold the default list as it is: the changes below go to one of its own.
        p.default_texture.reset(unshare_textures(p.default_texture.release()));
        // The reference is taken anew on each pass, since unsharing or a texture statement can
        // replace the record it refers to.
        Texture& defaults = *p.default_texture;
        switch (p.token.id) {
            case TOKEN_TEXTURE: {
                TextureList texture = parse_texture(p);
                // Both checks come before the new list is installed; the separate pigment, normal
                // and finish items edit a single plain layer.
                if (texture->kind != TEXTURE_PLAIN)
                    fail(p, "Default texture cannot be material map or tiles");
                if (texture->next_layer) fail(p, "Default texture cannot be layered");
                // This frees the list that defaults refers to, so defaults must not be used after
                // it in this pass.
                p.default_texture = std::move(texture);
                break;
            }
            case TOKEN_PIGMENT: {
                // The body changes a copy, which replaces the default only once it has been read
                // completely. Until then default_texture still gives the old pigment; normal and
                // finish follow the same pattern.
                std::unique_ptr<Pigment> pigment = clone_pigment(defaults.pigment.get());
                parse_pigment_body(p, pigment);
                defaults.pigment = std::move(pigment);
                break;
            }
            case TOKEN_NORMAL: {
                std::unique_ptr<Tnormal> normal = clone_normal(defaults.normal.get());
                parse_normal_body(p, normal);
                defaults.normal = std::move(normal);
                break;
            }
            case TOKEN_FINISH: {
                std::unique_ptr<Finish> finish = clone_finish(defaults.finish.get());
                parse_finish_body(p, finish);
                defaults.finish = std::move(finish);
                break;
            }
            case TOKEN_CAMERA:
                // The frame's camera was already copied in start_frame, so a change here shows in
                // cameras that read_declared_camera reads afterwards, not in the frame's own.
                parse_camera_body(p, p.default_camera);
                break;
            default:
                push_back_token(p);
                more = false;
                break;
        }
    }
    expect_close_brace(p);
    p.in_default = false;
}

// A fresh frame: the default camera, the picture size and antialiasing threshold of the run,
// the start values of every setting.
void start_frame(Parser& p) {
    // The default camera must exist before this is called, because it is dereferenced to make the
    // frame's copy.
    p.frame = std::make_unique<Frame>();
    Frame& f = *p.frame;
    f.camera = copy_camera(&default_camera(p));
    f.screen_width = p.settings.picture_width;
    f.screen_height = p.settings.picture_height;
    f.antialias_threshold = p.settings.antialias_threshold;
}

// The parse-only state goes once the scene has been read; what the frame uses are copies.
void end_parse(Parser& p) {
    destroy_declared_values(p);
    p.texture_pool.clear();
    p.default_texture.reset();
    // A new camera is put in place instead of an empty pointer, so default_camera can still be
    // dereferenced after a parse.
    p.default_camera = new_camera();
    release_colour_map_scratch(p);
    p.open_statements.clear();
    // clear alone keeps the capacity; this asks for the memory to be given back too.
    p.open_statements.shrink_to_fit();
}

// Every statement of the scene, until the end of the file.
void read_statements(Parser& p) {
    for (bool more = true; more;) {
        // A run that was handled restarts the loop before any token is read, so several runs may
        // follow each other.
        if (read_object_run(p)) continue;
        next_token(p);
        switch (p.token.id) {
            case TOKEN_FOG:
                parse_fog(p);
                break;
            case TOKEN_DECLARE:
                parse_declaration(p);
                break;
            case TOKEN_DEFAULT:
                parse_default(p);
                break;
            case TOKEN_END_OF_FILE:
                more = false;
                break;
            case TOKEN_CAMERA:
                // The statement edits the frame's camera in place: a second camera statement
                // builds on the first, unless it opens with a declared camera.
                parse_camera_body(p, p.frame->camera);
                break;
            case TOKEN_MAX_TRACE_LEVEL:
                p.frame->max_trace_level = eval_float(p);
                break;
            case TOKEN_VERSION:
                // The new version applies from here on, and the last one set is what parse_scene
                // returns.
                p.language_version = eval_float(p);
                break;
            case TOKEN_BACKGROUND:
                parse_background(p);
                break;
            case TOKEN_MAX_INTERSECTIONS:
                p.frame->max_intersections =
                    held_to_limit(p, truncate_to_int(eval_float(p)), MAX_INTERSECTIONS, "intersections");
                break;
            default:
                // The word is given back so that parse_object can read the object from its start.
                // A word that begins no object ends up as the error in add_top_level_object.
                push_back_token(p);
                add_top_level_object(p);
                break;
        }
    }
    // Light sources are linked into the same object list, so a scene holding nothing but a light
    // passes this test.
    if (!p.frame->objects) fail(p, "No objects in scene");
}

// The children of a compound object: the members of a CSG object, the looks_like shape of a
// light source.
Object* first_child(Object& object) {
    // The result is borrowed, and the other children follow through next. A type missing here
    // would have its children skipped by complete_object, leaving them without inherited textures.
    switch (object.type()) {
        case ObjectType::CSG_UNION:
        case ObjectType::CSG_MERGE:
        case ObjectType::CSG_INTERSECTION:
            return static_cast<Csg&>(object).children.get();
        case ObjectType::LIGHT_SOURCE:
            return static_cast<LightSource&>(object).children.get();
        default:
            return nullptr;
    }
}

}  // namespace

Texture* default_texture(Parser& p) {
    // The pointer is borrowed and goes stale when a default statement replaces the list, so
    // holders take a clone or a share of it.
    return p.default_texture.get();
}
Camera& default_camera(Parser& p) {
    return *p.default_camera;
}
const Texture* declared_texture(Parser& p, const Texture* declared) {
    // In a whole-scene parse each declared list is cloned once, keyed by its address. The first
    // request makes the clone and later ones get the same pointer, which part_textures owns;
    // otherwise the declared list itself is returned.
    if (!p.whole_scene || !declared) return declared;
    TextureList& copy = p.part_textures[declared];
    if (!copy) copy.reset(clone_textures(declared));
    return copy.get();
}
bool not_in_default(Parser& p) {
    return !p.in_default;
}

bool can_begin_float(int token) {
    // Looks at a single token: signs and an opening parenthesis count, so -5 and (2+3) are
    // recognized as well as 5.
    switch (token) {
        case TOKEN_CLOCK:
        case TOKEN_DASH:
        case TOKEN_FLOAT_ID:
        case TOKEN_FLOAT:
        case TOKEN_LEFT_PAREN:
        case TOKEN_PLUS:
        case TOKEN_VERSION:
            return true;
        default:
            return false;
    }
}

const Transform& expect_transform_identifier(Parser& p) {
    // Accepts nothing but a declared transform. The reference points at the token's data and is
    // meant to be applied at once, as the callers here do.
    next_token(p);
    if (p.token.id != TOKEN_TRANSFORM_ID) fail_expected(p, TOKEN_TRANSFORM_ID);
    return *static_cast<const Transform*>(p.token.data);
}

int truncate_to_int(double value) {
    // Converting NaN or an out-of-range double to int is undefined in C++, so these cases are
    // settled before the cast. NaN gives 0, 1e12 gives the largest int, 7.9 gives 7 and -7.9 gives
    // -7.
    if (std::isnan(value)) return 0;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    if (value <= lowest) return std::numeric_limits<int>::min();
    if (value >= highest) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

void parse_camera_body(Parser& p, std::unique_ptr<Camera>& slot) {
    expect_open_brace(p, TOKEN_CAMERA);
    next_token(p);
    // A declared camera is accepted only as the first item. It replaces whatever the slot held,
    // and since it is copied, the items after it leave the declaration unchanged.
    if (p.token.id == TOKEN_CAMERA_ID)
        slot = copy_camera(static_cast<const Camera*>(p.token.data));
    else
        push_back_token(p);
    if (!slot) slot = new_camera();
    // Taken only now, because the lines above may have put another camera in the slot.
    Camera& camera = *slot;
    for (bool more = true; more;) {
        next_token(p);
        Vector3 v;
        switch (p.token.id) {
            case TOKEN_LOCATION:
                eval_vector(p, camera.location);
                break;
            case TOKEN_DIRECTION:
                eval_vector(p, camera.direction);
                break;
            case TOKEN_UP:
                eval_vector(p, camera.up);
                break;
            case TOKEN_RIGHT:
                eval_vector(p, camera.right);
                break;
            case TOKEN_SKY:
                eval_vector(p, camera.sky);
                break;
            case TOKEN_LOOK_AT:
                eval_vector(p, v);
                // Works from the location and sky read so far. A location given after look_at
                // moves the camera without turning it again, and a direction given after it
                // overrides the aim.
                look_at(p, camera, v);
                break;
            case TOKEN_TRANSLATE:
                eval_vector(p, v);
                translate_camera(camera, v);
                break;
            case TOKEN_ROTATE:
                eval_vector(p, v);
                rotate_camera(camera, v);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(p, v);
                scale_camera(camera, v);
                break;
            case TOKEN_TRANSFORM:
                transform_camera(camera, expect_transform_identifier(p));
                break;
            default:
                push_back_token(p);
                more = false;
                break;
        }
    }
    expect_close_brace(p);
}

std::unique_ptr<Object> parse_light_source(Parser& p) {
    expect_open_brace(p, TOKEN_LIGHT_SOURCE);
    // A light made from a declared object is complete at this point; location, colour and the
    // items below are read only for a light written out in full.
    if (auto copy = parse_declared_object_body(p)) return copy;
    std::unique_ptr<LightSource> light = new_light_source();
    eval_vector(p, light->location);
    next_token(p);
    if (p.token.id != TOKEN_COLOUR) fail_expected(p, TOKEN_COLOUR);
    eval_colour(p, light->colour);

    // The word spotlight must come before point_at, tightness, radius and falloff, since the check
    // looks at the type set so far.
    const auto require_spotlight = [&p, &light] {
        if (light->light_type != LIGHT_TYPE_SPOT) fail(p, "Spotlight param illegal in standard light source");
    };
    for (bool more = true; more;) {
        next_token(p);
        Vector3 v;
        switch (p.token.id) {
            case TOKEN_LOOKS_LIKE:
                read_looks_like(p, *light);
                break;
            case TOKEN_SPOTLIGHT:
                light->light_type = LIGHT_TYPE_SPOT;
                break;
            case TOKEN_POINT_AT:
                require_spotlight();
                eval_vector(p, light->point_at);
                break;
            case TOKEN_TIGHTNESS:
                require_spotlight();
                light->tightness = eval_float(p);
                break;
            case TOKEN_RADIUS:
                require_spotlight();
                // The angle is given in degrees but stored as its cosine, so a wider cone has a
                // smaller value: 30 becomes about 0.866 and 60 becomes 0.5. Falloff is stored the
                // same way.
                light->radius = std::cos(eval_float(p) * std::numbers::pi / 180.0);
                break;
            case TOKEN_FALLOFF:
                require_spotlight();
                light->falloff = std::cos(eval_float(p) * std::numbers::pi / 180.0);
                break;
            case TOKEN_AREA_LIGHT: {
                Vector3 axis1, axis2;
                eval_vector(p, axis1);
                accept_comma(p);
                // The commas between the two axes and the two sizes are optional.
                eval_vector(p, axis2);
                accept_comma(p);
                const int size1 = held_to_limit(p, truncate_to_int(eval_float(p)), MAX_AREA_LIGHT_SIZE,
                                                "area light samples");
                accept_comma(p);
                const int size2 = held_to_limit(p, truncate_to_int(eval_float(p)), MAX_AREA_LIGHT_SIZE,
                                                "area light samples");
                // The light is changed only after all four values have been read. Sizes were
                // truncated to whole numbers first, so 4.7 counts as 4.
                set_area_light(*light, axis1, axis2, size1, size2);
                break;
            }
            case TOKEN_JITTER:
                light->jitter = true;
                break;
            case TOKEN_TRACK:
                light->track = true;
                break;
            case TOKEN_ADAPTIVE:
                light->adaptive_level = truncate_to_int(eval_float(p));
                break;
            case TOKEN_TRANSLATE:
                eval_vector(p, v);
                object_translate(light.get(), v);
                break;
            case TOKEN_ROTATE:
                eval_vector(p, v);
                object_rotate(light.get(), v);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(p, v);
                object_scale(light.get(), v);
                break;
            case TOKEN_TRANSFORM:
                object_transform(light.get(), expect_transform_identifier(p));
                break;
            default:
                push_back_token(p);
                more = false;
                break;
        }
    }
    expect_close_brace(p);
    return light;
}

void add_top_level_object(Parser& p) {
    std::unique_ptr<Object> object = parse_object(p);
    if (!object) fail_expected_text(p, "object or directive");
    // Completion must come before linking: link_object may take a union apart, and its members
    // need the texture and shadow flag they inherit from it by then.
    complete_object(p, object.get(), nullptr);
    link_object(p, std::move(object));
}

// Settles what an object inherits, then does the same for its children, so each level is final
// before the next one reads it. A top-level object has no parent.
void complete_object(Parser& p, Object* object, Object* parent) {
    if (!object) return;
    if (parent) {
        // A texture of the object's own wins over the parent's, while the shadow flag is combined:
        // under a shadowless parent each child becomes shadowless too.
        if (!object->texture()) object->share_texture(parent->texture());
        object->no_shadow |= parent->no_shadow;
    }
    // A compound marked OBJ_TEXTURED but without a texture stays without one, so its untextured
    // members reach the default in their own turn.
    if (!object->texture() && !(object->kind & (OBJ_LIGHT_SOURCE | OBJ_TEXTURED)))
        object->set_texture(share_textures(default_texture(p)));
    if (object->kind & OBJ_COMPOUND) {
        // The members may refer to this list: it is made the object's own before they do.
        unshare_object_texture(*object);
        // The flag alone is not enough for the cast below, which requires the object to be a
        // LightSource.
        if ((object->kind & OBJ_LIGHT_SOURCE) && object->type() == ObjectType::LIGHT_SOURCE) {
            auto& light = static_cast<LightSource&>(*object);
            // The list runs through plain pointers, newest light first, while ownership stays with
            // the object tree. Lights nested in a CSG object are reached by the recursion, and the
            // pointers stay good in link_object, which moves owners and not the objects
            // themselves.
            light.next_light_source = p.frame->light_sources;
            p.frame->light_sources = &light;
        }
        for (Object* child = first_child(*object); child; child = child->next.get())
            complete_object(p, child, object);
    } else {
        // Catches shapes marked OBJ_TEXTURED that still have no texture, which the test above
        // passed over.
        if (!object->texture()) object->set_texture(share_textures(default_texture(p)));
        // Only the first layer is examined; a normal in a lower layer does not set the flag.
        const Texture* top = object->texture();
        if (top && top->kind == TEXTURE_PLAIN && top->normal) object->kind |= OBJ_LIT_FROM_BEHIND;
    }
    // A shape's prepared list is held once for every shape whose list is the same. (A compound
    // object's list may already be referred to by its members, so it is prepared where it is.)
    if (!(object->kind & OBJ_COMPOUND) && object->owns_texture()) {
        bool owned = false;
        // The object gives up its list before the pool gets it, so the two never own it together.
        // The list that prepare returns may be a different one.
        Texture* texture = object->take_texture(owned);
        object->set_texture(p.texture_pool.prepare(texture));
    } else {
        // Members are completed before their parent, so a list they share can arrive here more
        // than once.
        prepare_textures(object->texture());
    }
}

void link_object(Parser& p, std::unique_ptr<Object> object) {
    if (!object) return;
    Frame& f = *p.frame;
    // Such a union is split so that its members stand in the frame's list by themselves. A bound
    // or clip applies to the union as a whole and would be lost, so those unions are kept intact.
    if (object->type() == ObjectType::CSG_UNION && !object->bound && !object->clip() &&
        p.settings.use_slabs) {
        auto& csg = static_cast<Csg&>(*object);
        // The members may refer to the union's texture; it stays with the frame.
        bool owned = false;
        // The union is destroyed on return. A list it owned must outlive it for the members that
        // share it; one it did not own needs no new owner.
        if (Texture* texture = object->take_texture(owned); owned) f.shared_textures.emplace_back(texture);
        std::unique_ptr<Object> member = std::move(csg.children);
        while (member) {
            // The rest of the chain is detached first, because linking overwrites the member's
            // next pointer and would destroy the members behind it. Nested unions are split by the
            // same call.
            std::unique_ptr<Object> rest = std::move(member->next);
            link_object(p, std::move(member));
            member = std::move(rest);
        }
        return;
    }
    // Objects go in at the front, so the list runs opposite to the reading order: A, B and C end
    // up as C, B, A.
    object->next = std::move(f.objects);
    f.objects = std::move(object);
}

ParsedScene::ParsedScene() = default;
ParsedScene::ParsedScene(ParsedScene&&) noexcept = default;
ParsedScene& ParsedScene::operator=(ParsedScene&&) noexcept = default;
ParsedScene::~ParsedScene() = default;

// The last two members are set from settings, not from the argument, which has been moved from by
// then. This relies on settings being declared before them in the class.
Parser::Parser(ParseSettings parse_settings)
    : settings(std::move(parse_settings)),
      language_version(settings.language_version),
      case_mode(settings.case_mode) {}

Parser::~Parser() = default;

void Parser::warn(const char* text, double level) {
    // The qualification is needed: a plain warn would find this member function instead of the
    // free one.
    zeltra::warn(*this, text, level);
}

// The frame is built inside the parser and moved out at the end. The two scoped objects stay
// active until the function returns, so they cover the cleanup in end_parse as well.
ParsedScene parse_scene(Parser& p) {
    // Warnings raised below the language get this parser's location and version rule.
    const ScopedWarningSink sink(p);
    // The triangles of a mesh hold each vertex they meet at once, also when threads read parts of
    // the scene.
    const ScopedVertexStore vertices(p.settings.threads > 1);
    // Drops whatever an earlier parse with this parser may have left open.
    p.open_statements.clear();
    install_declared_value_readers(p);
    // Both defaults have to be in place before start_frame and the statements, which dereference
    // them.
    p.default_camera = new_camera();
    p.default_texture = new_default_texture();
    p.in_default = false;
    try {
        start_frame(p);
        read_statements(p);
    } catch (const SceneError& error) {
        // Errors below the language know nothing of the scene: they are reported as the parser's
        // own, at the token being read when they were raised.
        fail(p, error.text.c_str());
    }
    // Reached only after a complete read. The frame stays in the parser until the move below, so
    // the cleanup must leave it alone.
    end_parse(p);

    ParsedScene scene;
    // The parser gives up its frame here; another parse gets a new one from start_frame.
    scene.frame = std::move(p.frame);
    scene.language_version = p.language_version;
    scene.location = p.location;
    return scene;
}

}  // namespace zeltra
