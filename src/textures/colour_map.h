// Colour maps: a list of (value, colour) entries that turn a pattern's number into a colour.
// A map may be shared: `users` counts the extra references (changed only through take_colour_map
// and release_colour_map, which may be called on several threads at once), and built-in maps are
// permanent.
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

// A new map with one owner (users 0) holding the given entries.
ColourMap* new_colour_map(std::vector<ColourMapEntry> entries);

// Takes one more reference to a map (nothing for a permanent map); returns the map.
ColourMap* take_colour_map(ColourMap* map);

// Gives up one reference: a permanent map is never released; otherwise users drops by one and the
// map is freed when it falls below 0. A null map is ignored.
void release_colour_map(ColourMap* map);

// The colour of the map at an already wrapped value w: the last colour from the last value on,
// the first colour below the first value, otherwise a linear blend of the last entry at or below
// w and its successor. Of two entries with the same value the later one wins at that value.
// An empty map gives black.
Colour colour_map_at(const ColourMap& map, double w);

// The permanent built-in maps that patterns receive when the scene gives them none.
ColourMap* grey_ramp_map();
ColourMap* bozo_map();
ColourMap* marble_map();
ColourMap* wood_map();
ColourMap* agate_map();
ColourMap* mandel_map();
ColourMap* radial_map();

}  // namespace zeltra
