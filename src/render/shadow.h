// Shadow tests: how much of a light's colour reaches a surface point past the objects between
// them, with the per-light cache of the object that blocked it last.
#pragma once

#include "geometry/colour.h"

namespace zeltra {

class IntersectionStack;
class LightSource;
struct Intersection;
struct Ray;

// Hits count only strictly between this distance from the point and as far from the light, so
// that neither the surface being lit nor a shape at the light itself shadows the point.
inline constexpr double SHADOW_TOLERANCE = 0.001;
// A light colour whose red, green and blue are all smaller than this is black.
inline constexpr double BLACK_LIGHT = 0.003;

// Reduces light_colour by whatever lies along the light ray within the distance: the light's
// cached blocker first, then every object of the frame (along the bounding slabs while they are
// in use, moving the light ray's origin from hit to hit). A blocker found without an earlier
// partial filter becomes the light's cached blocker.
void test_shadow(LightSource& light, double distance, Ray& light_ray, Colour& light_colour);

// Filters the light through one hit; when nothing is left it empties the stack and returns
// true (the light is blocked).
bool filter_shadow_hit(const Intersection& entry, Colour& light_colour, IntersectionStack& stack);

// Multiplies the light colour by the transparency of the surface hit, layer by layer (nothing
// without shadows in the quality flags). An opaque surface makes it black.
void filter_light_through(const Intersection& hit, Colour& light_colour);

// True when red, green and blue of the light are all below BLACK_LIGHT in magnitude.
bool light_is_black(const Colour& light_colour);

}  // namespace zeltra
