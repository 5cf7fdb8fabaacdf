#include "language/parse_object.h"

#include "base/report.h"

#include <string>

#include "geometry/matrix.h"
#include "geometry/object.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/parse_texture.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {

namespace {

// A triangle whose corners span no area is kept (it is never hit) and named by its line.
void report_degenerate_triangle() {
    print_out("Degenerate triangle on line %d.  Please remove.\n", parse_location().line + 1);
}

// A statement whose shape this build cannot make yet stops with a message naming it.
[[noreturn]] void shape_not_available(int token) {
    std::string message = "The ";
    message += token_text(token);
    message += " shape is not available in this build";
    fail(message.c_str());
}

std::unique_ptr<Object> parse_sphere() {
    expect_open_brace(TOKEN_SPHERE);
    if (auto copy = parse_declared_object_body()) return copy;
    Vector3 centre;
    eval_vector(centre);
    accept_comma();
    const double radius = eval_float();
    // Its reciprocal is kept for every hit: a ball without size has no surface to hit.
    if (radius == 0.0) fail("Sphere radius must not be zero");
    auto sphere = new_sphere();
    sphere->set_geometry(centre, radius);
    parse_object_modifiers(*sphere);
    return sphere;
}

std::unique_ptr<Object> parse_plane() {
    expect_open_brace(TOKEN_PLANE);
    if (auto copy = parse_declared_object_body()) return copy;
    Vector3 normal;
    eval_vector(normal);
    accept_comma();
    const double distance = eval_float();
    const double size = length(normal);
    // A plane is told by its normal's direction, which a zero vector does not have.
    if (size == 0.0) fail("Plane normal must not be zero");
    auto plane = new_plane();
    plane->plane_normal = normal / size;
    plane->offset = -distance;
    parse_object_modifiers(*plane);
    return plane;
}

// Reads a vector parameter followed by an optional comma.
Vector3 vector_item() {
    Vector3 v;
    eval_vector(v);
    accept_comma();
    return v;
}
// Reads a float followed by an optional comma.
double float_item() {
    const double f = eval_float();
    accept_comma();
    return f;
}

// An optional "open" after a cone or cylinder's parameters.
bool read_open() {
    next_token();
    if (CurrentToken.id == TOKEN_OPEN) return true;
    push_back_token();
    return false;
}

// The shape statements whose parameters are a fixed run of vectors and floats: the shape is
// made once the last parameter is read (so a degenerate triangle names that line), then the
// modifiers follow.
std::unique_ptr<Object> parse_simple_shape(int token) {
    expect_open_brace(token);
    if (auto copy = parse_declared_object_body()) return copy;
    std::unique_ptr<Object> shape;
    switch (token) {
        case TOKEN_BOX: {
            const Vector3 a = vector_item();
            Vector3 b;
            eval_vector(b);
            shape = create_box(a, b);
            break;
        }
        case TOKEN_QUADRIC: {
            const Vector3 squares = vector_item();
            const Vector3 mixed = vector_item();
            const Vector3 linear = vector_item();
            shape = create_quadric(squares, mixed, linear, eval_float());
            break;
        }
        case TOKEN_CONE: {
            const Vector3 end1 = vector_item();
            const double radius1 = float_item();
            const Vector3 end2 = vector_item();
            const double radius2 = eval_float();
            shape = create_cone(end1, radius1, end2, radius2, read_open());
            break;
        }
        case TOKEN_CYLINDER: {
            const Vector3 end1 = vector_item();
            const Vector3 end2 = vector_item();
            const double radius = eval_float();
            shape = create_cylinder(end1, end2, radius, read_open());
            break;
        }
        case TOKEN_DISC: {
            const Vector3 centre = vector_item();
            const Vector3 normal = vector_item();
            const double radius = float_item();
            double hole = 0.0;
            // Any number of hole radii may follow; the last one counts.
            for (;;) {
                next_token();
                const bool more = can_begin_float(CurrentToken.id);
                push_back_token();
                if (!more) break;
                hole = float_item();
            }
            shape = create_disc(centre, normal, radius, hole);
            break;
        }
        case TOKEN_TRIANGLE: {
            const Vector3 p1 = vector_item();
            const Vector3 p2 = vector_item();
            Vector3 p3;
            eval_vector(p3);
            auto triangle = create_triangle(p1, p2, p3);
            if (triangle->degenerate) report_degenerate_triangle();
            shape = std::move(triangle);
            break;
        }
        default: {  // smooth_triangle
            const Vector3 p1 = vector_item();
            const Vector3 n1 = vector_item();
            const Vector3 p2 = vector_item();
            const Vector3 n2 = vector_item();
            const Vector3 p3 = vector_item();
            Vector3 n3;
            eval_vector(n3);
            auto triangle = create_smooth_triangle(p1, n1, p2, n2, p3, n3);
            if (triangle->degenerate) report_degenerate_triangle();
            shape = std::move(triangle);
            break;
        }
    }
    parse_object_modifiers(*shape);
    return shape;
}

std::unique_ptr<Object> parse_csg(int statement_token, int csg_kind) {
    expect_open_brace(statement_token);
    if (auto copy = parse_declared_object_body()) return copy;
    std::unique_ptr<Csg> csg = csg_kind == CSG_KIND_UNION   ? new_union()
                               : csg_kind == CSG_KIND_MERGE ? new_merge()
                                                            : new_intersection();
    int count = 0;
    while (std::unique_ptr<Object> member = parse_object()) {
        if ((csg_kind & CSG_KIND_INTERSECTION) && (member->kind & OBJ_NO_INSIDE))
            warn("Patch objects not allowed in intersection", 0);
        ++count;
        if ((csg_kind & CSG_KIND_INVERT) && count > 1) object_invert(member.get());
        csg->add_member(std::move(member));
    }
    if (count < 2) warn("Should have at least 2 objects in csg", 1.5);
    compute_csg_bbox(*csg);
    parse_object_modifiers(*csg);
    return csg;
}

// Objects and transformations inside bounded_by { } or clipped_by { }; the head of the list,
// in the order written.
std::unique_ptr<Object> parse_bound_list() {
    std::unique_ptr<Object> head;
    std::unique_ptr<Object>* tail = &head;
    while (std::unique_ptr<Object> object = parse_object()) {
        if (object->kind & (OBJ_NO_INSIDE | OBJ_TEXTURED)) fail("Illegal texture or patch in clip or bound");
        *tail = std::move(object);
        tail = &(*tail)->next;
    }
    for (;;) {
        next_token();
        Vector3 v;
        switch (CurrentToken.id) {
            case TOKEN_TRANSLATE:
                eval_vector(v);
                for (Object* o = head.get(); o; o = o->next.get()) object_translate(o, v);
                continue;
            case TOKEN_ROTATE:
                eval_vector(v);
                for (Object* o = head.get(); o; o = o->next.get()) object_rotate(o, v);
                continue;
            case TOKEN_SCALE:
                eval_scale_vector(v);
                for (Object* o = head.get(); o; o = o->next.get()) object_scale(o, v);
                continue;
            case TOKEN_TRANSFORM: {
                const Transform& t = expect_transform_identifier();
                for (Object* o = head.get(); o; o = o->next.get()) object_transform(o, t);
                continue;
            }
            default:
                push_back_token();
                return head;
        }
    }
}

// Appends `after` to the end of `list` and returns the whole list.
std::unique_ptr<Object> chain(std::unique_ptr<Object> list, std::unique_ptr<Object> after) {
    if (!list) return after;
    Object* last = list.get();
    while (last->next) last = last->next.get();
    last->next = std::move(after);
    return list;
}

void parse_bounded_by(Object& object) {
    expect_open_brace(TOKEN_BOUNDED_BY);
    if (object.bound && object.clip_is_bound()) fail("Cannot add bounds after linking bounds and clips");
    next_token();
    if (CurrentToken.id == TOKEN_CLIPPED_BY) {
        if (object.bound) fail("Cannot link clips with previous bounds");
        // The clips become the bounds as well: one list serves both.
        if (object.clip()) {
            object.bound = object_list_copy(object.clip());
            object.set_clip_to_bound();
        }
    } else {
        push_back_token();
        object.bound = chain(parse_bound_list(), std::move(object.bound));
    }
    expect_close_brace();
}

void parse_clipped_by(Object& object) {
    expect_open_brace(TOKEN_CLIPPED_BY);
    if (object.clip() && object.clip_is_bound()) fail("Cannot add clips after linking bounds and clips");
    next_token();
    if (CurrentToken.id == TOKEN_BOUNDED_BY) {
        if (object.clip()) fail("Cannot link bounds with previous clips");
        if (object.bound) object.set_clip_to_bound();
    } else {
        push_back_token();
        std::unique_ptr<Object> list = parse_bound_list();
        if (object.clip()) list = chain(std::move(list), object_list_copy(object.clip()));
        object.set_clip(std::move(list));
    }
    expect_close_brace();
}

// `object { ... }`: one object statement and its modifiers.
std::unique_ptr<Object> parse_object_statement() {
    expect_open_brace(TOKEN_OBJECT);
    std::unique_ptr<Object> object = parse_object();
    if (!object) fail_expected_text("object");
    parse_object_modifiers(*object);
    return object;
}

}  // namespace

std::unique_ptr<Object> parse_declared_object_body() {
    next_token();
    if (CurrentToken.id != TOKEN_OBJECT_ID || CurrentToken.data == nullptr) {
        push_back_token();
        return nullptr;
    }
    warn_misplaced(TOKEN_OBJECT_ID, TOKEN_OBJECT);
    std::unique_ptr<Object> copy = object_copy(static_cast<const Object*>(CurrentToken.data));
    parse_object_modifiers(*copy);
    return copy;
}

std::unique_ptr<Object> parse_object() {
    next_token();
    const int token = CurrentToken.id;
    switch (token) {
        case TOKEN_SPHERE:
            return parse_sphere();
        case TOKEN_PLANE:
            return parse_plane();
        case TOKEN_BOX:
        case TOKEN_QUADRIC:
        case TOKEN_CONE:
        case TOKEN_CYLINDER:
        case TOKEN_DISC:
        case TOKEN_TRIANGLE:
        case TOKEN_SMOOTH_TRIANGLE:
            return parse_simple_shape(token);
        case TOKEN_TORUS:
        case TOKEN_BLOB:
        case TOKEN_HEIGHT_FIELD:
        case TOKEN_BICUBIC_PATCH:
        case TOKEN_POLY:
        case TOKEN_CUBIC:
        case TOKEN_QUARTIC:
            shape_not_available(token);
        case TOKEN_UNION:
            return parse_csg(token, CSG_KIND_UNION);
        case TOKEN_COMPOSITE:
            warn("Use union instead of composite", 1.5);
            return parse_csg(token, CSG_KIND_UNION);
        case TOKEN_INTERSECTION:
            return parse_csg(token, CSG_KIND_INTERSECTION);
        case TOKEN_DIFFERENCE:
            return parse_csg(token, CSG_KIND_DIFFERENCE);
        case TOKEN_MERGE:
            return parse_csg(token, CSG_KIND_MERGE);
        case TOKEN_LIGHT_SOURCE:
            return parse_light_source();
        case TOKEN_OBJECT:
            return parse_object_statement();
        case TOKEN_OBJECT_ID:
            // A declaration that held no object names nothing to copy.
            if (CurrentToken.data) return object_copy(static_cast<const Object*>(CurrentToken.data));
            push_back_token();
            return nullptr;
        default:
            push_back_token();
            return nullptr;
    }
}

void parse_object_modifiers(Object& object) {
    for (;;) {
        next_token();
        Vector3 v;
        switch (CurrentToken.id) {
            case TOKEN_TRANSLATE:
                eval_vector(v);
                object_translate(&object, v);
                break;
            case TOKEN_ROTATE:
                eval_vector(v);
                object_rotate(&object, v);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(v);
                object_scale(&object, v);
                break;
            case TOKEN_TRANSFORM:
                object_transform(&object, expect_transform_identifier());
                break;
            case TOKEN_BOUNDED_BY:
                parse_bounded_by(object);
                break;
            case TOKEN_CLIPPED_BY:
                parse_clipped_by(object);
                break;
            case TOKEN_INVERSE:
                if (object.kind & OBJ_NO_INSIDE) warn("Cannot invert a patch object", 0);
                object_invert(&object);
                break;
            // No shape of this build accepts these three yet; the shapes that do bring their effects.
            case TOKEN_STURM:
                if (!(object.kind & OBJ_STURM_ALLOWED)) fail("Cannot use STRUM here");
                break;
            case TOKEN_WATER_LEVEL:
                if (!(object.kind & OBJ_WATER_LEVEL_ALLOWED)) fail("Cannot use WATER_LEVEL here");
                break;
            case TOKEN_SMOOTH:
                if (!(object.kind & OBJ_SMOOTH_ALLOWED)) fail("Cannot use SMOOTH here");
                break;
            case TOKEN_NO_SHADOW:
                object.no_shadow = NO_SHADOW_FLAG;
                break;
            case TOKEN_LIGHT_SOURCE:
                fail("Light source must be defined using new syntax");
            case TOKEN_TEXTURE:
            case TOKEN_PIGMENT:
            case TOKEN_NORMAL:
            case TOKEN_FINISH:
            case TOKEN_COLOUR:
                parse_object_texture_item(object);
                break;
            default:
                push_back_token();
                expect_close_brace();
                return;
        }
    }
}

}  // namespace zeltra
