// Antialiasing through the real zeltra binary: supersampled pixels worked out by hand on a
// picture of sharp vertical stripes, repeatable runs, and the pixel counts of the statistics box.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// The camera at <0, 0, -10> with right <0.4, 0, 0> in an 8-pixel-wide picture sees the plane
// z = 0 at x = 10 x 0.4 x (column - 8/2) / 8 = 0.5 x (column - 4): half a unit per pixel.
// The checker, stretched a hundredfold in y and z (and moved by 50 there so that no cell edge is
// in view), becomes vertical stripes one unit wide; moved by 1/12 + 0.002 in x (the checker itself
// shifts cells by 0.002) its edges sit at x = n + 1/12, that is at column 4 + 2n + 1/6. Every
// even column is therefore cut by an edge a sixth of a pixel right of its centre, between sample
// offsets, and every odd column lies inside one stripe. Both colours are lit by ambient alone.
const char* const kStripes =
    "camera { location <0, 0, -10> right <0.4, 0, 0> }\n"
    "plane { <0, 0, 1>, 0 texture { pigment { checker color red 0.82 green 0.82 blue 0.82 "
    "color red 0.15 green 0.15 blue 0.15 scale <1, 100, 100> translate <0.0853333, 50, 50> } "
    "finish { ambient 1 diffuse 0 } } }\n";

// The stripe colour at x on the plane: the first checker colour where floor(x - 1/12) is even.
double stripe_at(double x) {
    const long cell = static_cast<long>(std::floor(x - 1.0 / 12.0));
    return cell % 2 == 0 ? 0.82 : 0.15;
}

// A column's colour after supersampling with n x n unjittered rays at offsets (k / n) spaced 1/n
// apart and centred on the pixel. Columns inside one stripe come out as their centre colour, so
// this is also what a column that is never supersampled shows.
double supersampled_column(int column, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double offset = (i - (n - 1) / 2.0) / n;
        sum += stripe_at(0.5 * (column + offset - 4));
    }
    return sum / n;  // the n rows of samples are alike
}

std::uint8_t file_byte(double c) {
    const double scaled = c * 255.0;
    const double fraction = scaled - std::floor(scaled);
    if (fraction < 1e-6 || fraction > 1.0 - 1e-6) ADD_FAILURE() << c << " sits on a byte boundary";
    return static_cast<std::uint8_t>(std::floor(scaled));
}

std::string file_bytes(const TempDir& dir, const std::string& name) {
    return dir.read(name);
}

TEST(AntialiasedPicture, EdgePixelsAreTheAverageOfTheirSamples) {
    const struct {
        const char* depth;
        int n;
    } cases[] = {{"+R3", 3}, {"+R4", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        TempDir dir;
        dir.write("stripes.zel", kStripes);
        const RunResult r =
            run_zeltra({"+Istripes.zel", "+Oout.tga", "+W8", "+H6", "-D", "+A0.3", "+J0", c.depth}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto picture = read_targa(dir.path() / "out.tga");
        ASSERT_TRUE(picture && picture->rows == 6);
        for (int column = 0; column < 8; ++column) {
            const std::uint8_t v = file_byte(supersampled_column(column, c.n));
            for (int row = 0; row < 6; ++row)
                EXPECT_EQ(picture->at(column, row), (Pixel{v, v, v}))
                    << "column " << column << " row " << row;
        }
        // Even columns are mixed: with +R3 two of the three sample columns fall left of the edge,
        // with +R4 three of the four.
        const double left = stripe_at(0.5 * (4 - 4)), right = stripe_at(0.5 * (5 - 4));
        const double mixed = c.n == 3 ? (2 * left + right) / 3 : (3 * left + right) / 4;
        EXPECT_EQ(picture->at(4, 2).red, file_byte(mixed));
        EXPECT_NE(picture->at(4, 2).red, file_byte(left)) << "the edge pixel was not supersampled";
    }
}

TEST(AntialiasedPicture, RunsAreRepeatable) {
    for (const char* jitter : {"+J0", "+J1.0"}) {
        SCOPED_TRACE(jitter);
        TempDir dir;
        dir.write("stripes.zel", kStripes);
        const std::vector<std::string> base{"+Istripes.zel", "+W8", "+H6", "-D", "+A0.3", "+R3", jitter};
        auto first = base, second = base;
        first.push_back("+Oone.tga");
        second.push_back("+Otwo.tga");
        ASSERT_EQ(run_zeltra(first, dir).status, 0);
        ASSERT_EQ(run_zeltra(second, dir).status, 0);
        EXPECT_EQ(file_bytes(dir, "one.tga").size(), 18u + 8 * 6 * 3);
        EXPECT_EQ(file_bytes(dir, "one.tga"), file_bytes(dir, "two.tga"));
    }
}

// The box line of a count, as the statistics print it.
std::string count_line(const std::string& label, long value) {
    char text[80];
    std::snprintf(text, sizeof text, " # %-20s:  %10ld", label.c_str(), value);
    return text;
}

TEST(AntialiasedPicture, StatisticsCountTheExtraRow) {
    // On the stripes every pixel is supersampled exactly once per row pass: in the extra row
    // (compared only with its left neighbour) each pair of differing columns (0,1), (2,3), (4,5),
    // (6,7) supersamples both; in every picture row each column differs from its left or upper
    // neighbour. So the counts are width x traced rows for both.
    const struct {
        const char* what;
        std::vector<std::string> switches;
        long pixels, supersampled;
        bool partial;
    } cases[] = {
        {"without antialiasing", {}, 8 * 6, 0, false},
        {"with antialiasing the row above the picture is traced too", {"+A0.3"}, 8 * 7, 8 * 7, false},
        {"a window of rows 3 and 4 and the row above it", {"+A0.3", "+SR3", "+ER4"}, 8 * 3, 8 * 3, true},
        {"a window without antialiasing", {"+SR3", "+ER4"}, 8 * 2, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("stripes.zel", kStripes);
        std::vector<std::string> args{"+Istripes.zel", "+Oout.tga", "+W8", "+H6", "-D", "+J0", "+R3"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const RunResult r = run_zeltra(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(count_line("Pixels Calculated", c.pixels)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(count_line("Pixels Supersampled", c.supersampled)), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("  Partial Image Rendered") != std::string::npos, c.partial) << r.out;
    }
}

}  // namespace
}  // namespace zeltra::test
