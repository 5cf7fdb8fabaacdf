// The preview's palettes on known values and rows, and how a large picture is divided down to the
// screen.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/palette.h"

namespace zeltra {
namespace {

// Checks on hand-worked values how a plotted colour turns into the colour a palette shows, and
// which pixels of a picture reach a smaller screen. The free functions turn colours into palette
// entries and back, while PaletteMapper applies a palette pixel by pixel. With the colour cube the
// mapper remembers rounding error between calls, so those tests plot from left to right and row
// after row, and take a new mapper where earlier plots would change the result. ScreenScale keeps
// no such history: place answers from the column and row alone, with nothing when the pixel is not
// to be drawn.
TEST(Palette, LettersChooseThePalette) {
    const struct {
        char letter;
        PaletteKind kind;
    } cases[] = {{'3', PaletteKind::COLOUR_CUBE}, {'G', PaletteKind::GREY}, {'H', PaletteKind::HIGH_COLOUR},
                 {'T', PaletteKind::TRUE_COLOUR}, {'0', PaletteKind::HUE},  {'K', PaletteKind::HUE},
                 {'4', PaletteKind::HUE}};
    for (const auto& c : cases) EXPECT_EQ(palette_kind(c.letter), c.kind) << c.letter;
}

// The inputs sit on both sides of the steps: red and green go up at 18, 54 and 126, blue at 42 and
// 126. Values below 0 and above 255 are tried because carried error can push a component out of
// the byte range before its level is chosen.
TEST(Palette, ColourCubeLevelsRoundToTheNearestAndAreHeldInRange) {
    const struct {
        int value, red_green, blue;
    } cases[] = {
        {-40, 0, 0}, {0, 0, 0},   {17, 0, 0},  {18, 1, 0},  {41, 1, 0},  {42, 1, 1},  {53, 1, 1},  {54, 2, 1},
        {125, 3, 1}, {126, 4, 2}, {209, 6, 2}, {211, 6, 3}, {236, 7, 3}, {255, 7, 3}, {400, 7, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cube_red_green_level(c.value), c.red_green) << c.value;
        EXPECT_EQ(cube_blue_level(c.value), c.blue) << c.value;
    }
}

// Red and green have levels 0 to 7 and blue 0 to 3, so 3, 5, 2 gives 96 + 20 + 2 = 118. Back
// again, a level is a share of 255: red 3 x 255 / 7 is 109, green 5 x 255 / 7 is 182 and blue 2 x
// 85 is 170.
TEST(Palette, ColourCubeEntriesAreRedTimes32PlusGreenTimes4PlusBlue) {
    EXPECT_EQ(cube_entry(3, 5, 2), 118);
    EXPECT_EQ(cube_entry(7, 7, 3), 255);
    const struct {
        int entry;
        Rgb colour;
    } cases[] = {
        {0, {0, 0, 0}}, {255, {255, 255, 255}}, {118, {109, 182, 170}}, {32, {36, 0, 0}}, {1, {0, 0, 85}}};
    for (const auto& c : cases) EXPECT_EQ(cube_entry_colour(c.entry), c.colour) << c.entry;
}

// Rows of one colour on a picture three pixels wide: what each pixel shows, worked out by hand
// from the rounding rules and the spread weights.
TEST(Palette, ErrorDiffusionCarriesWhatAPixelCannotShowToTheRightAndBelow) {
    PaletteMapper cube(PaletteKind::COLOUR_CUBE, 3);
    const Rgb plotted{20, 0, 40};
    // Alone, red 20 shows as 36 and blue 40 as 0. Red: 20 -> 36 (error -16, -7 to the right),
    // 13 -> 0 (error 13, +5), 25 -> 36. Blue: 40 -> 0 (error 40, +17), 57 -> 85 (error -28, -12),
    // 28 -> 0.
    const std::vector<Rgb> first = {{36, 0, 0}, {0, 0, 85}, {36, 0, 0}};
    // The next row starts from what the first spread below: red -3, 1, -3 and blue 7, -1, 7.
    const std::vector<Rgb> second = {{0, 0, 85}, {36, 0, 0}, {0, 0, 85}};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(cube.shown(x, 0, plotted), first[x]) << "row 0 column " << x;
    // Red goes 20 - 3 = 17 -> 0 (+7), 20 + 1 + 7 = 28 -> 36 (-3), 20 - 3 - 3 = 14 -> 0. Blue goes
    // 40 + 7 = 47 -> 85 (-16), 40 - 1 - 16 = 23 -> 0 (+10), 40 + 7 + 10 = 57 -> 85.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(cube.shown(x, 1, plotted), second[x]) << "row 1 column " << x;
}

TEST(Palette, ARowThatDoesNotFollowTheLastStartsWithoutCarriedError) {
    PaletteMapper cube(PaletteKind::COLOUR_CUBE, 3);
    const Rgb plotted{20, 0, 40};
    // The whole of row 0 is plotted so that there is error waiting below it. Were it used for row
    // 2, the first pixel would show as {0, 0, 85}, as it does in a row 1.
    for (int x = 0; x < 3; ++x) cube.shown(x, 0, plotted);
    // Row 2 after row 0: nothing of row 0 reaches it, so it shows as row 0 did.
    EXPECT_EQ(cube.shown(0, 2, plotted), (Rgb{36, 0, 0}));
    // Only the error from above is dropped; blue 40 still gets 17 from its left neighbour and so
    // shows as 85.
    EXPECT_EQ(cube.shown(1, 2, plotted), (Rgb{0, 0, 85}));
}

TEST(Palette, APixelPlottedAgainCountsOnlyWithItsLastColour) {
    const Rgb plotted{20, 0, 40};
    PaletteMapper once(PaletteKind::COLOUR_CUBE, 3);
    PaletteMapper again(PaletteKind::COLOUR_CUBE, 3);
    std::vector<Rgb> shown_once, shown_again;
    // Two rows are needed, as the second also shows whether a replaced colour left error behind in
    // the row below.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            shown_once.push_back(once.shown(x, y, plotted));
            // First something else (as a pixel is shown before it is supersampled), then again
            // the left neighbour and this pixel with their final colour.
            again.shown(x, y, {250, 250, 250});
            if (x > 0) again.shown(x - 1, y, plotted);
            // Only the last answer for the pixel is kept. It matches the single plot only if
            // plotting again replaces the pixel's earlier error instead of adding to it.
            shown_again.push_back(again.shown(x, y, plotted));
        }
    }
    EXPECT_EQ(shown_again, shown_once);
}

TEST(Palette, APixelOfTheRowAboveShowsAsItsNearestEntryAndDisturbsNothing) {
    const Rgb plotted{20, 0, 40};
    PaletteMapper plain(PaletteKind::COLOUR_CUBE, 3);
    PaletteMapper disturbed(PaletteKind::COLOUR_CUBE, 3);
    for (int x = 0; x < 3; ++x) plain.shown(x, 0, plotted), disturbed.shown(x, 0, plotted);
    // Starting row 1 makes row 0 the row above, whose error has already been handed down.
    plain.shown(0, 1, plotted);
    disturbed.shown(0, 1, plotted);
    // Red 250 is nearest to level 7, green 10 to level 0 and blue 130 to level 2, with no carried
    // error in the sum.
    EXPECT_EQ(disturbed.shown(1, 0, {250, 10, 130}), (Rgb{255, 0, 170}));
    EXPECT_EQ(disturbed.shown(1, 1, plotted), plain.shown(1, 1, plotted));
    EXPECT_EQ(disturbed.shown(2, 1, plotted), plain.shown(2, 1, plotted));
}

// Four neighbouring green values share a level: 4 and 7 both give level 1, shown as 255 / 63 = 4,
// and 128 gives level 32, shown as 129. Red and blue have no effect, so {255, 3, 255} is black.
TEST(Palette, GreyShowsTheGreenComponentIn64Levels) {
    PaletteMapper grey(PaletteKind::GREY, 4);
    const struct {
        Rgb plotted;
        std::uint8_t shown;
    } cases[] = {{{0, 0, 0}, 0},     {{255, 3, 255}, 0}, {{0, 4, 0}, 4},
                 {{0, 128, 0}, 129}, {{0, 255, 0}, 255}, {{200, 7, 9}, 4}};
    for (const auto& c : cases) {
        const Rgb s = grey.shown(0, 0, c.plotted);
        EXPECT_EQ(s, (Rgb{c.shown, c.shown, c.shown})) << int(c.plotted.green);
    }
    EXPECT_EQ(grey_level(255), 63);
    EXPECT_EQ(grey_level(251), 62);
}

// The low bits are cut off, not rounded: {200, 100, 50} keeps 25, 25 and 6, packed as 25 x 2048 +
// 25 x 32 + 6 = 0xCB26. For showing, the levels are stretched back over 0 to 255, so full white
// stays 255.
TEST(Palette, HighColourKeepsFiveSixFiveBits) {
    const struct {
        Rgb plotted;
        std::uint16_t packed;
        Rgb shown;
    } cases[] = {
        {{255, 255, 255}, 0xFFFF, {255, 255, 255}},
        {{7, 3, 7}, 0x0000, {0, 0, 0}},
        {{8, 4, 8}, 0x0821, {8, 4, 8}},
        {{200, 100, 50}, 0xCB26, {206, 101, 49}},
    };
    PaletteMapper high(PaletteKind::HIGH_COLOUR, 1);
    for (const auto& c : cases) {
        EXPECT_EQ(pack_high_colour(c.plotted), c.packed);
        EXPECT_EQ(high.shown(0, 0, c.plotted), c.shown);
    }
}

TEST(Palette, TrueColourShowsWhatIsPlotted) {
    PaletteMapper true_colour(PaletteKind::TRUE_COLOUR, 2);
    // Column 1 comes before column 0, and row 5 comes first, because this palette depends on no
    // plotting order.
    EXPECT_EQ(true_colour.shown(1, 5, {1, 2, 3}), (Rgb{1, 2, 3}));
    EXPECT_EQ(true_colour.shown(0, 5, {254, 128, 0}), (Rgb{254, 128, 0}));
}

// Entries 0, 64 and 128 begin the full, pale and dark hues, and 192 the greys. Blue is 240 / 360 x
// 64 = 42.7, rounded to 43; grey 100 is 100 x 63 / 255 = 24.7, rounded to 25, which comes back as
// 101.
TEST(Palette, HuePaletteBandsByHueSaturationAndBrightness) {
    const struct {
        const char* what;
        Rgb colour;
        int entry;
    } cases[] = {
        {"red", {255, 0, 0}, 0},           {"blue (hue 240 degrees, step 42.7)", {0, 0, 255}, 43},
        {"pale red", {255, 128, 128}, 64}, {"dark red", {128, 0, 0}, 128},
        {"black", {0, 0, 0}, 192},         {"mid grey", {100, 100, 100}, 192 + 25},
        {"white", {255, 255, 255}, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(hue_entry(c.colour), c.entry) << c.what;
    EXPECT_EQ(hue_entry_colour(0), (Rgb{255, 0, 0}));
    EXPECT_EQ(hue_entry_colour(128), (Rgb{128, 0, 0}));
    EXPECT_EQ(hue_entry_colour(192 + 25), (Rgb{101, 101, 101}));
}

TEST(Palette, EveryHueEntryIsTheEntryOfItsOwnColour) {
    std::set<int> colours;
    for (int entry = 0; entry < 256; ++entry) {
        const Rgb c = hue_entry_colour(entry);
        EXPECT_EQ(hue_entry(c), entry) << entry;
        // Packs the three bytes into one integer so that the set can compare whole colours. Two
        // entries sharing a colour could not both pass the round trip above.
        colours.insert(c.red << 16 | c.green << 8 | c.blue);
    }
    EXPECT_EQ(colours.size(), 256u);
}

// A picture size, the screen it must fit and the size expected on it; a screen of 0 x 0 stands for
// one of unknown size, where nothing is scaled.
struct ScaleCase {
    const char* what;
    int picture_width, picture_height, screen_width, screen_height;
    int width, height;
};

// The tighter side sets the scale for both: 1000 x 500 on 640 x 480 shrinks by 0.64 to 640 x 320.
// Small pictures are not enlarged, and a side does not fall below one pixel, as the line of height
// 1 shows.
const ScaleCase kScales[] = {
    {"fits", 100, 80, 1024, 768, 100, 80},
    {"fits exactly", 320, 200, 320, 200, 320, 200},
    {"halved", 640, 400, 320, 200, 320, 200},
    {"two thirds", 480, 300, 320, 200, 320, 200},
    {"too wide", 1000, 100, 500, 500, 500, 50},
    {"too tall", 100, 1000, 500, 500, 50, 500},
    {"wider than the screen's shape", 1000, 500, 640, 480, 640, 320},
    {"a line", 5000, 1, 100, 100, 100, 1},
    {"screen unknown", 5000, 4000, 0, 0, 5000, 4000},
};

TEST(ScreenScale, APictureLargerThanTheScreenIsDividedDownKeepingItsShape) {
    for (const ScaleCase& c : kScales) {
        const ScreenScale scale(c.picture_width, c.picture_height, c.screen_width, c.screen_height);
        EXPECT_EQ(scale.width(), c.width) << c.what;
        EXPECT_EQ(scale.height(), c.height) << c.what;
    }
}

// Walking a row left to right, a pixel is drawn only when its scaled position advances past the
// last one drawn; so every screen column is drawn by exactly one picture column, the first that
// falls on it. The same for rows.
TEST(ScreenScale, EachScreenPositionIsDrawnByTheFirstPicturePixelOnIt) {
    for (const ScaleCase& c : kScales) {
        SCOPED_TRACE(c.what);
        const ScreenScale scale(c.picture_width, c.picture_height, c.screen_width, c.screen_height);
        // Starts before the first position, so that position 0 counts as an advance.
        int last_x = -1;
        for (int column = 0; column < c.picture_width; ++column) {
            const int x = static_cast<int>(static_cast<long long>(column) * c.width / c.picture_width);
            const auto at = scale.place(column, 0);
            if (x > last_x) {
                // Must stop the test on failure, since the next line reads through the result.
                ASSERT_TRUE(at) << "column " << column;
                EXPECT_EQ(at->x, x);
                last_x = x;
            } else {
                EXPECT_FALSE(at) << "column " << column;
            }
        }
        // With the scaled width no larger than the picture's, positions advance by at most one, so
        // the walk has to end on the last screen column.
        EXPECT_EQ(last_x, c.width - 1);
        int last_y = -1;
        for (int row = 0; row < c.picture_height; ++row) {
            const auto at = scale.place(0, row);
            if (at) {
                EXPECT_GT(at->y, last_y) << "row " << row;
                // Stricter than the check before it: no screen row may be skipped either.
                EXPECT_EQ(at->y, last_y + 1) << "row " << row;
                last_y = at->y;
            }
        }
        EXPECT_EQ(last_y, c.height - 1);
    }
}

TEST(ScreenScale, KnownPositions) {
    const ScreenScale halved(640, 400, 320, 200);
    EXPECT_EQ(halved.place(0, 0), (ScreenScale::Position{0, 0}));
    EXPECT_FALSE(halved.place(1, 0));
    // Column 2 is the first on its screen column, but row 1 falls where row 0 did; a pixel is
    // drawn only when both are first.
    EXPECT_FALSE(halved.place(2, 1));
    EXPECT_EQ(halved.place(2, 2), (ScreenScale::Position{1, 1}));
    EXPECT_EQ(halved.place(638, 398), (ScreenScale::Position{319, 199}));
    const ScreenScale two_thirds(480, 300, 320, 200);
    // Columns 0, 2, 3, 5, 6, ... are drawn: 1 and 4 fall where 0 and 3 did.
    EXPECT_TRUE(two_thirds.place(0, 0));
    EXPECT_FALSE(two_thirds.place(1, 0));
    EXPECT_EQ(two_thirds.place(2, 0), (ScreenScale::Position{1, 0}));
    EXPECT_EQ(two_thirds.place(3, 0), (ScreenScale::Position{2, 0}));
    EXPECT_FALSE(two_thirds.place(4, 0));
    const ScreenScale fits(100, 80, 1024, 768);
    EXPECT_EQ(fits.place(99, 79), (ScreenScale::Position{99, 79}));
    // One step outside each edge; width and height are themselves already outside. The first pair
    // names its type, and the other braces take theirs from it.
    for (auto [column, row] : {std::pair{-1, 0}, {0, -1}, {100, 0}, {0, 80}})
        EXPECT_FALSE(fits.place(column, row));
}

}  // namespace
}  // namespace zeltra
