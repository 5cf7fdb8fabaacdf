#include "language/parser.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "driver/options.h"
#include "geometry/matrix.h"
#include "geometry/object.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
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

// What the statements share while one scene is read; rebuilt by every parse_scene.
struct ParserState {
    std::unique_ptr<Camera> default_camera = new_camera();
    TextureList default_texture;
    bool not_in_default = true;
};
ParserState g_parser;

// The default texture of a new parse: a default pigment, no normal, a default finish.
TextureList new_default_texture() {
    TextureList texture(new_texture().release());
    texture->pigment = new_pigment();
    texture->finish = new_finish();
    return texture;
}

// --- Readers of the declared values whose syntax lives in the statement units ---

OwnedValue read_declared_pigment() {
    std::unique_ptr<Pigment> pigment = clone_pigment(default_texture()->pigment.get());
    parse_pigment_body(pigment);
    return OwnedValue(pigment.release(), [](void* p) { free_pigment(static_cast<Pigment*>(p)); });
}

OwnedValue read_declared_normal() {
    std::unique_ptr<Tnormal> normal = clone_normal(default_texture()->normal.get());
    parse_normal_body(normal);
    return OwnedValue(normal.release(), [](void* p) { free_normal(static_cast<Tnormal*>(p)); });
}

OwnedValue read_declared_finish() {
    std::unique_ptr<Finish> finish = clone_finish(default_texture()->finish.get());
    parse_finish_body(finish);
    return own_value(finish.release());
}

OwnedValue read_declared_camera() {
    std::unique_ptr<Camera> camera = copy_camera(&default_camera());
    parse_camera_body(camera);
    return own_value(camera.release());
}

// A texture statement, then every texture statement that follows, each on top of the others.
OwnedValue read_declared_texture() {
    TextureList list = parse_texture();
    for (;;) {
        next_token();
        if (CurrentToken.id != TOKEN_TEXTURE) break;
        TextureList next = parse_texture();
        list.reset(prepend_layers(next.release(), list.release()));
    }
    push_back_token();
    return OwnedValue(list.release(), [](void* p) { free_textures(static_cast<Texture*>(p)); });
}

OwnedValue read_declared_object() {
    std::unique_ptr<Object> object = parse_object();
    if (!object) return no_value();
    return own_value(object.release());
}

void install_declared_value_readers() {
    set_declared_value_reader(DECLARED_PIGMENT, read_declared_pigment);
    set_declared_value_reader(DECLARED_NORMAL, read_declared_normal);
    set_declared_value_reader(DECLARED_FINISH, read_declared_finish);
    set_declared_value_reader(DECLARED_CAMERA, read_declared_camera);
    set_declared_value_reader(DECLARED_TEXTURE, read_declared_texture);
    set_declared_value_reader(DECLARED_OBJECT, read_declared_object);
}

// --- Camera ---

// Turns the camera toward a point, keeping the lengths of direction, up and right and the side
// the right vector points to.
void look_at(Camera& camera, const Vector3& point) {
    const double direction_length = length(camera.direction);
    const double up_length = length(camera.up);
    const double right_length = length(camera.right);
    const double handedness = dot(cross(camera.direction, camera.up), camera.right);

    const Vector3 towards = point - camera.location;
    // Either would leave the view without a direction and every primary ray undefined.
    if (length(towards) == 0.0) fail("Camera cannot look_at its own location");
    const Vector3 direction = normalize(towards);
    const Vector3 side = cross(direction, camera.sky);
    if (length(side) == 0.0) fail("Camera cannot look_at a point straight along its sky vector");
    const Vector3 right = normalize(side);
    const Vector3 up = cross(right, direction);

    camera.direction = direction * direction_length;
    camera.up = up * up_length;
    camera.right = right * right_length;
    if (handedness < 0.0) camera.right = -camera.right;
}

// --- Light sources ---

// looks_like { object modifiers }: the light's visible shape, placed at the light's centre.
void read_looks_like(LightSource& light) {
    if (light.children) fail("Only one looks_like allowed per light_source");
    light.kind &= ~OBJ_NO_INSIDE;
    expect_open_brace(TOKEN_LOOKS_LIKE);
    std::unique_ptr<Object> shape = parse_object();
    if (!shape) fail_expected_text("object");
    object_translate(shape.get(), light.location);
    parse_object_modifiers(*shape);
    // The shape is lit by the light inside it, so neither may shadow the scene.
    shape->no_shadow = NO_SHADOW_FLAG;
    light.no_shadow = NO_SHADOW_FLAG;
    light.kind |= shape->kind & (OBJ_NO_INSIDE | OBJ_TEXTURED);
    light.children = std::move(shape);
}

// --- Top-level statements ---

void parse_fog() {
    Frame& f = frame();
    expect_open_brace(TOKEN_FOG);
    for (;;) {
        next_token();
        if (CurrentToken.id == TOKEN_COLOUR) {
            eval_colour(f.fog_colour);
        } else if (CurrentToken.id == TOKEN_DISTANCE) {
            f.fog_distance = eval_float();
        } else if (can_begin_float(CurrentToken.id)) {
            push_back_token();
            warn("Should use distance keyword.", 1.5);
            f.fog_distance = eval_float();
        } else {
            push_back_token();
            break;
        }
    }
    expect_close_brace();
}

void parse_background() {
    expect_open_brace(TOKEN_BACKGROUND);
    next_token();
    if (CurrentToken.id != TOKEN_COLOUR) fail_expected(TOKEN_COLOUR);
    eval_colour(frame().background_colour);
    expect_close_brace();
}

void parse_default() {
    ParserState& state = g_parser;
    expect_open_brace(TOKEN_DEFAULT);
    state.not_in_default = false;
    for (bool more = true; more;) {
        next_token();
        Texture& defaults = *state.default_texture;
        switch (CurrentToken.id) {
            case TOKEN_TEXTURE: {
                TextureList texture = parse_texture();
                if (texture->kind != TEXTURE_PLAIN) fail("Default texture cannot be material map or tiles");
                if (texture->next_layer) fail("Default texture cannot be layered");
                state.default_texture = std::move(texture);
                break;
            }
            case TOKEN_PIGMENT: {
                std::unique_ptr<Pigment> pigment = clone_pigment(defaults.pigment.get());
                parse_pigment_body(pigment);
                defaults.pigment = std::move(pigment);
                break;
            }
            case TOKEN_NORMAL: {
                std::unique_ptr<Tnormal> normal = clone_normal(defaults.normal.get());
                parse_normal_body(normal);
                defaults.normal = std::move(normal);
                break;
            }
            case TOKEN_FINISH: {
                std::unique_ptr<Finish> finish = clone_finish(defaults.finish.get());
                parse_finish_body(finish);
                defaults.finish = std::move(finish);
                break;
            }
            case TOKEN_CAMERA:
                parse_camera_body(state.default_camera);
                break;
            default:
                push_back_token();
                more = false;
                break;
        }
    }
    expect_close_brace();
    state.not_in_default = true;
}

void add_top_level_object() {
    std::unique_ptr<Object> object = parse_object();
    if (!object) fail_expected_text("object or directive");
    complete_object(object.get(), nullptr);
    link_object(std::move(object));
}

// A fresh frame: the default camera, empty lists, the start values of every setting.
void start_frame() {
    Frame& f = frame();
    f.light_sources = nullptr;
    object_list_destroy(std::move(f.objects));
    f.shared_textures.clear();
    f.camera = copy_camera(&default_camera());
    f.surrounding_ior = 1.0;
    f.antialias_threshold = options().antialias_threshold;
    f.fog_distance = 0.0;
    f.fog_colour = Colour{};
    f.background_colour = Colour{};
    f.max_trace_level = 5.0;
}

// The parse-only state goes once the scene has been read; what the frame uses are copies.
void end_parse() {
    destroy_declared_values();
    g_parser.default_texture.reset();
    g_parser.default_camera = new_camera();
    release_colour_map_scratch();
    reset_brace_stack();
}

// The children of a compound object: the members of a CSG object, the looks_like shape of a
// light source.
Object* first_child(Object& object) {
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

Texture* default_texture() {
    return g_parser.default_texture.get();
}
Camera& default_camera() {
    return *g_parser.default_camera;
}
bool not_in_default() {
    return g_parser.not_in_default;
}

bool can_begin_float(int token) {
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

const Transform& expect_transform_identifier() {
    next_token();
    if (CurrentToken.id != TOKEN_TRANSFORM_ID) fail_expected(TOKEN_TRANSFORM_ID);
    return *static_cast<const Transform*>(CurrentToken.data);
}

int truncate_to_int(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    if (value <= lowest) return std::numeric_limits<int>::min();
    if (value >= highest) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

void parse_camera_body(std::unique_ptr<Camera>& slot) {
    expect_open_brace(TOKEN_CAMERA);
    next_token();
    if (CurrentToken.id == TOKEN_CAMERA_ID)
        slot = copy_camera(static_cast<const Camera*>(CurrentToken.data));
    else
        push_back_token();
    if (!slot) slot = new_camera();
    Camera& camera = *slot;
    for (bool more = true; more;) {
        next_token();
        Vector3 v;
        switch (CurrentToken.id) {
            case TOKEN_LOCATION:
                eval_vector(camera.location);
                break;
            case TOKEN_DIRECTION:
                eval_vector(camera.direction);
                break;
            case TOKEN_UP:
                eval_vector(camera.up);
                break;
            case TOKEN_RIGHT:
                eval_vector(camera.right);
                break;
            case TOKEN_SKY:
                eval_vector(camera.sky);
                break;
            case TOKEN_LOOK_AT:
                eval_vector(v);
                look_at(camera, v);
                break;
            case TOKEN_TRANSLATE:
                eval_vector(v);
                translate_camera(camera, v);
                break;
            case TOKEN_ROTATE:
                eval_vector(v);
                rotate_camera(camera, v);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(v);
                scale_camera(camera, v);
                break;
            case TOKEN_TRANSFORM:
                transform_camera(camera, expect_transform_identifier());
                break;
            default:
                push_back_token();
                more = false;
                break;
        }
    }
    expect_close_brace();
}

std::unique_ptr<Object> parse_light_source() {
    expect_open_brace(TOKEN_LIGHT_SOURCE);
    if (auto copy = parse_declared_object_body()) return copy;
    std::unique_ptr<LightSource> light = new_light_source();
    eval_vector(light->location);
    next_token();
    if (CurrentToken.id != TOKEN_COLOUR) fail_expected(TOKEN_COLOUR);
    eval_colour(light->colour);

    const auto require_spotlight = [&light] {
        if (light->light_type != LIGHT_TYPE_SPOT) fail("Spotlight param illegal in standard light source");
    };
    for (bool more = true; more;) {
        next_token();
        Vector3 v;
        switch (CurrentToken.id) {
            case TOKEN_LOOKS_LIKE:
                read_looks_like(*light);
                break;
            case TOKEN_SPOTLIGHT:
                light->light_type = LIGHT_TYPE_SPOT;
                break;
            case TOKEN_POINT_AT:
                require_spotlight();
                eval_vector(light->point_at);
                break;
            case TOKEN_TIGHTNESS:
                require_spotlight();
                light->tightness = eval_float();
                break;
            case TOKEN_RADIUS:
                require_spotlight();
                light->radius = std::cos(eval_float() * std::numbers::pi / 180.0);
                break;
            case TOKEN_FALLOFF:
                require_spotlight();
                light->falloff = std::cos(eval_float() * std::numbers::pi / 180.0);
                break;
            case TOKEN_AREA_LIGHT: {
                Vector3 axis1, axis2;
                eval_vector(axis1);
                accept_comma();
                eval_vector(axis2);
                accept_comma();
                const int size1 = truncate_to_int(eval_float());
                accept_comma();
                const int size2 = truncate_to_int(eval_float());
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
                light->adaptive_level = truncate_to_int(eval_float());
                break;
            case TOKEN_TRANSLATE:
                eval_vector(v);
                object_translate(light.get(), v);
                break;
            case TOKEN_ROTATE:
                eval_vector(v);
                object_rotate(light.get(), v);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(v);
                object_scale(light.get(), v);
                break;
            case TOKEN_TRANSFORM:
                object_transform(light.get(), expect_transform_identifier());
                break;
            default:
                push_back_token();
                more = false;
                break;
        }
    }
    expect_close_brace();
    return light;
}

void complete_object(Object* object, Object* parent) {
    if (!object) return;
    if (parent) {
        if (!object->texture()) object->share_texture(parent->texture());
        object->no_shadow |= parent->no_shadow;
    }
    if (!object->texture() && !(object->kind & (OBJ_LIGHT_SOURCE | OBJ_TEXTURED)))
        object->set_texture(clone_textures(default_texture()));
    if (object->kind & OBJ_COMPOUND) {
        if ((object->kind & OBJ_LIGHT_SOURCE) && object->type() == ObjectType::LIGHT_SOURCE) {
            auto& light = static_cast<LightSource&>(*object);
            light.next_light_source = frame().light_sources;
            frame().light_sources = &light;
        }
        for (Object* child = first_child(*object); child; child = child->next.get())
            complete_object(child, object);
    } else {
        if (!object->texture()) object->set_texture(clone_textures(default_texture()));
        const Texture* top = object->texture();
        if (top && top->kind == TEXTURE_PLAIN && top->normal) object->kind |= OBJ_LIT_FROM_BEHIND;
    }
    prepare_textures(object->texture());
}

void link_object(std::unique_ptr<Object> object) {
    if (!object) return;
    Frame& f = frame();
    if (object->type() == ObjectType::CSG_UNION && !object->bound && !object->clip() && options().use_slabs) {
        auto& csg = static_cast<Csg&>(*object);
        // The members may refer to the union's texture; it stays with the frame.
        bool owned = false;
        if (Texture* texture = object->take_texture(owned); owned) f.shared_textures.emplace_back(texture);
        std::unique_ptr<Object> member = std::move(csg.children);
        while (member) {
            std::unique_ptr<Object> rest = std::move(member->next);
            link_object(std::move(member));
            member = std::move(rest);
        }
        return;
    }
    object->next = std::move(f.objects);
    f.objects = std::move(object);
}

void parse_scene() {
    ParserState& state = g_parser;
    reset_brace_stack();
    install_declared_value_readers();
    state.default_camera = new_camera();
    state.default_texture = new_default_texture();
    state.not_in_default = true;
    start_frame();

    for (bool more = true; more;) {
        next_token();
        switch (CurrentToken.id) {
            case TOKEN_FOG:
                parse_fog();
                break;
            case TOKEN_DECLARE:
                parse_declaration();
                break;
            case TOKEN_DEFAULT:
                parse_default();
                break;
            case TOKEN_END_OF_FILE:
                more = false;
                break;
            case TOKEN_CAMERA:
                parse_camera_body(frame().camera);
                break;
            case TOKEN_MAX_TRACE_LEVEL:
                frame().max_trace_level = eval_float();
                break;
            case TOKEN_VERSION:
                options().Language_Version = eval_float();
                break;
            case TOKEN_BACKGROUND:
                parse_background();
                break;
            case TOKEN_MAX_INTERSECTIONS:
                options().max_intersections = truncate_to_int(eval_float());
                break;
            default:
                push_back_token();
                add_top_level_object();
                break;
        }
    }
    if (!frame().objects) fail("No objects in scene");
    end_parse();
}

}  // namespace zeltra
