// Pigments: the colour of a surface at a point, either one colour or a procedural pattern whose
// number is turned into a colour through a colour map.
#pragma once

#include <memory>

#include "geometry/colour.h"
#include "geometry/matrix.h"
#include "geometry/vector.h"
#include "textures/colour_map.h"
#include "textures/pattern_context.h"
#include "textures/pattern_flags.h"

namespace zeltra {

struct Image;  // a loaded picture with its mapping settings; shared, never owned by a pattern

// Pattern kinds. 13 and 16 are produced by no statement and evaluate to nothing.
inline constexpr int PIGMENT_NONE = 0;
inline constexpr int PIGMENT_COLOUR = 1;
inline constexpr int PIGMENT_BOZO = 2;
inline constexpr int PIGMENT_MARBLE = 3;
inline constexpr int PIGMENT_WOOD = 4;
inline constexpr int PIGMENT_CHECKER = 5;
inline constexpr int PIGMENT_SPOTTED = 6;
inline constexpr int PIGMENT_AGATE = 7;
inline constexpr int PIGMENT_GRANITE = 8;
inline constexpr int PIGMENT_GRADIENT = 9;
inline constexpr int PIGMENT_IMAGE_MAP = 10;
inline constexpr int PIGMENT_PAINTED1 = 11;
inline constexpr int PIGMENT_PAINTED2 = 12;  // painted2 and painted3
inline constexpr int PIGMENT_ONION = 14;
inline constexpr int PIGMENT_LEOPARD = 15;
inline constexpr int PIGMENT_MANDEL = 17;
inline constexpr int PIGMENT_HEXAGON = 18;
inline constexpr int PIGMENT_RADIAL = 19;

// The largest iteration limit of the mandel pattern. A few hundred iterations already show the set's
// edge at any size a picture can have; 100000 is far beyond that and still keeps one evaluation
// well under a millisecond.
inline constexpr int MAX_MANDEL_ITERATIONS = 100000;

struct Pigment {
    int kind = PIGMENT_NONE;
    int octaves = 6;  // 1..10
    unsigned flags = 0;
    Vector3 turbulence;
    double omega = 0.5;                       // turbulence weight factor
    double lambda = 2.0;                      // turbulence frequency factor
    double frequency = 1.0;                   // colour-map frequency
    double phase = 0.0;                       // colour-map phase
    Image* image = nullptr;                   // the image-map picture; shared
    std::unique_ptr<Transform> transform;     // pattern space to object space, or none
    std::unique_ptr<Colour> colour;           // the colour of a single-colour pigment
    Colour quick_colour{0.5, 0.5, 0.5, 0.0};  // used in place of the pattern in low-quality renders
    ColourMap* colour_map = nullptr;          // a counted reference, or a built-in map
    Vector3 gradient;                         // axis selector of the gradient pattern
    double agate_turb = 1.0;
    int iterations = 0;  // iteration limit of the mandel pattern, at most MAX_MANDEL_ITERATIONS

    Pigment() = default;
    Pigment(const Pigment&) = delete;  // copies go through clone_pigment, which shares the map
    Pigment& operator=(const Pigment&) = delete;
    ~Pigment() { release_colour_map(colour_map); }
};

// A pigment with the start values above.
std::unique_ptr<Pigment> new_pigment();

// A deep copy with its own transform and colour, sharing the image and the colour map (one more
// reference). Null gives null.
std::unique_ptr<Pigment> clone_pigment(const Pigment* p);

// Frees the pigment with its colour and transform and releases its colour-map reference; the
// image stays. Null is ignored.
void free_pigment(Pigment* p);

// Replaces the pigment's colour map with `map`, whose reference the pigment takes over, and
// releases the old one.
void set_colour_map(Pigment& p, ColourMap* map);

// Compose a translation, rotation (degrees), scaling or given transform onto the pigment's
// transform, creating an identity first when there is none. Null is ignored.
void translate_pigment(Pigment* p, const Vector3& v);
void rotate_pigment(Pigment* p, const Vector3& v);
void scale_pigment(Pigment* p, const Vector3& v);
void transform_pigment(Pigment* p, const Transform& t);

// Completes a pigment before rendering, once: a missing pigment stops the parse with "Missing
// pigment"; a pigment without a kind becomes black with a warning; a single colour loses its
// transform and turbulence; a pattern without a colour map receives its built-in map.
void prepare_pigment(Pigment* p);

// Adds the pigment's colour at a point given in object space to `colour`. Allocates nothing.
void evaluate_pigment(Colour& colour, const Pigment& p, const Vector3& point, PatternContext& context);

// The colour of the pigment's colour map at a pattern value, after the pigment's frequency and
// phase. A pigment without a map gives black.
void colour_map_lookup(Colour& colour, const Pigment& p, double value);

}  // namespace zeltra
