// Long runs of object statements read in parts on several threads must leave exactly what reading
// them in turn leaves: the same objects and light sources in the same order with the same
// textures, the same warnings and progress dots woven together in the same order, and on an
// error the first error in the file with its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/options.h"  // the case mode constants
#include "base/report.h"
#include "geometry/object.h"
#include "language/object_runs.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "shapes/triangle.h"
#include "support/e2e.h"
#include "textures/texture.h"

namespace zeltra::test {
namespace {

// --- The look through the text for where statements end ---

struct ScanCase {
    const char* what;
    const char* text;
    StatementScan kind;
    std::size_t length;  // for OBJECT: where the statement ends
    int lines;
};

const ScanCase kScans[] = {
    {"a plain statement", "sphere { <0,0,0>, 1 }\nbox", StatementScan::OBJECT, 21, 0},
    {"blanks, comments and ignored characters before it", "\n// a { note\n/* a } */ ; sphere{}",
     StatementScan::OBJECT, 33, 2},
    {"nested braces", "union { sphere { <0,0,0>, 1 } box { <0,0,0>, <1,1,1> } } x", StatementScan::OBJECT, 56,
     0},
    {"braces in a string", "height_field { gif \"a}b\" }", StatementScan::OBJECT, 26, 0},
    {"line ends in a string are not counted", "height_field { gif \"a\nb\"\n}", StatementScan::OBJECT, 26, 1},
    {"braces in comments", "sphere { // }\n /* } /* } */ } */ }", StatementScan::OBJECT, 34, 1},
    {"a block comment's mark is looked at again", "sphere { /**/ }", StatementScan::OBJECT, 15, 0},
    {"words in any case when the case mode ignores it", "SPHERE { }", StatementScan::OTHER, 0, 0},
    {"a declaration", "#declare A = sphere { }", StatementScan::OTHER, 0, 0},
    {"a statement that is not an object", "camera { location <0,0,0> }", StatementScan::OTHER, 0, 0},
    {"a case mode word", "case_sensitive_no sphere { }", StatementScan::OTHER, 0, 0},
    {"a declared object named at the top", "Thing sphere { }", StatementScan::OTHER, 0, 0},
    {"an object word without its brace", "sphere <0,0,0>", StatementScan::OTHER, 0, 0},
    {"a stray closing brace", "} sphere { }", StatementScan::OTHER, 0, 0},
    {"the text ends inside the statement", "sphere { <0,0,0>, 1 ", StatementScan::MORE, 0, 0},
    {"the text ends inside a string", "height_field { gif \"a }", StatementScan::MORE, 0, 0},
    {"the text ends inside a comment", "sphere { /* } ", StatementScan::MORE, 0, 0},
    {"the text ends inside the word", "sphe", StatementScan::MORE, 0, 0},
    {"nothing but blanks", "  \n ", StatementScan::MORE, 0, 0},
};

TEST(ObjectRunScan, FindsWhereEachObjectStatementEnds) {
    for (const ScanCase& c : kScans) {
        const std::string text = c.text;
        const ScannedStatement s =
            scan_statement(reinterpret_cast<const unsigned char*>(text.data()), text.size(), CASE_MODE_YES);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        if (c.kind != StatementScan::OBJECT) continue;
        EXPECT_EQ(s.length, c.length) << c.what;
        EXPECT_EQ(s.lines, c.lines) << c.what;
    }
    const std::string upper = "SPHERE { }";
    EXPECT_EQ(
        scan_statement(reinterpret_cast<const unsigned char*>(upper.data()), upper.size(), CASE_MODE_NO).kind,
        StatementScan::OBJECT);
}

// --- Readings in turn and in parts ---

// What a reading left, described so that two readings can be compared.
struct Reading {
    int status = -1;      // the exit status of an error, -1 when the scene was read
    std::string console;  // both console streams, in the order written
    std::vector<std::string> objects;
    std::vector<std::string> lights;
    std::size_t in_parts = 0;
    // Refracting objects, and the distinct lists they hold: a refracted ray tells objects apart
    // by their lists, so the two counts must agree.
    std::size_t refracting = 0;
    std::size_t refracting_lists = 0;
    // The distinct vertices the triangles' corners refer to: corners at one place share one,
    // whichever thread read them.
    std::size_t triangle_vertices = 0;
};

std::string describe_texture(const Texture* t) {
    std::string out;
    char text[400];
    for (; t; t = t->next_layer.get()) {
        const Colour c = t->pigment && t->pigment->colour ? *t->pigment->colour : Colour{};
        const Finish f = t->finish ? *t->finish : Finish{};
        std::snprintf(text, sizeof text, "[%d %d %.17g %.17g %.17g %.17g | %.17g %.17g %.17g %.17g %.17g]",
                      t->kind, t->pigment ? t->pigment->kind : -1, c.red, c.green, c.blue, c.filter,
                      f.ambient, f.diffuse, f.phong, f.refraction, f.ior);
        out += text;
    }
    return out;
}

std::string describe(const Object& o) {
    char text[400];
    std::snprintf(text, sizeof text, "%d %d %d <%.17g %.17g %.17g> <%.17g %.17g %.17g> ",
                  static_cast<int>(o.type()), o.kind, o.no_shadow, o.bbox.lower_left.x, o.bbox.lower_left.y,
                  o.bbox.lower_left.z, o.bbox.lengths.x, o.bbox.lengths.y, o.bbox.lengths.z);
    return text + describe_texture(o.texture());
}

Reading read_scene_file(const TempDir& dir, const std::string& name, unsigned threads,
                        std::size_t part_bytes = ParseSettings{}.run_part_bytes) {
    Reading r;
    std::FILE* console = std::tmpfile();
    set_console_streams(console, console);
    ParseSettings settings;
    settings.input_file_name = name;
    settings.library_paths = {dir.path().string()};
    settings.threads = threads;
    settings.run_part_bytes = part_bytes;
    Parser parser(settings);
    try {
        open_scene_file(parser);
        const ParsedScene scene = parse_scene(parser);
        std::set<const Texture*> lists;
        std::set<const Vector3*> vertices;
        for (const Object* o = scene.frame->objects.get(); o; o = o->next.get()) {
            r.objects.push_back(describe(*o));
            if (o->type() == ObjectType::TRIANGLE) {
                const auto& t = static_cast<const Triangle&>(*o);
                vertices.insert({t.p1.get(), t.p2.get(), t.p3.get()});
            }
            const Texture* t = o->texture();
            if (t && t->finish && t->finish->refraction > 0.0) {
                ++r.refracting;
                lists.insert(t);
            }
        }
        r.refracting_lists = lists.size();
        r.triangle_vertices = vertices.size();
        for (const LightSource* l = scene.frame->light_sources; l; l = l->next_light_source) {
            char text[100];
            std::snprintf(text, sizeof text, "%.17g %.17g %.17g", l->location.x, l->location.y,
                          l->location.z);
            r.lights.push_back(text);
        }
    } catch (const FatalExit& exit) {
        r.status = exit.status;
    }
    close_scene_file(parser);
    r.in_parts = parser.statements_read_in_parts;
    set_console_streams(nullptr, nullptr);
    std::fflush(console);
    std::rewind(console);
    for (int c = std::fgetc(console); c != EOF; c = std::fgetc(console))
        r.console.push_back(static_cast<char>(c));
    std::fclose(console);
    return r;
}

// Statement i of a long run (about 100 bytes each), of several kinds.
std::string statement(int i) {
    char at[40], colour[60], text[200];
    std::snprintf(at, sizeof at, "<%d, %d.25, 1>", i % 97, i / 97);
    std::snprintf(colour, sizeof colour, "color red 0.%d green 0.%d blue 0.5", i % 10, i % 7);
    switch (i % 6) {
        case 0:
        case 1:
            std::snprintf(text, sizeof text,
                          "sphere { %s, 0.5 texture { pigment { %s } finish { phong 0.5 } } }\n", at, colour);
            break;
        case 2:
            std::snprintf(text, sizeof text, "box { <0,0,0>, <1,1,1> translate %s pigment { %s } }\n", at,
                          colour);
            break;
        case 3:
            // Dissolves into its members when it is linked.
            std::snprintf(text, sizeof text,
                          "union { sphere { %s, 1 } sphere { <0,0,0>, 1 } pigment { %s } }\n", at, colour);
            break;
        case 4:
            std::snprintf(text, sizeof text, "triangle { <0,0,0>, <1,0,0>, %s }\n", at);
            break;
        default:
            if (i % 60 == 5)
                std::snprintf(text, sizeof text, "light_source { %s color red 1 }\n", at);
            else
                std::snprintf(text, sizeof text, "/* a { comment */ sphere { %s, 2 } // }\n", at);
            break;
    }
    return text;
}

// The scene: a camera, then statements first to last, each given by make (or the usual one).
template <class Make>
std::string long_scene(int count, Make make) {
    std::string scene = "camera { location <0, 0, -10> }\n";
    for (int i = 0; i < count; ++i) scene += make(i);
    return scene;
}

std::string usual(int i) {
    return statement(i);
}

struct RunCase {
    const char* what;
    std::string scene;
    int status;     // what the reading in turn ends with
    bool in_parts;  // whether parts must have been read on other threads
};

// The statement at i replaced by text.
std::string with_statement(int count, int i, const std::string& text) {
    return long_scene(count, [&](int k) { return k == i ? text : statement(k); });
}

std::vector<RunCase> run_cases() {
    constexpr int N = 3000;  // some 300 KB: several parts
    std::vector<RunCase> cases;
    cases.push_back({"objects, unions and light sources in file order", long_scene(N, usual), -1, true});
    cases.push_back({"warnings in several parts, among the progress dots",
                     long_scene(N,
                                [](int i) {
                                    if (i % 450 == 7)
                                        return std::string("composite { sphere { <0,0,0>, 1 } }\n");
                                    if (i % 700 == 9)
                                        return std::string("sphere { <0,0,0>, 1 scale <0, 1, 1> }\n");
                                    return statement(i);
                                }),
                     -1, true});
    cases.push_back({"an error in an early part, and another later",
                     long_scene(N,
                                [](int i) {
                                    if (i == 800 || i == 2500) return std::string("box { <0,0,0> }\n");
                                    return statement(i);
                                }),
                     1, true});
    cases.push_back({"an error in the last part",
                     with_statement(N, N - 3, "sphere { <0,0,0>, 1 texture { } }\n"), 1, true});
    cases.push_back({"an undeclared name",
                     with_statement(N, 2000, "sphere { <0,0,0>, 1 texture { Nothing } }\n"), 1, true});
    cases.push_back({"illegal characters, which the scanner reports and passes over",
                     long_scene(N,
                                [](int i) {
                                    if (i % 900 == 40) return std::string("sphere { <0,0,0>, 1 \x01 }\n");
                                    return statement(i);
                                }),
                     -1, true});
    cases.push_back(
        {"an error after the last object statement", long_scene(N, usual) + "version 2.0 +", 1, true});
    cases.push_back(
        {"a declared texture held by objects of every part, one of them refracting",
         "#declare Crimson = texture { pigment { color red 1 } finish { phong 1 } }\n"
         "#declare Glass = texture { pigment { color red 1 filter 0.9 } finish { refraction 1 ior 1.5 } }\n" +
             long_scene(N,
                        [](int i) {
                            return "sphere { <" + std::to_string(i) + ",0,0>, 1 texture { " +
                                   (i % 10 == 0 ? "Glass" : "Crimson") + " } }\n";
                        }),
         -1, true});
    cases.push_back(
        {"statements that change how later ones read",
         "#declare Crimson = texture { pigment { color red 1 } }\n" +
             long_scene(N,
                        [](int i) {
                            if (i == 1000)
                                return std::string(
                                    "#declare Crimson = texture { pigment { color blue 1 } }\n");
                            if (i == 1500)
                                return std::string("default { texture { pigment { color green 1 } } }\n");
                            if (i == 2000) return std::string("sphere { <0,0,0>, 1 #include \"red.inc\" }\n");
                            if (i == 2300) return std::string("sphere { <0,0,0>, 1 case_sensitive_no }\n");
                            if (i > 2300 && i % 3 == 0) return std::string("SPHERE { <1,2,3>, 1 }\n");
                            if (i % 4 == 0)
                                return "sphere { <" + std::to_string(i) + ",0,0>, 1 texture { Crimson } }\n";
                            return statement(i);
                        }),
         -1, true});
    return cases;
}

TEST(ObjectRunThreads, PartsReadOnThreadsLeaveWhatTheReadingInTurnLeaves) {
    for (const RunCase& c : run_cases()) {
        TempDir dir;
        dir.write("scene.zel", c.scene);
        dir.write("red.inc", "texture { Crimson }");
        const Reading in_turn = read_scene_file(dir, "scene.zel", 1);
        ASSERT_EQ(in_turn.status, c.status) << c.what << "\n"
                                            << in_turn.console.substr(in_turn.console.size() - 300);
        EXPECT_EQ(in_turn.in_parts, 0u) << c.what;
        // Parts of the usual size, and parts of a statement or two each, whose ends fall
        // everywhere.
        const struct {
            unsigned threads;
            std::size_t part_bytes;
        } ways[] = {{2, ParseSettings{}.run_part_bytes}, {5, ParseSettings{}.run_part_bytes}, {3, 150}};
        for (const auto& way : ways) {
            const Reading in_parts = read_scene_file(dir, "scene.zel", way.threads, way.part_bytes);
            const std::string how = std::string(c.what) + " on " + std::to_string(way.threads) +
                                    " in parts of " + std::to_string(way.part_bytes);
            EXPECT_EQ(in_parts.status, in_turn.status) << how;
            EXPECT_EQ(in_parts.console, in_turn.console) << how;
            EXPECT_TRUE(in_parts.objects == in_turn.objects) << how;
            EXPECT_EQ(in_parts.lights, in_turn.lights) << how;
            EXPECT_EQ(in_parts.refracting_lists, in_parts.refracting) << how;
            EXPECT_EQ(in_parts.triangle_vertices, in_turn.triangle_vertices) << how;
            if (c.in_parts) {
                EXPECT_GT(in_parts.in_parts, 0u) << how;
            }
        }
    }
}

// Progress dots come one every 1001 tokens, and warnings fall between them where they were
// raised: a check on the reading in turn, which the readings in parts are compared with above.
TEST(ObjectRunThreads, TheReadingInTurnWeavesWarningsBetweenTheDots) {
    TempDir dir;
    dir.write("scene.zel", long_scene(3000, [](int i) {
                  return i == 1500 ? std::string("composite { sphere { <0,0,0>, 1 } }\n") : statement(i);
              }));
    const Reading r = read_scene_file(dir, "scene.zel", 4);
    ASSERT_EQ(r.status, -1) << r.console;
    const std::size_t warning =
        r.console.find("\nWarning in file scene.zel line 1502\nUse union instead of composite");
    ASSERT_NE(warning, std::string::npos) << r.console;
    const std::size_t dots_before =
        static_cast<std::size_t>(std::count(r.console.begin(), r.console.begin() + warning, '.'));
    const std::size_t dots = static_cast<std::size_t>(std::count(r.console.begin(), r.console.end(), '.'));
    EXPECT_GT(dots_before, dots / 3);
    EXPECT_LT(dots_before, dots * 2 / 3);
    EXPECT_GT(r.in_parts, 0u);
}

// The keyboard check asks for a stop on its third call, as a key hit during the reading would.
int g_checks = 0;
void stop_on_third_check(int) {
    if (++g_checks == 3) exit_program(2);
}

// A stop asked for while parts are read ends the reading as it ends the reading in turn, and the
// threads are gone when the run leaves.
TEST(ObjectRunThreads, AStopDuringTheReadingEndsItWithItsStatus) {
    TempDir dir;
    dir.write("scene.zel", long_scene(3000, usual));
    for (unsigned threads : {1u, 4u}) {
        g_checks = 0;
        ParseSettings settings;
        settings.input_file_name = "scene.zel";
        settings.library_paths = {dir.path().string()};
        settings.threads = threads;
        settings.user_abort_check = stop_on_third_check;
        std::FILE* console = std::tmpfile();
        set_console_streams(console, console);
        int status = -1;
        {
            Parser parser(settings);
            try {
                open_scene_file(parser);
                parse_scene(parser);
            } catch (const FatalExit& exit) {
                status = exit.status;
            }
            close_scene_file(parser);
        }
        set_console_streams(nullptr, nullptr);
        std::fclose(console);
        EXPECT_EQ(status, 2) << threads;
        EXPECT_EQ(g_checks, 3) << threads;
    }
}

// A short scene, and a scene read on one thread, never go through parts.
TEST(ObjectRunThreads, ShortRunsAreReadInTurn) {
    TempDir dir;
    dir.write("short.zel", long_scene(100, usual));
    EXPECT_EQ(read_scene_file(dir, "short.zel", 8).in_parts, 0u);
    // Runs broken up by declarations into pieces shorter than a part.
    dir.write("broken.zel", long_scene(3000, [](int i) {
                  return i % 100 == 0 ? "#declare F" + std::to_string(i % 7) + " = 1\n" : statement(i);
              }));
    const Reading broken = read_scene_file(dir, "broken.zel", 8);
    EXPECT_EQ(broken.status, -1) << broken.console;
    EXPECT_EQ(broken.in_parts, 0u);
    EXPECT_TRUE(broken.objects == read_scene_file(dir, "broken.zel", 1).objects);
}

}  // namespace
}  // namespace zeltra::test
