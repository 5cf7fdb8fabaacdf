// Pigments: colour-map lookup, every pattern kind at chosen points, preparation, copies and the
// sharing of colour maps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/stats.h"
#include "support/console_capture.h"
#include "texture_support.h"
#include "textures/image.h"
#include "textures/noise.h"
#include "textures/pigment.h"

namespace zeltra {
namespace {

// The fourth number is the filter, which is 0 in all of these.
constexpr Colour BLACK{0, 0, 0, 0}, WHITE{1, 1, 1, 0}, RED{1, 0, 0, 0}, GREEN{0, 1, 0, 0}, BLUE{0, 0, 1, 0};

void expect_colour(const Colour& got, const Colour& want, double tolerance = 1e-9) {
    EXPECT_NEAR(got.red, want.red, tolerance);
    EXPECT_NEAR(got.green, want.green, tolerance);
    EXPECT_NEAR(got.blue, want.blue, tolerance);
    EXPECT_NEAR(got.filter, want.filter, tolerance);
}

Colour grey(double v) {
    return {v, v, v, 0};
}

// Straight-line mix including the filter: t = 0 gives a and t = 1 gives b. The expected map
// colours are built with it.
Colour blend(const Colour& a, const Colour& b, double t) {
    return {a.red + t * (b.red - a.red), a.green + t * (b.green - a.green), a.blue + t * (b.blue - a.blue),
            a.filter + t * (b.filter - a.filter)};
}

// The pigment takes over the caller's reference to the map, so a map made in the call needs no
// release by the test. Without a map the field stays null, as the preparation tests need.
std::unique_ptr<Pigment> pattern(int kind, ColourMap* map = nullptr) {
    auto p = new_pigment();
    p->kind = kind;
    p->colour_map = map;
    return p;
}

// Noise values for the expected results, counted apart from the pigment under test.
Stats reference_counters;

// Each test evaluates its pigments with counters of its own and without the debugging lines.
class PigmentTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initialize_noise(reference_counters); }

    // Evaluation adds to the colour passed in for most kinds, so each call starts from a default
    // Colour. Tests that care about the starting colour call evaluate_pigment directly.
    Colour evaluate(const Pigment& p, const Vector3& point) {
        Colour c;
        evaluate_pigment(c, p, point, patterns);
        return c;
    }

    Stats counters;
    // Built from counters, which must be declared first. The pigment's noise calls land there,
    // while the expected values count in reference_counters, so exact call counts can be checked.
    PatternContext patterns{counters, false};
};

// ---- colour maps ----------------------------------------------------------------------------

TEST(ColourMapLookup, BozoBandsPickTheLaterOfTwoEntriesAtTheSameValue) {
    auto p = pattern(PIGMENT_BOZO, bozo_map());
    struct Case {
        double v;
        Colour want;
    };
    // Each band includes its lower limit: 0.4 is already green and 0.8 already red. The wrap
    // length is 1.00001 rather than 1, so 1.0 itself still reads the end of the map.
    const Case cases[] = {
        {0.0, WHITE}, {0.39, WHITE}, {0.4, GREEN}, {0.5, GREEN}, {0.6, BLUE},
        {0.79, BLUE}, {0.8, RED},    {0.95, RED},  {1.0, RED},   {1.00001, WHITE} /* wraps to 0 */,
        {-0.25, BLUE} /* looked up at 0.75 */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        Colour got;
        colour_map_lookup(got, *p, c.v);
        expect_colour(got, c.want);
    }
}

TEST(ColourMapLookup, BlendsBetweenEntriesAndHonoursFrequencyAndPhase) {
    ColourMap* map = new_colour_map({{0.2, {0, 0, 0, 1}}, {0.6, {1, 0.5, 0, 0}}});
    auto p = pattern(PIGMENT_BOZO, map);
    Colour got;
    // (0.3 - 0.2) / (0.6 - 0.2) = 0.25, so red rises to 0.25 while the filter falls from 1 to
    // 0.75.
    colour_map_lookup(got, *p, 0.3);  // a quarter of the way from 0.2 to 0.6
    expect_colour(got, {0.25, 0.125, 0, 0.75});
    colour_map_lookup(got, *p, 0.1);  // below the first value: the first colour
    expect_colour(got, {0, 0, 0, 1});
    colour_map_lookup(got, *p, 0.7);  // from the last value on: the last colour
    expect_colour(got, {1, 0.5, 0, 0});

    // The value is multiplied by the frequency before the map is searched, and (0.4 - 0.2) / 0.4 =
    // 0.5 is the midpoint.
    p->frequency = 2.0;  // 0.2 * 2 = 0.4: halfway
    colour_map_lookup(got, *p, 0.2);
    expect_colour(got, {0.5, 0.25, 0, 0.5});
    p->frequency = 1.0;
    p->phase = 0.9;  // 0.5 + 0.9 = 1.4 wraps to 0.39999...
    colour_map_lookup(got, *p, 0.5);
    // The remainder is taken by 1.00001, so 1.4 becomes 0.39999 and the blend is 0.499975. Writing
    // 0.5 here would miss the tolerance.
    expect_colour(got, blend({0, 0, 0, 1}, {1, 0.5, 0, 0}, (std::fmod(1.4, 1.00001) - 0.2) / 0.4));
}

TEST(ColourMapLookup, SingleEntryGivesItsColourEverywhereAndNoMapGivesBlack) {
    auto p = pattern(PIGMENT_BOZO, new_colour_map({{0.5, {0.1, 0.2, 0.3, 0.4}}}));
    // Includes values below 0 and above 1, so the single entry has to hold after wrapping and on
    // either side of its own value.
    for (double v : {-3.0, 0.0, 0.49, 0.5, 0.99, 7.5}) {
        Colour got;
        colour_map_lookup(got, *p, v);
        expect_colour(got, {0.1, 0.2, 0.3, 0.4});
    }
    auto bare = pattern(PIGMENT_BOZO);
    // Starts as ones so that black has to be written by the lookup and cannot be a leftover.
    Colour got{1, 1, 1, 1};
    colour_map_lookup(got, *bare, 0.5);
    expect_colour(got, BLACK);
}

TEST(ColourMapReferences, SharedMapsAreCountedAndBuiltInMapsArePermanent) {
    ColourMap* map = new_colour_map({{0, RED}});
    auto a = pattern(PIGMENT_BOZO, map);
    auto b = clone_pigment(a.get());
    EXPECT_EQ(b->colour_map, map);
    // users counts the owners beyond the first: a map with one owner has 0, and each clone adds 1.
    EXPECT_EQ(map->users, 1);
    auto c = clone_pigment(b.get());
    EXPECT_EQ(map->users, 2);
    // release() hands the bare pointer over, so free_pigment has to drop the map reference and the
    // smart pointer does not free the pigment a second time.
    free_pigment(c.release());
    EXPECT_EQ(map->users, 1);
    b.reset();
    EXPECT_EQ(map->users, 0);
    EXPECT_EQ(a->colour_map->entries.size(), 1u);  // still alive for its last owner

    auto builtin = pattern(PIGMENT_MARBLE, marble_map());
    auto copy = clone_pigment(builtin.get());
    copy.reset();
    builtin.reset();
    // A count of -1 marks a permanent map. Cloning and freeing pigments must leave it at -1, since
    // the built-in maps are shared by the whole program.
    EXPECT_EQ(marble_map()->users, -1);
    EXPECT_EQ(marble_map()->count(), 3);
}

TEST(ColourMapReferences, SetColourMapReleasesTheOldMap) {
    ColourMap* first = new_colour_map({{0, RED}});
    ColourMap* shared = new_colour_map({{0, GREEN}});
    auto keeper = pattern(PIGMENT_BOZO, shared);
    auto p = pattern(PIGMENT_BOZO, first);
    // Raises the count to 1, so that set_colour_map below only lowers it to 0 and the map can
    // still be inspected.
    take_colour_map(first);  // someone else holds the first map too
    // set_colour_map takes over the reference it is given, so the caller takes one first. keeper
    // is the first owner and p the second, hence users 1.
    set_colour_map(*p, take_colour_map(shared));
    EXPECT_EQ(first->users, 0);
    EXPECT_EQ(shared->users, 1);
    // Taking first raises the count to 2, and releasing the old map brings it back to 1. Taking
    // the reference before the old one is released keeps the map alive throughout.
    set_colour_map(*p, take_colour_map(shared));  // the same map again: still one reference
    EXPECT_EQ(shared->users, 1);
    // Gives back the extra reference taken above, which is the last one left on this map.
    release_colour_map(first);
}

// ---- the patterns ---------------------------------------------------------------------------

struct PatternCase {
    const char* what;
    // Runs on a new pigment for each case, so the maps it makes belong to that pigment alone and
    // cases cannot influence each other.
    std::function<void(Pigment&)> setup;
    Vector3 point;
    Colour start;  // the colour the pigment is added to
    Colour want;
};

const double PI = std::numbers::pi;

// Colour lists as the parser makes them: entry i has value i; blue, green, red fill missing places.
ColourMap* two_colour_list() {
    // Makes a new map at every call, and the pigment that receives it becomes its owner.
    return new_colour_map({{0, BLUE}, {1, GREEN}});
}
ColourMap* three_colour_list() {
    return new_colour_map({{0, BLUE}, {1, GREEN}, {2, RED}});
}

const PatternCase kPatterns[] = {
    {"no kind clears the colour", [](Pigment&) {}, {1, 2, 3}, {0.3, 0.3, 0.3, 0.3}, BLACK},
    {"single colour is added",
     [](Pigment& p) {
         // Each channel, filter included, is added to the start colour: 0.5 + 0.1 = 0.6 up to 0.5
         // + 0.4 = 0.9.
         p.kind = PIGMENT_COLOUR;
         p.colour = std::make_unique<Colour>(Colour{0.1, 0.2, 0.3, 0.4});
     },
     {5, 5, 5},
     {0.5, 0.5, 0.5, 0.5},
     {0.6, 0.7, 0.8, 0.9}},
    {"checker cell (0,0,0) takes entry 0",
     [](Pigment& p) {
         // The cell numbers of the three axes are summed, and an even sum takes entry 0, an odd
         // one entry 1.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {0.5, 0.5, 0.5},
     BLACK,
     BLUE},
    {"checker one step in x switches",
     [](Pigment& p) {
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {1.5, 0.5, 0.5},
     BLACK,
     GREEN},
    {"checker one step in y switches",
     [](Pigment& p) {
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {0.5, 1.5, 0.5},
     BLACK,
     GREEN},
    {"checker two steps are back",
     [](Pigment& p) {
         // The cells are 1, 0 and 1, whose sum of 2 is even again.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {1.5, 0.5, 1.5},
     BLACK,
     BLUE},
    {"checker negative cell",
     [](Pigment& p) {
         // -0.5 must round down to cell -1, which is odd. Cutting towards zero would give cell 0
         // and a double-width cell around the origin.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {-0.5, 0.5, 0.5},
     BLACK,
     GREEN},
    {"checker face at x = 1 belongs to the cell above",
     [](Pigment& p) {
         // The limit between cells lies slightly below the whole number, so 0.9995 already counts
         // as cell 1. A surface lying at x = 1 thus keeps one colour in spite of small rounding
         // errors.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {0.9995, 0.5, 0.5},
     BLACK,
     GREEN},
    {"checker far from the origin",
     [](Pigment& p) {
         // Cells 1001, 7 and -21 add up to 987, which is odd, so entry 1 is due.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
     },
     {1001.5, 7.5, -20.5},
     BLACK,
     GREEN},
    {"checker phase shifts the colours",
     [](Pigment& p) {
         // The phase moves the entry number, not the point: 0 + 1.7 has the whole part 1, so cell
         // 0 shows entry 1.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
         p.phase = 1.7;
     },
     {0.5, 0.5, 0.5},
     BLACK,
     GREEN},
    {"checker frequency 0.5 doubles the cells",
     [](Pigment& p) {
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
         p.frequency = 0.5;
     },
     {1.5, 0.5, 0.5},
     BLACK,
     BLUE},
    {"checker frequency 0.5 next pair",
     [](Pigment& p) {
         // Together with the case before: at half frequency x = 1.5 still has the colour of the
         // first cell, and x = 2.5 is the first of these points to change.
         p.kind = PIGMENT_CHECKER;
         p.colour_map = two_colour_list();
         p.frequency = 0.5;
     },
     {2.5, 0.5, 0.5},
     BLACK,
     GREEN},
    {"hexagon centre",
     [](Pigment& p) {
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
     },
     {0, 0, 0},
     BLACK,
     BLUE},
    {"hexagon column pair 2-3",
     [](Pigment& p) {
         // Columns are half a unit wide and repeat after six, so x = 1.25 is column 2, which shows
         // entry 2 in this row.
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
     },
     {1.25, 0, 0},
     BLACK,
     RED},
    {"hexagon slanted edge, below",
     [](Pigment& p) {
         // x = 0.75 lies in column 1, where the border between two hexagons slants. There z
         // decides: 0.2 is still entry 0, and 0.8 in the next case is entry 2.
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
     },
     {0.75, 0, 0.2},
     BLACK,
     BLUE},
    {"hexagon slanted edge, above",
     [](Pigment& p) {
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
     },
     {0.75, 0, 0.8},
     BLACK,
     RED},
    {"hexagon next row",
     [](Pigment& p) {
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
     },
     {0, 0, 1.0},
     BLACK,
     GREEN},
    {"hexagon negative z folds",
     [](Pigment& p) {
         // The rows continue below zero instead of being mirrored: z = 1 gave entry 1, while z =
         // -1 gives entry 2.
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
     },
     {0, 0, -1.0},
     BLACK,
     RED},
    {"hexagon phase",
     [](Pigment& p) {
         // A phase of 1 moves the centre cell from entry 0 to entry 1.
         p.kind = PIGMENT_HEXAGON;
         p.colour_map = three_colour_list();
         p.phase = 1.0;
     },
     {0, 0, 0},
     BLACK,
     GREEN},
    {"gradient x",
     [](Pigment& p) {
         // Only axes with a non-zero gradient count, so y and z play no part and the fraction of
         // 2.3 is the map value.
         p.kind = PIGMENT_GRADIENT;
         p.gradient = {1, 0, 0};
         p.colour_map = grey_ramp_map();
     },
     {2.3, 5.7, 5.9},
     BLACK,
     grey(0.3)},
    {"gradient size does not matter, sign neither",
     [](Pigment& p) {
         // The gradient component merely switches the axis on, and the coordinate is taken without
         // its sign: -0.25 reads 0.25, not 0.75.
         p.kind = PIGMENT_GRADIENT;
         p.gradient = {-7, 0, 0};
         p.colour_map = grey_ramp_map();
     },
     {-0.25, 5.7, 5.9},
     BLACK,
     grey(0.25)},
    {"gradient two axes wrap above 1",
     [](Pigment& p) {
         // 0.7 + 0.6 = 1.3 keeps the fraction 0.3; z = 0.9 is left out because its component is 0.
         p.kind = PIGMENT_GRADIENT;
         p.gradient = {1, 1, 0};
         p.colour_map = grey_ramp_map();
     },
     {0.7, 0.6, 0.9},
     BLACK,
     grey(0.3)},
    {"onion",
     [](Pigment& p) {
         // The value is the fraction of the distance from the origin: sqrt(0.09 + 0.16) = 0.5. The
         // next case has radius 5, whose fraction is 0.
         p.kind = PIGMENT_ONION;
         p.colour_map = grey_ramp_map();
     },
     {0.3, 0.4, 0},
     BLACK,
     grey(0.5)},
    {"onion whole radius",
     [](Pigment& p) {
         p.kind = PIGMENT_ONION;
         p.colour_map = grey_ramp_map();
     },
     {3, 0, 4},
     BLACK,
     BLACK},
    {"leopard peak",
     [](Pigment& p) {
         p.kind = PIGMENT_LEOPARD;
         p.colour_map = grey_ramp_map();
     },
     {PI / 2, PI / 2, PI / 2},
     BLACK,
     WHITE},
    {"leopard one axis",
     [](Pigment& p) {
         // The value is the mean of the three sines, squared. With one sine at 1 and two at 0 that
         // is (1 / 3)^2 = 1 / 9.
         p.kind = PIGMENT_LEOPARD;
         p.colour_map = grey_ramp_map();
     },
     {PI / 2, 0, 0},
     BLACK,
     grey(1.0 / 9)},
    {"radial on the y axis",
     [](Pigment& p) {
         // On the axis x and z are both 0 and there is no angle, so a fixed value of 0.25 is
         // expected, about three quarters of the way to the map's second colour.
         p.kind = PIGMENT_RADIAL;
         p.colour_map = radial_map();
     },
     {0, 5, 0},
     BLACK,
     blend({0, 1, 1, 0}, {1, 1, 0, 0}, 0.25 / 0.333)},
    {"radial along +x",
     [](Pigment& p) {
         // The angle starts at +x. The map has the same colour at both ends, so the full turn
         // closes without a seam.
         p.kind = PIGMENT_RADIAL;
         p.colour_map = radial_map();
     },
     {1, 0, 0},
     BLACK,
     {0, 1, 1, 0}},
    {"radial along +z",
     [](Pigment& p) {
         // +z stands at 0.75 of the turn, whatever y is. (0.75 - 0.666) / 0.334 is about a quarter
         // of the way through the last stretch of the map.
         p.kind = PIGMENT_RADIAL;
         p.colour_map = radial_map();
     },
     {0, 3, 2},
     BLACK,
     blend({1, 0, 1, 0}, {0, 1, 1, 0}, (0.75 - 0.666) / 0.334)},
    {"mandel origin never escapes",
     [](Pigment& p) {
         // At the origin the sequence stays at 0, so all 25 iterations pass and the value is 1,
         // the white end of the ramp.
         p.kind = PIGMENT_MANDEL;
         p.iterations = 25;
         p.colour_map = grey_ramp_map();
     },
     {0, 0, 9},
     BLACK,
     WHITE},
    {"mandel escapes at once",
     [](Pigment& p) {
         // The start point has squared length 8, beyond the limit of 4, so no iteration counts and
         // the value is 0.
         p.kind = PIGMENT_MANDEL;
         p.iterations = 25;
         p.colour_map = grey_ramp_map();
     },
     {2, 2, 0},
     BLACK,
     BLACK},
    // (0.5, 0): 0.5, 0.75, 1.0625, 1.62890625, 3.1533..: the fourth step leaves radius 2.
    {"mandel escapes after three steps",
     [](Pigment& p) {
         // Three of the ten iterations stay inside, which makes 3 / 10.
         p.kind = PIGMENT_MANDEL;
         p.iterations = 10;
         p.colour_map = grey_ramp_map();
     },
     {0.5, 0, 0},
     BLACK,
     grey(0.3)},
    {"mandel with no iterations",
     [](Pigment& p) {
         // A limit of zero has to give the value 0 and not 0 / 0.
         p.kind = PIGMENT_MANDEL;
         p.iterations = 0;
         p.colour_map = grey_ramp_map();
     },
     {0, 0, 0},
     BLACK,
     BLACK},
    {"painted2 even cell replaces with the second colour",
     [](Pigment& p) { p.kind = PIGMENT_PAINTED2; },
     {0.5, 0, 0.5},
     {0.3, 0.3, 0.3, 0.3},
     GREEN},
    {"painted2 odd cell",
     [](Pigment& p) { p.kind = PIGMENT_PAINTED2; },
     {1.5, 0, 0.5},
     {0.3, 0.3, 0.3, 0.3},
     WHITE},
    {"painted2 negative x is cell -1",
     [](Pigment& p) { p.kind = PIGMENT_PAINTED2; },
     {-0.5, 7, 0.5},
     BLACK,
     WHITE},
    {"painted2 with a map reads it at 0.1 and 0.9",
     [](Pigment& p) {
         // x-cell 1 and z-cell 0 make an odd cell, which reads the map at 0.1, so the ramp returns
         // grey 0.1 instead of the fixed white.
         p.kind = PIGMENT_PAINTED2;
         p.colour_map = grey_ramp_map();
     },
     {1.5, 0, 0.5},
     BLACK,
     grey(0.1)},
    {"unused kind 13 adds nothing",
     [](Pigment& p) {
         // The start colour must survive unchanged. This differs from a pigment with no kind,
         // which clears it to black.
         p.kind = 13;
         p.colour_map = grey_ramp_map();
     },
     {0.5, 0.5, 0.5},
     {0.2, 0.2, 0.2, 0.2},
     {0.2, 0.2, 0.2, 0.2}},
    {"unused kind 16 adds nothing",
     [](Pigment& p) {
         p.kind = 16;
         p.colour_map = grey_ramp_map();
     },
     {0.5, 0.5, 0.5},
     BLACK,
     BLACK},
    {"translated gradient",
     [](Pigment& p) {
         p.kind = PIGMENT_GRADIENT;
         p.gradient = {1, 0, 0};
         p.colour_map = grey_ramp_map();
         translate_pigment(&p, {1.0, 0, 0});
     },
     {1.55, 0, 0},
     BLACK,
     grey(0.55)},
    {"scaled gradient",
     [](Pigment& p) {
         // The lookup divides by the scale: 0.6 / 2 = 0.3.
         p.kind = PIGMENT_GRADIENT;
         p.gradient = {1, 0, 0};
         p.colour_map = grey_ramp_map();
         scale_pigment(&p, {2, 2, 2});
     },
     {0.6, 0, 0},
     BLACK,
     grey(0.3)},
    {"rotated gradient: x now runs along y",
     [](Pigment& p) {
         // Turning the point back by 90 degrees makes its y the pattern's x, so 0.4 is read and
         // 0.9 plays no part.
         p.kind = PIGMENT_GRADIENT;
         p.gradient = {1, 0, 0};
         p.colour_map = grey_ramp_map();
         rotate_pigment(&p, {0, 0, 90});
     },
     {0.9, 0.4, 0},
     BLACK,
     grey(0.4)},
};

TEST_F(PigmentTest, EveryPatternKindGivesItsColourAtChosenPoints) {
    for (const auto& c : kPatterns) {
        SCOPED_TRACE(c.what);
        auto p = new_pigment();
        c.setup(*p);
        Colour got = c.start;
        // The pigments are evaluated without prepare_pigment, so each case must set the map and
        // fields it needs itself.
        evaluate_pigment(got, *p, c.point, patterns);
        expect_colour(got, c.want);
    }
}

// The noise-based patterns, with the pattern value worked out here from the noise functions.
TEST_F(PigmentTest, NoisePatternsFollowTheirFormulas) {
    const Vector3 points[] = {{0.3, 0.7, -1.2}, {2.5, -3.25, 4.125}, {-7.7, 0.01, 3.3}, {10.2, 20.4, -30.6}};
    for (const Vector3& q : points) {
        SCOPED_TRACE(::testing::Message() << q.x << " " << q.y << " " << q.z);
        {
            auto p = pattern(PIGMENT_SPOTTED, grey_ramp_map());
            expect_colour(evaluate(*p, q), grey(Noise(q, reference_counters)));
        }
        {
            // Marble uses the x component of the turbulence inside its own formula, and the flag
            // switches that on. The point is not displaced as well, so the expected value samples
            // q itself.
            auto p = pattern(PIGMENT_MARBLE, marble_map());
            p->turbulence = {0.8, 0, 0};
            p->flags |= PATTERN_TURBULENCE;
            const double v = tent_wave(q.x + Turbulence(q, 0.5, 2.0, 6, reference_counters) * 0.8);
            // The built-in marble map blends between its first two entries up to 0.9 and is black
            // from there on.
            const Colour want = v >= 0.9 ? BLACK : blend({0.9, 0.8, 0.8, 0}, {0.9, 0.08, 0.08, 0}, v / 0.9);
            expect_colour(evaluate(*p, q), want);
        }
        {
            auto p = pattern(PIGMENT_MARBLE, grey_ramp_map());  // without the flag: no turbulence
            p->turbulence = {0.8, 0, 0};
            expect_colour(evaluate(*p, q), grey(tent_wave(q.x)));
        }
        {
            // No flag is set here and the turbulence still counts: wood reads the vector in any
            // case, bending x and y by a sine of the displaced coordinate before it takes the
            // distance from the z axis.
            auto p = pattern(PIGMENT_WOOD, grey_ramp_map());
            p->turbulence = {0.1, 0.2, 0};
            p->omega = 0.6;
            p->lambda = 2.5;
            p->octaves = 3;
            Vector3 d;
            VectorTurbulence(d, q, 0.6, 2.5, 3, reference_counters);
            const double a = q.x + table_sine((q.x + d.x) * 0.1);
            const double b = q.y + table_sine((q.y + d.y) * 0.2);
            expect_colour(evaluate(*p, q), grey(tent_wave(std::sqrt(a * a + b * b))));
        }
        {
            auto p = pattern(PIGMENT_AGATE, grey_ramp_map());
            // Agate has a turbulence amount of its own, separate from the turbulence vector the
            // other kinds use.
            p->agate_turb = 0.7;
            const double t = Turbulence(q, 0.5, 2.0, 6, reference_counters) * 0.7;
            const double s = (table_sine(1.1 * q.z + 1.3 * t) + 1) * 0.5;
            // The sine is shifted into 0 to 1 before the power. The bounds catch rounding at
            // either end, since a negative base with exponent 0.77 gives no number.
            expect_colour(evaluate(*p, q), grey(s <= 0 ? 0 : std::pow(std::min(s, 1.0), 0.77)));
        }
        {
            auto p = pattern(PIGMENT_GRANITE, grey_ramp_map());
            double v = 0;
            // Six octaves sample at 4, 8, 16, 32, 64 and 128 times the point, with weights halving
            // from 1 to 1 / 32.
            for (int k = 0; k < 6; ++k)
                v += std::fabs(0.5 - Noise(q * (4.0 * std::pow(2.0, k)), reference_counters)) /
                     std::pow(2.0, k);
            Colour want = grey(v);
            // A sum of 1 or more must show the end of the ramp and not wrap round to dark.
            if (v >= 1.0) want = WHITE;
            expect_colour(evaluate(*p, q), want);
        }
        {
            auto p = pattern(PIGMENT_PAINTED1);
            Vector3 d;
            DNoise(d, q, reference_counters);
            // The three gradient components are added to red, green and blue in turn, and the
            // filter must come through as 0.25.
            Colour got{0.5, 0.5, 0.5, 0.25};
            evaluate_pigment(got, *p, q, patterns);
            expect_colour(got, {0.5 + d.x, 0.5 + d.y, 0.5 + d.z, 0.25});
        }
    }
}

TEST_F(PigmentTest, BozoColoursFollowTheNoiseBands) {
    auto p = pattern(PIGMENT_BOZO, bozo_map());
    int seen[4] = {0, 0, 0, 0};
    for (int i = 0; i < 400; ++i) {
        const Vector3 q{i * 0.173, i * -0.071, 0.5 + i * 0.029};
        const double v = Noise(q, reference_counters);
        // Mirrors the limits of the bozo map, each lower limit included. The colours are flat
        // within a band, so the exact comparison below is possible.
        const int band = v < 0.6 ? (v < 0.4 ? 0 : 1) : (v < 0.8 ? 2 : 3);
        const Colour want[4] = {WHITE, GREEN, BLUE, RED};
        ++seen[band];
        ASSERT_EQ(evaluate(*p, q), want[band]) << i << " noise " << v;
    }
    // Without this check the loop could pass even if the sampled points never reached one of the
    // bands.
    for (int band = 0; band < 4; ++band) EXPECT_GT(seen[band], 0) << "band " << band << " never reached";
}

TEST_F(PigmentTest, TurbulenceMovesThePatternPointButNotForSingleColours) {
    auto p = pattern(PIGMENT_BOZO, grey_ramp_map());
    p->turbulence = {0.3, 0.6, 0.9};
    p->flags |= PATTERN_TURBULENCE;
    p->octaves = 4;
    const Vector3 q{1.1, 2.2, 3.3};
    Vector3 d;
    VectorTurbulence(d, q, 0.5, 2.0, 4, reference_counters);
    // The moved point is worked out with the same octaves and with omega and lambda at their start
    // values, then fed to the plain noise.
    expect_colour(evaluate(*p, q), grey(Noise(q + mul(d, p->turbulence), reference_counters)));
    // Four octaves of vector turbulence and the bozo noise, counted in the pigment's context.
    EXPECT_EQ(counters.calls_to_dnoise, 4);
    EXPECT_EQ(counters.calls_to_noise, 1);

    auto flat = pattern(PIGMENT_COLOUR);
    flat->colour = std::make_unique<Colour>(RED);
    flat->turbulence = {5, 5, 5};
    flat->flags |= PATTERN_TURBULENCE;
    const long before = counters.calls_to_dnoise;
    expect_colour(evaluate(*flat, q), RED);
    // A single colour is the same everywhere, so the turbulence must be skipped, not merely have
    // no visible effect.
    EXPECT_EQ(counters.calls_to_dnoise, before);
}

TEST_F(PigmentTest, FarPointsAreClampedBeforeThePattern) {
    auto p = pattern(PIGMENT_GRADIENT, grey_ramp_map());
    p->gradient = {1, 0, 0};
    const Colour far = evaluate(*p, {1e300, 0, 0});
    // Both points are held at the same coordinate limit. Without it a coordinate of 1e300 could
    // not be turned into a whole cell number.
    expect_colour(far, evaluate(*p, {1e17, 0, 0}));
    auto c = pattern(PIGMENT_PAINTED2);
    EXPECT_EQ(evaluate(*c, {-1e300, 0, 1e300}), evaluate(*c, {-1e17, 0, 1e17}));
}

TEST_F(PigmentTest, HexagonCellsAreTakenModuloSixEvenWhereTheReductionRoundsBelowZero) {
    // 0.75 lies in x-cell 1 and 2.25 in x-cell 4. In C++ -17 % 6 is -5, so 6 has to be added to
    // get a row from 0 to 5.
    auto p = pattern(PIGMENT_HEXAGON, three_colour_list());
    // 9.99e16 / 0.866025404 reduces to -16 (the reduction has no precision left there), whose
    // pattern floor is -17, so j is -17 modulo 6 = 1; the slanted-edge rule then gives colour 2
    // for x-cells 1 and 4.
    EXPECT_EQ(evaluate(*p, {0.75, 0, 9.99e16}), RED);
    EXPECT_EQ(evaluate(*p, {2.25, 0, 9.99e16}), RED);
    // A point that is not a number is held at the lower coordinate limit rather than converted.
    const double nan = std::nan("");
    // Comparisons with a NaN are false, so the limiting code must be written such that a NaN ends
    // at the limit; converting it to an integer would be undefined.
    EXPECT_EQ(evaluate(*p, {nan, 0, nan}), evaluate(*p, {-1e17, 0, -1e17}));
}

TEST_F(PigmentTest, DebugSwitchTracesThePaintedPatterns) {
    {
        test::ConsoleCapture quiet;
        evaluate(*pattern(PIGMENT_PAINTED1), {1, 2, 3});
        evaluate(*pattern(PIGMENT_PAINTED2), {0.5, 0, -1.5});
        EXPECT_EQ(quiet.out(), "") << "traced without the debugging switch";
    }
    // Affects this test only, because a new fixture is built for each test.
    patterns.debugging = true;
    test::ConsoleCapture console;
    evaluate(*pattern(PIGMENT_PAINTED1), {1, 2, 3});
    evaluate(*pattern(PIGMENT_PAINTED2), {0.5, 0, -1.5});
    // Painted2 reports itself as checker in the trace.
    EXPECT_EQ(console.out(), "painted1 1 2 3\nchecker 0.5 0 -1.5\n");
}

TEST_F(PigmentTest, ImageMapsGiveThePixelUnderThePointInPatternSpace) {
    // Two by two pixels, colour-mapped, with a filter on one entry.
    Image picture;
    picture.iwidth = picture.iheight = 2;
    picture.width = picture.height = 2;
    picture.colour_map_size = 4;
    // The table has all 256 entries although only four are in use, so any byte in map_lines is a
    // valid index.
    picture.colour_map.assign(256, ImageColour{});
    picture.colour_map[0] = {255, 0, 0, 0};
    picture.colour_map[1] = {0, 255, 0, 0};
    picture.colour_map[2] = {0, 0, 255, 51};
    picture.colour_map[3] = {255, 255, 255, 0};
    picture.map_lines = {{0, 1}, {2, 3}};
    auto p = pattern(PIGMENT_IMAGE_MAP);
    p->image = &picture;
    EXPECT_EQ(evaluate(*p, {0.25, 0.75, 0}).red, 1.0);  // the top left pixel
    const Colour bottom_left = evaluate(*p, {0.25, 0.25, 0});
    EXPECT_EQ(bottom_left.blue, 1.0);
    // The filter byte is scaled like the colours: 51 / 255 = 0.2.
    EXPECT_DOUBLE_EQ(bottom_left.filter, 0.2);
    // The pigment's transform moves the picture: scaled by 2, the point (1.5, 1.5) is (0.75, 0.75).
    scale_pigment(p.get(), {2, 2, 2});
    const Colour top_right = evaluate(*p, {1.5, 1.5, 0});
    EXPECT_EQ(top_right.red + top_right.blue, 0.0);
    EXPECT_EQ(top_right.green, 1.0);
    // Outside a picture shown once: white, fully filtering.
    picture.once = 1;
    // After the scaling x = 3 becomes 1.5, which is past the right edge of the picture. Four
    // channels of 1 add up to 4.
    const Colour outside = evaluate(*p, {3, 0.5, 0});
    EXPECT_EQ(outside.red + outside.green + outside.blue + outside.filter, 4.0);
}

// ---- preparation, copies, transforms --------------------------------------------------------

TEST_F(PigmentTest, PreparationGivesEachPatternItsBuiltInMap) {
    struct Case {
        int kind;
        ColourMap* map;
    };
    const Case cases[] = {{PIGMENT_COLOUR, nullptr},           {PIGMENT_BOZO, bozo_map()},
                          {PIGMENT_MARBLE, marble_map()},      {PIGMENT_WOOD, wood_map()},
                          {PIGMENT_CHECKER, nullptr},          {PIGMENT_SPOTTED, grey_ramp_map()},
                          {PIGMENT_AGATE, agate_map()},        {PIGMENT_GRANITE, grey_ramp_map()},
                          {PIGMENT_GRADIENT, grey_ramp_map()}, {PIGMENT_IMAGE_MAP, nullptr},
                          {PIGMENT_PAINTED1, nullptr},         {PIGMENT_PAINTED2, nullptr},
                          {PIGMENT_ONION, grey_ramp_map()},    {PIGMENT_LEOPARD, grey_ramp_map()},
                          {PIGMENT_MANDEL, mandel_map()},      {PIGMENT_HEXAGON, nullptr},
                          {PIGMENT_RADIAL, radial_map()}};
    for (const auto& c : cases) {
        auto p = pattern(c.kind);
        prepare_pigment(p.get());
        // Compares pointers: a built-in map is one shared object, not a copy for each pigment. A
        // null entry means that the kind is left without a map.
        EXPECT_EQ(p->colour_map, c.map) << "kind " << c.kind;
        EXPECT_TRUE(p->flags & PATTERN_PREPARED);
    }
    ColourMap* own = new_colour_map({{0, RED}});
    auto p = pattern(PIGMENT_BOZO, own);
    prepare_pigment(p.get());
    // A map supplied by the scene takes precedence, so preparation fills in the built-in one only
    // where none is set.
    EXPECT_EQ(p->colour_map, own);
}

TEST_F(PigmentTest, ASingleColourLosesItsTransformAndTurbulence) {
    auto p = pattern(PIGMENT_COLOUR);
    p->colour = std::make_unique<Colour>(RED);
    translate_pigment(p.get(), {1, 2, 3});
    p->turbulence = {0.5, 0.5, 0.5};
    p->flags |= PATTERN_TURBULENCE;
    // The colour does not depend on the point, so preparation drops everything that would only
    // move the point.
    prepare_pigment(p.get());
    EXPECT_EQ(p->transform, nullptr);
    EXPECT_EQ(p->turbulence, (Vector3{0, 0, 0}));
}

TEST_F(PigmentTest, APigmentWithoutKindBecomesBlackWithOneWarning) {
    test::ConsoleCapture console;
    auto p = new_pigment();
    prepare_pigment(p.get());
    prepare_pigment(p.get());  // prepared once only
    EXPECT_EQ(p->kind, PIGMENT_COLOUR);
    ASSERT_NE(p->colour, nullptr);
    EXPECT_EQ(*p->colour, BLACK);
    // Outside scene reading no sink is installed: the bare text is printed.
    const std::string out = console.out();
    EXPECT_NE(out.find("No pigment type given"), std::string::npos);
    // The first and the last occurrence are the same, so the text was printed exactly once over
    // both calls.
    EXPECT_EQ(out.find("No pigment type given"), out.rfind("No pigment type given"));

    // While a scene is read the warning goes to the sink with level 1.5, so that a scene of
    // language version 1.0 (below that level) stays silent; nothing is printed directly.
    test::ConsoleCapture quiet;
    // Declared outside the block, because the recorder and its list end with the block and the
    // results are checked afterwards.
    std::vector<std::pair<std::string, double>> seen;
    {
        test::RecordedWarnings warnings;
        auto q = new_pigment();
        prepare_pigment(q.get());
        prepare_pigment(q.get());
        seen = warnings.seen;
    }
    EXPECT_EQ(quiet.out(), "");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "No pigment type given");
    EXPECT_EQ(seen[0].second, 1.5);
}

TEST_F(PigmentTest, AMissingPigmentIsASceneError) {
    // The scene language adds the file and line; the pigment gives only the text.
    EXPECT_EQ(test::scene_error_text([] { prepare_pigment(nullptr); }), "Missing pigment");
    auto p = pattern(PIGMENT_BOZO);
    // nullopt means that no scene error was raised, so a kind without a map of its own is
    // acceptable at this stage.
    EXPECT_EQ(test::scene_error_text([&] { prepare_pigment(p.get()); }), std::nullopt);
}

TEST_F(PigmentTest, ClonesAreIndependentButShareMapAndImage) {
    auto p = pattern(PIGMENT_GRADIENT, grey_ramp_map());
    p->gradient = {1, 0, 0};
    p->colour = std::make_unique<Colour>(BLUE);
    // Never followed, only compared, and the pigment must not free it either.
    p->image = reinterpret_cast<Image*>(p.get());  // any address: the clone must only share it
    p->octaves = 3;
    p->quick_colour = RED;
    translate_pigment(p.get(), {0.5, 0, 0});
    auto c = clone_pigment(p.get());
    EXPECT_EQ(c->image, p->image);
    EXPECT_EQ(c->colour_map, p->colour_map);
    ASSERT_NE(c->colour, nullptr);
    // The colour is owned by its pigment, so the clone needs one of its own with the same value.
    EXPECT_NE(c->colour.get(), p->colour.get());
    EXPECT_EQ(*c->colour, BLUE);
    EXPECT_EQ(c->octaves, 3);
    EXPECT_EQ(c->quick_colour, RED);
    ASSERT_NE(c->transform, nullptr);
    EXPECT_NE(c->transform.get(), p->transform.get());
    translate_pigment(p.get(), {0.25, 0, 0});  // moving the original leaves the copy
    expect_colour(evaluate(*c, {0.8, 0, 0}), grey(0.3));
    // The clone still reads 0.8 - 0.5 = 0.3, while the original has moved twice and reads 0.8 -
    // 0.5 - 0.25 = 0.05.
    expect_colour(evaluate(*p, {0.8, 0, 0}), grey(0.05));
    // Cloning, freeing and transforming must each accept a null pigment.
    EXPECT_EQ(clone_pigment(nullptr), nullptr);
    free_pigment(nullptr);
    translate_pigment(nullptr, {1, 1, 1});
}

TEST_F(PigmentTest, TransformsActInTheOrderWritten) {
    // Scale by 2, then translate by 1: a pattern point u shows at 2u + 1.
    auto p = pattern(PIGMENT_GRADIENT, grey_ramp_map());
    p->gradient = {1, 0, 0};
    scale_pigment(p.get(), {2, 2, 2});
    translate_pigment(p.get(), {1, 0, 0});
    // The steps are undone last first: (1.8 - 1) / 2 = 0.4. In the opposite order 1.8 / 2 - 1 =
    // -0.1 would give grey 0.1.
    expect_colour(evaluate(*p, {1.8, 0, 0}), grey(0.4));
    Transform t;
    make_translate_transform(t, {-1, 0, 0});
    // The new transform acts after those already there, so it cancels the translation and leaves
    // the scaling: 0.8 / 2 = 0.4.
    transform_pigment(p.get(), t);  // undoes the translation
    expect_colour(evaluate(*p, {0.8, 0, 0}), grey(0.4));
}

}  // namespace
}  // namespace zeltra
