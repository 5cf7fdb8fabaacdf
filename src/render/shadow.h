// Shadow tests' tolerances and the black-light test shared by the tracer's shadow search and the
// area-light sampling.
#pragma once

#include "geometry/colour.h"

namespace zeltra {

// Hits count only strictly between this distance from the point and as far from the light, so
// that neither the surface being lit nor a shape at the light itself shadows the point.
inline constexpr double SHADOW_TOLERANCE = 0.001;
// A light colour whose red, green and blue are all smaller than this is black.
inline constexpr double BLACK_LIGHT = 0.003;

// True when red, green and blue of the light are all below BLACK_LIGHT in magnitude.
bool light_is_black(const Colour& light_colour);

}  // namespace zeltra
