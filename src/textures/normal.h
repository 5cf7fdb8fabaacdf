// Normal perturbation: bends the surface normal at a shaded point so that a smooth surface looks
// bumpy, without changing the geometry.
#pragma once

#include <memory>

#include "geometry/matrix.h"
#include "geometry/vector.h"
#include "textures/pattern_context.h"
#include "textures/pattern_flags.h"

namespace zeltra {

struct Image;

// Pattern kinds.
inline constexpr int NORMAL_NONE = 0;
inline constexpr int NORMAL_WAVES = 1;
inline constexpr int NORMAL_RIPPLES = 2;
inline constexpr int NORMAL_WRINKLES = 3;
inline constexpr int NORMAL_BUMPS = 4;
inline constexpr int NORMAL_DENTS = 5;
inline constexpr int NORMAL_BUMPY1 = 6;
inline constexpr int NORMAL_BUMPY2 = 7;
inline constexpr int NORMAL_BUMPY3 = 8;
inline constexpr int NORMAL_BUMP_MAP = 9;

// The most octaves a normal's turbulence sums. Each octave is one noise gradient per shaded point;
// past about sixty octaves with the usual lambda of 2 the noise is sampled at frequencies beyond
// what a double resolves, and even with a lambda near 1 a few hundred are more than any picture
// shows. 1000 keeps a shaded point under a millisecond.
inline constexpr int MAX_NORMAL_OCTAVES = 1000;

// flags: PATTERN_TURBULENCE and PATTERN_PREPARED.
struct Tnormal {
    int kind = NORMAL_NONE;
    int octaves = 6;
    unsigned flags = 0;
    Vector3 turbulence;
    double omega = 0.5;
    double lambda = 2.0;
    double frequency = 1.0;                // waves and ripples
    double phase = 0.0;                    // waves and ripples
    Image* image = nullptr;                // the bump-map picture; shared
    std::unique_ptr<Transform> transform;  // pattern space to object space, or none
    double amount = 0.0;                   // strength of the bumps
};

std::unique_ptr<Tnormal> new_normal();

// A copy with its own transform, sharing the image. Null gives null.
std::unique_ptr<Tnormal> clone_normal(const Tnormal* n);

// Frees the record and its transform, not the image. Null is ignored.
void free_normal(Tnormal* n);

// Compose onto the record's transform, creating an identity first. Null is ignored.
void translate_normal(Tnormal* n, const Vector3& v);
void rotate_normal(Tnormal* n, const Vector3& v);
void scale_normal(Tnormal* n, const Vector3& v);
void transform_normal(Tnormal* n, const Transform& t);

// A record without a pattern stops the parse with "No normal type given"; otherwise it is
// marked prepared. Null is ignored.
void prepare_normal(Tnormal* n);

// Bends a unit normal in place for the point (object space). Allocates nothing.
void perturb_normal(Vector3& normal, const Tnormal& n, const Vector3& point, PatternContext& context);

}  // namespace zeltra
