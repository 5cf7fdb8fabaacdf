// Expressions of the scene language, evaluated while they are read: floats, vectors, colours,
// colour maps and colour lists. Each reader gives back the token that ends it.
#pragma once

#include "geometry/colour.h"
#include "geometry/vector.h"
#include "textures/colour_map.h"

namespace zeltra {

// One float factor: a number, a float identifier, clock, version, -factor, +factor or (expression).
double eval_float_factor();
// A float expression: + - * / with the usual precedence; a single factor before language version 1.5.
double eval_float();

// One vector factor; angle brackets, vector identifiers and x, y, z set the vector-seen flag.
void eval_vector_factor(Vector3& out);
// A vector expression, component by component, with no version or vector test.
void eval_vector_sum(Vector3& out);
// A vector parameter: from language version 1.5 it must hold a vector-valued factor.
void eval_vector(Vector3& out);
// A scale parameter: a vector parameter whose zero components become 1, with a warning each.
void eval_scale_vector(Vector3& out);

// The colour syntax after the word colour.
void eval_colour(Colour& out);
// The brace-enclosed body after color_map: a new map, or a declared one shared.
ColourMap* eval_colour_map();
// A run of colour items for a pattern that takes `expected` colours; missing ones get defaults.
// Returns nullptr when there is no colour and none is expected.
ColourMap* eval_colour_list(int expected);

// Reads a token and gives it back unless it is a comma: commas between components are optional.
void accept_comma();

// Whether a vector-valued factor has been read since the flag was last cleared.
bool vector_seen();
void clear_vector_seen();

// Frees the scratch entries that colour maps and lists are gathered in (at the end of parsing).
void release_colour_map_scratch();

}  // namespace zeltra
