#include "textures/colour_map.h"

namespace zeltra {

ColourMap* take_colour_map(ColourMap* map) {
    if (map && map->users >= 0) ++map->users;
    return map;
}

void release_colour_map(ColourMap* map) {
    if (!map || map->users < 0) return;
    if (--map->users < 0) delete map;
}

}  // namespace zeltra
