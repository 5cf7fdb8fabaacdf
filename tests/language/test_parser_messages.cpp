// The scene parser's messages as a user sees them: zeltra run on small scenes, each error with its
// header, file, line and found-instead text, each warning with its level against the version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// A shape that parses without any message.
const std::string S = "sphere { <0, 0, 0>, 1 pigment { color red 1 } }\n";

// After "Parsing..." a scene that parses ends the line of progress dots and goes on to
// preprocessing and rendering (whose messages run_scene leaves out).
const std::string kParsed = "\nReducing bounding boxes...(0 reduced)\nPreprocessing...\n";

// The leading newline belongs to the message, so an error reported straight after "Parsing..."
// starts on a fresh line. The text is matched to its last character, so callers add a closing
// newline just where the message has one: the "found instead." texts end with it, while "No
// objects in scene" does not.
std::string error_at(int line, const std::string& text) {
    return "\nError in file object.zel line " + std::to_string(line) + "\n" + text;
}
// An error found at the end of the file, after the line of progress dots has been ended.
std::string error_after_end_at(int line, const std::string& text) {
    // Gives two newlines in a row before "Error": the first ends the progress line and the second
    // is the one error_at puts in front of its header. An error met before the end of the file has
    // just the second, so picking the wrong helper fails the comparison by one character.
    return std::string(1, '\n').append(error_at(line, text));
}
// Has the same shape as error_at, with its own leading newline and no closing one, so several
// expected warnings can be joined with + in the order they are printed. Where the result goes
// matters too: the "Found ... that should be in ..." warnings are expected on the error stream,
// the other warnings on standard output.
std::string warning_at(int line, const std::string& text) {
    return "\nWarning in file object.zel line " + std::to_string(line) + "\n" + text;
}

// Holds what one run left behind, with both streams cut down to the part that depends on the
// scene, so a case can compare them whole instead of searching for fragments.
struct Outcome {
    // Starts at a value that no case expects; run_scene replaces it with the exit status, which is
    // 0 for a rendered scene and 1 for a fatal error.
    int status = -1;
    std::string err;  // after "Parsing...", up to preprocessing
    std::string out;  // after the options summary, up to the statistics of a finished render
};

// Runs the program once on the given scene text and trims both streams to fixed marks. A missing
// start mark is not skipped quietly: the stream is kept whole behind a note in parentheses, which
// matches no expected text and shows the full output in the failure. A missing end mark is normal,
// because a fatal error stops before preprocessing and before the statistics.
Outcome run_scene(const std::string& scene) {
    // Each run has a directory of its own holding nothing but the scene, which the cases naming
    // absent picture files such as a.gif and b.tga rely on.
    TempDir dir;
    // The name must stay the same as the one written into error_at and warning_at. It is not among
    // the arguments passed below, so the program has to find the scene under this name by itself.
    dir.write("object.zel", scene);
    RunOptions options;
    // A run that hangs is bounded by the timeout set above, so one bad scene cannot stall the
    // whole suite.
    options.timeout_seconds = 30;
    // A picture of one pixel: rendering is not what these scenes are about.
    const RunResult r = run_zeltra({"-D", "+W1", "+H1"}, dir, options);
    Outcome outcome;
    outcome.status = r.status;
    const std::string err = strip_banner(r.err);
    const std::string parsing = "Parsing...";
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // prefix. Text that comes before "Parsing...", or a run that never reached it, therefore shows
    // up as "(no parsing)" and fails the case.
    outcome.err = err.rfind(parsing, 0) == 0 ? err.substr(parsing.size()) : "(no parsing) " + err;
    // The cut is made after kParsed, not before it, so a successful case must name kParsed in its
    // expected text and thereby proves that parsing reached preprocessing. Warnings printed while
    // parsing stand in front of it, as in warning_at(2, ...) + kParsed.
    if (const std::size_t end = outcome.err.find(kParsed); end != std::string::npos)
        outcome.err.resize(end + kParsed.size());
    // The newline in the pattern ties the match to the start of a line, so "-k" in the middle of
    // another line is not taken for the summary.
    const std::size_t summary = r.out.find("\n-k");
    // When the summary is not found, npos is passed on instead of being used in summary + 1, which
    // would wrap round to 0 and search from the beginning.
    const std::size_t summary_end = summary == std::string::npos ? summary : r.out.find('\n', summary + 1);
    // Skipping the newline that ends the summary line leaves an empty string for a scene without
    // messages. With one warning the rest starts with the newline of warning_at itself, so the
    // expected text needs nothing added in front.
    outcome.out = summary_end == std::string::npos ? "(no summary) " + r.out : r.out.substr(summary_end + 1);
    // The newline before the box is dropped with it, so the output of a finished render ends
    // exactly where its last message ends. After a fatal error there is no box and the output is
    // kept to its end.
    if (const std::size_t box = outcome.out.find("\n\xC9"); box != std::string::npos) outcome.out.resize(box);
    return outcome;
}

// Pairs a scene with the exact results expected from it. The first field takes no part in the run
// and serves as the label of a failed comparison.
struct MessageCase {
    const char* what;
    std::string scene;
    int status;
    std::string err;
    std::string out;
};

// Uses EXPECT throughout, so a wrong status still lets the two texts be compared and the remaining
// cases run.
void check_cases(const std::vector<MessageCase>& cases) {
    for (const MessageCase& c : cases) {
        const Outcome o = run_scene(c.scene + "\n");
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(o.out, c.out) << c.what;
    }
}

TEST(ParserMessages, TopLevelCameraAndLightErrors) {
    check_cases({
        {"missing open brace", "sphere <0,0,0>, 1 }", 1,
         error_at(1, "Missing { after sphere,  < found instead.\n"), ""},
        {"missing close brace at the end of the file", S + "sphere { <0,0,0>, 1\n", 1,
         error_after_end_at(4, "No matching } in sphere, End of File found instead.\n"), ""},
        {"background without colour", S + "background { rgb <0,0,1> }", 1,
         error_at(2, "color expected but rgb found instead.\n"), ""},
        {"an undeclared word", S + "\nfoo\n", 1,
         error_at(3, "object or directive expected but undeclared identifier 'foo' found instead.\n"), ""},
        {"a word that starts nothing", S + "texture { }", 1,
         error_at(2, "object or directive expected but texture found instead.\n"), ""},
        {"only a camera", "camera { location <0,0,-5> }\n", 1, error_after_end_at(3, "No objects in scene"),
         ""},
        {"default texture of tiles",
         "default { texture { tiles { texture { pigment { color red 1 } } tile2 texture { pigment { color "
         "blue 1 } } } } }",
         1, error_at(1, "Default texture cannot be material map or tiles"), ""},
        {"layered default texture",
         "#declare L = texture { pigment { color red 1 } } texture { pigment { color blue 1 } }\n"
         "default { texture { L } }",
         1, error_at(2, "Default texture cannot be layered"), ""},
        {"a second looks_like",
         "light_source { <0,0,0> color red 1 looks_like { " + S + "} looks_like { " + S + "} }", 1,
         error_at(2, "Only one looks_like allowed per light_source"), ""},
        {"a spotlight parameter before spotlight", "light_source { <0,0,0> color red 1 radius 10 spotlight }",
         1, error_at(1, "Spotlight param illegal in standard light source"), ""},
        {"a light without colour", "light_source { <0,0,0> rgb 1 }", 1,
         error_at(1, "color expected but rgb found instead.\n"), ""},
        {"a camera transform without a transform identifier", S + "camera { transform <1,0,0> }", 1,
         error_at(2, "transform identifier expected but < found instead.\n"), ""},
        {"a misplaced closing brace", S + "}", 1,
         error_at(2, "object or directive expected but } found instead.\n"), ""},
        {"a look_at at the camera's own location", S + "camera { location <1,2,3> look_at <1,2,3> }", 1,
         error_at(2, "Camera cannot look_at its own location"), ""},
        {"a look_at along the sky", S + "camera { location <0,0,0> look_at <0,5,0> }", 1,
         error_at(2, "Camera cannot look_at a point straight along its sky vector"), ""},
    });
}

// Every scene here renders with status 0; what varies is whether a warning appears and on which
// stream. Scenes without a version directive run at the default level, where these warnings are
// on, and the same scene under version 1.0 must be silent.
TEST(ParserMessages, TopLevelWarningsFollowTheVersion) {
    const std::string fog_without_keyword = "fog { color red 1 200 }\n";
    check_cases({
        {"fog distance without its keyword", fog_without_keyword + S, 0, kParsed,
         warning_at(1, "Should use distance keyword.")},
        {"the same at version 1.0", "version 1.0\n" + fog_without_keyword + S, 0, kParsed, ""},
        {"a version directive takes effect where it stands",
         "version 1.0\n" + fog_without_keyword + "version 2.0\n" + fog_without_keyword + S, 0, kParsed,
         warning_at(4, "Should use distance keyword.")},
        {"a light source is enough of a scene", "light_source { <0,0,0> color red 1 }\n", 0, kParsed, ""},
        {"a declared object named by a light source",
         "#declare Lamp = light_source { <0,0,0> color red 1 }\nlight_source { Lamp translate <1,0,0> }\n", 0,
         warning_at(2, "Found object identifier that should be in object statement") + kParsed, ""},
        {"the misplaced-word warning is silent at 1.0",
         "version 1.0\n#declare Lamp = light_source { <0,0,0> color red 1 }\nlight_source { Lamp }\n", 0,
         kParsed, ""},
    });
}

// Covers errors inside textures, pigments, normals and maps. Two of the cases expect a warning on
// standard output as well, because it is printed before the parser reaches the word or file that
// ends the run.
TEST(ParserMessages, TextureErrors) {
    // A complete texture statement with its braces balanced, so it can stand in either list of a
    // tiles statement and the cases can leave out one list or the other.
    const std::string tiles_t1 = "texture { pigment { color red 1 } }";
    // Messages about missing picture files are given without error_at, so nothing may come between
    // "Parsing..." and "Cannot open". The material map case also holds an empty texture after the
    // file name; the message about the file shows that the picture is opened before that texture
    // is read.
    check_cases({
        {"a texture without a pigment at version 2.0", "sphere { <0,0,0>, 1 texture { finish { phong 1 } } }",
         1, error_at(1, "pigment identifier expected but } found instead.\n"), ""},
        {"a pattern word after a colour map",
         "sphere { <0,0,0>, 1 pigment { color_map { [0 color red 1] [1 color blue 1] } bozo } }", 1,
         error_at(1, "No matching } in pigment, bozo found instead.\n"),
         warning_at(1, "Pigment type unspecified or not 1st item")},
        {"tiles without tile2", "sphere { <0,0,0>, 1 texture { tiles { " + tiles_t1 + " } } }", 1,
         error_at(1, "tile2 expected but } found instead.\n"), ""},
        {"an empty first tile list", "sphere { <0,0,0>, 1 texture { tiles { tile2 " + tiles_t1 + " } } }", 1,
         error_at(1, "The first list of tiles holds no texture"), ""},
        {"an empty second tile list", "sphere { <0,0,0>, 1 texture { tiles { " + tiles_t1 + " tile2 } } }", 1,
         error_at(1, "The tile2 list of tiles holds no texture"), ""},
        {"a tiles identifier among plain items",
         "#declare Tl = texture { tiles { " + tiles_t1 + " tile2 " + tiles_t1 +
             " } }\nsphere { <0,0,0>, 1 texture { pigment { color red 1 } Tl } }",
         1,
         error_at(
             2, "A tiles or material map texture identifier cannot stand among the items of a plain texture"),
         ""},
        {"a normal without a pattern", "sphere { <0,0,0>, 1 pigment { color red 1 } normal { } }", 1,
         error_at(1, "normal body expected but } found instead.\n"), ""},
        {"an image map of a kind that is not a picture file",
         "sphere { <0,0,0>, 1 pigment { image_map { raw \"a.raw\" } } }", 1,
         error_at(1, "map file spec expected but raw found instead.\n"), ""},
        {"an image file type without a name", "sphere { <0,0,0>, 1 pigment { image_map { gif 12 } } }", 1,
         error_at(1, "string expected but float constant found instead.\n"), ""},
        // The readers report a missing file without the scene's location, as they do for a height field.
        {"a picture file that is not there", "sphere { <0,0,0>, 1 pigment { image_map { gif \"a.gif\" } } }",
         1, "Cannot open GIF file a.gif\n", ""},
        {"old orientation values before the file type",
         "sphere { <0,0,0>, 1 normal { bump_map { <1,0,0> tga \"b.tga\" } } }", 1,
         "Cannot open Targa file b.tga\n",
         warning_at(1, "Should use map_type keyword and/or eliminate orientation.")},
        {"a material map reads its picture first",
         "sphere { <0,0,0>, 1 texture { material_map { iff \"m.iff\" texture { } } } }", 1,
         "Cannot open IFF file m.iff\n", ""},
        {"a dump picture that is not there", "sphere { <0,0,0>, 1 pigment { image_map { dump \"d.dis\" } } }",
         1, "Cannot open dump file d.dis\n", ""},
        {"a pigment transform without a transform identifier",
         "sphere { <0,0,0>, 1 pigment { color red 1 transform 3 } }", 1,
         error_at(1, "transform identifier expected but float constant found instead.\n"), ""},
        {"a texture transform names an undeclared word",
         "sphere { <0,0,0>, 1 texture { pigment { color red 1 } transform Tr } }", 1,
         error_at(1, "transform identifier expected but undeclared identifier 'Tr' found instead.\n"), ""},
    });
}

// Many cases come in pairs on the two sides of a version limit: agate_turb on another pattern
// warns at 1.9 but not at 1.8, and the missing pattern gives two warnings at 1.7 but one at 1.6.
// Moving a limit means changing both halves. The overwriting warning is checked at 1.0 because it
// does not depend on the version.
TEST(ParserMessages, TextureWarningsFollowTheVersion) {
    const std::string red = "pigment { color red 1 }";
    // Leaves two braces open, the sphere's and the texture's, so each case that uses it has to end
    // with "} }".
    const std::string in_texture = "sphere { <0,0,0>, 1 texture { ";
    // Where one scene gives two warnings they must appear in this order: frequency before phase,
    // as they are written, and the parser's complaint about the pattern before the one made when
    // the pigment is prepared.
    check_cases({
        {"the pigment check is silent at version 1.0",
         "version 1.0\nsphere { <0,0,0>, 1 texture { finish { phong 1 } } }", 0, kParsed, ""},
        {"and inside a default statement", "default { texture { finish { phong 1 } } }\n" + S, 0, kParsed,
         ""},
        {"a pattern word in a texture statement", in_texture + "bozo turbulence 0.5 } }", 0,
         warning_at(1, "Found bozo that should be in pigment statement") + kParsed, ""},
        {"normal words in a texture statement", in_texture + red + " ripples 0.5 frequency 2 } }", 0,
         warning_at(1, "Found ripples that should be in normal statement") +
             warning_at(1, "Found frequency that should be in normal statement") + kParsed,
         ""},
        {"a finish word in a texture statement", in_texture + red + " phong 1 } }", 0,
         warning_at(1, "Found phong that should be in finish statement") + kParsed, ""},
        {"a colour word in a texture statement", in_texture + "color red 1 } }", 0,
         warning_at(1, "Found color that should be in pigment statement") + kParsed, ""},
        {"a bare float in a texture statement", in_texture + red + " 0.3 } }", 0, kParsed,
         warning_at(1, "Should use crand keyword in finish statement.")},
        {"the same at version 1.0", "version 1.0\n" + in_texture + red + " 0.3 } }", 0, kParsed, ""},
        {"a texture identifier overwrites, at every version",
         "version 1.0\n#declare T = texture { " + red + " }\n" + in_texture + red + " T } }", 0, kParsed,
         warning_at(3, "Texture identifier overwriting previous values.")},
        {"a colour map on a checker",
         "sphere { <0,0,0>, 1 pigment { checker color red 1 color blue 1 color_map { [0 color red 1] } } }",
         0, kParsed, warning_at(1, "Cannot use color map with this pigment type")},
        {"frequency and phase of a normal that has none",
         "sphere { <0,0,0>, 1 " + red + " normal { bumps 0.4 frequency 2 phase 1 } }", 0, kParsed,
         warning_at(1, "Cannot use frequency with this normal") +
             warning_at(1, "Cannot use phase with this normal")},
        {"the same for ripples is silent",
         "sphere { <0,0,0>, 1 " + red + " normal { ripples 0.4 frequency 2 } }", 0, kParsed, ""},
        {"a pigment without a pattern at 1.7",
         "version 1.7\nsphere { <0,0,0>, 1 pigment { turbulence 0.5 } }", 0, kParsed,
         warning_at(2, "Pigment type unspecified or not 1st item") + warning_at(2, "No pigment type given")},
        {"the same at 1.6 warns only when it is prepared",
         "version 1.6\nsphere { <0,0,0>, 1 pigment { turbulence 0.5 } }", 0, kParsed,
         warning_at(2, "No pigment type given")},
        {"agate_turb on another pattern at 1.9",
         "version 1.9\nsphere { <0,0,0>, 1 pigment { bozo agate_turb 2 } }", 0, kParsed,
         warning_at(2, "Attempt to use agate_turb on non-agate")},
        {"the same at 1.8", "version 1.8\nsphere { <0,0,0>, 1 pigment { bozo agate_turb 2 } }", 0, kParsed,
         ""},
        {"a quick colour on an object", "sphere { <0,0,0>, 1 " + red + " color blue 1 }", 0, kParsed,
         warning_at(1, "Quick color belongs in texture.  Color ignored.")},
        {"which an old scene may give", "version 1.0\nsphere { <0,0,0>, 1 " + red + " color blue 1 }", 0,
         kParsed, ""},
    });
}

// The cases end with status 1 except the degenerate triangle, which is reported on standard output
// without the usual header while the scene still renders.
TEST(ParserMessages, ObjectErrors) {
    const std::string ball = "sphere { <0,0,0>, 1 }";
    // Leaves the sphere open after its pigment, so a case adds the modifier under test and the
    // closing brace.
    const std::string sphere_with = "sphere { <0,0,0>, 1 pigment { color red 1 } ";
    // Writing clipped_by inside bounded_by, or the reverse, links the two lists. Four cases hold
    // the rule from both sides: once linked, neither list accepts more shapes, and a list that
    // already has shapes of its own cannot be linked to the other.
    check_cases({
        {"object without an object statement", "object { }", 1,
         error_at(1, "object expected but } found instead.\n"), ""},
        {"a textured bound", sphere_with + "bounded_by { sphere { <0,0,0>, 2 pigment { color red 1 } } } }",
         1, error_at(1, "Illegal texture or patch in clip or bound"), ""},
        {"a light source as a clip", sphere_with + "clipped_by { light_source { <0,0,0> color red 1 } } }", 1,
         error_at(1, "Illegal texture or patch in clip or bound"), ""},
        {"bounds after linking",
         sphere_with + "clipped_by { " + ball + " } bounded_by { clipped_by } bounded_by { " + ball + " } }",
         1, error_at(1, "Cannot add bounds after linking bounds and clips"), ""},
        {"linking clips to earlier bounds",
         sphere_with + "bounded_by { " + ball + " } bounded_by { clipped_by } }", 1,
         error_at(1, "Cannot link clips with previous bounds"), ""},
        {"clips after linking",
         sphere_with + "bounded_by { " + ball + " } clipped_by { bounded_by } clipped_by { " + ball + " } }",
         1, error_at(1, "Cannot add clips after linking bounds and clips"), ""},
        {"linking bounds to earlier clips",
         sphere_with + "clipped_by { " + ball + " } clipped_by { bounded_by } }", 1,
         error_at(1, "Cannot link bounds with previous clips"), ""},
        {"sturm on a sphere", sphere_with + "sturm }", 1, error_at(1, "Cannot use STRUM here"), ""},
        {"water_level on a sphere", sphere_with + "water_level 0.5 }", 1,
         error_at(1, "Cannot use WATER_LEVEL here"), ""},
        {"smooth on a sphere", sphere_with + "smooth }", 1, error_at(1, "Cannot use SMOOTH here"), ""},
        {"the old light source syntax", sphere_with + "light_source }", 1,
         error_at(1, "Light source must be defined using new syntax"), ""},
        {"an object transform without a transform identifier", sphere_with + "transform translate }", 1,
         error_at(1, "transform identifier expected but translate found instead.\n"), ""},
        {"a sphere of radius 0", "sphere { <0,0,0>, 0 }", 1, error_at(1, "Sphere radius must not be zero"),
         ""},
        {"a plane with a zero normal", "plane { <0,0,0>, 1 }", 1,
         error_at(1, "Plane normal must not be zero"), ""},
        {"a disc with a zero normal", "disc { <0,0,0>, <0,0,0>, 1 }", 1,
         error_at(1, "Disc normal must not be zero"), ""},
        {"a cylinder without length", "cylinder { <1,1,1>, <1,1,1>, 1 }", 1,
         error_at(1, "Degenerate cylinder, base point = apex point\n"), ""},
        {"a degenerate triangle stays, with its notice",
         "triangle { <0,0,0>, <1,1,1>, <2,2,2> pigment { color red 1 } }", 0, kParsed,
         "Degenerate triangle on line 1.  Please remove.\n"},
        {"a poly of an order it cannot have", S + "poly { 16, <1> }", 1,
         error_at(2, "Order of poly is out of range"), ""},
        {"an empty declared object is no object", "#declare Nothing = declare X = 1\nNothing", 1,
         error_at(2, "object or directive expected but object identifier found instead.\n"), ""},
    });
}

// All of these scenes render. Four of the warnings are also tested under version 1.0: those on
// composite and on a union of one fall silent there, while those on objects without an inside
// remain.
TEST(ParserMessages, ObjectWarningsFollowTheVersion) {
    const std::string two = "sphere { <0,0,0>, 1 } sphere { <1,0,0>, 1 }";
    // The last brace closes the enclosing statement, not the pigment, so the cases open a union or
    // merge and never close it themselves.
    const std::string red = " pigment { color red 1 } }";
    // The empty merge gives two warnings, first for the number of objects and then for the
    // bounding box. The union that names Ball expects only the misplaced-identifier warning on the
    // error stream, and no complaint about having fewer than two objects.
    check_cases({
        {"composite", "composite { " + two + red, 0, kParsed,
         warning_at(1, "Use union instead of composite")},
        {"composite at 1.0", "version 1.0 composite { " + two + red, 0, kParsed, ""},
        {"a union of one", "union { sphere { <0,0,0>, 1 }" + red, 0, kParsed,
         warning_at(1, "Should have at least 2 objects in csg")},
        {"an empty merge", "merge {" + red, 0, kParsed,
         warning_at(1, "Should have at least 2 objects in csg") +
             warning_at(1, "Degenerate CSG bounding box (not used!)\n")},
        {"a union of one at 1.0", "version 1.0 union { sphere { <0,0,0>, 1 }" + red, 0, kParsed, ""},
        {"an object without inside in an intersection, at every version",
         "version 1.0 intersection { light_source { <0,0,0> color red 1 } " + two + red, 0, kParsed,
         warning_at(1, "Patch objects not allowed in intersection")},
        {"inverting an object without inside, at every version",
         "version 1.0 object { light_source { <0,0,0> color red 1 } inverse }", 0, kParsed,
         warning_at(1, "Cannot invert a patch object")},
        {"a declared object named by a shape statement",
         "#declare Ball = " + S + "union { Ball translate <1,0,0> }", 0,
         warning_at(2, "Found object identifier that should be in object statement") + kParsed, ""},
    });
}

// Checks both sides of the nesting limit: the deepest scene that is allowed must render, and one
// level more must end with a proper error instead of exhausting the stack.
TEST(ParserMessages, DeepNestingStopsInOrder) {
    // The shape and its pigment are two more open statements on the last line.
    auto nested = [](int unions) {
        std::string scene;
        for (int i = 0; i < unions; ++i) scene += "union {\n";
        // S ends its own line, so the closing braces all follow on the next one and do not affect
        // the line number of an error inside S.
        return scene + S + std::string(static_cast<std::size_t>(unions), '}');
    };
    // 197 unions with the sphere and its pigment make 199 open statements, exactly the limit.
    // Standard output is not compared here, since unions of a single object bring warnings of
    // their own.
    const Outcome fits = run_scene(nested(197));
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.err, kParsed);

    const Outcome too_deep = run_scene(nested(198));
    EXPECT_EQ(too_deep.status, 1);
    EXPECT_EQ(too_deep.err, error_at(199, "Statements nested too deeply: at most 199 may be open at once"));
}

}  // namespace
}  // namespace zeltra::test
