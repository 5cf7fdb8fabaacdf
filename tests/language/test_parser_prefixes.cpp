// The parser on every cut of a scene: a valid scene with every kind of statement, cut at each
// byte offset, must end each parse in order (a scene read, or a fatal error with a message),
// never a crash, hang or a leak the sanitizer build would report.
#include <gtest/gtest.h>

#include <string>

#include "language/language_fixture.h"
#include "language/parser.h"
#include "render/frame.h"

namespace zeltra::test {
namespace {

// Order matters in this scene: an identifier is declared before its first use, so C comes before
// M, M before P, and P, N and Fi before T1. It also mixes in forms that only bring warnings, such
// as composite or a pattern word directly in a texture. A statement added here must parse without
// a fatal error, and it lengthens the test more than linearly, since every byte adds another cut.
const char* const kEveryStatement = R"(// every statement kind
version 2.0
max_trace_level 6
max_intersections 80
#declare F = 2.5
#declare V = <1, 2, 3>
#declare C = color red 0.5 green 0.25 blue 1
#declare M = color_map { [0 color red 1] [0.5 color C] [1 color blue 1 filter 0.5] }
#declare P = pigment { marble turbulence <0.5, 0.2, 0.1> octaves 4 color_map { M } }
#declare N = normal { ripples 0.5 frequency 2 phase 0.1 }
#declare Fi = finish { ambient 0.2 diffuse 0.7 phong 1 phong_size 60 roughness 0.05 metallic }
#declare T1 = texture { pigment { P } normal { N } finish { Fi } }
#declare T2 = texture { pigment { checker color red 1 color blue 1 } scale <2, 2, 2> }
#declare Tr = transform { rotate <0, 45, 0> translate V }
#declare Cam = camera { location <0, 2, -10> look_at <0, 0, 0> }
#declare Ball = sphere { <0, 0, 0>, 1 texture { T1 } }
camera { Cam sky <0, 1, 0> right <1.33, 0, 0> up y direction z look_at <0, 1, 0> rotate <0, 5, 0> }
default { texture { pigment { color rgb <0.5, 0.5, 0.5> } } finish { ambient 0.15 } }
fog { color rgbf <0.3, 0.3, 0.3, 0> distance 200 }
background { color C }
light_source { <10, 20, -30> color rgb <1, 1, 1> }
light_source { <0, 10, 0> color red 1 spotlight point_at <0, 0, 0> radius 12 falloff 20
  tightness 5 area_light <1, 0, 0>, <0, 0, 1>, 2, 2 jitter adaptive 1 track
  looks_like { sphere { <0, 0, 0>, 0.2 pigment { color red 1 } } } translate <1, 0, 0> }
sphere { <0, 1, 0>, F texture { T1 } texture { T2 } no_shadow }
plane { y, -1 pigment { hexagon color red 1 color green 1 color blue 1 } }
object { Ball translate <2, 0, 0> transform Tr }
union { sphere { V, 1 } sphere { -V, 1 } pigment { gradient x color_map { M } } }
intersection { sphere { <0, 0, 0>, 2 } plane { x, 0 } inverse texture { T2 } }
difference { sphere { <0, 0, 0>, 2 } sphere { <1, 0, 0>, 1 } sphere { <-1, 0, 0>, 1 } pigment { bozo } }
merge { sphere { <0, 1, 0>, 1 } Ball finish { reflection 0.5 } pigment { mandel 20 } }
composite { sphere { <0, 0, 0>, 1 } Ball }
union { Ball translate x }
sphere { <0, 0, 0>, 1 bounded_by { sphere { <0, 0, 0>, 1.5 } scale <1, 2, 1> }
  clipped_by { plane { -y, 0 } } pigment { wood } normal { bumps 0.3 turbulence 0.2 } }
sphere { <0, 0, 0>, 1 clipped_by { bounded_by } bounded_by { plane { x, 0 } } pigment { agate agate_turb 0.5 } }
sphere { <0, 0, 0>, 1 texture { tiles { texture { T1 } tile2 texture { T2 } texture { T1 } } rotate x } }
sphere { <0, 0, 0>, 1 texture { T2 bozo ripples 0.5 phong 1 0.1 quick_color blue 1 } }
sphere { <0, 0, 0>, 1 pigment { radial leopard frequency 3 } color red 1 }
Ball
box { <1, 1, 1>, <-1, -1, -1> rotate <0, 30, 0> pigment { onion } }
quadric { <1, 1, 0>, <0, 0, 0>, <0, 0, 0>, -1 clipped_by { box { <-2, -2, -2>, <2, 2, 2> } } }
cone { <0, 0, 0>, 1, <0, 2, 0>, 0.5 open } cylinder { <0, 0, 0>, <0, 3, 0>, 0.5 }
disc { <0, 0, 0>, y, 2, 1 } triangle { <0, 0, 0>, <1, 0, 0>, <0, 1, 0> }
smooth_triangle { <0, 0, 0>, z, <1, 0, 0>, z, <0, 1, 0>, z }
)";

class ParserPrefixTest : public LanguageTest {};

// Parses the complete scene once and then each shorter prefix, judging each by its exit status: -1
// means that reading returned normally, 1 that it stopped with a fatal error.
TEST_F(ParserPrefixTest, EveryCutOfAValidSceneEndsInOrder) {
    const std::string scene = kEveryStatement;
    open(scene);
    // An assertion, because the cuts prove little if the whole scene is already rejected; the
    // collected messages are printed to show where it stopped.
    ASSERT_EQ(exit_status([&] { read_scene(); }), -1) << "the whole scene must parse\n" << err();
    ASSERT_NE(frame().objects, nullptr);

    int parsed = 0;
    // The error text keeps growing from one parse to the next, so messages are detected by its
    // length and not by its content.
    std::size_t err_seen = err().size();
    // Begins with the empty file at cut 0 and stops one byte short of the full scene, which has
    // been read above.
    for (std::size_t cut = 0; cut < scene.size(); ++cut) {
        open(scene.substr(0, cut));
        const int status = exit_status([&] { read_scene(); });
        if (status == -1) {
            ++parsed;
            // A prefix that ends cleanly before the first object, for example right after the
            // camera, has to be refused, so a normal return must leave at least one object in the
            // frame.
            EXPECT_NE(frame().objects, nullptr) << "a scene without objects was accepted at " << cut;
        } else {
            // Any other status breaks the contract being tested and ends the test at once, while a
            // missing message is only recorded and the later cuts still run.
            ASSERT_EQ(status, 1) << "cut at " << cut;
            const std::size_t err_now = err().size();
            EXPECT_GT(err_now, err_seen) << "no message for the cut at " << cut;
            err_seen = err_now;
        }
        // Reached after accepted and refused cuts alike, so the scene file is closed before the
        // next cut is opened.
        close_scene_file(parser());
    }
    // Cuts between complete statements after the first object read as whole scenes.
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace zeltra::test
