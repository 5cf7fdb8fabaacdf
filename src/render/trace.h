// Tracing and shading: the nearest surface along a ray and the colour seen there, from its
// texture layers, the light of every light source past the shadows, reflected and refracted
// rays, and fog; rays that hit nothing see the fog or the background.
#pragma once

#include "geometry/colour.h"
#include "geometry/vector.h"

namespace zeltra {

class Object;
struct Finish;
struct Intersection;
struct Ray;
struct Texture;

// The colour seen along the ray (all four components are written). Black once the trace level
// is beyond the scene's maximum. The render loop's entry point.
void trace(Ray& ray, Colour& colour);

// The nearest hit of the scene along the ray; false when it hits nothing.
bool find_nearest_hit(const Ray& ray, Intersection& hit);

// Shades a hit seen along the ray and adds the result to colour, which the caller has set to
// zero.
void determine_apparent_colour(const Intersection& hit, Colour& colour, const Ray& ray);

// Adds the diffuse, Phong and specular light of every light source at a point to the local
// colour. The normal faces the viewer; weight is how much of the layer is opaque.
void compute_lighting(const Finish& finish, const Vector3& point, const Ray& ray, const Vector3& normal,
                      const Colour& surface, Colour& local, double weight, const Object& object);

// Adds the light that comes through a transparent surface: the ray going straight on when
// normal is null, otherwise refracted (or totally reflected) by the top layer's index of
// refraction, keeping track of the transparent objects the ray is inside.
void refract_or_transmit(const Texture& top, const Vector3& point, const Ray& ray, const Vector3* normal,
                         Colour& colour);

}  // namespace zeltra
