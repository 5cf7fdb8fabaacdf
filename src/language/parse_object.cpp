/*
 * Turns the object statements of a scene into Object trees by recursive descent. parse_object
 * reads one token and picks the reader for it, or pushes the token back and returns nothing, which
 * is how lists of members find their end. The shape readers follow one order: the opening brace, a
 * possible copy of a declared object, the parameters, then parse_object_modifiers, which also
 * takes the closing brace. CSG, object and bounding statements call parse_object again for what
 * they contain. The state shared between readers is the Parser, above all its current token and
 * the push-back that gives one token of lookahead.
 */
#include "language/parse_object.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "accel/preprocess.h"
#include "base/report.h"
#include "geometry/matrix.h"
#include "geometry/object.h"
#include "imagefiles/image_file.h"
#include "imagefiles/png.h"
#include "language/braces.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/parse_texture.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "language/tokens.h"
#include "shapes/bicubic_patch.h"
#include "shapes/blob.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/height_field.h"
#include "shapes/plane.h"
#include "shapes/poly.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"
#include "textures/image.h"

namespace zeltra {

namespace {

// A triangle whose vertices span no area (or a smooth triangle with a vanishing normal) stays in
// the scene, never hit; the line of its last parameter is named.
void report_degenerate_triangle(const Parser& p) {
    print_out("Degenerate triangle on line %d.  Please remove.\n", p.location.line + 1);
}

// Centre and radius are read and checked before the sphere is made, so a statement that fails
// leaves no half-set shape behind.
std::unique_ptr<Object> parse_sphere(Parser& p) {
    expect_open_brace(p, TOKEN_SPHERE);
    // For sphere { Ball translate <1, 0, 0> } with Ball declared, the copy comes back with its
    // modifiers applied and the closing brace already read, so the reader must return at once and
    // read nothing more.
    if (auto copy = parse_declared_object_body(p)) return copy;
    Vector3 centre;
    eval_vector(p, centre);
    accept_comma(p);
    const double radius = eval_float(p);
    // Its reciprocal is kept for every hit: a ball without size has no surface to hit.
    if (radius == 0.0) fail(p, "Sphere radius must not be zero");
    auto sphere = new_sphere();
    // The geometry has to be in place before the modifiers, because a translate or scale among
    // them acts on what the sphere holds at that moment.
    sphere->set_geometry(centre, radius);
    parse_object_modifiers(p, *sphere);
    return sphere;
}

// The normal may have any length but zero; it is brought to unit length here, so code that uses
// the plane need not divide by it again.
std::unique_ptr<Object> parse_plane(Parser& p) {
    expect_open_brace(p, TOKEN_PLANE);
    if (auto copy = parse_declared_object_body(p)) return copy;
    Vector3 normal;
    eval_vector(p, normal);
    accept_comma(p);
    const double distance = eval_float(p);
    const double size = length(normal);
    // A plane is told by its normal's direction, which a zero vector does not have.
    if (size == 0.0) fail(p, "Plane normal must not be zero");
    auto plane = new_plane();
    // The distance is not rescaled along with the normal: plane { <0, 2, 0>, 3 } gives the normal
    // <0, 1, 0> and the offset -3, not -1.5.
    plane->plane_normal = normal / size;
    plane->offset = -distance;
    parse_object_modifiers(p, *plane);
    return plane;
}

// Reads a vector parameter followed by an optional comma.
Vector3 vector_item(Parser& p) {
    Vector3 v;
    eval_vector(p, v);
    // Nothing is reported about whether a comma was found, so parameters written with and without
    // commas read alike.
    accept_comma(p);
    return v;
}
// Reads a float followed by an optional comma.
double float_item(Parser& p) {
    const double f = eval_float(p);
    accept_comma(p);
    return f;
}

// An optional "open" after a cone or cylinder's parameters.
bool read_open(Parser& p) {
    // A token that is not "open" is usually the first modifier or the closing brace; pushing it
    // back lets parse_object_modifiers read it as if nobody had looked.
    next_token(p);
    if (p.token.id == TOKEN_OPEN) return true;
    push_back_token(p);
    return false;
}

// The shape statements whose parameters are a fixed run of vectors and floats: the shape is
// made once the last parameter is read (so a degenerate triangle names that line), then the
// modifiers follow.
std::unique_ptr<Object> parse_simple_shape(Parser& p, int token) {
    // Each parameter goes into a local of its own because C++ does not fix the order in which
    // function arguments are evaluated. A create call below contains at most one read from the
    // scene; a second one in the same call could take the values in the wrong order.
    expect_open_brace(p, token);
    if (auto copy = parse_declared_object_body(p)) return copy;
    std::unique_ptr<Object> shape;
    switch (token) {
        case TOKEN_BOX: {
            const Vector3 a = vector_item(p);
            Vector3 b;
            // The last parameter is read without an optional comma, so a stray comma before the
            // modifiers is not swallowed silently.
            eval_vector(p, b);
            shape = create_box(a, b);
            break;
        }
        case TOKEN_QUADRIC: {
            const Vector3 squares = vector_item(p);
            const Vector3 mixed = vector_item(p);
            const Vector3 linear = vector_item(p);
            // The variable keeps the quadric's own type until it has been bounded; after the move
            // into shape it is an ordinary Object.
            auto quadric = create_quadric(squares, mixed, linear, eval_float(p));
            // This first bound comes from the coefficients alone. parse_object_modifiers bounds
            // the quadric again after a clipped_by.
            bound_quadric(*quadric, p.settings.bound_quadrics);
            shape = std::move(quadric);
            break;
        }
        case TOKEN_CONE: {
            const Vector3 end1 = vector_item(p);
            const double radius1 = float_item(p);
            const Vector3 end2 = vector_item(p);
            const double radius2 = eval_float(p);
            // The look for "open" comes after the second radius has been stored, which keeps the
            // two reads in scene order.
            shape = create_cone(end1, radius1, end2, radius2, read_open(p));
            break;
        }
        case TOKEN_CYLINDER: {
            const Vector3 end1 = vector_item(p);
            const Vector3 end2 = vector_item(p);
            const double radius = eval_float(p);
            shape = create_cylinder(end1, end2, radius, read_open(p));
            break;
        }
        case TOKEN_DISC: {
            const Vector3 centre = vector_item(p);
            const Vector3 normal = vector_item(p);
            // The radius takes an optional comma, unlike the last parameter of the other shapes,
            // because a hole radius may follow it.
            const double radius = float_item(p);
            double hole = 0.0;
            // Any number of hole radii may follow; the last one counts.
            for (;;) {
                next_token(p);
                // The token is looked at and then always put back, since a number must be read by
                // eval_float from its first token. With radii 2, 0.5, 1 the hole is first 0.5 and
                // then 1, and the closing brace ends the loop.
                const bool more = can_begin_float(p.token.id);
                push_back_token(p);
                if (!more) break;
                hole = float_item(p);
            }
            shape = create_disc(centre, normal, radius, hole);
            break;
        }
        case TOKEN_TRIANGLE: {
            const Vector3 p1 = vector_item(p);
            const Vector3 p2 = vector_item(p);
            Vector3 p3;
            eval_vector(p, p3);
            auto triangle = create_triangle(p1, p2, p3);
            // The flag is read while the pointer still has the triangle's own type, and before the
            // modifiers move the parser on to later lines.
            if (triangle->degenerate) report_degenerate_triangle(p);
            shape = std::move(triangle);
            break;
        }
        default: {  // smooth_triangle
            const Vector3 p1 = vector_item(p);
            const Vector3 n1 = vector_item(p);
            const Vector3 p2 = vector_item(p);
            const Vector3 n2 = vector_item(p);
            const Vector3 p3 = vector_item(p);
            Vector3 n3;
            eval_vector(p, n3);
            auto triangle = create_smooth_triangle(p1, n1, p2, n2, p3, n3);
            if (triangle->degenerate) report_degenerate_triangle(p);
            shape = std::move(triangle);
            break;
        }
    }
    parse_object_modifiers(p, *shape);
    return shape;
}

// poly (order read from the scene), cubic and quartic: the order, then every coefficient in term
// order between angle brackets.
std::unique_ptr<Object> parse_poly(Parser& p, int token) {
    expect_open_brace(p, token);
    if (auto copy = parse_declared_object_body(p)) return copy;
    // Any token but cubic starts with order 4, which is right for quartic; for poly it is a
    // placeholder that the number read below replaces.
    int order = token == TOKEN_CUBIC ? 3 : 4;
    if (token == TOKEN_POLY) {
        // The test below is written as "not within range" so that a value that is not a number
        // fails it as well. It has to come before the conversion to int, which is undefined for
        // such a value or for one too large.
        const double written = eval_float(p);
        // Truncated toward zero, so 15.9 is 15 and 1.9 is 1.
        if (!(written >= POLY_MIN_ORDER && written < POLY_MAX_ORDER + 1))
            fail(p, "Order of poly is out of range");
        order = static_cast<int>(written);
        accept_comma(p);
    }
    // The order settles how many coefficients must follow, because the loop below runs over the
    // vector the new poly comes with. It cannot change once the poly is made.
    auto poly = new_poly(order);
    next_token(p);
    if (p.token.id != TOKEN_LEFT_ANGLE) fail_expected(p, TOKEN_LEFT_ANGLE);
    // The number of coefficients must match exactly. If one is missing, eval_float meets the
    // closing angle bracket instead of a number; if there is one too many, the check after the
    // loop finds a number instead of the bracket.
    for (std::size_t i = 0; i < poly->coeffs.size(); ++i) {
        if (i > 0) accept_comma(p);
        poly->coeffs[i] = eval_float(p);
    }
    next_token(p);
    if (p.token.id != TOKEN_RIGHT_ANGLE) fail_expected(p, TOKEN_RIGHT_ANGLE);
    parse_object_modifiers(p, *poly);
    return poly;
}

// The major radius is stored first and the minor one read inside the create call, so that they are
// taken in the order written.
std::unique_ptr<Object> parse_torus(Parser& p) {
    expect_open_brace(p, TOKEN_TORUS);
    if (auto copy = parse_declared_object_body(p)) return copy;
    const double major = float_item(p);
    auto torus = create_torus(major, eval_float(p));
    parse_object_modifiers(p, *torus);
    return torus;
}

// Items in any order: threshold f, and component strength, radius, centre.
std::unique_ptr<Object> parse_blob(Parser& p) {
    expect_open_brace(p, TOKEN_BLOB);
    if (auto copy = parse_declared_object_body(p)) return copy;
    auto blob = new_blob();
    // A blob that names no threshold gets 1.0; when the word is given more than once, the last
    // value counts.
    double threshold = 1.0;
    std::vector<BlobElement> elements;
    // The first token that is neither a threshold nor a component ends the items. Components
    // written after a modifier are therefore not accepted.
    for (;;) {
        next_token(p);
        if (p.token.id == TOKEN_THRESHOLD) {
            threshold = eval_float(p);
        } else if (p.token.id == TOKEN_COMPONENT) {
            BlobElement e;
            e.strength = float_item(p);
            e.radius = float_item(p);
            eval_vector(p, e.center);
            // When the list can no longer grow, the exception is turned into a parser error that
            // says what was being read.
            try {
                elements.push_back(e);
            } catch (const std::bad_alloc&) {
                fail_out_of_memory(p, "blob component");
            }
        } else {
            push_back_token(p);
            break;
        }
    }
    // The blob is built after the loop because a threshold may be written behind the components it
    // applies to.
    make_blob(*blob, threshold, elements, false);
    parse_object_modifiers(p, *blob);
    return blob;
}

// The kind is a set of bits. A difference is 2 + 4 = 6: it has the intersection bit, so its
// members must have an inside, and the invert bit, so that each member after the first is turned
// inside out. difference { A B C } is thus held as the intersection of A, inverse B and inverse C.
std::unique_ptr<Object> parse_csg(Parser& p, int statement_token, int csg_kind) {
    expect_open_brace(p, statement_token);
    if (auto copy = parse_declared_object_body(p)) return copy;
    // The kinds are compared whole here, not bit by bit: a difference is neither union nor merge,
    // so it falls through to the intersection.
    std::unique_ptr<Csg> csg = csg_kind == CSG_KIND_UNION   ? new_union()
                               : csg_kind == CSG_KIND_MERGE ? new_merge()
                                                            : new_intersection();
    int count = 0;
    // A token that starts no object, such as a modifier or the closing brace, is pushed back by
    // parse_object and ends the loop with an empty pointer. A patch among the members draws a
    // warning but is still added.
    while (std::unique_ptr<Object> member = parse_object(p)) {
        if ((csg_kind & CSG_KIND_INTERSECTION) && (member->kind & OBJ_NO_INSIDE))
            warn(p, "Patch objects not allowed in intersection", 0);
        ++count;
        // The count has already been raised, so the first member is number 1 and stays as written.
        // The inversion must come before add_member, which takes the pointer away.
        if ((csg_kind & CSG_KIND_INVERT) && count > 1) object_invert(member.get());
        csg->add_member(std::move(member));
    }
    // This is a warning and not an error: a csg with one member, or even none, goes on through the
    // rest of the statement.
    if (count < 2) warn(p, "Should have at least 2 objects in csg", 1.5);
    // The box is worked out once all members are in, and before the modifiers, which then
    // transform the csg as a whole.
    compute_csg_bbox(*csg);
    parse_object_modifiers(p, *csg);
    return csg;
}

// Objects and transformations inside bounded_by { } or clipped_by { }; the head of the list,
// in the order written.
std::unique_ptr<Object> parse_bound_list(Parser& p) {
    std::unique_ptr<Object> head;
    // Points to the empty slot where the next object belongs: first head itself, later the next
    // pointer of the last object. This keeps the written order without walking the list for each
    // addition, and needs no special case for the first object.
    std::unique_ptr<Object>* tail = &head;
    while (std::unique_ptr<Object> object = parse_object(p)) {
        // The kind is tested after the object's whole statement has been read, so a texture given
        // inside it has already set OBJ_TEXTURED.
        if (object->kind & (OBJ_NO_INSIDE | OBJ_TEXTURED))
            fail(p, "Illegal texture or patch in clip or bound");
        *tail = std::move(object);
        tail = &(*tail)->next;
    }
    // The transformations stand after the objects and apply to the whole list: in { A B translate
    // v } both A and B move. An object written after a transformation is no longer read as a
    // member. An empty list is legal here and yields an empty pointer.
    for (;;) {
        next_token(p);
        Vector3 v;
        switch (p.token.id) {
            case TOKEN_TRANSLATE:
                // The operand is evaluated once and then applied to each object, since reading it
                // inside the loop would take new tokens for each one.
                eval_vector(p, v);
                for (Object* o = head.get(); o; o = o->next.get()) object_translate(o, v);
                continue;
            case TOKEN_ROTATE:
                eval_vector(p, v);
                for (Object* o = head.get(); o; o = o->next.get()) object_rotate(o, v);
                continue;
            case TOKEN_SCALE:
                eval_scale_vector(p, v);
                for (Object* o = head.get(); o; o = o->next.get()) object_scale(o, v);
                continue;
            case TOKEN_TRANSFORM: {
                const Transform& t = expect_transform_identifier(p);
                for (Object* o = head.get(); o; o = o->next.get()) object_transform(o, t);
                continue;
            }
            default:
                push_back_token(p);
                return head;
        }
    }
}

// Appends `after` to the end of `list` and returns the whole list.
std::unique_ptr<Object> chain(std::unique_ptr<Object> list, std::unique_ptr<Object> after) {
    if (!list) return after;
    // The list has at least one object here, the empty case having been returned above.
    Object* last = list.get();
    while (last->next) last = last->next.get();
    last->next = std::move(after);
    return list;
}

// Handles both a list of bounds and the form bounded_by { clipped_by }, which makes the object's
// clips serve as its bounds.
void parse_bounded_by(Parser& p, Object& object) {
    expect_open_brace(p, TOKEN_BOUNDED_BY);
    // Once linked, bounds and clips are one list, so adding a bound would quietly change the clips
    // too.
    if (object.bound && object.clip_is_bound()) fail(p, "Cannot add bounds after linking bounds and clips");
    next_token(p);
    if (p.token.id == TOKEN_CLIPPED_BY) {
        if (object.bound) fail(p, "Cannot link clips with previous bounds");
        // The clips become the bounds as well: one list serves both.
        if (object.clip()) {
            // The clips are copied into the bound first and then linked to that copy; the other
            // order would link the clips to an empty bound. An object without clips is left
            // unchanged.
            object.bound = object_list_copy(object.clip());
            object.set_clip_to_bound();
        }
    } else {
        push_back_token(p);
        // The list just read goes in front of the bounds given by earlier statements.
        object.bound = chain(parse_bound_list(p), std::move(object.bound));
    }
    expect_close_brace(p);
}

// The mirror of parse_bounded_by: clipped_by { bounded_by } makes the existing bounds serve as
// clips and needs no copy, because the bound already holds the list. Without bounds it changes
// nothing.
void parse_clipped_by(Parser& p, Object& object) {
    expect_open_brace(p, TOKEN_CLIPPED_BY);
    if (object.clip() && object.clip_is_bound()) fail(p, "Cannot add clips after linking bounds and clips");
    next_token(p);
    if (p.token.id == TOKEN_BOUNDED_BY) {
        if (object.clip()) fail(p, "Cannot link bounds with previous clips");
        if (object.bound) object.set_clip_to_bound();
    } else {
        push_back_token(p);
        std::unique_ptr<Object> list = parse_bound_list(p);
        // Earlier clips are copied behind the new ones, and set_clip then puts the joined list in
        // their place.
        if (object.clip()) list = chain(std::move(list), object_list_copy(object.clip()));
        object.set_clip(std::move(list));
    }
    expect_close_brace(p);
}

// The picture of a height field: a file type word and the file name. Height fields are made from
// GIF, pot, Targa and PNG pictures.
void read_height_field_image(Parser& p, Image& image) {
    next_token(p);
    int file_type = 0;
    switch (p.token.id) {
        case TOKEN_GIF:
            file_type = IMAGE_FILE_GIF;
            break;
        case TOKEN_POT:
            file_type = IMAGE_FILE_POT;
            break;
        case TOKEN_TGA:
            file_type = IMAGE_FILE_TGA;
            break;
        case TOKEN_PNG:
            file_type = IMAGE_FILE_PNG;
            break;
        // These are known picture formats that cannot make a height field. The type stays 0, and
        // the refusal waits until the file name has been read; any other word fails at once.
        case TOKEN_DUMP:
        case TOKEN_IFF:
            break;
        default:
            fail_expected_text(p, "map file spec");
    }
    next_token(p);
    if (p.token.id != TOKEN_STRING) fail_expected(p, TOKEN_STRING);
    if (file_type == 0) fail(p, "File type not supported here");
    // The map readers load it, except that a PNG keeps the 16 bits of a grey picture; a pot file
    // is a GIF picture twice as wide as its grid, high bytes left and low bytes right.
    if (file_type == IMAGE_FILE_PNG)
        read_png_height_image(image, p.token.text, p.settings.library_paths);
    else
        read_image_file(image, file_type, p.token.text, p.settings.library_paths);
    // Set after reading, so that the picture handed on carries the type the scene named, whatever
    // the reader left there.
    image.file_type = file_type;
}

// The picture is a local that is needed twice, for the setup and for the grid, and is released
// when the statement ends.
std::unique_ptr<Object> parse_height_field(Parser& p) {
    expect_open_brace(p, TOKEN_HEIGHT_FIELD);
    if (auto copy = parse_declared_object_body(p)) return copy;
    Image image;
    read_height_field_image(p, image);
    // Selects the palette index of a pixel instead of its colour, the same setting that use_index
    // gives in a map.
    image.use_colour = 0;
    auto hf = new_height_field();
    setup_height_field(*hf, image);
    // The modifiers come first, so that the grid is built knowing its water level and smoothness.
    parse_object_modifiers(p, *hf);
    build_height_grid(*hf, image);
    return hf;
}

// Each step doubles the pieces along its direction: 8 gives up to 256 x 256 pieces per patch,
// finer than any picture needs, and more would take memory without bound.
constexpr int MAX_PATCH_STEPS = 8;

// The parameters of a bicubic patch: keywords in any order, or the older numbers in a row.
void parse_patch_parameters(Parser& p, BicubicPatch& patch) {
    // Keywords may be repeated, the last value counting. A bare number switches to the old form,
    // which reads the whole row and ends the parameters.
    for (;;) {
        next_token(p);
        const int token = p.token.id;
        if (can_begin_float(token)) {
            push_back_token(p);
            warn(p, "Should use keywords for bicubic parameters.", 1.5);
            patch.type = truncate_to_int(float_item(p));
            // In the old form flatness was written for types 2 and 3 alone. The row 1, 3, 3 gives
            // type 1, flatness 0.1 and 3 steps each way, while 2, 0.05, 3, 3 gives flatness 0.05.
            // Reading it for type 1 would shift the step counts by one.
            patch.flatness = (patch.type == 2 || patch.type == 3) ? float_item(p) : 0.1;
            patch.u_steps = truncate_to_int(float_item(p));
            patch.v_steps = truncate_to_int(eval_float(p));
            return;
        }
        switch (token) {
            case TOKEN_TYPE:
                patch.type = truncate_to_int(eval_float(p));
                break;
            case TOKEN_FLATNESS:
                patch.flatness = eval_float(p);
                break;
            case TOKEN_U_STEPS:
                patch.u_steps = truncate_to_int(eval_float(p));
                break;
            case TOKEN_V_STEPS:
                patch.v_steps = truncate_to_int(eval_float(p));
                break;
            default:
                // The first control point begins with a token that is no parameter, and is put
                // back for the caller.
                push_back_token(p);
                return;
        }
    }
}

std::unique_ptr<Object> parse_bicubic_patch(Parser& p) {
    expect_open_brace(p, TOKEN_BICUBIC_PATCH);
    if (auto copy = parse_declared_object_body(p)) return copy;
    auto patch = new_patch();
    patch->report_degenerate_pieces = p.settings.debugging;
    parse_patch_parameters(p, *patch);
    // Replaced only after the parameters have been read, because types 2 and 3 decide whether the
    // old form holds a flatness.
    if (patch->type > 1) {
        patch->type = 1;
        warn(p, "Patch type no longer supported. Using type 1.", 0);
    }
    // Larger types have become 1 above, so the types that pass from here on are 0 and 1.
    if (patch->type < 0) fail(p, "Undefined bicubic patch type");
    patch->u_steps = held_to_limit(p, patch->u_steps, MAX_PATCH_STEPS, "bicubic patch steps");
    patch->v_steps = held_to_limit(p, patch->v_steps, MAX_PATCH_STEPS, "bicubic patch steps");
    accept_comma(p);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            eval_vector(p, patch->control_points[i][j]);
            // A comma is accepted after each of the 16 points but the last, where i and j are both
            // 3.
            if (i < 3 || j < 3) accept_comma(p);
        }
    // Needs the steps and all control points, so it stands after both; the modifiers then
    // transform the finished patch.
    patch->precompute();
    parse_object_modifiers(p, *patch);
    return patch;
}

// `object { ... }`: one object statement and its modifiers.
std::unique_ptr<Object> parse_object_statement(Parser& p) {
    // The inner object reads its own modifiers and closing brace first; those that follow apply on
    // top, as in object { sphere { ... } rotate v }. A declared name works too, since parse_object
    // returns a copy for it.
    expect_open_brace(p, TOKEN_OBJECT);
    std::unique_ptr<Object> object = parse_object(p);
    if (!object) fail_expected_text(p, "object");
    parse_object_modifiers(p, *object);
    return object;
}

}  // namespace

std::unique_ptr<Object> parse_declared_object_body(Parser& p) {
    next_token(p);
    // A declared name that holds no object counts as no match, so the caller goes on to read its
    // parameters and meets the name there.
    if (p.token.id != TOKEN_OBJECT_ID || p.token.data == nullptr) {
        push_back_token(p);
        return nullptr;
    }
    warn_misplaced(p, TOKEN_OBJECT_ID, TOKEN_OBJECT);
    // The modifiers change the copy, so the declared object can be used again unchanged.
    std::unique_ptr<Object> copy = object_copy(static_cast<const Object*>(p.token.data));
    parse_object_modifiers(p, *copy);
    return copy;
}

// The cases must stay in step with those of parse_object. A word added there but not here would be
// read correctly in turn, yet not be recognised as an object by callers that ask first.
bool starts_object_statement(int token) {
    switch (token) {
        case TOKEN_SPHERE:
        case TOKEN_PLANE:
        case TOKEN_BOX:
        case TOKEN_QUADRIC:
        case TOKEN_CONE:
        case TOKEN_CYLINDER:
        case TOKEN_DISC:
        case TOKEN_TRIANGLE:
        case TOKEN_SMOOTH_TRIANGLE:
        case TOKEN_HEIGHT_FIELD:
        case TOKEN_BICUBIC_PATCH:
        case TOKEN_POLY:
        case TOKEN_CUBIC:
        case TOKEN_QUARTIC:
        case TOKEN_TORUS:
        case TOKEN_BLOB:
        case TOKEN_UNION:
        case TOKEN_COMPOSITE:
        case TOKEN_INTERSECTION:
        case TOKEN_DIFFERENCE:
        case TOKEN_MERGE:
        case TOKEN_LIGHT_SOURCE:
        case TOKEN_OBJECT:
            return true;
        default:
            return false;
    }
}

std::unique_ptr<Object> parse_object(Parser& p) {
    next_token(p);
    // Kept in a local because the readers called below replace the parser's current token.
    const int token = p.token.id;
    switch (token) {
        case TOKEN_SPHERE:
            return parse_sphere(p);
        case TOKEN_PLANE:
            return parse_plane(p);
        case TOKEN_BOX:
        case TOKEN_QUADRIC:
        case TOKEN_CONE:
        case TOKEN_CYLINDER:
        case TOKEN_DISC:
        case TOKEN_TRIANGLE:
        case TOKEN_SMOOTH_TRIANGLE:
            return parse_simple_shape(p, token);
        case TOKEN_HEIGHT_FIELD:
            return parse_height_field(p);
        case TOKEN_BICUBIC_PATCH:
            return parse_bicubic_patch(p);
        case TOKEN_POLY:
        case TOKEN_CUBIC:
        case TOKEN_QUARTIC:
            return parse_poly(p, token);
        case TOKEN_TORUS:
            return parse_torus(p);
        case TOKEN_BLOB:
            return parse_blob(p);
        case TOKEN_UNION:
            return parse_csg(p, token, CSG_KIND_UNION);
        case TOKEN_COMPOSITE:
            warn(p, "Use union instead of composite", 1.5);
            return parse_csg(p, token, CSG_KIND_UNION);
        case TOKEN_INTERSECTION:
            return parse_csg(p, token, CSG_KIND_INTERSECTION);
        case TOKEN_DIFFERENCE:
            return parse_csg(p, token, CSG_KIND_DIFFERENCE);
        case TOKEN_MERGE:
            return parse_csg(p, token, CSG_KIND_MERGE);
        case TOKEN_LIGHT_SOURCE:
            return parse_light_source(p);
        case TOKEN_OBJECT:
            return parse_object_statement(p);
        case TOKEN_OBJECT_ID:
            // A declaration that held no object names nothing to copy.
            if (p.token.data) return object_copy(static_cast<const Object*>(p.token.data));
            // The name is put back, so to the caller it looks like the end of the list of objects.
            push_back_token(p);
            return nullptr;
        default:
            push_back_token(p);
            return nullptr;
    }
}

// Modifiers take effect as they are read, so their order matters: for a sphere at the origin,
// translate <1, 0, 0> then scale <2, 2, 2> puts the centre at x = 2, while the opposite order puts
// it at x = 1.
void parse_object_modifiers(Parser& p, Object& object) {
    for (;;) {
        next_token(p);
        Vector3 v;
        switch (p.token.id) {
            case TOKEN_TRANSLATE:
                eval_vector(p, v);
                object_translate(&object, v);
                break;
            case TOKEN_ROTATE:
                eval_vector(p, v);
                object_rotate(&object, v);
                break;
            case TOKEN_SCALE:
                eval_scale_vector(p, v);
                object_scale(&object, v);
                break;
            case TOKEN_TRANSFORM:
                object_transform(&object, expect_transform_identifier(p));
                break;
            case TOKEN_BOUNDED_BY:
                parse_bounded_by(p, object);
                break;
            case TOKEN_CLIPPED_BY:
                parse_clipped_by(p, object);
                // The clips may close a quadric that is open along an axis.
                if (object.type() == ObjectType::QUADRIC)
                    bound_quadric(static_cast<Quadric&>(object), p.settings.bound_quadrics);
                break;
            case TOKEN_INVERSE:
                if (object.kind & OBJ_NO_INSIDE) warn(p, "Cannot invert a patch object", 0);
                object_invert(&object);
                break;
            case TOKEN_STURM:
                // The kind flag decides whether the word is allowed, and the type then decides
                // where it is stored. An object that bears the flag but is neither a poly nor a
                // blob accepts the word without effect.
                if (!(object.kind & OBJ_STURM_ALLOWED)) fail(p, "Cannot use STRUM here");
                if (object.type() == ObjectType::POLY) static_cast<Poly&>(object).sturm = true;
                if (object.type() == ObjectType::BLOB) static_cast<Blob&>(object).sturm = true;
                break;
            case TOKEN_WATER_LEVEL: {
                if (!(object.kind & OBJ_WATER_LEVEL_ALLOWED)) fail(p, "Cannot use WATER_LEVEL here");
                // In a scene of version 1.0, a level of 128 becomes 128 / 256 = 0.5 and is set as
                // 0.5 * 65536 = 32768; a version 2.0 scene writes 0.5 for the same level.
                double level = eval_float(p);
                // Older scenes give the level in picture units of 0 to 256.
                if (p.language_version < 2.0) level /= 256.0;
                if (object.type() == ObjectType::HEIGHT_FIELD)
                    static_cast<HeightField&>(object).set_water_level(level * 65536.0);
                break;
            }
            case TOKEN_SMOOTH:
                if (!(object.kind & OBJ_SMOOTH_ALLOWED)) fail(p, "Cannot use SMOOTH here");
                if (object.type() == ObjectType::HEIGHT_FIELD)
                    static_cast<HeightField&>(object).smooth = true;
                object.kind |= OBJ_LIT_FROM_BEHIND;
                break;
            case TOKEN_NO_SHADOW:
                object.no_shadow = NO_SHADOW_FLAG;
                break;
            case TOKEN_LIGHT_SOURCE:
                // There is no break because fail does not return; otherwise control would run on
                // into the texture items.
                fail(p, "Light source must be defined using new syntax");
            case TOKEN_TEXTURE:
            case TOKEN_PIGMENT:
            case TOKEN_NORMAL:
            case TOKEN_FINISH:
            case TOKEN_COLOUR:
                // The word is not pushed back: the texture reader takes it from the parser's
                // current token.
                parse_object_texture_item(p, object);
                break;
            default:
                push_back_token(p);
                // Any word that is no modifier ends up here and is reported as a missing closing
                // brace.
                expect_close_brace(p);
                return;
        }
    }
}

}  // namespace zeltra
