// With +Z the render reports the floating-point errors its rows raised, one line per error kind
// and row, on the output stream; without it nothing is said.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// A sphere flattened by a factor of 1e-200 keeps the inverse factor 1e200 in its transform: taking
// a ray into the sphere's own space squares that, which overflows on every ray.
const char* const kOverflowingScene = R"(
camera { location <0, 0, -5> look_at <0, 0, 0> }
light_source { <0, 0, -5> color red 1 green 1 blue 1 }
sphere { <0, 0, 0>, 1 scale <1, 1, 1e-200> texture { pigment { color red 1 } } }
)";

const char* const kPlainScene = R"(
camera { location <0, 0, -5> look_at <0, 0, 0> }
light_source { <0, 0, -5> color red 1 green 1 blue 1 }
sphere { <0, 0, 0>, 1 texture { pigment { color red 1 } finish { phong 0.5 } } }
)";

int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST(MathErrorsE2e, DebuggingReportsOverflowsOfTheRowsThatRaisedThem) {
    TempDir dir;
    dir.write("s.zel", kOverflowingScene);
    // Every row overflows, and each row reports it once, whichever threads traced it.
    for (const char* threads : {"+N1", "+N3", "+N"}) {
        const RunResult on = run_zeltra({"+Is.zel", "+Oo.tga", "+W8", "+H8", "+Z", threads}, dir);
        ASSERT_EQ(on.status, 0) << on.err;
        EXPECT_EQ(count_of(on.out, "OVERFLOW error in 'trace'\n"), 8) << threads << on.out;
        // With antialiasing the extra row above the picture reports too.
        const RunResult aa = run_zeltra({"+Is.zel", "+Oo.tga", "+W8", "+H8", "+Z", "+A0.3", threads}, dir);
        ASSERT_EQ(aa.status, 0) << aa.err;
        EXPECT_EQ(count_of(aa.out, "OVERFLOW error in 'trace'\n"), 9) << threads << aa.out;
    }

    const RunResult off = run_zeltra({"+Is.zel", "+Oo.tga", "+W8", "+H8"}, dir);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(count_of(off.out, "error in '"), 0) << off.out;
}

TEST(MathErrorsE2e, AnOrdinaryRenderRaisesNothingToReport) {
    TempDir dir;
    dir.write("s.zel", kPlainScene);
    const RunResult run = run_zeltra({"+Is.zel", "+Oo.tga", "+W16", "+H16", "+Z", "+A0.1"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "error in '"), 0) << run.out;
    EXPECT_NE(run.out.find("+z "), std::string::npos) << "the summary shows +z";
}

}  // namespace
}  // namespace zeltra::test
