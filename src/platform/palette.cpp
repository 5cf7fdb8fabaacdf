/*
 * Reduces plotted colours to what a palette can show and places picture pixels on a smaller
 * screen. For most palettes a colour is turned into an entry or packed pixel and straight back
 * into 8-bit components, so the result depends on that colour alone. The colour cube also depends
 * on earlier plots: PaletteMapper carries rounding errors in two row buffers, so it expects rows
 * in increasing order and columns from left to right. ScreenScale is separate and keeps no state
 * after construction.
 */
#include "platform/palette.h"

#include <algorithm>
#include <cmath>

namespace zeltra {

namespace {

// The values each level of the cube stands for: 255 / 7 apart for red and green, 85 for blue.
constexpr int RED_GREEN_STEP_NUMERATOR = 255, RED_GREEN_STEP_DENOMINATOR = 7;
constexpr int BLUE_STEP = 85;
// Half a step and a little more, so that a value rounds to the level nearest to it.
constexpr int RED_GREEN_ROUNDING = 18, RED_GREEN_DIVISOR = 36;
// Blue level 1 starts at 42, level 2 at 126 and level 3 at 210.
constexpr int BLUE_ROUNDING = 42, BLUE_DIVISOR = 84;

int red_green_value(int level) {
    return level * RED_GREEN_STEP_NUMERATOR / RED_GREEN_STEP_DENOMINATOR;
}

std::uint8_t byte(int value) {
    // Clamped before narrowing, as a plain cast would wrap 256 to 0.
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// The hue palette's bands of colour: saturation and brightness of each, 0..1.
struct Band {
    double saturation, brightness;
};
constexpr Band HUE_BANDS[] = {{1.0, 1.0}, {0.5, 1.0}, {1.0, 0.5}};
// Also the number of entries in HUE_BANDS, which hue_entry uses as its loop bound, so the two must
// change together.
constexpr int GREY_BAND = 3;
// Below this saturation a colour has too little hue to be told by it and is shown as a grey.
constexpr double GREY_SATURATION = 0.25;

// Here c is the gap between the largest and smallest component, x the middle one's height above
// the smallest, and m the smallest itself. Hue 90, saturation 0.5 and brightness 1 give c = 0.5, h
// = 1.5, x = 0.25 and m = 0.5, hence (191, 255, 128).
Rgb from_hsv(double hue_degrees, double saturation, double brightness) {
    const double c = brightness * saturation;
    const double h = std::fmod(hue_degrees, 360.0) / 60.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    const double m = brightness - c;
    auto component = [m](double v) { return byte(static_cast<int>(std::lround((v + m) * 255.0))); };
    return {component(r), component(g), component(b)};
}

}  // namespace

PaletteKind palette_kind(char letter) {
    switch (letter) {
        case '3':
            return PaletteKind::COLOUR_CUBE;
        case 'G':
            return PaletteKind::GREY;
        case 'H':
            return PaletteKind::HIGH_COLOUR;
        case 'T':
            return PaletteKind::TRUE_COLOUR;
        // Lower-case letters end here too, so 'g' selects HUE and not GREY.
        default:
            return PaletteKind::HUE;
    }
}

int cube_red_green_level(int value) {
    // Carried error can push the value out of range: 300 gives 318 / 36 = 8, which the clamp
    // brings down to level 7, and a negative value ends at level 0.
    return std::clamp((value + RED_GREEN_ROUNDING) / RED_GREEN_DIVISOR, 0, CUBE_RED_LEVELS - 1);
}

int cube_blue_level(int value) {
    return std::clamp((value + BLUE_ROUNDING) / BLUE_DIVISOR, 0, CUBE_BLUE_LEVELS - 1);
}

int cube_entry(int red_level, int green_level, int blue_level) {
    // Levels 3, 5 and 2 give 3 * 32 + 5 * 4 + 2 = 118, which cube_entry_colour splits into the
    // same levels and shows as (109, 182, 170).
    return red_level * CUBE_GREEN_LEVELS * CUBE_BLUE_LEVELS + green_level * CUBE_BLUE_LEVELS + blue_level;
}

Rgb cube_entry_colour(int entry) {
    const int red = entry / (CUBE_GREEN_LEVELS * CUBE_BLUE_LEVELS) % CUBE_RED_LEVELS;
    const int green = entry / CUBE_BLUE_LEVELS % CUBE_GREEN_LEVELS;
    const int blue = entry % CUBE_BLUE_LEVELS;
    return {byte(red_green_value(red)), byte(red_green_value(green)), byte(blue * BLUE_STEP)};
}

int grey_level(int green) {
    return std::clamp(green, 0, 255) / 4;
}

Rgb grey_level_colour(int level) {
    // Multiplying by 255 / 63 lets the top level reach full white: green 130 is level 32 and shows
    // as 129, while 255 is level 63 and shows as 255.
    const auto v = byte(std::clamp(level, 0, GREY_LEVELS - 1) * 255 / (GREY_LEVELS - 1));
    return {v, v, v};
}

std::uint16_t pack_high_colour(Rgb c) {
    return static_cast<std::uint16_t>((c.red >> 3) << 11 | (c.green >> 2) << 5 | (c.blue >> 3));
}

Rgb high_colour_shown(std::uint16_t pixel) {
    const int r = pixel >> 11 & 0x1F, g = pixel >> 5 & 0x3F, b = pixel & 0x1F;
    // Without the repeated bits a full 5-bit field would show as 248 instead of 255. The colour
    // (200, 100, 50) packs to fields 25, 25 and 6 and comes back as (206, 101, 49).
    return {byte(r << 3 | r >> 2), byte(g << 2 | g >> 4), byte(b << 3 | b >> 2)};
}

int hue_entry(Rgb colour) {
    const double r = colour.red / 255.0, g = colour.green / 255.0, b = colour.blue / 255.0;
    const double top = std::max({r, g, b}), bottom = std::min({r, g, b});
    const double saturation = top > 0.0 ? (top - bottom) / top : 0.0;
    // Returning here also protects the divisions by span below: black and pure greys have
    // saturation 0, so past this point span is above zero.
    if (saturation < GREY_SATURATION)
        return GREY_BAND * HUE_STEPS + static_cast<int>(std::lround(top * (HUE_STEPS - 1)));
    const double span = top - bottom;
    double hue = 0.0;  // degrees
    if (top == r)
        hue = 60.0 * std::fmod((g - b) / span + 6.0, 6.0);
    else if (top == g)
        hue = 60.0 * ((b - r) / span + 2.0);
    else
        hue = 60.0 * ((r - g) / span + 4.0);
    // A hue just under 360 can round up to step 64, and the remainder turns that into step 0, the
    // same red.
    const int step = static_cast<int>(std::lround(hue / 360.0 * HUE_STEPS)) % HUE_STEPS;
    int band = 0;
    double nearest = 1e9;
    for (int i = 0; i < GREY_BAND; ++i) {
        const double ds = HUE_BANDS[i].saturation - saturation, dv = HUE_BANDS[i].brightness - top;
        // The comparison is strict, so on a tie the earlier band stays. For (128, 0, 0) the dark
        // band is nearest, giving entry 2 * 64 + 0 = 128.
        if (const double d = ds * ds + dv * dv; d < nearest) nearest = d, band = i;
    }
    return band * HUE_STEPS + step;
}

Rgb hue_entry_colour(int entry) {
    const int band = entry / HUE_STEPS % (GREY_BAND + 1), step = entry % HUE_STEPS;
    if (band == GREY_BAND) return grey_level_colour(step);
    return from_hsv(step * 360.0 / HUE_STEPS, HUE_BANDS[band].saturation, HUE_BANDS[band].brightness);
}

PaletteMapper::PaletteMapper(PaletteKind kind, int width) : kind_(kind), width_(std::max(width, 0)) {
    if (kind_ != PaletteKind::COLOUR_CUBE) return;
    // The two margin columns let spread write left of the first pixel and right of the last
    // without testing for the edges.
    const auto columns = static_cast<std::size_t>(width_) + 2;
    this_row_.assign(columns, {});
    next_row_.assign(columns, {});
    spread_.assign(static_cast<std::size_t>(width_), {});
}

Rgb PaletteMapper::shown(int column, int row, Rgb plotted) {
    switch (kind_) {
        case PaletteKind::COLOUR_CUBE:
            return dithered(column, row, plotted);
        case PaletteKind::GREY:
            return grey_level_colour(grey_level(plotted.green));
        case PaletteKind::HIGH_COLOUR:
            return high_colour_shown(pack_high_colour(plotted));
        case PaletteKind::TRUE_COLOUR:
            return plotted;
        case PaletteKind::HUE:
            return hue_entry_colour(hue_entry(plotted));
    }
    return plotted;
}

// Adds (sign 1) or takes back (sign -1) what the pixel at column spreads. Buffer index column + 1
// is the pixel's own column.
void PaletteMapper::spread(int column, const std::array<int, 3>& error, int sign) {
    const auto at = static_cast<std::size_t>(column) + 1;
    for (std::size_t k = 0; k < 3; ++k) {
        const int e = error[k];
        // Each share is truncated before the sign is applied, so taking back removes exactly the
        // integers that were added. An error of 20 spreads 8, 3, 6 and 1, and the remaining 2 are
        // dropped.
        this_row_[at + 1][k] += sign * (e * 7 / 16);
        next_row_[at - 1][k] += sign * (e * 3 / 16);
        next_row_[at][k] += sign * (e * 5 / 16);
        next_row_[at + 1][k] += sign * (e * 1 / 16);
    }
}

Rgb PaletteMapper::dithered(int column, int row, Rgb plotted) {
    if (column < 0 || column >= width_) return plotted;
    // The buffers have moved past this row, so there is no carried error to read or correct.
    if (row < row_) {
        return cube_entry_colour(cube_entry(cube_red_green_level(plotted.red),
                                            cube_red_green_level(plotted.green),
                                            cube_blue_level(plotted.blue)));
    }
    if (row > row_) {
        // Errors carry over only to the directly following row. After a jump they belong to a row
        // that was never plotted and are dropped. The initial row_ of -1 makes row 0 take the
        // swap, with both buffers still zero.
        if (row == row_ + 1)
            std::swap(this_row_, next_row_);
        else
            std::fill(this_row_.begin(), this_row_.end(), std::array<int, 3>{});
        std::fill(next_row_.begin(), next_row_.end(), std::array<int, 3>{});
        std::fill(spread_.begin(), spread_.end(), Spread{});
        row_ = row;
    }
    Spread& before = spread_[static_cast<std::size_t>(column)];
    // Must run before the record is overwritten below, or the old error could not be taken back. A
    // right-hand neighbour already shown keeps its colour.
    if (before.done) spread(column, before.error, -1);
    const std::array<int, 3>& carried = this_row_[static_cast<std::size_t>(column) + 1];
    const int red = plotted.red + carried[0];
    const int green = plotted.green + carried[1];
    const int blue = plotted.blue + carried[2];
    const int red_level = cube_red_green_level(red);
    const int green_level = cube_red_green_level(green);
    const int blue_level = cube_blue_level(blue);
    // Measured from the unclamped sum, so an excess is passed on as well. Red 50 with nothing
    // carried takes level 1, shown as 36, and leaves 14, of which 6 goes to the pixel on the
    // right.
    const std::array<int, 3> error{red - red_green_value(red_level), green - red_green_value(green_level),
                                   blue - blue_level * BLUE_STEP};
    spread(column, error, 1);
    before = {error, true};
    return cube_entry_colour(cube_entry(red_level, green_level, blue_level));
}

ScreenScale::ScreenScale(int picture_width, int picture_height, int screen_width, int screen_height)
    : picture_width_(std::max(picture_width, 0)),
      picture_height_(std::max(picture_height, 0)),
      width_(picture_width_),
      height_(picture_height_) {
    // A screen size of zero or less counts as no limit, and the picture keeps its own size.
    const bool fits = screen_width <= 0 || screen_height <= 0 ||
                      (picture_width_ <= screen_width && picture_height_ <= screen_height);
    if (fits) return;
    const long long w = picture_width_, h = picture_height_;
    // Cross-multiplying compares the two shapes without fractions. A 1600 x 900 picture on 800 x
    // 600 gives 960000 >= 720000, so width is the limit and height becomes 900 * 800 / 1600 = 450.
    // The minimum of 1 keeps a very flat picture visible.
    if (w * screen_height >= h * screen_width) {
        width_ = screen_width;
        height_ = static_cast<int>(std::max(1LL, h * screen_width / w));
    } else {
        height_ = screen_height;
        width_ = static_cast<int>(std::max(1LL, w * screen_height / h));
    }
}

std::optional<ScreenScale::Position> ScreenScale::place(int column, int row) const {
    if (column < 0 || row < 0 || column >= picture_width_ || row >= picture_height_) return std::nullopt;
    if (width_ == picture_width_ && height_ == picture_height_) return Position{column, row};
    auto scaled = [](long long i, long long to, long long from) { return static_cast<int>(i * to / from); };
    const int x = scaled(column, width_, picture_width_);
    const int y = scaled(row, height_, picture_height_);
    // When 1600 columns shrink to 800, columns 2 and 3 both scale to 1, so column 3 finds its left
    // neighbour there and is skipped.
    if (column > 0 && scaled(column - 1, width_, picture_width_) == x) return std::nullopt;
    if (row > 0 && scaled(row - 1, height_, picture_height_) == y) return std::nullopt;
    return Position{x, y};
}

}  // namespace zeltra
