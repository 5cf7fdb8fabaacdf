#include "render/shadow.h"

#include <cmath>

#include "accel/light_buffer.h"
#include "accel/sah_tree.h"
#include "accel/slabs.h"
#include "base/options.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/object.h"
#include "geometry/ray.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "render/render_context.h"
#include "render/trace.h"
#include "textures/texture.h"

namespace zeltra {

namespace {

// Texture layers are looked at only while this much transparency is left.
constexpr double MIN_TRANSPARENCY = 0.003;

bool counts_as_shadow(const Intersection& entry, double distance) {
    return entry.object->no_shadow == 0 && entry.depth > SHADOW_TOLERANCE &&
           entry.depth < distance - SHADOW_TOLERANCE;
}

}  // namespace

// The search along the hierarchy or a light buffer: the nearest hit short of the light,
// filtered, then on from that hit towards the light with the distance that is left, until the
// light is gone or nothing more lies in between. The same tolerances as the list search keep the
// lit surface itself (met again a hair's breadth from the point by rounding) and a shape at the
// light from shadowing the point, so every search gives the same picture. search(best, hit)
// finds the nearest hit along the light ray as it stands.
template <typename Search>
void Tracer::shadow_search(RenderContext& context, const LightSource& light, double distance, Ray& light_ray,
                           Colour& k, Search search) const {
    Stats& counters = context.stats;
    bool partial = false;
    for (;;) {
        ++counters.shadow_ray_tests;
        Intersection best;
        best.depth = distance - SHADOW_TOLERANCE;
        const Object* hit_object = nullptr;
        if (!search(best, hit_object)) return;
        const bool casts =
            best.depth > SHADOW_TOLERANCE && hit_object->no_shadow == 0 && best.object->no_shadow == 0;
        if (casts) {
            ++counters.shadow_rays_succeeded;
            filter_light_through(context, best, k);
            if (light_is_black(k)) {
                if (!partial) context.set_shadow_cache_object(light, hit_object);
                k = Colour{};
                return;
            }
        }
        distance -= best.depth;
        light_ray.origin = best.point;
        light_ray.quadric_terms_valid = false;
        partial = true;
    }
}

namespace {

// What the fast hierarchy's shadow search carries from object to object.
struct BlockerSearch {
    const Tracer& tracer;
    RenderContext& context;
    const Ray& light_ray;
    double distance;
    const Colour& light;
    IntersectionStack& stack;         // open for the whole search, empty between objects
    const Object* blocker = nullptr;  // the object that alone leaves nothing of the light
    bool filtering = false;           // a surface on the way lets some light through
};

// Whether a hit of the object blocks the light on its own (the object is then the blocker);
// notes a surface that only filters it.
bool hit_blocks_light(BlockerSearch& s, const Object& object, const Intersection& entry) {
    if (!counts_as_shadow(entry, s.distance)) return false;
    ++s.context.stats.shadow_rays_succeeded;
    Colour through = s.light;
    s.tracer.filter_light_through(s.context, entry, through);
    if (light_is_black(through)) {
        s.blocker = &object;
        return true;
    }
    s.filtering = true;
    return false;
}

// Whether the object blocks the light on its own. The hierarchy hands over the hits of the
// objects it tests itself; they are taken in the order the object's own stack
// would give them back (the last pushed first).
bool blocks_light(void* user, const Object& object, const SahHits* hits) {
    BlockerSearch& s = *static_cast<BlockerSearch*>(user);
    RenderContext& context = s.context;
    ++context.stats.shadow_ray_tests;
    // A miss the hierarchy found needs nothing of the object's record.
    if (hits != nullptr && hits->count == 0) return false;
    if (object.no_shadow != 0) return false;
    if (hits != nullptr) {
        for (int k = hits->count - 1; k >= 0; --k) {
            Intersection entry;
            set_hit_along(entry, s.light_ray, hits->depth[static_cast<std::size_t>(k)], &object);
            if (hit_blocks_light(s, object, entry)) return true;
        }
        return false;
    }
    IntersectionStack& stack = s.stack;
    if (!ray_in_bounds(s.light_ray, object.bound.get(), context)) return false;
    const bool pushed = object.intersect_all(s.light_ray, stack, context);
    while (pushed && !stack.empty())
        if (hit_blocks_light(s, object, stack.pop())) break;
    stack.top = 0;
    return s.blocker != nullptr;
}

}  // namespace

// With the fast hierarchy a shadow ray first looks for any one surface that blocks the light by
// itself, in whatever order the tree gives, and stops at the first. Only when it finds none but
// met surfaces that let light through does it filter the light through them, nearest first, as
// the slab search does, so that shadows through glass keep their colour.
void Tracer::shadow_through_fast(RenderContext& context, const LightSource& light, double distance,
                                 Ray& light_ray, Colour& k) const {
    OpenStack stack(context.stacks);
    BlockerSearch search{*this, context, light_ray, distance, k, *stack};
    if (visit_sah(*fast_, light_ray, distance - SHADOW_TOLERANCE, context, context.sah_stack, blocks_light,
                  &search)) {
        context.set_shadow_cache_object(light, search.blocker);
        k = Colour{};
        return;
    }
    if (search.filtering)
        shadow_search(context, light, distance, light_ray, k, [&](Intersection& best, const Object*& hit) {
            return nearest_in_hierarchy(context, light_ray, best, hit);
        });
}

bool light_is_black(const Colour& k) {
    return std::fabs(k.red) < BLACK_LIGHT && std::fabs(k.green) < BLACK_LIGHT &&
           std::fabs(k.blue) < BLACK_LIGHT;
}

void Tracer::filter_light_through(RenderContext& context, const Intersection& hit, Colour& k) const {
    if (!quality(QUALITY_SHADOWS)) return;
    const Texture* top = resolve_texture(hit.object->texture(), hit.point, context.patterns.debugging);
    if (top == nullptr) {  // a surface with nothing to see through is opaque
        k = Colour{};
        return;
    }
    const bool quick = quality(QUALITY_QUICK_COLOUR);
    Colour filter{1.0, 1.0, 1.0, 0.0};
    double transparency = 1.0;
    for (const Texture* layer = top; layer != nullptr && std::fabs(transparency) > MIN_TRANSPARENCY;
         layer = layer->next_layer.get()) {
        Colour c;
        if (quick) {
            if (top->pigment) c = top->pigment->quick_colour;
        } else if (layer->pigment) {
            evaluate_pigment(c, *layer->pigment, hit.point, context.patterns);
        }
        multiply_rgb(filter, c);
        transparency *= c.filter;
    }
    if (std::fabs(transparency) < MIN_TRANSPARENCY) {
        k = Colour{};
        return;
    }
    double through = transparency;
    if (top->finish && top->finish->refraction > 0.0) through *= top->finish->refraction;
    scale_rgb(filter, through);
    multiply_rgb(k, filter);
}

bool Tracer::filter_shadow_hit(RenderContext& context, const Intersection& entry, Colour& k,
                               IntersectionStack& stack) const {
    ++context.stats.shadow_rays_succeeded;
    filter_light_through(context, entry, k);
    if (!light_is_black(k)) return false;
    stack.top = 0;
    return true;
}

// The object that blocked this light last time, tried first: true when it alone blocks (k is
// then black).
bool Tracer::blocked_by_cached_object(RenderContext& context, const LightSource& light, double distance,
                                      const Ray& light_ray, Colour& k) const {
    Stats& counters = context.stats;
    // The object that blocked this light last time is the likeliest blocker now. The cache only
    // saves work: a light it finds blocked is black, as the whole search would find it, and when
    // the cached object alone does not block, the whole search starts again from the light as it
    // came. So what a pixel sees does not depend on what was traced before it, nor on which
    // thread traced it.
    const Object* cached = context.shadow_cache_object(light);
    if (cached != nullptr) {
        OpenStack stack(context.stacks);
        ++counters.shadow_ray_tests;
        if (ray_in_bounds(light_ray, cached->bound.get(), context) &&
            cached->intersect_all(light_ray, *stack, context)) {
            Colour through = k;
            while (!stack->empty()) {
                const Intersection& entry = stack->pop();
                if (counts_as_shadow(entry, distance) && filter_shadow_hit(context, entry, through, *stack)) {
                    ++counters.shadow_cache_hits;
                    k = Colour{};
                    return true;
                }
            }
        }
    }
    return false;
}

void Tracer::test_shadow_light_buffer(RenderContext& context, const LightSource& light, double distance,
                                      Ray& light_ray, Colour& k) const {
    if (blocked_by_cached_object(context, light, distance, light_ray, k)) return;
    // The cell of the direction from the light towards the point; moving the ray's origin along
    // the ray keeps it.
    const LightCell cell = light_buffer_cell(-light_ray.direction);
    const BufferTree& face = light.light_buffer->faces[static_cast<std::size_t>(cell.face)];
    // Nothing lies in that direction from the light.
    if (face.empty()) return;
    const int method = settings_.tree_descending_method;
    shadow_search(context, light, distance, light_ray, k, [&](Intersection& best, const Object*& hit) {
        const double to_light = length(light.location - light_ray.origin);
        return light_search(face, light_ray, to_light, cell.u, cell.v, method, best, hit, context,
                            context.buffer_queues);
    });
}

void Tracer::test_shadow(RenderContext& context, const LightSource& light, double distance, Ray& light_ray,
                         Colour& k) const {
    if (blocked_by_cached_object(context, light, distance, light_ray, k)) return;

    if (fast_ != nullptr) {
        shadow_through_fast(context, light, distance, light_ray, k);
        return;
    }
    if (slabs_ != nullptr) {
        shadow_search(context, light, distance, light_ray, k, [&](Intersection& best, const Object*& hit) {
            return nearest_in_hierarchy(context, light_ray, best, hit);
        });
        return;
    }

    Stats& counters = context.stats;
    OpenStack stack(context.stacks);

    bool partial = false;
    for (const Object* object = scene_.objects.get(); object != nullptr; object = object->next.get()) {
        ++counters.shadow_ray_tests;
        if (!ray_in_bounds(light_ray, object->bound.get(), context) ||
            !object->intersect_all(light_ray, *stack, context))
            continue;
        while (!stack->empty()) {
            const Intersection& entry = stack->pop();
            if (!counts_as_shadow(entry, distance)) continue;
            if (filter_shadow_hit(context, entry, k, *stack)) {
                // Only an object that blocks on its own is worth trying first next time.
                if (!partial) context.set_shadow_cache_object(light, object);
                k = Colour{};
                return;
            }
            partial = true;
        }
    }
}

}  // namespace zeltra
