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
// Light arithmetic: red, green and blue only. Filter is a surface's transparency, not light, and
// is left as it is.
// to += k * c
constexpr void add_scaled_rgb(Colour& to, const Colour& c, double k) {
    to.red += k * c.red;
    to.green += k * c.green;
    to.blue += k * c.blue;
}
// to += k * a * b, component by component
constexpr void add_product_rgb(Colour& to, const Colour& a, const Colour& b, double k) {
    to.red += k * a.red * b.red;
    to.green += k * a.green * b.green;
    to.blue += k * a.blue * b.blue;
}
// c *= k
constexpr void scale_rgb(Colour& c, double k) {
    c.red *= k;
    c.green *= k;
    c.blue *= k;
}
// c *= by, component by component
constexpr void multiply_rgb(Colour& c, const Colour& by) {
    c.red *= by.red;
    c.green *= by.green;
    c.blue *= by.blue;
}
// c = k * c + (1 - k) * towards: the share k of c kept, the rest taken from towards.
constexpr void blend_rgb(Colour& c, const Colour& towards, double k) {
    c.red = k * c.red + (1.0 - k) * towards.red;
    c.green = k * c.green + (1.0 - k) * towards.green;
    c.blue = k * c.blue + (1.0 - k) * towards.blue;
}

constexpr bool operator==(const Colour& a, const Colour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.filter == b.filter;
}

}  // namespace zeltra
