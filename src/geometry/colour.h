// Four doubles red, green, blue and filter (the transparency that lets coloured light through).
#pragma once

#include <cmath>

namespace zeltra {

struct Colour {
    double red = 0.0, green = 0.0, blue = 0.0, filter = 0.0;
};

// Sum of the absolute differences of red, green and blue; filter is ignored.
inline double colour_diff(const Colour& a, const Colour& b) {
    return std::fabs(a.red - b.red) + std::fabs(a.green - b.green) + std::fabs(a.blue - b.blue);
}
constexpr Colour colour_add(const Colour& a, const Colour& b) {
    return {a.red + b.red, a.green + b.green, a.blue + b.blue, a.filter + b.filter};
}
constexpr Colour colour_scale(const Colour& a, double k) {
    return {a.red * k, a.green * k, a.blue * k, a.filter * k};
}
constexpr double clamp_unit(double v) {
    return v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v);
}
constexpr Colour colour_clamp(const Colour& a) {
    return {clamp_unit(a.red), clamp_unit(a.green), clamp_unit(a.blue), clamp_unit(a.filter)};
}
constexpr bool operator==(const Colour& a, const Colour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.filter == b.filter;
}

}  // namespace zeltra
