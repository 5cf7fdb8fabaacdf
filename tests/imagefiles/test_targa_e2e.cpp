// Pictures written by the real zeltra binary, read back by an independent Python reader and by
// the test reader, which must agree with each other and with the bytes worked out here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/e2e.h"
#include "support/python_reader.h"

namespace zeltra::test {
namespace {

// The camera at <0, 0, -5> looks along +z; a sphere lit by its ambient alone on a background.
// Bytes are floor(c x 255); the colours keep clear of byte boundaries, where rounding would
// decide: 0.7 -> 178.5, 0.3 -> 76.5, 0.9 -> 229.5, 0.25 -> 63.75, 0.45 -> 114.75, 0.65 -> 165.75.
const char* const kScene =
    "camera { location <0, 0, -5> }\n"
    "background { color red 0.25 green 0.45 blue 0.65 }\n"
    "sphere { <0, 0, 0>, 1 texture { pigment { color red 0.7 green 0.3 blue 0.9 } "
    "finish { ambient 1 diffuse 0 } } }\n";

// The picture as the Python reader prints it, made from the test reader's view of the file.
std::string as_python_prints(const TargaImage& picture, long tail) {
    const auto& h = picture.header;
    char line[128];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d 0x%x\n", h[0], h[1], h[2], h[8] | (h[9] << 8),
                  h[10] | (h[11] << 8), picture.width, picture.height, h[16], h[17]);
    std::string text = line;
    for (int row = 0; row < picture.rows; ++row) {
        for (int column = 0; column < picture.width; ++column) {
            const Pixel p = picture.at(column, row);
            std::snprintf(line, sizeof line, "%s%d,%d,%d", column ? " " : "", p.red, p.green, p.blue);
            text += line;
        }
        text += "\n";
    }
    return text + "tail " + std::to_string(tail) + "\n";
}

TEST(TargaFromTheBinary, HeaderAndPixelsOfAFullPicture) {
    if (!python_available()) GTEST_SKIP() << "python3 is not available";
    TempDir dir;
    dir.write("scene.zel", kScene);
    const RunResult r = run_zeltra({"+Iscene.zel", "+Oout.tga", "+W320", "+H200", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string bytes = dir.read("out.tga");
    // Type 2, y origin 0, width 320 = 0x0140, height 200 = 0x00C8, 24 bits, top row first.
    const std::string header("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40\x01\xC8\x00\x18\x20", 18);
    EXPECT_EQ(bytes.substr(0, 18), header);
    EXPECT_EQ(bytes.size(), 18u + 320u * 200u * 3u);

    const auto picture = read_targa(dir.path() / "out.tga");
    ASSERT_TRUE(picture && picture->rows == 200);
    const std::string python = run_python(PYTHON_TARGA_READER, dir.path() / "out.tga");
    EXPECT_EQ(python.substr(0, python.find('\n') + 1), "0 0 2 0 0 320 200 24 0x20\n");
    EXPECT_EQ(python, as_python_prints(*picture, 0));

    // The ray of column 160, row 99 is (0, 0, 1) (x_scalar = 0, y_scalar = (199 - 99 - 100) / 200
    // = 0): the sphere's colour. The corner misses: the background.
    EXPECT_EQ(picture->at(160, 99), (Pixel{178, 76, 229}));
    EXPECT_EQ(picture->at(0, 0), (Pixel{63, 114, 165}));
    EXPECT_EQ(picture->at(319, 199), (Pixel{63, 114, 165}));
}

TEST(TargaFromTheBinary, AWindowRecordsItsFirstRowAndHoldsOnlyItsRows) {
    if (!python_available()) GTEST_SKIP() << "python3 is not available";
    TempDir dir;
    dir.write("scene.zel", kScene);
    // Rows 3 to 5 (one-based) of an 8 x 6 picture: first_line 2 in the y-origin field.
    const RunResult r = run_zeltra({"+Iscene.zel", "+Oout.tga", "+W8", "+H6", "+SR3", "+ER5", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto picture = read_targa(dir.path() / "out.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->header[10], 2);
    EXPECT_EQ(picture->rows, 3);
    const std::string python = run_python(PYTHON_TARGA_READER, dir.path() / "out.tga");
    EXPECT_EQ(python.substr(0, python.find('\n') + 1), "0 0 2 0 2 8 6 24 0x20\n");
    EXPECT_EQ(python, as_python_prints(*picture, 0));
    // Picture row 2 is the first row in the file; its column 4 looks along
    // (0, ((6 - 1) - 2 - 3) / 6, 1) = (0, 0, 1) at the sphere.
    EXPECT_EQ(picture->at(4, 0), (Pixel{178, 76, 229}));
    EXPECT_EQ(picture->at(0, 2), (Pixel{63, 114, 165}));
}

}  // namespace
}  // namespace zeltra::test
