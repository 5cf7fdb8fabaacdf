// Light sources: point lights and spotlights, either of which may be an area light sampled over
// a grid of positions, and may carry a visible shape of their own (the looks-like object). A
// light is an object of the scene and also a member of the frame's light list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "geometry/colour.h"
#include "geometry/object.h"
#include "geometry/vector.h"

namespace zeltra {

struct LightBuffer;
struct Ray;
struct RenderContext;
class Tracer;

inline constexpr int LIGHT_TYPE_POINT = 1;
inline constexpr int LIGHT_TYPE_SPOT = 2;
// Samples along either axis of an area light: a real light needs a few dozen at most, and each
// render context keeps a grid of the largest light's samples, every one a shadow test per point.
inline constexpr int MAX_AREA_LIGHT_SIZE = 256;

class LightSource final : public Object {
  public:
    // Kind OBJ_LIGHT_SOURCE | OBJ_COMPOUND | OBJ_NO_INSIDE, unbounded box, casts no shadow, and
    // the defaults below.
    LightSource();

    // The looks-like object's own hits when the ray passes its bounds; a light without one is
    // never hit.
    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    bool inside(const Vector3& point) const override;     // the looks-like object's; false without
    Vector3 normal(const Vector3& point) const override;  // the looks-like object's
    // Every field copied and the looks-like object deep-copied. The copy is in no light list
    // yet (next_light_source null) and has blocked no shadow ray; the light-buffer trees are
    // shared.
    std::unique_ptr<Object> copy() const override;
    // Location and point-at move; the area axes are extents and do not.
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    // Location and point-at as points; the area axes as directions (a translation in the
    // transform does not move them, just as translate leaves them alone).
    void transform(const Transform& t) override;
    void invert() override;

    Object* looks_like() const override { return children.get(); }

    // The looks-like object, the light's only child, or null.
    std::unique_ptr<Object> children;
    Colour colour{1.0, 1.0, 1.0, 0.0};
    Vector3 location{0, 0, 0};  // the centre of an area light
    Vector3 point_at{0, 0, 1};  // where a spotlight aims
    // Full extents of an area light along its two grid directions.
    Vector3 area_axis1{0, 0, 1};
    Vector3 area_axis2{0, 1, 0};
    double tightness = 10.0;                   // exponent of the spotlight fall-off
    double radius = 0.35;                      // cosine of the half-angle of full intensity
    double falloff = 0.35;                     // cosine of the half-angle at which the light is gone
    LightSource* next_light_source = nullptr;  // the frame's light list
    int light_type = LIGHT_TYPE_POINT;
    bool area_light = false;
    bool jitter = false;       // area samples are moved randomly within their cell
    bool track = false;        // kept for the scene language; rendering ignores it
    int area_size1 = 0;        // samples along area_axis1
    int area_size2 = 0;        // samples along area_axis2
    int adaptive_level = 100;  // recursion depth from which area sampling may stop early
    // The trees of the direction cube around the light (+ULB), built before rendering; null for
    // an area light and whenever no light buffer is built, and such a light's shadow rays take
    // the ordinary search.
    const LightBuffer* light_buffer = nullptr;

  private:
    LightSource(const LightSource& other);
    void transform_own(const Transform& t);
};

// A light with the defaults; running out of memory is reported naming "light_source".
std::unique_ptr<LightSource> new_light_source();

// Makes the light an area light of size1 x size2 samples spread over the two axes, and checks
// now that room for its samples can be had, so that a grid too large for memory is reported while
// the scene is read ("area light") rather than during the render. A size below 1 samples as 1.
void set_area_light(LightSource& light, const Vector3& axis1, const Vector3& axis2, int size1, int size2);

// The number of samples of an area light's grid.
std::size_t area_light_cells(const LightSource& light);

// The spotlight factor for a light ray running from a surface point towards the light: 1 for a
// point light; for a spotlight, the cosine to its axis raised to the tightness, faded smoothly
// to 0 between the radius and falloff cosines.
double spotlight_attenuation(const LightSource& light, const Ray& light_ray);

// The ray from a point towards the light: unit direction, distance to the light, and the light
// colour after the spotlight factor. A point at the very location gets a zero direction, which
// every lighting test reads as "not lit from here".
void make_light_ray(const LightSource& light, double& distance, Ray& light_ray, const Vector3& point,
                    Colour& light_colour);

// The light that reaches a point from an area light: the shadow test from the grid's corners,
// subdivided where the corners disagree (or everywhere until the adaptive level), averaged.
// Replaces light_colour. Uses the object-list shadow test, never the light buffer.
void sample_area_light(const Tracer& tracer, RenderContext& context, const LightSource& light,
                       const Vector3& point, Colour& light_colour);

}  // namespace zeltra
