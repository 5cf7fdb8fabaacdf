// Tracing and shading: the nearest surface along a ray and the colour seen there, from its
// texture layers, the light of every light source past the shadows, reflected and refracted
// rays, and fog; rays that hit nothing see the fog or the background.
//
// A Tracer holds only what every ray reads: the scene, the bounding slabs and the quality flags,
// all const while rendering. Whatever a ray changes lives in the RenderContext it is handed, so
// one Tracer serves any number of threads, each with a context of its own.
#pragma once

#include <cstdint>

#include "geometry/colour.h"
#include "geometry/vector.h"

namespace zeltra {

class IntersectionStack;
class LightSource;
class Object;
struct Finish;
struct Frame;
struct Intersection;
struct Ray;
struct RenderContext;
struct SahTree;
struct SlabTree;
struct VistaBuffer;
struct Texture;

struct TraceSettings {
    std::uint32_t quality_flags = 0x7C;  // QUALITY_* bits of the +Q level
    // Shadow rays towards a light with a light buffer search its trees (+ULB).
    bool use_light_buffer = false;
    // How the vista and light buffer trees are descended (+UM1, +UM2, +UM3).
    int tree_descending_method = 2;
};

// What the render loop asks of each primary ray; the Tracer is one, tests may give another.
class PrimaryTracer {
  public:
    virtual ~PrimaryTracer() = default;
    // The colour seen along a primary ray of the pixel at the given column and row (all four
    // components); supersamples name the pixel they belong to.
    virtual void trace_primary(RenderContext& context, Ray& ray, Colour& colour, int column,
                               int row) const = 0;
};

class Tracer final : public PrimaryTracer {
  public:
    // slabs is null when the scene is searched along its object list; fast, when given, is
    // searched in place of the slabs (+UFH); vista, when given, answers the primary rays (it is
    // built over the slabs).
    Tracer(const Frame& scene, const SlabTree* slabs, TraceSettings settings, const SahTree* fast = nullptr,
           const VistaBuffer* vista = nullptr)
        : scene_(scene), slabs_(slabs), fast_(fast), settings_(settings), vista_(vista) {}

    // Through the vista buffer when there is one, otherwise as trace.
    void trace_primary(RenderContext& context, Ray& ray, Colour& colour, int column, int row) const override;

    // The colour seen along the ray (all four components are written). Black once the context's
    // trace level is beyond the scene's maximum. Counts the ray.
    void trace(RenderContext& context, Ray& ray, Colour& colour) const;

    // The nearest hit of the scene along the ray; false when it hits nothing.
    bool find_nearest_hit(RenderContext& context, const Ray& ray, Intersection& hit) const;

    // Shades a hit seen along the ray and adds the result to colour, which the caller has set to
    // zero.
    void determine_apparent_colour(RenderContext& context, const Intersection& hit, Colour& colour,
                                   const Ray& ray) const;

    // Adds the diffuse, Phong and specular light of every light source at a point to the local
    // colour. The normal faces the viewer; weight is how much of the layer is opaque.
    void compute_lighting(RenderContext& context, const Finish& finish, const Vector3& point, const Ray& ray,
                          const Vector3& normal, const Colour& surface, Colour& local, double weight,
                          const Object& object) const;

    // Adds the light that comes through a transparent surface: the ray going straight on when
    // normal is null, otherwise refracted (or totally reflected) by the top layer's index of
    // refraction, keeping track of the transparent objects the ray is inside.
    void refract_or_transmit(RenderContext& context, const Texture& top, const Vector3& point, const Ray& ray,
                             const Vector3* normal, Colour& colour) const;

    // Reduces light_colour by whatever lies along the light ray within the distance: the light's
    // cached blocker first, then every object of the scene (along the bounding slabs while they
    // are in use, moving the light ray's origin from hit to hit). A blocker found without an
    // earlier partial filter becomes the light's cached blocker. A light that ends black is
    // exactly black.
    void test_shadow(RenderContext& context, const LightSource& light, double distance, Ray& light_ray,
                     Colour& light_colour) const;
    // The same with the light's light buffer in place of the slabs: only the objects whose
    // rectangle on the cube face of the ray's direction holds its cell are searched.
    void test_shadow_light_buffer(RenderContext& context, const LightSource& light, double distance,
                                  Ray& light_ray, Colour& light_colour) const;

    // Multiplies the light colour by the transparency of the surface hit, layer by layer (nothing
    // without shadows in the quality flags). An opaque surface makes it black.
    void filter_light_through(RenderContext& context, const Intersection& hit, Colour& light_colour) const;

    // Filters the light through one hit; when nothing is left it empties the stack and returns
    // true (the light is blocked).
    bool filter_shadow_hit(RenderContext& context, const Intersection& entry, Colour& light_colour,
                           IntersectionStack& stack) const;

    const Frame& scene() const { return scene_; }
    const SlabTree* slabs() const { return slabs_; }
    const TraceSettings& settings() const { return settings_; }

  private:
    bool quality(std::uint32_t bit) const { return (settings_.quality_flags & bit) != 0; }
    void trace_deeper(RenderContext& context, Ray& ray, Colour& colour) const;
    void shadow_through_fast(RenderContext& context, const LightSource& light, double distance,
                             Ray& light_ray, Colour& k) const;
    // The nearest hit along the ray in the hierarchy in use, strictly nearer than best.depth.
    bool nearest_in_hierarchy(RenderContext& context, const Ray& ray, Intersection& best,
                              const Object*& hit_object) const;
    bool blocked_by_cached_object(RenderContext& context, const LightSource& light, double distance,
                                  const Ray& light_ray, Colour& k) const;
    template <typename Search>
    void shadow_search(RenderContext& context, const LightSource& light, double distance, Ray& light_ray,
                       Colour& k, Search search) const;

    const Frame& scene_;
    const SlabTree* slabs_;
    const SahTree* fast_;
    TraceSettings settings_;
    const VistaBuffer* vista_;
};

}  // namespace zeltra
