/*
 * Runs scenes of declare directives and checks which kind of value a name gets, when it may be
 * given a new one, how values are shared and destroyed, and which message stops a bad scene. A
 * typical test writes a scene with open(), passes it to declare_all() and asks lookup() what a
 * name now reads as. lookup() leaves the value behind an untyped pointer in the parser's current
 * token, so a cast is right only once the token id has been checked. Refusals run inside
 * exit_status() and are judged by the captured error text. Settings must be filled in before
 * open(), which makes the parser from them.
 */
#include <string>

#include "geometry/colour.h"
#include "geometry/matrix.h"
#include "geometry/vector.h"
#include "language/expressions.h"
#include "language/messages.h"
#include "language/symbols.h"
#include "language_fixture.h"
#include "textures/colour_map.h"

namespace zeltra::test {
namespace {

using Declarations = LanguageTest;

// Reads the scene as a list of declare directives.
void declare_all(Parser& p) {
    for (next_token(p); p.token.id != TOKEN_END_OF_FILE; next_token(p)) {
        // Anything but declare between directives is fatal with status 1, so parse_declaration()
        // has to stop exactly at the end of its value.
        if (p.token.id != TOKEN_DECLARE) fail_expected(p, TOKEN_DECLARE);
        parse_declaration(p);
    }
}

// The token an identifier reads as now, with parser().token.data set.
int lookup(Parser& p, const std::string& name) {
    // Cleared first so that a pointer left by an earlier lookup cannot pass for the value of this
    // name.
    p.token.data = nullptr;
    resolve_identifier(p, find_or_add_symbol(p, name));
    return p.token.id;
}

// The pointer is read as a double only when the token says float. On any other kind the test is
// marked failed and -999 comes back, because ASSERT_EQ cannot be used in a function that returns a
// value.
double float_of(Parser& p, const std::string& name) {
    EXPECT_EQ(lookup(p, name), TOKEN_FLOAT_ID) << name;
    return p.token.id == TOKEN_FLOAT_ID ? *static_cast<const double*>(p.token.data) : -999;
}

// Works like float_of(), with <-9,-9,-9> as the answer for a name of another kind.
Vector3 vector_of(Parser& p, const std::string& name) {
    EXPECT_EQ(lookup(p, name), TOKEN_VECTOR_ID) << name;
    return p.token.id == TOKEN_VECTOR_ID ? *static_cast<const Vector3*>(p.token.data) : Vector3{-9, -9, -9};
}

struct KindCase {
    const char* source;
    double version;
    int token;
    Vector3 value;  // a float is checked against x
};

// The kind follows from the factors and not from the result: <1,2,3>*0 is still a vector although
// all its components are 0. A float added to a vector goes to each component, so B*2+1 is <2,4,6>
// + 1 = <3,5,7>. The clock row relies on the frame clock of 0.25 that the test sets.
const KindCase kKinds[] = {
    {"#declare A = 2*3", 2.0, TOKEN_FLOAT_ID, {6, 0, 0}},
    {"#declare A = 2*x", 2.0, TOKEN_VECTOR_ID, {2, 0, 0}},
    {"#declare A = <1,2,3>*0", 2.0, TOKEN_VECTOR_ID, {0, 0, 0}},
    {"#declare A = -(1+2)", 2.0, TOKEN_FLOAT_ID, {-3, 0, 0}},
    {"#declare A = +y", 2.0, TOKEN_VECTOR_ID, {0, 1, 0}},
    {"#declare A = version", 2.0, TOKEN_FLOAT_ID, {2, 0, 0}},
    {"#declare A = clock", 2.0, TOKEN_FLOAT_ID, {0.25, 0, 0}},
    {"#declare A = 1+2", 1.0, TOKEN_FLOAT_ID, {3, 0, 0}},  // a sum regardless of version
    {"declare B = <1,2,3> #declare A = B*2+1", 2.0, TOKEN_VECTOR_ID, {3, 5, 7}},
    {"declare B = 4 #declare A = B/2", 2.0, TOKEN_FLOAT_ID, {2, 0, 0}},
};

class KindTable : public LanguageTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindTable, FloatOrVectorByWhatTheExpressionHolds) {
    const KindCase& c = GetParam();
    settings.language_version = c.version;
    settings.frame_clock = 0.25;
    open(std::string(c.source) + "\n");
    declare_all(parser());
    ASSERT_EQ(lookup(parser(), "A"), c.token) << c.source;
    if (c.token == TOKEN_FLOAT_ID) {
        EXPECT_EQ(float_of(parser(), "A"), c.value.x) << c.source;
    } else {
        EXPECT_EQ(vector_of(parser(), "A"), c.value) << c.source;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, KindTable, ::testing::ValuesIn(kKinds));

// The old value stays bound while the new one is read, so A becomes 1 + 1 = 2 and V becomes x*3 =
// <3,0,0>. Four directives leave a count of 2, since a redeclaration takes no new place.
TEST_F(Declarations, RedeclaringTheSameKindReplacesTheValueAndMayUseTheOld) {
    open("#declare A = 1\n#declare A = A + 1\n#declare V = x\n#declare V = V*3\n");
    declare_all(parser());
    EXPECT_EQ(float_of(parser(), "A"), 2);
    EXPECT_EQ(vector_of(parser(), "V"), (Vector3{3, 0, 0}));
    EXPECT_EQ(declared_count(parser()), 2);
}

TEST_F(Declarations, ColourDeclarationStartsFromBlack) {
    open("#declare C = colour green 0.5\n");
    declare_all(parser());
    ASSERT_EQ(lookup(parser(), "C"), TOKEN_COLOUR_ID);
    EXPECT_EQ(*static_cast<const Colour*>(parser().token.data), (Colour{0, 0.5, 0, 0}));
}

// The users field counts the holders beyond the first: 1 with M and N on the same map, 2 after the
// extra take, and 0 once both declarations are destroyed. The map must still be readable at that
// point, and the last release gives up the one reference left.
TEST_F(Declarations, DeclaredColourMapIsSharedByReference) {
    open("#declare M = color_map { [0 colour red 1] [1 colour blue 1] }\n#declare N = color_map { M }\n");
    declare_all(parser());
    ASSERT_EQ(lookup(parser(), "M"), TOKEN_COLOUR_MAP_ID);
    auto* m = static_cast<ColourMap*>(parser().token.data);
    ASSERT_EQ(lookup(parser(), "N"), TOKEN_COLOUR_MAP_ID);
    EXPECT_EQ(parser().token.data, m);
    EXPECT_EQ(m->users, 1);
    EXPECT_EQ(m->count(), 2);
    take_colour_map(m);  // a scene object's reference outlives the declarations
    destroy_declared_values(parser());
    EXPECT_EQ(m->users, -0);
    EXPECT_EQ(m->count(), 2);
    release_colour_map(m);
    EXPECT_EQ(lookup(parser(), "M"), TOKEN_UNDECLARED_ID);
}

struct RedefinitionCase {
    const char* source;
    const char* message;  // after the location line
};

const RedefinitionCase kRedefinitions[] = {
    {"#declare A = 1 #declare A = colour red 1",
     "Attempted to redefine float identifier as colour identifier"},
    {"#declare A = 1 #declare A = x", "Attempted to redefine float identifier as vector identifier"},
    {"#declare A = x #declare A = 1", "Attempted to redefine vector identifier as float identifier"},
    {"#declare A = colour red 1 #declare A = color_map { [0 colour red 1] }",
     "Attempted to redefine colour identifier as colour map identifier"},
    {"#declare A = 1 #declare A = transform { }",
     "Attempted to redefine float identifier as transform identifier"},
    {"#declare x = 1", "undeclared identifier expected but x found instead.\n"},
    {"#declare version = 1", "undeclared identifier expected but version found instead.\n"},
    {"#declare string = 1", "undeclared identifier expected but string found instead.\n"},
    {"#declare 5 = 1", "undeclared identifier expected but float constant found instead.\n"},
    {"#declare A 1", "= expected but float constant found instead.\n"},
};

class RedefinitionTable : public LanguageTest, public ::testing::WithParamInterface<RedefinitionCase> {};

TEST_P(RedefinitionTable, StopsWithMessage) {
    const RedefinitionCase& c = GetParam();
    open(std::string(c.source) + " }\n");
    EXPECT_EQ(exit_status([&] { declare_all(parser()); }), 1) << c.source;
    EXPECT_EQ(err(), std::string("\nError in file scene.zel line 1\n") + c.message) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Sources, RedefinitionTable, ::testing::ValuesIn(kRedefinitions));

TEST_F(Declarations, NineHundredNinetyNineDeclarationsFitButNotOneThousand) {
    // Raised well above the thousand names used, so that the limit on declarations is the one
    // reached.
    settings.max_symbols = 5000;
    std::string source;
    for (int i = 1; i <= 999; ++i)
        source += "#declare N" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    dir.write("many.inc", source);
    open("#include \"many.inc\"\n");
    declare_all(parser());
    EXPECT_EQ(declared_count(parser()), 999);
    EXPECT_EQ(float_of(parser(), "N999"), 999);
    // TearDown() closes only the current parser's file, so this one is closed before open()
    // replaces the parser.
    close_scene_file(parser());
    open("#include \"many.inc\"\n#declare N1 = 0 #declare Last = 1\n");
    EXPECT_EQ(exit_status([&] { declare_all(parser()); }), 1);
    const std::string message = "\nError in file scene.zel line 2\nToo many constants \"DECLARED\"";
    const std::string text = err();
    // Only the end of the text is compared. The min() keeps the start position from wrapping below
    // zero when the text is shorter than the message.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), message.size())), message);
}

// With no earlier A there is no old value to fall back on, unlike a redeclaration, so the A on the
// right is refused as an unknown name.
TEST_F(Declarations, NewNameStaysUndeclaredWhileItsValueIsRead) {
    open("#declare A = 1 + A\n");
    EXPECT_EQ(exit_status([&] { declare_all(parser()); }), 1);
    EXPECT_EQ(err(),
              "\nError in file scene.zel line 1\nvector factor expected but undeclared identifier 'A' found "
              "instead.\n");
}

TEST_F(Declarations, KindWithoutAReaderIsAParseError) {
    open("#declare P = pigment { }\n");
    EXPECT_EQ(exit_status([&] { declare_all(parser()); }), 1);
    EXPECT_EQ(err(),
              "\nError in file scene.zel line 1\nCannot declare a pigment: this build cannot read one yet");
}

int g_reader_calls = 0;

// Stands in for a pigment reader: a number after the word pigment.
OwnedValue read_test_pigment(Parser& p) {
    ++g_reader_calls;
    const double n = eval_float(p);
    // The number lives on the heap because the declaration keeps it after this function returns;
    // the test later reads it back through token.data as a double.
    return own_value(new double(n));
}

// The two declarations of P call the reader once each, and the second value, 8, stays. The fourth
// line is refused because F is a float, which leaves the count at 2. P can still be looked up
// after the fatal error.
TEST_F(Declarations, InstalledReaderGivesItsKind) {
    g_reader_calls = 0;
    open("#declare P = pigment 7\n#declare P = pigment 8\n#declare F = 1\n#declare F = pigment 9\n");
    set_declared_value_reader(parser(), DECLARED_PIGMENT, read_test_pigment);
    const int status = exit_status([&] { declare_all(parser()); });
    // The reader is taken out before anything is asserted, so a failing ASSERT_EQ cannot return
    // from the test with it still installed.
    set_declared_value_reader(parser(), DECLARED_PIGMENT, nullptr);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(lookup(parser(), "P"), TOKEN_PIGMENT_ID);
    EXPECT_EQ(*static_cast<const double*>(parser().token.data), 8);
    // The redefinition rule runs before the reader for kinds other than float and vector.
    EXPECT_EQ(g_reader_calls, 2);
    EXPECT_EQ(
        err(),
        "\nError in file scene.zel line 4\nAttempted to redefine float identifier as pigment identifier");
}

// The value of V ends where the name A begins, and the next next_token() must still deliver that
// A. B comes right after a declared name, so its null data shows that no earlier pointer is
// carried over.
TEST_F(Declarations, IdentifierTokensCarryTheirValue) {
    open("#declare A = 3\n#declare V = z\nA V B ");
    next_token(parser());
    parse_declaration(parser());
    next_token(parser());
    parse_declaration(parser());
    next_token(parser());
    EXPECT_EQ(parser().token.id, TOKEN_FLOAT_ID);
    EXPECT_EQ(*static_cast<const double*>(parser().token.data), 3);
    next_token(parser());
    EXPECT_EQ(parser().token.id, TOKEN_VECTOR_ID);
    next_token(parser());
    EXPECT_EQ(parser().token.id, TOKEN_UNDECLARED_ID);
    EXPECT_EQ(parser().token.data, nullptr);
    EXPECT_STREQ(parser().token.text, "B");
}

Vector3 apply(const Transform& t, Vector3 p) {
    Vector3 out;
    xform_point(out, p, t);
    return out;
}

// Turning by 90 degrees goes through sines and cosines that are not exact in floating point, so
// components may differ by up to 1e-12.
void expect_near(const Vector3& a, const Vector3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
}

// The numbers tell the order apart: moving before scaling would take (1,0,0) to (2,0,0), (4,0,0)
// and finally (0,4,0) instead of (0,3,0). The inverse must undo the items from last to first.
TEST_F(Declarations, TransformComposesItemsInTheOrderWritten) {
    open(
        "#declare T = transform { scale <2,2,2> translate <1,0,0> rotate <0,0,90> }\n"
        "#declare U = transform { translate y T }\n");
    declare_all(parser());
    ASSERT_EQ(lookup(parser(), "T"), TOKEN_TRANSFORM_ID);
    const Transform& t = *static_cast<const Transform*>(parser().token.data);
    // (1,0,0) scaled to (2,0,0), moved to (3,0,0), turned about z to (0,3,0).
    expect_near(apply(t, {1, 0, 0}), {0, 3, 0});
    Vector3 back;
    xform_point_inverse(back, {0, 3, 0}, t);
    expect_near(back, {1, 0, 0});
    ASSERT_EQ(lookup(parser(), "U"), TOKEN_TRANSFORM_ID);
    const Transform& u = *static_cast<const Transform*>(parser().token.data);
    // (0,0,0) moved to (0,1,0), then T: (0,2,0), (1,2,0), turned to (-2,1,0).
    expect_near(apply(u, {0, 0, 0}), {-2, 1, 0});
}

// The y factor 0 becomes 1, so (1,1,1) goes to (2,1,1). With a factor of 0 the transform would
// have no inverse.
TEST_F(Declarations, ScaleInTransformReplacesZeroWithWarning) {
    open("#declare T = transform { scale <2,0,1> }\n");
    declare_all(parser());
    ASSERT_EQ(lookup(parser(), "T"), TOKEN_TRANSFORM_ID);
    expect_near(apply(*static_cast<const Transform*>(parser().token.data), {1, 1, 1}), {2, 1, 1});
    EXPECT_EQ(out(), "\nWarning in file scene.zel line 1\nIllegal Value: Scale Y by 0.0. Changed to 1.0\n");
}

// After the name T only the closing brace is accepted; further items have to be written before it,
// as U does in the composition test.
TEST_F(Declarations, TransformIdentifierMustBeTheLastItem) {
    open("#declare T = transform { translate x }\n#declare U = transform { T translate x }\n");
    EXPECT_EQ(exit_status([&] { declare_all(parser()); }), 1);
    EXPECT_EQ(err(),
              "\nError in file scene.zel line 2\nNo matching } in transform, translate found instead.\n");
}

TEST_F(Declarations, TransformNeedsItsBraces) {
    open("#declare T = transform translate x\n");
    EXPECT_EQ(exit_status([&] { declare_all(parser()); }), 1);
    EXPECT_EQ(err(),
              "\nError in file scene.zel line 1\nMissing { after transform,  translate found instead.\n");
}

TEST(Messages, ExpectedAndMisplacedTexts) {
    std::FILE* err = std::tmpfile();
    set_console_streams(nullptr, err);
    Parser parser{ParseSettings{}};
    parser.location = {"x.zel", 4};
    parser.token = Token{};
    parser.token.id = TOKEN_UNDECLARED_ID;
    parser.token.text = "Foo";
    int status = 0;
    try {
        fail_expected(parser, TOKEN_RIGHT_CURLY);
    } catch (const FatalExit& e) {
        status = e.status;
    }
    // The text is still "Foo", but the message names the token by its id, since only undeclared
    // names are quoted.
    parser.token.id = TOKEN_SPHERE;
    try {
        fail_expected_text(parser, "object");
    } catch (const FatalExit& e) {
        status += e.status;
    }
    warn_misplaced(parser, TOKEN_OBJECT_ID, TOKEN_OBJECT);
    parser.language_version = 1.0;
    // At version 1.0 the same call prints nothing, which is why the expected text holds a single
    // warning.
    warn_misplaced(parser, TOKEN_OBJECT_ID, TOKEN_OBJECT);
    // The streams are detached before the temporary file is closed, so that later reports do not
    // go to a closed file.
    set_console_streams(nullptr, nullptr);
    std::rewind(err);
    char buffer[512] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, err);
    std::fclose(err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::string(buffer, got),
              "\nError in file x.zel line 5\n} expected but undeclared identifier 'Foo' found instead.\n"
              "\nError in file x.zel line 5\nobject expected but sphere found instead.\n"
              "\nWarning in file x.zel line 5\nFound object identifier that should be in object statement");
}

}  // namespace
}  // namespace zeltra::test
