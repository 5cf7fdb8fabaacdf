/*
 * Works out the light a source sends to a surface point, and lets the source behave as a scene
 * object through its child shape. A single ray comes from make_light_ray, with the colour already
 * dimmed for a spotlight. An area light goes through sample_area_light, which marks the context's
 * grid as empty and lets sample_rectangle shadow-test grid points and average them, splitting
 * where corners differ. Geometric questions go to the child, while moves and transformations
 * change both the light's own vectors and the child.
 */
#include "render/light_source.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>

#include "base/scene_error.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"
#include "render/render_context.h"
#include "render/shadow.h"
#include "render/trace.h"
#include "textures/random.h"

namespace zeltra {

namespace {

// A light's own box spans everything: it is found through its looks-like object, never by its box.
constexpr double LIGHT_BOX_LOWER = -1e30;
constexpr double LIGHT_BOX_LENGTH = 1e30;

// Corners of a rectangle of the grid whose samples differ by no more than this are alike.
constexpr double AREA_SAMPLE_TOLERANCE = 0.1;
// Jitter moves a sample by up to half a cell, in steps of 1/4096 of a cell.
constexpr int JITTER_STEPS = 4096;
// Marks a grid cell whose sample has not been taken yet (light colours are never negative).
constexpr double SAMPLE_NOT_TAKEN = -1.0;

// The attenuation as if the light stood at `location` (area samples move it off the centre).
double attenuation_from(const LightSource& light, const Vector3& location, const Ray& light_ray) {
    if (light.light_type != LIGHT_TYPE_SPOT) return 1.0;
    Vector3 axis = light.point_at - location;
    const double len = length(axis);
    // A spotlight aimed at its own position has no axis to measure against, so it gives no light.
    if (len <= 0.0) return 0.0;
    axis = axis / len;
    // The ray runs from the surface to the light and the axis from the light to its target, so the
    // negated product is the cosine of the angle off the axis: 1 on the axis, 0 at right angles.
    // Points at or beyond a right angle stay dark.
    const double q = -dot(light_ray.direction, axis);
    if (q <= 0.0) return 0.0;
    const double f = std::pow(q, light.tightness);
    // radius and falloff are compared with the cosine, so the larger value means the narrower
    // cone. With no positive radius there is no cone edge, only the power term.
    if (light.radius <= 0.0) return f;
    double g;
    if (q < light.falloff) {
        g = 0.0;
    } else if (q > light.radius) {
        g = 1.0;
    } else if (light.radius != light.falloff) {
        // A smooth step from 0 at falloff to 1 at radius. With falloff 0.8, radius 0.9 and q
        // 0.825, t is 0.25 and g is 0.0625 * 2.5 = 0.15625.
        const double t = (q - light.falloff) / (light.radius - light.falloff);
        g = t * t * (3.0 - 2.0 * t);
    } else {
        g = 0.0;
    }
    return f * g;
}

void light_ray_from(const LightSource& light, const Vector3& location, double& distance, Ray& light_ray,
                    const Vector3& point, Colour& light_colour) {
    light_colour = light.colour;
    light_ray.origin = point;
    // Origin and direction are replaced here, so quadric terms kept from an earlier use of this
    // ray must not count as valid.
    light_ray.quadric_terms_valid = false;
    const Vector3 towards = location - point;
    distance = length(towards);
    // A point lying exactly on the light gets a zero direction instead of a division by zero; a
    // spotlight then attenuates to nothing, while another light keeps its full colour.
    light_ray.direction = distance > 0.0 ? towards / distance : Vector3{};
    const double attenuation = attenuation_from(light, location, light_ray);
    scale_rgb(light_colour, attenuation);
}

// A size of zero or less counts as one, so a grid has at least one cell and its highest index is
// never negative.
int effective_size(int size) {
    return std::max(size, 1);
}

// Adaptive sampling of the grid rectangle (u_lo, v_lo)-(u_hi, v_hi), inclusive. Samples taken
// earlier in this top-level sampling are reused from the grid.
void sample_rectangle(const Tracer& tracer, RenderContext& context, const LightSource& light,
                      const Vector3& point, Colour& light_colour, int u_lo, int v_lo, int u_hi, int v_hi,
                      int depth) {
    auto& grid = context.sample_grid;
    const int n1 = effective_size(light.area_size1);
    const int n2 = effective_size(light.area_size2);
    // Corners are numbered (lo, lo), (hi, lo), (lo, hi), (hi, hi). The comparison below walks the
    // edges 0-1-3-2-0 in that numbering, and the four recursive calls fill the same slots.
    const int us[4] = {u_lo, u_hi, u_lo, u_hi};
    const int vs[4] = {v_lo, v_lo, v_hi, v_hi};
    std::array<Colour, 4> samples;
    for (std::size_t i = 0; i < 4; ++i) {
        // Cells with the same u lie together: in a 4 by 3 grid, (2, 1) is cell 2 * 3 + 1 = 7. The
        // reference is written after the shadow test, so the grid must not be resized in between.
        Colour& cell = grid[static_cast<std::size_t>(us[i] * n2 + vs[i])];
        if (cell.red >= 0.0) {
            samples[i] = cell;
            continue;
        }
        double u = us[i];
        double v = vs[i];
        if (light.jitter) {
            // A remainder of 0 moves the sample by -0.5 of a cell, 2048 leaves it in place, and
            // 4095 moves it by just under +0.5.
            u += static_cast<double>(random_draw(context.random) % JITTER_STEPS) / JITTER_STEPS - 0.5;
            v += static_cast<double>(random_draw(context.random) % JITTER_STEPS) / JITTER_STEPS - 0.5;
        }
        Vector3 offset;
        // Before jitter the indices spread evenly over the axis, centred on the light: with five
        // samples, u = 0, 2 and 4 give -0.5, 0 and +0.5. A size of one stays at the centre and
        // avoids dividing by zero.
        if (n1 >= 2) offset += (u / (n1 - 1) - 0.5) * light.area_axis1;
        if (n2 >= 2) offset += (v / (n2 - 1) - 0.5) * light.area_axis2;
        double distance = 0.0;
        Ray light_ray;
        Colour sample;
        light_ray_from(light, light.location + offset, distance, light_ray, point, sample);
        tracer.test_shadow(context, light, distance, light_ray, sample);
        cell = sample;
        samples[i] = sample;
    }

    // A rectangle at most two cells wide each way has no cells between its corners, which ends the
    // recursion.
    if (u_hi - u_lo > 1 || v_hi - v_lo > 1) {
        const bool alike = colour_diff(samples[0], samples[1]) <= AREA_SAMPLE_TOLERANCE &&
                           colour_diff(samples[1], samples[3]) <= AREA_SAMPLE_TOLERANCE &&
                           colour_diff(samples[3], samples[2]) <= AREA_SAMPLE_TOLERANCE &&
                           colour_diff(samples[2], samples[0]) <= AREA_SAMPLE_TOLERANCE;
        // Splitting is forced until adaptive_level is reached; beyond that depth only differing
        // corners cause it.
        if (depth < light.adaptive_level || !alike) {
            // Split at the middle; a middle that falls on a cell belongs to both halves.
            const int u_low_mid = (u_lo + u_hi) / 2;
            // For 0 to 4 both middles are 2, so the halves are 0-2 and 2-4; for 0 to 3 they are 1
            // and 2, giving 0-1 and 2-3.
            const int u_high_mid = (u_lo + u_hi + 1) / 2;
            const int v_low_mid = (v_lo + v_hi) / 2;
            const int v_high_mid = (v_lo + v_hi + 1) / 2;
            // Each call replaces a corner sample with the average of its quarter, so the final sum
            // works the same with or without a split.
            sample_rectangle(tracer, context, light, point, samples[0], u_lo, v_lo, u_low_mid, v_low_mid,
                             depth + 1);
            sample_rectangle(tracer, context, light, point, samples[1], u_high_mid, v_lo, u_hi, v_low_mid,
                             depth + 1);
            sample_rectangle(tracer, context, light, point, samples[2], u_lo, v_high_mid, u_low_mid, v_hi,
                             depth + 1);
            sample_rectangle(tracer, context, light, point, samples[3], u_high_mid, v_high_mid, u_hi, v_hi,
                             depth + 1);
        }
    }

    // Shared cells weigh more: a split row of three samples a, b, c comes out as (a + 2b + c) / 4.
    // In a grid of one cell all four corners are the same sample, tested once.
    light_colour = colour_scale(
        colour_add(colour_add(samples[0], samples[1]), colour_add(samples[2], samples[3])), 0.25);
}

}  // namespace

LightSource::LightSource()
    : Object(ObjectType::LIGHT_SOURCE, OBJ_LIGHT_SOURCE | OBJ_COMPOUND | OBJ_NO_INSIDE) {
    bbox.lower_left = {LIGHT_BOX_LOWER, LIGHT_BOX_LOWER, LIGHT_BOX_LOWER};
    bbox.lengths = {LIGHT_BOX_LENGTH, LIGHT_BOX_LENGTH, LIGHT_BOX_LENGTH};
    no_shadow = NO_SHADOW_FLAG;
}

// The child list is copied too, so the two lights own separate shapes. The copy starts with no
// link into the chain of lights, since keeping the old one would lead both into the same tail.
LightSource::LightSource(const LightSource& other)
    : Object(other),
      children(object_list_copy(other.children.get())),
      colour(other.colour),
      location(other.location),
      point_at(other.point_at),
      area_axis1(other.area_axis1),
      area_axis2(other.area_axis2),
      tightness(other.tightness),
      radius(other.radius),
      falloff(other.falloff),
      next_light_source(nullptr),
      light_type(other.light_type),
      area_light(other.area_light),
      jitter(other.jitter),
      track(other.track),
      area_size1(other.area_size1),
      area_size2(other.area_size2),
      adaptive_level(other.adaptive_level),
      light_buffer(other.light_buffer) {}

std::unique_ptr<LightSource> new_light_source() {
    return make_or_fail<LightSource>("light_source");
}

bool LightSource::intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const {
    const Object* shape = children.get();
    // Without a child the light has no surface to hit. The child's bounds are tested first, so a
    // ray that misses them skips the shape itself.
    if (shape == nullptr || !ray_in_bounds(ray, shape->bound.get(), context)) return false;
    return shape->intersect_all(ray, stack, context);
}

bool LightSource::inside(const Vector3& point) const {
    return children != nullptr && object_inside(point, *children);
}

Vector3 LightSource::normal(const Vector3& point) const {
    return children != nullptr ? children->normal(point) : Vector3{};
}

std::unique_ptr<Object> LightSource::copy() const {
    try {
        // Construction copies the children as well, so running out of memory there is caught and
        // reported in the same way.
        return std::unique_ptr<Object>(new LightSource(*this));
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("light_source");
    }
}

void LightSource::translate(const Vector3& v) {
    location += v;
    point_at += v;
    object_translate(children.get(), v);
}

// Changes only the light's own vectors; each caller must pass the same change to the child, or the
// visible shape and the light would part. Positions go through as points, and the area axes as
// directions, because they are offsets from the centre.
void LightSource::transform_own(const Transform& t) {
    xform_point(location, location, t);
    xform_point(point_at, point_at, t);
    xform_direction(area_axis1, area_axis1, t);
    xform_direction(area_axis2, area_axis2, t);
}

// The looks-like object takes the rotation and scaling as themselves rather than as a matrix, so
// a sphere stays a sphere; the surface is the same either way.
void LightSource::rotate(const Vector3& degrees) {
    transform_own(rotate_transform(degrees));
    object_rotate(children.get(), degrees);
}

void LightSource::scale(const Vector3& s) {
    transform_own(scale_transform(s));
    object_scale(children.get(), s);
}

void LightSource::transform(const Transform& t) {
    transform_own(t);
    object_transform(children.get(), t);
}

void LightSource::invert() {
    object_invert(children.get());
}

void set_area_light(LightSource& light, const Vector3& axis1, const Vector3& axis2, int size1, int size2) {
    light.area_light = true;
    light.area_axis1 = axis1;
    light.area_axis2 = axis2;
    light.area_size1 = size1;
    light.area_size2 = size2;
    // Each render context makes room for the largest grid of the scene before it traces.
    try {
        // Allocates a full grid and drops it at once, so a size that cannot be had is reported
        // while the light is set up. A count beyond what a vector can ever hold throws
        // length_error instead of bad_alloc, hence the second handler.
        std::vector<Colour> room(area_light_cells(light));
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("area light");
    } catch (const std::length_error&) {
        raise_out_of_memory("area light");
    }
}

std::size_t area_light_cells(const LightSource& light) {
    // Both sizes are widened before multiplying, so the product is not formed in int.
    return static_cast<std::size_t>(effective_size(light.area_size1)) *
           static_cast<std::size_t>(effective_size(light.area_size2));
}

double spotlight_attenuation(const LightSource& light, const Ray& light_ray) {
    return attenuation_from(light, light.location, light_ray);
}

void make_light_ray(const LightSource& light, double& distance, Ray& light_ray, const Vector3& point,
                    Colour& light_colour) {
    light_ray_from(light, light.location, distance, light_ray, point, light_colour);
}

void sample_area_light(const Tracer& tracer, RenderContext& context, const LightSource& light,
                       const Vector3& point, Colour& light_colour) {
    const int n1 = effective_size(light.area_size1);
    const int n2 = effective_size(light.area_size2);
    const std::size_t cells = area_light_cells(light);
    auto& grid = context.sample_grid;
    // Normally sized when the context was made; a light made some other way grows it here once.
    if (grid.size() < cells) grid.resize(cells);
    // The grid still holds samples for an earlier point or light, which would otherwise be reused.
    // Setting red is enough, as it is the only component the reuse test reads.
    for (std::size_t i = 0; i < cells; ++i) grid[i].red = SAMPLE_NOT_TAKEN;
    sample_rectangle(tracer, context, light, point, light_colour, 0, 0, n1 - 1, n2 - 1, 0);
}

}  // namespace zeltra
