/*
 * Feeds short expressions, colours, colour maps and colour lists straight to the functions that
 * read them, and checks the value, the messages and what remains in the scene. Each reader has to
 * look at a token to learn that its input has ended, so many tests call rest() afterwards to see
 * that this token was handed back. Most of the cases are tables of rows, with the language version
 * as a column where it changes the grammar or the warnings. Errors are caught by exit_status() and
 * compared with the captured text. Maps that are returned belong to the test, which releases them.
 */
#include <string>

#include "geometry/colour.h"
#include "geometry/vector.h"
#include "language/expressions.h"
#include "language/symbols.h"
#include "language_fixture.h"
#include "textures/colour_map.h"

namespace zeltra::test {
namespace {

using Expressions = LanguageTest;

// What is left after an expression: the next token, described.
std::string rest(Parser& p) {
    // Reads one token only, so for "1+2 " at version 1.0 the answer is "+" and the 2 behind it is
    // not shown. The end of the scene gives an empty string.
    next_token(p);
    return p.token.id == TOKEN_END_OF_FILE ? "" : describe(p.token);
}

struct FloatCase {
    const char* source;
    double version;
    double value;
    const char* rest;
};

// Equal operators group from the left: 8/2/2 is (8/2)/2 = 2 and 1-2-3 is (1-2)-3 = -4. Signs in
// front of a factor multiply, so +-+2 is -2. At 1.0 and 1.49 reading stops after one factor and
// leaves the operator in the scene. The clock row is 0.75*2 = 1.5.
const FloatCase kFloats[] = {
    {"2*3+4 ", 2.0, 10, ""},
    {"2+3*4 ", 2.0, 14, ""},
    {"8/2/2 ", 2.0, 2, ""},
    {"1-2-3 ", 2.0, -4, ""},
    {"-2*3 ", 2.0, -6, ""},
    {"--2 ", 2.0, 2, ""},
    {"+-+2 ", 2.0, -2, ""},
    {"(1+2)*3 ", 2.0, 9, ""},
    {"-(1+2) ", 2.0, -3, ""},
    {"2 3 ", 2.0, 2, "3"},
    {"1+2 ", 2.0, 3, ""},
    {"1+2 ", 1.0, 1, "+"},
    {"1+2 ", 1.49, 1, "+"},
    {"(1+2) ", 1.0, 1, "+"},  // a single factor even inside parentheses: the ")"
                              // is then missing
    {"version ", 2.0, 2.0, ""},
    {"clock*2 ", 2.0, 1.5, ""},
};

class FloatTable : public LanguageTest, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(FloatTable, Evaluates) {
    const FloatCase& c = GetParam();
    settings.language_version = c.version;
    settings.frame_clock = 0.75;
    open(c.source);
    // This row stops with an error, so its value and rest columns are not used. The source is
    // wrapped in a string because comparing two char pointers would compare addresses.
    if (std::string(c.source) == "(1+2) ") {
        EXPECT_EQ(exit_status([&] { eval_float(parser()); }), 1);
        EXPECT_EQ(err(), "\nError in file scene.zel line 1\n) expected but + found instead.\n");
        return;
    }
    EXPECT_EQ(eval_float(parser()), c.value) << c.source;
    EXPECT_EQ(rest(parser()), c.rest) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Sources, FloatTable, ::testing::ValuesIn(kFloats));

struct VectorCase {
    const char* source;
    double version;
    Vector3 value;
    const char* rest;
};

// At version 1.0 a lone float is spread over all three components, so 5 gives <5,5,5>; at 2.0 the
// error table below shows the same input refused. Commas between components are optional, and a
// component may itself be a sum or product, as in <1+1, 2*2, 9/3>.
const VectorCase kVectors[] = {
    {"<1,2,3> ", 2.0, {1, 2, 3}, ""},     {"<1 2 3> ", 2.0, {1, 2, 3}, ""},
    {"<1,-2,3> ", 2.0, {1, -2, 3}, ""},   {"<1+1, 2*2, 9/3> ", 2.0, {2, 4, 3}, ""},
    {"2*<1,2,3> ", 2.0, {2, 4, 6}, ""},   {"<2,4,6>/2 ", 2.0, {1, 2, 3}, ""},
    {"-<1,2,3> ", 2.0, {-1, -2, -3}, ""}, {"x+2*y-z ", 2.0, {1, 2, -1}, ""},
    {"(x+y)*3 ", 2.0, {3, 3, 0}, ""},     {"5*x ", 2.0, {5, 0, 0}, ""},
    {"<5,5,5> ", 1.0, {5, 5, 5}, ""},     {"5 ", 1.0, {5, 5, 5}, ""},
    {"5*x ", 1.0, {5, 5, 5}, "*"},  // one factor only before version 1.5
    {"x y ", 2.0, {1, 0, 0}, "y"},
};

class VectorTable : public LanguageTest, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(VectorTable, EvaluatesVectorParameter) {
    const VectorCase& c = GetParam();
    settings.language_version = c.version;
    open(c.source);
    Vector3 v;
    eval_vector(parser(), v);
    EXPECT_EQ(v, c.value) << c.source << " gave " << v.x << "," << v.y << "," << v.z;
    EXPECT_EQ(rest(parser()), c.rest) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Sources, VectorTable, ::testing::ValuesIn(kVectors));

// The reader number selects the function under test, because the same mistake is reported
// differently: a float reader asks for a float factor and a vector sum for a vector factor.
struct ErrorCase {
    const char* what;
    const char* source;
    int reader;           // 0 float, 1 vector parameter, 2 vector sum
    const char* message;  // after the location line; a leading newline ends the progress line at the end
};

// In <1 -2 3> the minus is taken as a subtraction, so the components read are 1-2 = -1 and 3, and
// the third is missing when > arrives. (1+2)*3 is evaluated in full and refused only because no
// vector occurred in it.
const ErrorCase kErrors[] = {
    {"float where a vector is needed", "5 } ", 1, "Vector expected but float only expression found"},
    {"float sum where a vector is needed", "(1+2)*3 } ", 1,
     "Vector expected but float only expression found"},
    {"missing float factor", "} ", 0, "float factor expected but } found instead.\n"},
    {"undeclared name as factor", "foo ", 0,
     "float factor expected but undeclared identifier 'foo' found instead.\n"},
    {"vector in a float", "x ", 0, "float factor expected but x found instead.\n"},
    {"missing vector factor", "* ", 2, "vector factor expected but * found instead.\n"},
    {"unclosed angle bracket", "<1,2,3 ", 1, "\n> expected but End of File found instead.\n"},
    {"minus without commas joins components", "<1 -2 3> ", 1, "float factor expected but > found instead.\n"},
    {"unclosed parenthesis", "(x+y ", 2, "\n) expected but End of File found instead.\n"},
};

class ExpressionErrorTable : public LanguageTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ExpressionErrorTable, StopsWithMessage) {
    const ErrorCase& c = GetParam();
    open(c.source);
    const int reader = c.reader;
    EXPECT_EQ(exit_status([this, reader] {
                  Vector3 v;
                  if (reader == 0) eval_float(parser());
                  if (reader == 1) eval_vector(parser(), v);
                  if (reader == 2) eval_vector_sum(parser(), v);
              }),
              1)
        << c.what;
    std::string message = c.message;
    const std::string location = "\nError in file scene.zel line 1\n";
    // The location line goes in front of the message, or behind its leading newline if there is
    // one. "\n> expected" thus becomes an empty line, the location and then "> expected".
    message.insert(message[0] == '\n' ? 1 : 0, location);
    EXPECT_EQ(err(), message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sources, ExpressionErrorTable, ::testing::ValuesIn(kErrors));

// The reader must give up at a depth limit with an ordinary error; recursing once per parenthesis
// without a limit could use up the stack.
TEST_F(Expressions, DeepParenthesesStopInOrder) {
    open(std::string(100000, '(') + "1");
    EXPECT_EQ(exit_status([&] { eval_float(parser()); }), 1);
    EXPECT_EQ(err(), "\nError in file scene.zel line 1\nExpression nested too deeply");
}

// Signs do not count as nesting, so a run longer than the parentheses of the test before is
// accepted. The number of signs is odd, which makes the result -2 and would expose one lost or
// read twice.
TEST_F(Expressions, LongRunOfSignsIsOneFactor) {
    std::string source;
    for (int i = 0; i < 100001; ++i) source += "- ";
    open(source + "2 ");
    EXPECT_EQ(eval_float(parser()), -2);
}

TEST_F(Expressions, VectorSeenOnlyForVectorValuedFactors) {
    open("2*3, 2*x, -(y) ");
    Vector3 v;
    clear_vector_seen(parser());
    eval_vector_sum(parser(), v);
    EXPECT_FALSE(vector_seen(parser()));
    accept_comma(parser());
    eval_vector_sum(parser(), v);
    EXPECT_TRUE(vector_seen(parser()));
    accept_comma(parser());
    // Cleared again so that the true below comes from -(y) and is not left over from 2*x. Sign and
    // parentheses must pass the vector kind on.
    clear_vector_seen(parser());
    eval_vector_sum(parser(), v);
    EXPECT_TRUE(vector_seen(parser()));
    EXPECT_EQ(v, (Vector3{0, -1, 0}));
}

TEST_F(Expressions, ScaleVectorReplacesZerosWithWarnings) {
    open("<1,0,1> <0,2,0> ");
    Vector3 v;
    eval_scale_vector(parser(), v);
    EXPECT_EQ(v, (Vector3{1, 1, 1}));
    EXPECT_EQ(out(), "\nWarning in file scene.zel line 1\nIllegal Value: Scale Y by 0.0. Changed to 1.0\n");
    eval_scale_vector(parser(), v);
    EXPECT_EQ(v, (Vector3{1, 2, 1}));
    // out() reads the stream from its start each time, so the first warning is expected again
    // ahead of the two new ones, X before Z.
    EXPECT_EQ(out(),
              "\nWarning in file scene.zel line 1\nIllegal Value: Scale Y by 0.0. Changed to 1.0\n"
              "\nWarning in file scene.zel line 1\nIllegal Value: Scale X by 0.0. Changed to 1.0\n"
              "\nWarning in file scene.zel line 1\nIllegal Value: Scale Z by 0.0. Changed to 1.0\n");
}

// The second call finds the 5 and must leave it, which makes a comma optional wherever this
// function is used.
TEST_F(Expressions, AcceptCommaTakesOnlyAComma) {
    open(", 5 ");
    accept_comma(parser());
    accept_comma(parser());
    EXPECT_EQ(rest(parser()), "5");
}

struct ColourCase {
    const char* source;
    double version;
    Colour value;
    const char* rest;
    const char* warnings;
};

const char* const kOverwritten = "\nWarning in file scene.zel line 2\nPrevious color overwritten.";
const char* const kAlpha =
    "\nWarning in file scene.zel line 2\nKeyword ALPHA discontinued.  Use FILTER instead.";

// Single components overwrite only themselves, and the last one wins: blue 0.5 followed by blue 1
// gives 1. A colour name replaces the whole colour, so the red 0.2 before Pink is lost, with a
// warning at 2.0 and silently at 1.0. The word alpha sets the filter, and is reported at 2.0 but
// not at 1.5.
const ColourCase kColours[] = {
    {"rgb <1,0,0> filter 0.5 ", 2.0, {1, 0, 0, 0.5}, "", ""},
    {"red 1 green 1 ", 2.0, {1, 1, 0, 0}, "", ""},
    {"rgbf <0.1 0.2 0.3 0.4> ", 2.0, {0.1, 0.2, 0.3, 0.4}, "", ""},
    {"blue 0.5 red 0.25 blue 1 ", 2.0, {0.25, 0, 1, 0}, "", ""},
    {"rgb <1,1,1> red 0 sphere ", 2.0, {0, 1, 1, 0}, "sphere", ""},
    {"Pink ", 2.0, {1, 0.5, 0.5, 0}, "", ""},
    {"Pink green 0 ", 2.0, {1, 0, 0.5, 0}, "", ""},
    {"red 0.2 Pink ", 2.0, {1, 0.5, 0.5, 0}, "", kOverwritten},
    {"red 0.2 Pink ", 1.0, {1, 0.5, 0.5, 0}, "", ""},
    {"alpha 0.3 ", 2.0, {0, 0, 0, 0.3}, "", kAlpha},
    {"alpha 0.3 ", 1.5, {0, 0, 0, 0.3}, "", ""},
    {"sphere ", 2.0, {0, 0, 0, 0}, "sphere", ""},
};

class ColourTable : public LanguageTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTable, ReadsColour) {
    const ColourCase& c = GetParam();
    open(std::string("#declare Pink = colour red 1 green 0.5 blue 0.5\ncolour ") + c.source);
    next_token(parser());
    parse_declaration(parser());
    next_token(parser());  // the word colour, read by the caller of eval_colour
    // Changed on the parser and not in the settings, so the row's version applies to the colour
    // alone and not to the declaration of Pink.
    parser().language_version = c.version;
    // Starts from values that no row expects, so a component that eval_colour() failed to set
    // would show up as 9.
    Colour colour{9, 9, 9, 9};
    eval_colour(parser(), colour);
    EXPECT_EQ(colour, c.value) << c.source;
    EXPECT_EQ(rest(parser()), c.rest) << c.source;
    EXPECT_EQ(out(), c.warnings) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Sources, ColourTable, ::testing::ValuesIn(kColours));

TEST_F(Expressions, RgbNeedsAngleBrackets) {
    open("rgb 1 ");
    Colour colour;
    EXPECT_EQ(exit_status([&] { eval_colour(parser(), colour); }), 1);
    EXPECT_EQ(err(), "\nError in file scene.zel line 1\n< expected but float constant found instead.\n");
}

// A colour map body of n one-entry groups with distinct values.
std::string map_of(int groups) {
    // For two groups the result is "{ [0 colour red 1] [1 colour red 1] } ". The differing values
    // keep neighbouring entries from being merged.
    std::string body = "{ ";
    for (int i = 0; i < groups; ++i) body.append("[").append(std::to_string(i)).append(" colour red 1] ");
    return body + "} ";
}

// The second group has two values and two colours and makes two entries, 0 with green and 0.2 with
// blue; the filter belongs to the blue it follows. The entries stay in the order 0.5, 0, 0.2.
TEST_F(Expressions, ColourMapReadsGroupsInOrderWrittenWithoutSorting) {
    open("{ [0.5 colour red 1] [0, 0.2 colour green 1 colour blue 1 filter 0.5] } sphere ");
    ColourMap* map = eval_colour_map(parser());
    ASSERT_EQ(map->count(), 3);
    EXPECT_EQ(map->users, 0);
    EXPECT_EQ(map->entries[0].value, 0.5);
    EXPECT_EQ(map->entries[0].colour, (Colour{1, 0, 0, 0}));
    EXPECT_EQ(map->entries[1].value, 0.0);
    EXPECT_EQ(map->entries[1].colour, (Colour{0, 1, 0, 0}));
    EXPECT_EQ(map->entries[2].value, 0.2);
    EXPECT_EQ(map->entries[2].colour, (Colour{0, 0, 1, 0.5}));
    EXPECT_EQ(rest(parser()), "sphere");
    release_colour_map(map);
}

// Six entries are written and four are kept. An entry equal to the one before it in value and
// colour is dropped, here the second 0.5 with blue and the second 1 with plain green.
TEST_F(Expressions, ColourMapCollapsesSharedEndPoints) {
    open(
        "{ [0 0.5 colour red 1 colour blue 1] [0.5 1 colour blue 1 colour green 1] "
        "[1 colour green 1] [1 colour green 1 filter 0.1] } ");
    ColourMap* map = eval_colour_map(parser());
    ASSERT_EQ(map->count(), 4);
    EXPECT_EQ(map->entries[1].value, 0.5);
    EXPECT_EQ(map->entries[2].value, 1.0);
    EXPECT_EQ(map->entries[3].colour.filter, 0.1);  // differs in filter only: kept
    release_colour_map(map);
}

TEST_F(Expressions, ColourMapHoldsThirtyNineEntries) {
    open(map_of(39));
    ColourMap* map = eval_colour_map(parser());
    EXPECT_EQ(map->count(), 39);
    release_colour_map(map);
}

struct MapErrorCase {
    const char* what;
    std::string source;
    const char* message;
};

// The limit of 39 applies to entries as they are read, so forty equal ones fail although they
// would merge into one. The second row inserts its group at position 2, just behind the opening
// brace, which gives 2 + 38 = 40 entries from 39 groups.
const MapErrorCase kMapErrors[] = {
    {"forty entries", map_of(40), "Colour_Map too long"},
    {"a two-entry group past the limit", map_of(38).insert(2, "[0 1 colour red 1 colour red 1] "),
     "Colour_Map too long"},
    {"forty equal entries still too many",
     "{ " +
         std::string(40 * 20, ' ')
             .replace(0, 0,
                      [] {
                          std::string groups;
                          for (int i = 0; i < 40; ++i) groups += "[0 colour red 1] ";
                          return groups;
                      }()) +
         "}",
     "Colour_Map too long"},
    {"no entries", "{ } ", "Must have at least one color in colour map"},
    {"missing brace", "[0 colour red 1] ", "Missing { after color_map,  [ found instead.\n"},
    {"missing closing brace", "{ [0 colour red 1] sphere ",
     "No matching } in color_map, sphere found instead.\n"},
    {"missing bracket", "{ [0 colour red 1 } ", "] expected but } found instead.\n"},
    {"missing second colour", "{ [0 1 colour red 1] } ", "color expected but ] found instead.\n"},
};

class ColourMapErrorTable : public LanguageTest, public ::testing::WithParamInterface<MapErrorCase> {};

TEST_P(ColourMapErrorTable, StopsWithMessage) {
    const MapErrorCase& c = GetParam();
    open(c.source);
    // Should a faulty map be accepted after all, it is released at once and the status is -1,
    // which fails the comparison.
    EXPECT_EQ(exit_status([&] { release_colour_map(eval_colour_map(parser())); }), 1) << c.what;
    EXPECT_EQ(err(), std::string("\nError in file scene.zel line 1\n") + c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sources, ColourMapErrorTable, ::testing::ValuesIn(kMapErrors));

struct ListCase {
    const char* source;
    int expected;
    std::vector<Colour> colours;
};

const Colour kRed{1, 0, 0, 0}, kGreen{0, 1, 0, 0}, kBlue{0, 0, 1, 0}, kGrey{0.5, 0.5, 0.5, 0};

// Missing colours are filled in by position from blue, green, red. One grey with three expected
// gives grey, green, red: the default blue is replaced, not moved along. Colours beyond the
// expected number are kept, as in the last row with three for two.
const ListCase kLists[] = {
    {"colour red 0.5 green 0.5 blue 0.5 ", 3, {kGrey, kGreen, kRed}},
    {"colour red 0.5 green 0.5 blue 0.5 colour blue 1 ", 3, {kGrey, kBlue, kRed}},
    {"", 3, {kBlue, kGreen, kRed}},
    {"", 2, {kBlue, kGreen}},
    {"colour red 1 ", 2, {kRed, kGreen}},
    {"colour green 1 colour blue 1 colour red 1 ", 2, {kGreen, kBlue, kRed}},
};

class ColourListTable : public LanguageTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ColourListTable, FillsMissingColours) {
    const ListCase& c = GetParam();
    open(std::string(c.source) + "sphere ");
    ColourMap* map = eval_colour_list(parser(), c.expected);
    ASSERT_NE(map, nullptr);
    // Checked with ASSERT_EQ because the loop indexes the expected colours by the map's own count.
    ASSERT_EQ(map->count(), static_cast<int>(c.colours.size())) << c.source;
    for (int i = 0; i < map->count(); ++i) {
        EXPECT_EQ(map->entries[i].value, i);
        EXPECT_EQ(map->entries[i].colour, c.colours[i]) << c.source << " entry " << i;
    }
    EXPECT_EQ(rest(parser()), "sphere");
    release_colour_map(map);
}

INSTANTIATE_TEST_SUITE_P(Sources, ColourListTable, ::testing::ValuesIn(kLists));

// There is no map to release here, so callers that expect no colours have to allow for a null
// result.
TEST_F(Expressions, ColourListWithNothingGivenOrExpectedIsEmpty) {
    open("sphere ");
    EXPECT_EQ(eval_colour_list(parser(), 0), nullptr);
    EXPECT_EQ(rest(parser()), "sphere");
}

// A list may hold forty entries, one more than a colour map in braces. Equal colours are not
// merged, since each entry has its index as its value. The word sphere ends the first list and is
// taken by rest(), so the second read starts on the forty-one colours behind it.
TEST_F(Expressions, ColourListTakesFortyColoursButNotFortyOne) {
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "colour red 1 ";
    open(forty + "sphere " + forty + "colour red 1 ");
    ColourMap* map = eval_colour_list(parser(), 2);
    EXPECT_EQ(map->count(), 40);
    release_colour_map(map);
    EXPECT_EQ(rest(parser()), "sphere");
    EXPECT_EQ(exit_status([&] { eval_colour_list(parser(), 2); }), 1);
    EXPECT_EQ(err(), "\nError in file scene.zel line 1\nToo many colors");
}

}  // namespace
}  // namespace zeltra::test
