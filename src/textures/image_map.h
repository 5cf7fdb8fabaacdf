// Pictures wrapped around surfaces: the projection of a point onto a picture (planar, spherical,
// cylindrical, torus), the pixel lookup with or without interpolation, and the three users of a
// picture: the image map pigment, the bump map normal and the material map texture. With
// debugging on (+Z) every projection and pixel fetch prints a line.
#pragma once

#include "geometry/colour.h"
#include "geometry/vector.h"

namespace zeltra {

struct Image;
struct Texture;
struct Tnormal;

// Where a point falls on the picture, as a column and a row (row 0 the top, both within the
// picture's size). False when it falls outside a picture that is not repeated ("once"), or on a
// point where the projection has no direction (the centre of a sphere, the axis of a cylinder).
// A point that cannot be placed at all (not a number) ends the run: "Picture index out of range".
bool map_point(const Vector3& point, const Image& image, double& column, double& row, bool debugging);

// The pixel at a column and row (wrapped once into the picture) added to colour: red, green,
// blue and, for colour-mapped pictures, the filter of its entry; index is its colour index, -1
// for true colour. lookup_pixel chooses the nearest pixel or an interpolation by the image's
// setting (bilinear 2, normalised distance 4; any other value takes the nearest pixel).
void image_pixel(const Image& image, double column, double row, Colour& colour, int& index, bool debugging);
void interpolated_pixel(const Image& image, double column, double row, Colour& colour, int& index,
                        bool debugging);
void lookup_pixel(const Image& image, double column, double row, Colour& colour, int& index, bool debugging);

// The image map pigment at a point in pigment space: the pixel added to colour, or, outside a
// "once" picture, white and fully filtering so that what lies underneath shows.
void image_map_colour(const Vector3& point, const Image& image, Colour& colour, bool debugging);

// Bends the unit normal by the slope of the picture's heights (intensity, or colour index for a
// colour-mapped picture used by index), scaled by the normal's amount. The point is in normal space.
void bump_map_normal(const Vector3& point, const Tnormal& bump, Vector3& normal, bool debugging);

// The material that a material map's picture selects at a point in object space: the colour
// index, or the red byte of a true-colour picture, counts materials from the first; a number
// above the count is taken modulo it and the count itself selects the last.
const Texture* material_map_texture(const Vector3& point, const Texture& map, bool debugging);

}  // namespace zeltra
