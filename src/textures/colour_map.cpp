#include "textures/colour_map.h"

#include <atomic>
#include <utility>

namespace zeltra {

namespace {

// Built-in maps live for the whole run and are never released.
constexpr int PERMANENT_MAP = -1;

// A declared map is taken and given up by objects read on several threads at once.
std::atomic_ref<int> users_of(ColourMap* map) {
    return std::atomic_ref<int>(map->users);
}

}  // namespace

ColourMap* new_colour_map(std::vector<ColourMapEntry> entries) {
    auto* map = new ColourMap;
    map->entries = std::move(entries);
    return map;
}

ColourMap* take_colour_map(ColourMap* map) {
    // A permanent map's count is never changed, so reading it races with nothing.
    if (map && users_of(map).load(std::memory_order_relaxed) >= 0)
        users_of(map).fetch_add(1, std::memory_order_relaxed);
    return map;
}

void release_colour_map(ColourMap* map) {
    if (!map || users_of(map).load(std::memory_order_relaxed) < 0) return;
    if (users_of(map).fetch_sub(1, std::memory_order_acq_rel) == 0) delete map;
}

Colour colour_map_at(const ColourMap& map, double w) {
    const auto& e = map.entries;
    if (e.empty()) return {};
    if (w >= e.back().value) return e.back().colour;
    // The first entry above w; the entry before it is the last one at or below w.
    std::size_t s = 0;
    while (e[s].value <= w) ++s;  // stops at the latest at the last entry, which is above w
    if (s == 0) return e.front().colour;
    const ColourMapEntry& lo = e[s - 1];
    const ColourMapEntry& hi = e[s];
    const double t = (w - lo.value) / (hi.value - lo.value);
    return {lo.colour.red + t * (hi.colour.red - lo.colour.red),
            lo.colour.green + t * (hi.colour.green - lo.colour.green),
            lo.colour.blue + t * (hi.colour.blue - lo.colour.blue),
            lo.colour.filter + t * (hi.colour.filter - lo.colour.filter)};
}

ColourMap* grey_ramp_map() {
    static ColourMap map{PERMANENT_MAP, {{0.0, {0, 0, 0, 0}}, {1.0, {1, 1, 1, 0}}}};
    return &map;
}

ColourMap* bozo_map() {
    static ColourMap map{PERMANENT_MAP,
                         {{0.4, {1, 1, 1, 0}},
                          {0.4, {0, 1, 0, 0}},
                          {0.6, {0, 1, 0, 0}},
                          {0.6, {0, 0, 1, 0}},
                          {0.8, {0, 0, 1, 0}},
                          {0.8, {1, 0, 0, 0}}}};
    return &map;
}

ColourMap* marble_map() {
    static ColourMap map{PERMANENT_MAP,
                         {{0.0, {0.9, 0.8, 0.8, 0}}, {0.9, {0.9, 0.08, 0.08, 0}}, {0.9, {0, 0, 0, 0}}}};
    return &map;
}

ColourMap* wood_map() {
    static ColourMap map{PERMANENT_MAP, {{0.6, {0.666, 0.312, 0.2, 0}}, {0.6, {0.4, 0.1333, 0.066, 0}}}};
    return &map;
}

ColourMap* agate_map() {
    static ColourMap map{PERMANENT_MAP,
                         {{0.0, {1, 1, 1, 0}},
                          {0.5, {0.95, 0.75, 0.5, 0}},
                          {0.5, {0.9, 0.7, 0.5, 0}},
                          {0.6, {0.9, 0.7, 0.4, 0}},
                          {0.6, {1, 0.7, 0.4, 0}},
                          {1.0, {0.6, 0.3, 0, 0}}}};
    return &map;
}

ColourMap* mandel_map() {
    static ColourMap map{PERMANENT_MAP,
                         {{0.001, {0, 0, 0, 0}},
                          {0.001, {0, 1, 1, 0}},
                          {0.012, {1, 1, 0, 0}},
                          {0.015, {1, 0, 1, 0}},
                          {0.1, {0, 1, 1, 0}}}};
    return &map;
}

ColourMap* radial_map() {
    static ColourMap map{
        PERMANENT_MAP,
        {{0.0, {0, 1, 1, 0}}, {0.333, {1, 1, 0, 0}}, {0.666, {1, 0, 1, 0}}, {1.0, {0, 1, 1, 0}}}};
    return &map;
}

}  // namespace zeltra
