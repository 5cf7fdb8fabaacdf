// Heap-held vectors, numbers and colours, so that declared identifiers and parsed values can be
// kept by pointer. Allocation failure stops the run through the parser's out-of-memory report.
#pragma once

#include <memory>

#include "geometry/colour.h"
#include "geometry/vector.h"

namespace zeltra {

std::unique_ptr<Vector3> new_vector();                    // zeroed
std::unique_ptr<Vector3> clone_vector(const Vector3* v);  // null gives null
std::unique_ptr<double> new_float();                      // zero
std::unique_ptr<double> clone_float(const double* f);     // null gives null
std::unique_ptr<Colour> new_colour();                     // zeroed
std::unique_ptr<Colour> clone_colour(const Colour* c);    // null gives null

}  // namespace zeltra
