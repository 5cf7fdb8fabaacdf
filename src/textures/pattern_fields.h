// What pigments and normal perturbations do alike with the pattern fields both records start
// with: copying them, and composing a transform onto them.
#pragma once

#include "geometry/matrix.h"

namespace zeltra {

// Copies the shared fields; the copy gets its own transform and shares the image.
template <typename Pattern>
void copy_pattern_fields(Pattern& to, const Pattern& from) {
    to.kind = from.kind;
    to.octaves = from.octaves;
    to.flags = from.flags;
    to.turbulence = from.turbulence;
    to.omega = from.omega;
    to.lambda = from.lambda;
    to.frequency = from.frequency;
    to.phase = from.phase;
    to.image = from.image;
    to.transform = clone_transform(from.transform.get());
}

// Composes t onto the record's transform, creating an identity first. Null is ignored.
template <typename Pattern>
void chain_pattern_transform(Pattern* p, const Transform& t) {
    if (!p) return;
    if (!p->transform) p->transform = new_transform();
    chain_transform(*p->transform, t);
}

}  // namespace zeltra
