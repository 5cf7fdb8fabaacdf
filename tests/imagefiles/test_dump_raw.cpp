// The dump and raw handles byte by byte (header, rows, reading back, the ends of files) and the
// dump picture reader on files that place rows by number, lack some, or break off.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/report.h"
#include "geometry/colour.h"
#include "imagefiles/dump.h"
#include "imagefiles/raw.h"
#include "support/capture_fatal.h"
#include "support/e2e.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(DumpHandle, ARowIsItsNumberThenItsRedGreenAndBlueRuns) {
    TempDir dir;
    const std::string path = (dir.path() / "out.dis").string();
    DumpHandle handle;
    int w = 2, h = 1;
    ASSERT_EQ(handle.open_file(path, w, h, 0, FILE_MODE_WRITE), 1);
    const std::vector<Colour> row = {{1, 1, 1, 0}, {0, 0, 0, 0}};
    handle.write_line(row, 0);
    // Every row is on disk before the file is closed.
    EXPECT_EQ(file_bytes(path), (Bytes{2, 0, 1, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
    handle.close_file();

    // Rows read back carry their own numbers; a file cut inside a row, even inside its number,
    // is an error, and one that ends between rows is not.
    DumpHandle reader;
    int rw = 0, rh = 0;
    write_bytes(path, {3, 0, 9, 0, 7, 1, 10, 20, 30, 40, 50, 60, 70, 80, 90});
    ASSERT_EQ(reader.open_file(path, rw, rh, 0, FILE_MODE_READ), 1);
    EXPECT_EQ(rw, 3);
    EXPECT_EQ(rh, 9);
    std::vector<Colour> back(3);
    int number = -1;
    ASSERT_EQ(reader.read_line(back, number), 1);
    EXPECT_EQ(number, 263);
    EXPECT_DOUBLE_EQ(back[1].red, 20 / 255.0);
    EXPECT_DOUBLE_EQ(back[2].green, 60 / 255.0);
    EXPECT_DOUBLE_EQ(back[0].blue, 70 / 255.0);
    EXPECT_EQ(reader.read_line(back, number), 0);
    reader.close_file();
    for (const Bytes& cut : {Bytes{3, 0, 9, 0, 7}, Bytes{3, 0, 9, 0, 7, 1, 10, 20}}) {
        write_bytes(path, cut);
        ASSERT_EQ(reader.open_file(path, rw, rh, 0, FILE_MODE_READ), 1);
        EXPECT_EQ(reader.read_line(back, number), -1);
        ASSERT_TRUE(reader.discard_partial_row());
        EXPECT_EQ(std::filesystem::file_size(path), 4u);
    }
    // A header only: no row; less than a header: the file cannot be opened.
    write_bytes(path, {3, 0, 9, 0});
    ASSERT_EQ(reader.open_file(path, rw, rh, 0, FILE_MODE_READ), 1);
    EXPECT_EQ(reader.read_line(back, number), 0);
    write_bytes(path, {3, 0, 9});
    EXPECT_EQ(reader.open_file(path, rw, rh, 0, FILE_MODE_READ), 0);
}

TEST(DumpReader, RowsGoWhereTheirNumbersSayAndMissingOnesStayEmpty) {
    TempDir dir;
    const std::string path = (dir.path() / "in.dis").string();
    // 2 x 3: row 2, then row 0; row 1 is missing.
    write_bytes(path, {2, 0, 3, 0, 2, 0, 1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12});
    Image image;
    read_dump_image(image, path, {});
    EXPECT_EQ(image.iwidth, 2);
    EXPECT_EQ(image.iheight, 3);
    EXPECT_EQ(image.height, 3.0);
    EXPECT_EQ(image.colour_map_size, 0);
    ASSERT_EQ(image.rgb_lines.size(), 3u);
    EXPECT_EQ(image.rgb_lines[0].red, (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(image.rgb_lines[0].blue, (std::vector<std::uint8_t>{11, 12}));
    EXPECT_TRUE(image.rgb_lines[1].red.empty());
    EXPECT_EQ(image.rgb_lines[2].green, (std::vector<std::uint8_t>{3, 4}));
}

TEST(DumpReader, BadFilesEndTheRunWithTheirMessage) {
    TempDir dir;
    const std::string path = (dir.path() / "in.dis").string();
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"a short header", {2, 0, 3}, "Cannot open dump file " + path + "\n"},
        {"a row cut short", {2, 0, 3, 0, 0, 0, 1, 2, 3}, "Error reading dump file " + path + "\n"},
        {"a row beyond the height",
         {2, 0, 3, 0, 3, 0, 1, 2, 3, 4, 5, 6},
         "Dump file " + path + " holds row 3 of a picture 3 rows high\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.bytes);
        const auto r = test::capture_fatal([&] {
            Image image;
            read_dump_image(image, path, {});
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_EQ(test::capture_fatal([] {
                  Image image;
                  read_dump_image(image, "no-such.dis", {});
              }).err,
              "Cannot open dump file no-such.dis\n");
}

TEST(RawHandle, ThreeFilesOfOneByteAPixelReadBackFromTheFirstRow) {
    TempDir dir;
    const std::string base = (dir.path() / "scene").string();
    RawHandle handle;
    int w = 3, h = 2;
    ASSERT_EQ(handle.open_file(base, w, h, 0, FILE_MODE_WRITE), 1);
    handle.write_line(std::vector<Colour>{{1, 0, 0.5, 0}, {0.2, 0.4, 0.6, 0}, {0, 1, 0, 0}}, 0);
    EXPECT_EQ(file_bytes(base + ".r8"), (Bytes{255, 51, 0}));
    EXPECT_EQ(file_bytes(base + ".g8"), (Bytes{0, 102, 255}));
    EXPECT_EQ(file_bytes(base + ".b8"), (Bytes{127, 153, 0}));
    handle.write_line(std::vector<Colour>{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 1);
    handle.close_file();

    // The files hold no size: reading keeps the one given, and numbers rows from the first row.
    RawHandle reader;
    reader.first_row = 5;
    int rw = 3, rh = 2;
    ASSERT_EQ(reader.open_file(base, rw, rh, 0, FILE_MODE_READ), 1);
    std::vector<Colour> row(3);
    int number = -1;
    ASSERT_EQ(reader.read_line(row, number), 1);
    EXPECT_EQ(number, 5);
    EXPECT_DOUBLE_EQ(row[1].green, 102 / 255.0);
    ASSERT_EQ(reader.read_line(row, number), 1);
    EXPECT_EQ(number, 6);
    EXPECT_EQ(reader.read_line(row, number), 0);
    reader.close_file();

    // A red file longer than the green one: the row the green file lacks is an error, and all
    // three files are cut back to the rows they all hold.
    write_bytes(base + ".r8", {1, 2, 3, 4, 5, 6, 7});
    write_bytes(base + ".g8", {1, 2, 3});
    write_bytes(base + ".b8", {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(reader.open_file(base, rw, rh, 0, FILE_MODE_READ), 1);
    ASSERT_EQ(reader.read_line(row, number), 1);
    EXPECT_EQ(reader.read_line(row, number), -1);
    ASSERT_TRUE(reader.discard_partial_row());
    for (const char* suffix : {".r8", ".g8", ".b8"})
        EXPECT_EQ(std::filesystem::file_size(base + suffix), 3u) << suffix;
    // A missing file: the handle cannot open.
    std::filesystem::remove(base + ".b8");
    EXPECT_EQ(reader.open_file(base, rw, rh, 0, FILE_MODE_READ), 0);
}

}  // namespace
}  // namespace zeltra
