// What the preview shows for a colour: the palettes a +D letter selects (the 3-3-2 colour cube
// with error diffusion, a grey ramp, high and true colour, and a palette arranged by hue), and
// how a picture larger than the screen is divided down to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace zeltra {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

enum class PaletteKind {
    COLOUR_CUBE,  // '3': 8 red x 8 green x 4 blue levels, dithered
    GREY,         // 'G': 64 grey levels from the green component
    HIGH_COLOUR,  // 'H': 5-6-5 bits
    TRUE_COLOUR,  // 'T': 8 bits each
    HUE,          // any other letter: 256 entries arranged by hue
};

// The palette a +D palette letter (upper case) selects.
PaletteKind palette_kind(char letter);

// --- The 3-3-2 colour cube ---
inline constexpr int CUBE_RED_LEVELS = 8, CUBE_GREEN_LEVELS = 8, CUBE_BLUE_LEVELS = 4;
// The level of a red or green value (which may be out of 0..255 with the error carried to it).
int cube_red_green_level(int value);
int cube_blue_level(int value);
// The entry red level x 32 + green level x 4 + blue level, and the colour it stands for.
int cube_entry(int red_level, int green_level, int blue_level);
Rgb cube_entry_colour(int entry);

// --- The grey ramp ---
inline constexpr int GREY_LEVELS = 64;
int grey_level(int green);
Rgb grey_level_colour(int level);

// --- High colour ---
std::uint16_t pack_high_colour(Rgb colour);
// The 8-bit colour a 5-6-5 pixel shows: each field's bits repeated into the low bits.
Rgb high_colour_shown(std::uint16_t pixel);

// --- The hue palette ---
// Four bands of 64 entries: full, pale and dark colours by hue, and greys by brightness.
inline constexpr int HUE_STEPS = 64;
int hue_entry(Rgb colour);
Rgb hue_entry_colour(int entry);

// Turns the colours plotted on the preview into the colours its palette can show. The 3-3-2
// cube spreads what each pixel could not show over its neighbours to the right and below
// (weights 7/16, then 3/16, 5/16, 1/16 on the next row), kept for two rows at a time: a plot on a
// later row than the last one starts a new row. A pixel plotted again on the same row takes back
// what it spread before, so that the last colour given for a pixel is the one that counts; a
// pixel plotted again on an earlier row is shown as the nearest entry, spreading nothing.
class PaletteMapper {
  public:
    PaletteMapper(PaletteKind kind, int width);
    PaletteKind kind() const { return kind_; }
    // The colour shown at (column, row) for the plotted colour; column is 0..width - 1.
    Rgb shown(int column, int row, Rgb plotted);

  private:
    struct Spread {
        std::array<int, 3> error{};  // what the pixel could not show, red, green and blue
        bool done = false;
    };
    Rgb dithered(int column, int row, Rgb plotted);
    void spread(int column, const std::array<int, 3>& error, int sign);

    PaletteKind kind_;
    int width_;
    int row_ = -1;  // the row the error buffers are for
    // The error carried to each column of this row and of the next one (one column of margin on
    // each side), and what each pixel of this row spread.
    std::vector<std::array<int, 3>> this_row_, next_row_;
    std::vector<Spread> spread_;
};

// How a picture is shown on a screen of a given size: as it is when it fits, else divided down,
// keeping its shape, to the largest size that fits. Of the picture's columns (rows) that fall on
// the same screen column (row), only the first is drawn.
class ScreenScale {
  public:
    ScreenScale(int picture_width, int picture_height, int screen_width, int screen_height);
    int width() const { return width_; }    // of the picture on the screen
    int height() const { return height_; }  // of the picture on the screen
    struct Position {
        int x = 0, y = 0;
        bool operator==(const Position&) const = default;
    };
    // Where a picture pixel is drawn, or nullopt when it is not drawn (outside the picture, or
    // not the first to fall on its screen position).
    std::optional<Position> place(int column, int row) const;

  private:
    int picture_width_, picture_height_;
    int width_, height_;
};

}  // namespace zeltra
