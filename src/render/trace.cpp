#include "render/trace.h"

#include <cmath>

#include "accel/sah_tree.h"
#include "accel/slabs.h"
#include "accel/vista_buffer.h"
#include "base/options.h"
#include "base/stats.h"
#include "geometry/object.h"
#include "geometry/ray.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "render/render_context.h"
#include "render/shadow.h"
#include "textures/random.h"
#include "textures/texture.h"

namespace zeltra {

namespace {

// Any hit is nearer than this.
constexpr double NO_HIT_DEPTH = 1e30;
// Layers below this much remaining transparency cannot be seen.
constexpr double MIN_TRANSPARENCY = 0.003;
// Reflected rays start this far along their direction, clear of the surface they leave.
constexpr double REFLECTED_RAY_OFFSET = 0.002;
// Colour variation (crand) uses the low 15 bits of a draw, scaled to [0, 1].
constexpr int CRAND_MASK = 0x7FFF;
constexpr double CRAND_DIVISOR = 32767.0;
// Every level is one more nested call of trace. A scene may ask for any depth, but below this
// the call stack, not the scene, would end the run; so deeper levels are black, as past the
// scene's own limit. Past a thousand bounces nothing shows: at reflection 0.98 all the levels
// beyond add less than a millionth.
constexpr int DEEPEST_TRACE_LEVEL = 1000;

Vector3 reflect(const Vector3& d, const Vector3& n) {
    return d - 2.0 * dot(d, n) * n;
}

bool some_at_least(const Colour& k, double v) {
    return std::fabs(k.red) >= v || std::fabs(k.green) >= v || std::fabs(k.blue) >= v;
}
bool some_above(const Colour& k, double v) {
    return std::fabs(k.red) > v || std::fabs(k.green) > v || std::fabs(k.blue) > v;
}

// Phong and specular highlights take the surface colour only on metallic finishes.
void add_highlight(Colour& local, const Finish& finish, double s, const Colour& surface,
                   const Colour& light) {
    if (finish.metallic == 0)
        add_scaled_rgb(local, light, s);
    else
        add_product_rgb(local, surface, light, s);
}

// The finish of a layer that has none of its own (textures are normally prepared with one).
const Finish& finish_of(const Texture& layer) {
    static const Finish default_finish;
    return layer.finish ? *layer.finish : default_finish;
}

}  // namespace

// The colour along a secondary ray, one trace level deeper.
void Tracer::trace_deeper(RenderContext& context, Ray& ray, Colour& colour) const {
    TraceLevelGuard deeper(context);
    trace(context, ray, colour);
}

bool Tracer::find_nearest_hit(RenderContext& context, const Ray& ray, Intersection& best) const {
    // Through the bounding slabs while they are in use, otherwise along the object list; either
    // way a hit replaces the best only when strictly nearer, so the first object wins a tie.
    best.depth = NO_HIT_DEPTH;
    const Object* hit_object = nullptr;
    if (fast_ != nullptr || slabs_ != nullptr) return nearest_in_hierarchy(context, ray, best, hit_object);
    return object_list_nearest_hit(scene_.objects.get(), ray, best, hit_object, context);
}

bool Tracer::nearest_in_hierarchy(RenderContext& context, const Ray& ray, Intersection& best,
                                  const Object*& hit_object) const {
    if (fast_ != nullptr) return intersect_sah(*fast_, ray, best, hit_object, context, context.sah_stack);
    return intersect_slabs(*slabs_, ray, best, hit_object, context, context.slab_queue);
}

void Tracer::trace_primary(RenderContext& context, Ray& ray, Colour& colour, int column, int row) const {
    if (vista_ == nullptr) {
        trace(context, ray, colour);
        return;
    }
    colour = Colour{};
    if (context.ray_stopped()) return;
    ++context.stats.number_of_rays;
    const Frame& scene = scene_;
    if (context.trace_level > std::trunc(scene.max_trace_level)) return;
    // The walk down the tree (+UM3) skips the nodes marked as off the pixel's line; the marks of
    // this context follow the row of the pixel traced (the rows of one thread come in any
    // order). The other methods take their candidates from the bins and need no marks.
    const int method = settings_.tree_descending_method;
    VistaLineMarks& marks = context.vista_marks;
    if (method == DESCEND_NODE_BOX_TESTS && (!marks.prepared || marks.line != row))
        prepare_vista_line(vista_->tree, row, marks, context.buffer_queues.nodes, context.stats);
    Intersection hit;
    hit.depth = NO_HIT_DEPTH;
    if (vista_search(vista_->tree, marks, ray, column, row, method, hit, context, context.buffer_queues)) {
        determine_apparent_colour(context, hit, colour, ray);
        return;
    }
    colour = scene.fog_distance > 0.0 ? scene.fog_colour : scene.background_colour;
}

void Tracer::trace(RenderContext& context, Ray& ray, Colour& colour) const {
    colour = Colour{};
    // A render being stopped traces nothing more, so that a long pixel ends soon.
    if (context.ray_stopped()) return;
    ++context.stats.number_of_rays;
    const Frame& scene = scene_;
    const int level = context.trace_level;
    if (level > std::trunc(scene.max_trace_level) || level > DEEPEST_TRACE_LEVEL) return;
    Intersection hit;
    if (find_nearest_hit(context, ray, hit)) {
        determine_apparent_colour(context, hit, colour, ray);
        return;
    }
    colour = scene.fog_distance > 0.0 ? scene.fog_colour : scene.background_colour;
}

void Tracer::determine_apparent_colour(RenderContext& context, const Intersection& hit, Colour& result,
                                       const Ray& ray) const {
    const Frame& scene = scene_;
    const Object& object = *hit.object;
    const Vector3 normal = hit.normal_valid ? hit.normal : object.normal(hit.point);
    const Texture* top = resolve_texture(object.texture(), hit.point, context.patterns.debugging);

    const bool quick = quality(QUALITY_QUICK_COLOUR);
    const bool colour_only = quality(QUALITY_COLOUR_ONLY);
    const bool perturb = quality(QUALITY_NORMALS) && top != nullptr && top->normal != nullptr;

    // What the layers seen so far let through: their colours multiplied, and the transparency.
    Colour filter{1.0, 1.0, 1.0, 0.0};
    double transparency = 1.0;
    Vector3 refraction_normal = normal;
    bool first_layer = true;

    for (const Texture* layer = top; layer != nullptr && std::fabs(transparency) > MIN_TRANSPARENCY;
         layer = layer->next_layer.get()) {
        Colour surface;
        if (quick) {
            if (top->pigment) surface = top->pigment->quick_colour;
        } else if (layer->pigment) {
            evaluate_pigment(surface, *layer->pigment, hit.point, context.patterns);
        }

        Vector3 n = normal;
        if (perturb) perturb_normal(n, *top->normal, hit.point, context.patterns);
        if (dot(n, ray.direction) > 0.0) n = -n;
        if (first_layer) refraction_normal = n;
        first_layer = false;

        const Finish& finish = finish_of(*layer);
        if (colour_only) {
            // No light at all: the colour itself, and nothing seen through it.
            surface.filter = 0.0;
            add_scaled_rgb(result, surface, transparency);
        } else {
            const double weight = (1.0 - surface.filter) * transparency;
            Colour local;
            if (weight * finish.ambient != 0.0) add_scaled_rgb(local, surface, weight * finish.ambient);
            compute_lighting(context, finish, hit.point, ray, n, surface, local, weight, object);
            add_scaled_rgb(result, local, 1.0);

            if (quality(QUALITY_REFLECT) && finish.reflection != 0.0) {
                ++context.stats.reflected_rays_traced;
                Ray reflected;
                reflected.direction = reflect(ray.direction, n);
                reflected.origin = hit.point + REFLECTED_RAY_OFFSET * reflected.direction;
                copy_containers(reflected, ray);
                Colour seen;
                trace_deeper(context, reflected, seen);
                add_scaled_rgb(result, seen, finish.reflection);
            }
        }
        multiply_rgb(filter, surface);
        transparency *= surface.filter;
    }

    if (top != nullptr && std::fabs(transparency) > MIN_TRANSPARENCY && quality(QUALITY_TRANSMIT)) {
        Colour through;
        const bool refracts = top->finish && top->finish->refraction > 0.0;
        refract_or_transmit(context, *top, hit.point, ray, refracts ? &refraction_normal : nullptr, through);
        add_product_rgb(result, filter, through, transparency);
    }

    if (scene.fog_distance != 0.0) {
        const double k = std::exp(-hit.depth / scene.fog_distance);
        blend_rgb(result, scene.fog_colour, k);
    }
}

void Tracer::compute_lighting(RenderContext& context, const Finish& finish, const Vector3& point,
                              const Ray& ray, const Vector3& normal, const Colour& surface, Colour& local,
                              double weight, const Object& object) const {
    if (finish.diffuse == 0.0 && finish.specular == 0.0 && finish.phong == 0.0) return;
    const Vector3 to_viewer = -ray.direction;
    const bool lit_from_behind = (object.kind & OBJ_LIT_FROM_BEHIND) != 0;
    const bool shadows = quality(QUALITY_SHADOWS);
    const bool area_lights = quality(QUALITY_AREA_LIGHTS);

    // One ray for every light: each is given its origin and direction anew, and a shadow test
    // changes nothing else of it (it is inside no container), so the record is cleared once.
    Ray light_ray;
    for (const LightSource* light = scene_.light_sources; light != nullptr;
         light = light->next_light_source) {
        double distance = 0.0;
        Colour k;
        make_light_ray(*light, distance, light_ray, point, k);
        const Vector3& l = light_ray.direction;
        const double n_dot_l = dot(normal, l);
        if (!some_at_least(k, BLACK_LIGHT) || !(lit_from_behind || n_dot_l > 0.0)) continue;

        if (shadows) {
            if (light->area_light && area_lights)
                sample_area_light(*this, context, *light, point, k);
            else if (settings_.use_light_buffer && light->light_buffer != nullptr)
                test_shadow_light_buffer(context, *light, distance, light_ray, k);
            else
                test_shadow(context, *light, distance, light_ray, k);
        }
        if (!some_above(k, BLACK_LIGHT)) continue;

        if (finish.phong > 0.0) {
            const double q = dot(reflect(ray.direction, normal), l);
            if (q > 0.0) {
                const double s = finish.phong_size == 1.0 ? q : std::pow(q, finish.phong_size);
                add_highlight(local, finish, s * finish.phong, surface, k);
            }
        }
        if (finish.specular > 0.0) {
            // The half-way vector between viewer and light, normalised through its length below.
            const Vector3 h = to_viewer + l;
            const double q = dot(h, normal);
            if (q > 0.0) {
                const double c = q / length(h);
                const double s = finish.roughness == 1.0 ? c : std::pow(c, finish.roughness);
                add_highlight(local, finish, s * finish.specular, surface, k);
            }
        }
        if (finish.diffuse > 0.0) {
            double q = std::fabs(n_dot_l);
            if (finish.brilliance != 1.0) q = std::pow(q, finish.brilliance);
            double s = weight * finish.diffuse * q;
            if (finish.crand > 0.0)
                s -= static_cast<double>(random_draw(context.random) & CRAND_MASK) / CRAND_DIVISOR *
                     finish.crand;
            add_product_rgb(local, surface, k, s);
        }
    }
}

void Tracer::refract_or_transmit(RenderContext& context, const Texture& top, const Vector3& point,
                                 const Ray& ray, const Vector3* normal, Colour& colour) const {
    Stats& counters = context.stats;
    if (normal == nullptr) {
        ++counters.transmitted_rays_traced;
        Ray through;
        through.origin = point;
        through.direction = ray.direction;
        copy_containers(through, ray);
        Colour seen;
        trace_deeper(context, through, seen);
        add_scaled_rgb(colour, seen, 1.0);
        return;
    }

    ++counters.refracted_rays_traced;
    const Vector3& d = ray.direction;
    const Finish& finish = finish_of(top);
    // Turn the normal towards the incoming ray; n is then the cosine of incidence.
    double n = dot(d, *normal);
    Vector3 facing = *normal;
    if (n >= 0.0)
        facing = -facing;
    else
        n = -n;

    Ray refracted;
    copy_containers(refracted, ray);
    // The containers record textures by identity only; nothing is changed through them.
    Texture* entered = const_cast<Texture*>(&top);
    const double surrounding = scene_.surrounding_ior;
    double eta;
    if (refracted.containing_index < 0) {
        eta = surrounding / finish.ior;
        enter_container(refracted, entered, finish.ior);
    } else if (refracted.containing_textures[static_cast<std::size_t>(refracted.containing_index)] !=
               entered) {
        eta = refracted.containing_iors[static_cast<std::size_t>(refracted.containing_index)] / finish.ior;
        enter_container(refracted, entered, finish.ior);
    } else {
        leave_container(refracted);
        const double outside =
            refracted.containing_index < 0
                ? surrounding
                : refracted.containing_iors[static_cast<std::size_t>(refracted.containing_index)];
        eta = finish.ior / outside;
    }

    const double k = eta * eta * (n * n - 1.0) + 1.0;
    if (k >= 0.0) {
        const double t = eta * n - std::sqrt(k);
        refracted.direction = t * facing + eta * d;
        refracted.origin = point;
        Colour seen;
        trace_deeper(context, refracted, seen);
        add_scaled_rgb(colour, seen, finish.refraction);
        return;
    }

    // Total internal reflection: what the finish does not already reflect comes back this way.
    const double r = 1.0 - finish.reflection;
    if (r == 0.0) return;
    ++counters.reflected_rays_traced;
    Ray reflected;
    reflected.direction = reflect(d, *normal);
    reflected.origin = point + REFLECTED_RAY_OFFSET * reflected.direction;
    copy_containers(reflected, ray);
    Colour seen;
    trace_deeper(context, reflected, seen);
    add_scaled_rgb(colour, seen, r);
}

}  // namespace zeltra
