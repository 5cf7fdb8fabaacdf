// Expressions of the scene language, evaluated while they are read: floats, vectors, colours,
// colour maps and colour lists. Each reader gives back the token that ends it.
#pragma once

#include <vector>

#include "geometry/colour.h"
#include "geometry/vector.h"
#include "textures/colour_map.h"

namespace zeltra {

class Parser;

// What the expression readers keep between calls.
struct ExpressionState {
    bool vector_seen = false;
    int nesting = 0;
    std::vector<ColourMapEntry> scratch;  // entries of the colour map or list being read
};

// One float factor: a number, a float identifier, clock, version, -factor, +factor or (expression).
double eval_float_factor(Parser& p);
// A float expression: + - * / with the usual precedence; a single factor before language version 1.5.
double eval_float(Parser& p);

// One vector factor; angle brackets, vector identifiers and x, y, z set the vector-seen flag.
void eval_vector_factor(Parser& p, Vector3& out);
// A vector expression, component by component, with no version or vector test.
void eval_vector_sum(Parser& p, Vector3& out);
// A vector parameter: from language version 1.5 it must hold a vector-valued factor.
void eval_vector(Parser& p, Vector3& out);
// A scale parameter: a vector parameter whose zero components become 1, with a warning each.
void eval_scale_vector(Parser& p, Vector3& out);

// The colour syntax after the word colour.
void eval_colour(Parser& p, Colour& out);
// The brace-enclosed body after color_map: a new map, or a declared one shared.
ColourMap* eval_colour_map(Parser& p);
// A run of colour items for a pattern that takes `expected` colours; missing ones get defaults.
// Returns nullptr when there is no colour and none is expected.
ColourMap* eval_colour_list(Parser& p, int expected);

// Reads a token and gives it back unless it is a comma: commas between components are optional.
void accept_comma(Parser& p);

// Whether a vector-valued factor has been read since the flag was last cleared.
bool vector_seen(const Parser& p);
void clear_vector_seen(Parser& p);

// Frees the scratch entries that colour maps and lists are gathered in (at the end of parsing).
void release_colour_map_scratch(Parser& p);

}  // namespace zeltra
