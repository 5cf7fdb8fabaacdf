// Flag bits shared by the two pattern records, pigments and normal perturbations.
#pragma once

namespace zeltra {

inline constexpr unsigned PATTERN_TURBULENCE = 4;  // a non-zero turbulence vector was given
inline constexpr unsigned PATTERN_PREPARED = 8;    // prepared once for rendering

}  // namespace zeltra
