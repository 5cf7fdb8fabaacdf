// Colour maps: a list of (value, colour) entries that turn a pattern's number into a colour.
// A map may be shared: `users` counts the extra references, and built-in maps are permanent.
#pragma once

#include <vector>

#include "geometry/colour.h"

namespace zeltra {

struct ColourMapEntry {
    double value = 0.0;
    Colour colour;
};

struct ColourMap {
    // 0 for a map with one owner; each additional reference adds 1; negative: a permanent map.
    int users = 0;
    std::vector<ColourMapEntry> entries;  // read from the first, in the order written

    int count() const { return static_cast<int>(entries.size()); }
};

// Takes one more reference to a map (nothing for a permanent map); returns the map.
ColourMap* take_colour_map(ColourMap* map);

// Gives up one reference: a permanent map is never released; otherwise users drops by one and the
// map is freed when it falls below 0. A null map is ignored.
void release_colour_map(ColourMap* map);

}  // namespace zeltra
