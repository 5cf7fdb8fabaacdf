/*
 * Tilts a surface normal according to a pattern, so that a smooth surface is shaded as if it had
 * relief. perturb_normal carries the point from object space into the pattern's space, shifts it
 * by turbulence if that is switched on, then hands it to the routine for the normal's kind. The
 * procedural routines add a displacement, built from the noise tables or noise functions, to the
 * caller's normal and rescale it to unit length. initialize_noise must therefore have run first.
 * The remaining functions create, copy, transform, check and free the Tnormal settings.
 */
#include "textures/normal.h"

#include <cmath>

#include "base/report.h"
#include "base/scene_error.h"
#include "textures/image_map.h"
#include "textures/noise.h"
#include "textures/pattern_fields.h"

namespace zeltra {

namespace {

constexpr int WRINKLE_OCTAVES = 10;

// Normalises in place. A perturbation that cancels the normal exactly would leave a zero vector;
// such a normal is left as it is rather than divided by zero.
inline void renormalise(Vector3& n) {
    const double len = length(n);
    if (len > 0.0) n = n / len;
}

// Sums ten circular waves, one around each source. Dividing by l cancels the length of d, so a
// source's push does not depend on its distance; dividing by f makes fast waves shallow. With
// amount 1, sine 1, f 0.5 and l 2, s is 0.1 and the push is 0.2 long.
void waves(Vector3& normal, const Tnormal& n, const Vector3& point, PatternContext& context) {
    if (context.debugging) print_out("waves %g %g %g\n", point.x, point.y, point.z);
    const NoiseTables& t = noise_tables();
    for (int i = 0; i < NOISE_NUMBER_OF_WAVES; ++i) {
        const Vector3 d = point - t.wave_sources[i];  // the unit source direction used as a position
        double l2 = dot(d, d);
        // Here d is the zero vector, so the source adds nothing; the 1 only keeps the divisions by
        // l from giving a value that is not a number.
        if (l2 == 0.0) l2 = 1.0;  // at the source itself the distance is taken as 1
        const double l = std::sqrt(l2);
        const double f = t.wave_frequencies[i];
        const double s = table_sine(l * n.frequency * f + n.phase) * n.amount / f / l / 10.0;
        normal += d * s;
    }
    renormalise(normal);
}

// Like waves, but all sources share one frequency and are weighted equally: each pushes by at most
// a tenth of the amount.
void ripples(Vector3& normal, const Tnormal& n, const Vector3& point, PatternContext& context) {
    const bool debug = context.debugging;
    if (debug) print_out("ripples %g %g %g", point.x, point.y, point.z);
    const NoiseTables& t = noise_tables();
    for (int i = 0; i < NOISE_NUMBER_OF_WAVES; ++i) {
        const Vector3 d = point - t.wave_sources[i];
        double l2 = dot(d, d);
        if (l2 == 0.0) l2 = 1.0;
        const double l = std::sqrt(l2);
        const double index = l * n.frequency + n.phase;
        const double scalar = table_sine(index) * n.amount;
        if (debug) print_out(" index %g scalar %g length %g\n", index, scalar, l);
        normal += d * (scalar / l / 10.0);
    }
    renormalise(normal);
}

void wrinkles(Vector3& normal, const Tnormal& n, const Vector3& point, PatternContext& context) {
    if (context.debugging) print_out("wrinkles %g %g %g\n", point.x, point.y, point.z);
    Vector3 w;
    double scale = 1.0;
    for (int k = 0; k < WRINKLE_OCTAVES; ++k) {
        Vector3 d;
        DNoise(d, point * scale, context.stats);
        // Absolute values keep every component of w at 0 or above, which creases the noise where
        // it changes sign. Scale runs from 1 to 512, so finer octaves weigh less.
        w += Vector3{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)} / scale;
        scale *= 2.0;
    }
    normal += w * n.amount;
    renormalise(normal);
}

void bumps(Vector3& normal, const Tnormal& n, const Vector3& point, PatternContext& context) {
    if (context.debugging) print_out("bumps %g %g %g\n", point.x, point.y, point.z);
    Vector3 d;
    DNoise(d, point, context.stats);
    normal += d * n.amount;
    renormalise(normal);
}

void dents(Vector3& normal, const Tnormal& n, const Vector3& point, PatternContext& context) {
    const double noise = Noise(point, context.stats);
    // Cubing noise in 0..1 flattens its low values and leaves isolated dents: 0.5 becomes 0.125,
    // while 0.9 stays at 0.729.
    const double s = noise * noise * noise * n.amount;
    if (context.debugging) print_out("dents %g %g %g noise %g\n", point.x, point.y, point.z, s);
    Vector3 d;
    DNoise(d, point, context.stats);
    normal += d * s;
    renormalise(normal);
}

}  // namespace

std::unique_ptr<Tnormal> new_normal() {
    return std::make_unique<Tnormal>();
}

std::unique_ptr<Tnormal> clone_normal(const Tnormal* n) {
    if (!n) return nullptr;
    auto c = std::make_unique<Tnormal>();
    copy_pattern_fields(*c, *n);
    // A field added to Tnormal must be copied here or in copy_pattern_fields, or clones keep its
    // default.
    c->amount = n->amount;
    return c;
}

// Null is harmless, but a normal still held by a unique_ptr would be deleted twice.
void free_normal(Tnormal* n) {
    delete n;
}

void transform_normal(Tnormal* n, const Transform& t) {
    chain_pattern_transform(n, t);
}

void translate_normal(Tnormal* n, const Vector3& v) {
    transform_normal(n, translate_transform(v));
}

void rotate_normal(Tnormal* n, const Vector3& v) {
    transform_normal(n, rotate_transform(v));
}

void scale_normal(Tnormal* n, const Vector3& v) {
    transform_normal(n, scale_transform(v));
}

void prepare_normal(Tnormal* n) {
    if (!n) return;
    if (n->kind == NORMAL_NONE) raise_scene_error("No normal type given");
    n->flags |= PATTERN_PREPARED;
}

void perturb_normal(Vector3& normal, const Tnormal& n, const Vector3& object_point, PatternContext& context) {
    Vector3 point = object_point;
    // This comes before turbulence, so the turbulence is evaluated in the pattern's space and
    // follows its transforms.
    if (n.transform) xform_point_inverse(point, point, *n.transform);
    if (n.flags & PATTERN_TURBULENCE) {
        Vector3 d;
        VectorTurbulence(d, point, n.omega, n.lambda, n.octaves, context.stats);
        point += mul(d, n.turbulence);
    }
    switch (n.kind) {
        case NORMAL_WAVES:
            waves(normal, n, point, context);
            return;
        case NORMAL_RIPPLES:
            ripples(normal, n, point, context);
            return;
        case NORMAL_WRINKLES:
            // A zero amount would add nothing, so the noise calls, and their counts in the
            // statistics, are skipped.
            if (n.amount != 0.0) wrinkles(normal, n, point, context);
            return;
        case NORMAL_BUMPS:
            if (n.amount != 0.0) bumps(normal, n, point, context);
            return;
        case NORMAL_DENTS:
            if (n.amount != 0.0) dents(normal, n, point, context);
            return;
        case NORMAL_BUMP_MAP:
            bump_map_normal(point, n, normal, context.debugging);
            return;
        default:
            return;  // the bumpy kinds accept their keyword and leave the normal alone
    }
}

}  // namespace zeltra
