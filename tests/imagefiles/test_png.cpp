// The PNG output handle (rows on disk as they are written, reading back, continuing) and the PNG
// picture reader, checked against pictures made by the tests' own encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles/png.h"
#include "support/capture_fatal.h"
#include "support/e2e.h"
#include "support/png_fixture.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using test::PngPicture;
using test::TempDir;

// The picture's pixel as the reader must give it: red, green, blue and, for palette pictures,
// the colour index, all 0..255.
struct Expected {
    // Stays -1 for pixels held as colours. A palette picture stored as plain colours, or the
    // reverse, therefore fails on the index even when red, green and blue agree.
    int red, green, blue, index = -1;
};

// Rounds to the nearest of 256 levels over the full range of the depth. At 2 bits the samples 0,
// 1, 2, 3 give 0, 85, 170, 255, and 8-bit samples are unchanged. At 16 bits this is not the same
// as taking the high byte: 0x00FF x 255 / 65535 is 0.99 and gives 1, where the high byte is 0.
int scaled_to_byte(int sample, int bit_depth) {
    const int top = (1 << bit_depth) - 1;
    return static_cast<int>(std::lround(sample * 255.0 / top));
}

Expected expected_pixel(const PngPicture& p, int x, int y) {
    const int channels = test::png_channels(p.colour_type);
    // Samples run row by row with a pixel's channels side by side, so this is the index of the
    // first one. In a 5-pixel-wide RGB picture, pixel (2, 1) starts at (1 x 5 + 2) x 3 = 21.
    const std::size_t at = (static_cast<std::size_t>(y) * p.width + x) * channels;
    auto s = [&](int c) { return scaled_to_byte(p.samples[at + c], p.bit_depth); };
    switch (p.colour_type) {
        case test::PNG_PALETTE: {
            // The bit depth of a palette picture applies to the index alone. Its entries are bytes
            // already, so they are not scaled, and at() throws if a sample has no entry.
            const auto& e = p.palette.at(p.samples[at]);
            return {e[0], e[1], e[2], p.samples[at]};
        }
        // Grey fills all three components. The alpha sample, here and in the RGBA case below,
        // takes no part in the expected colour.
        case test::PNG_GREY:
        case test::PNG_GREY_ALPHA:
            return {s(0), s(0), s(0)};
        default:
            return {s(0), s(1), s(2)};
    }
}

// The presence of a colour map decides where the pixel is looked up: through map_lines and the
// map, or directly in rgb_lines. The at() calls turn a short row or missing entry into an
// exception instead of a read past the end.
Expected read_pixel(const Image& image, int x, int y) {
    if (!image.colour_map.empty()) {
        const int index = image.map_lines.at(y).at(x);
        const ImageColour& c = image.colour_map.at(index);
        return {c.red, c.green, c.blue, index};
    }
    const ImageLine& line = image.rgb_lines.at(y);
    return {line.red.at(x), line.green.at(x), line.blue.at(x)};
}

// Samples that vary over the whole range of the depth, different in every channel and pixel.
PngPicture picture_of(int width, int height, int bit_depth, int colour_type, bool interlaced = false) {
    // The three lists start empty. Samples are filled for every kind, the palette only for palette
    // pictures, and a test that wants transparency adds it afterwards.
    PngPicture p{width, height, bit_depth, colour_type, interlaced, {}, {}, {}};
    const int channels = test::png_channels(colour_type);
    const int top = (1 << bit_depth) - 1;
    // 37 is odd and top + 1 a power of two, so any run of top + 1 samples holds each value once.
    // At 2 bits the samples go 3, 0, 1, 2 and then repeat.
    for (int i = 0; i < width * height * channels; ++i)
        p.samples.push_back(static_cast<std::uint16_t>((i * 37 + 11) % (top + 1)));
    // The palette gets an entry for every value the depth can hold, so no sample is without one.
    // Green is 255 - i and differs in every entry, which makes a wrong index visible in the colour
    // too: entry 1 is (7, 254, 3), entry 2 is (14, 253, 6).
    if (colour_type == test::PNG_PALETTE) {
        for (int i = 0; i <= top; ++i)
            p.palette.push_back({static_cast<std::uint8_t>(i * 7 % 256), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 3 % 256)});
    }
    return p;
}

struct KindCase {
    const char* what;
    PngPicture picture;
};

class PngKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PngKinds, EveryPixelArrivesAtEightBitsWithRowZeroTheTop) {
    const PngPicture& p = GetParam().picture;
    TempDir dir;
    dir.write("map.png", test::encode_png(p));
    Image image;
    // The bare name is found through the directory list. The tests that follow mostly pass a full
    // path and an empty list instead.
    read_png_image(image, "map.png", {dir.path().string()});
    ASSERT_EQ(image.iwidth, p.width);
    ASSERT_EQ(image.iheight, p.height);
    EXPECT_EQ(image.width, p.width);
    EXPECT_EQ(image.height, p.height);
    const bool mapped = p.colour_type == test::PNG_PALETTE;
    // A size of 0 is how an image says that it has no colour map. For palette pictures the size is
    // the number of entries in the file, which can be less than the length of colour_map.
    EXPECT_EQ(image.colour_map_size, mapped ? static_cast<int>(p.palette.size()) : 0);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const Expected e = expected_pixel(p, x, y), r = read_pixel(image, x, y);
            ASSERT_EQ(r.red, e.red) << "pixel " << x << ", " << y;
            ASSERT_EQ(r.green, e.green) << "pixel " << x << ", " << y;
            ASSERT_EQ(r.blue, e.blue) << "pixel " << x << ", " << y;
            ASSERT_EQ(r.index, e.index) << "pixel " << x << ", " << y;
        }
    }
}

// Below 8 bits no row of these pictures fills its last byte: 11 pixels at 1 bit take 11 bits, 5
// pixels at 4 bits take 20. Unpacking must therefore start afresh at a byte boundary on each row.
// The 20 x 15 palette picture has 300 pixels, enough to use all 256 indices. The interlaced sizes
// are not multiples of 8, and at 3 columns the second interlace pass, which starts at column 4,
// has no pixels at all.
INSTANTIATE_TEST_SUITE_P(
    Pictures, PngKinds,
    ::testing::Values(KindCase{"grey, 1 bit", picture_of(11, 3, 1, test::PNG_GREY)},
                      KindCase{"grey, 2 bits", picture_of(7, 3, 2, test::PNG_GREY)},
                      KindCase{"grey, 4 bits", picture_of(5, 4, 4, test::PNG_GREY)},
                      KindCase{"grey, 8 bits", picture_of(6, 5, 8, test::PNG_GREY)},
                      KindCase{"grey, 16 bits", picture_of(6, 5, 16, test::PNG_GREY)},
                      KindCase{"grey and alpha, 8 bits", picture_of(4, 3, 8, test::PNG_GREY_ALPHA)},
                      KindCase{"grey and alpha, 16 bits", picture_of(4, 3, 16, test::PNG_GREY_ALPHA)},
                      KindCase{"RGB, 8 bits", picture_of(5, 4, 8, test::PNG_RGB)},
                      KindCase{"RGB, 16 bits", picture_of(5, 4, 16, test::PNG_RGB)},
                      KindCase{"RGBA, 8 bits", picture_of(5, 4, 8, test::PNG_RGBA)},
                      KindCase{"RGBA, 16 bits", picture_of(3, 2, 16, test::PNG_RGBA)},
                      KindCase{"palette, 1 bit", picture_of(9, 2, 1, test::PNG_PALETTE)},
                      KindCase{"palette, 2 bits", picture_of(5, 3, 2, test::PNG_PALETTE)},
                      KindCase{"palette, 4 bits", picture_of(5, 3, 4, test::PNG_PALETTE)},
                      KindCase{"palette, 8 bits", picture_of(20, 15, 8, test::PNG_PALETTE)},
                      KindCase{"RGB interlaced, odd size", picture_of(13, 11, 8, test::PNG_RGB, true)},
                      KindCase{"palette interlaced, 4 bits", picture_of(9, 10, 4, test::PNG_PALETTE, true)},
                      KindCase{"grey interlaced, 16 bits", picture_of(3, 9, 16, test::PNG_GREY, true)}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
        // googletest accepts only letters, digits and underscores in these names, and they must be
        // unique within the suite. Punctuation and spaces are dropped, so "grey, 1 bit" becomes
        // "grey1bit"; a new case needs a description that still differs after that.
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(PngReader, PaletteTransparencyBecomesTheFilterOfItsEntries) {
    PngPicture p = picture_of(4, 1, 2, test::PNG_PALETTE);
    // The list is shorter than the palette of 4. PNG counts the entries it does not reach as
    // opaque.
    p.transparency = {0, 128};  // entry 0 fully clear, entry 1 half, the rest opaque
    TempDir dir;
    dir.write("clear.png", test::encode_png(p));
    Image image;
    read_png_image(image, (dir.path() / "clear.png").string(), {});
    ASSERT_EQ(image.colour_map.size(), 256u) << "every byte index finds an entry";
    // Filter is the complement of alpha, 255 - alpha: alpha 0 gives 255, alpha 128 gives 127, and
    // the opaque entries give 0.
    EXPECT_EQ(image.colour_map[0].filter, 255);
    EXPECT_EQ(image.colour_map[1].filter, 127);
    EXPECT_EQ(image.colour_map[2].filter, 0);
    EXPECT_EQ(image.colour_map[3].filter, 0);
    EXPECT_EQ(image.colour_map[4].red, 0) << "entries beyond the palette are black";
}

TEST(PngReader, ATransparentColourOfAGreyPictureLeavesItsPixelsAsTheyAre) {
    PngPicture p = picture_of(4, 2, 8, test::PNG_GREY);
    // The transparent grey is the value of the first pixel, so the pixel compared below is one
    // that the transparency applies to.
    p.transparency = {p.samples[0]};
    TempDir dir;
    dir.write("grey.png", test::encode_png(p));
    Image image;
    read_png_image(image, (dir.path() / "grey.png").string(), {});
    const Expected e = expected_pixel(p, 0, 0), r = read_pixel(image, 0, 0);
    EXPECT_EQ(r.red, e.red);
    EXPECT_EQ(r.blue, e.blue);
}

// A damaged copy of a good picture.
std::string damaged(const std::string& good, std::size_t at, std::size_t keep = std::string::npos) {
    // The default keep is npos, which copies the whole string.
    std::string bad = good.substr(0, keep);
    // Flipping all eight bits changes the byte whatever its value was. A position beyond the kept
    // part leaves the copy as it is.
    if (at < bad.size()) bad[at] = static_cast<char>(bad[at] ^ 0xFF);
    return bad;
}

TEST(PngReader, EveryDamageEndsTheRunWithAMessage) {
    const std::string good = test::encode_png(picture_of(16, 16, 8, test::PNG_RGB));
    const auto chunks = test::png_chunks(good);
    // The positions used below rely on this layout: header, one data chunk, end chunk. With the
    // picture data split over several chunks, the checksum and cut positions would fall elsewhere.
    ASSERT_EQ(chunks.size(), 3u);
    ASSERT_EQ(chunks[1].type, "IDAT");
    // A chunk starts with 4 bytes of length and 4 of type, so its data begins 8 bytes after its
    // offset and its checksum follows the data.
    const std::size_t idat_data = chunks[1].offset + 8;
    struct DamageCase {
        const char* what;
        std::string file;
        std::string message;  // the whole message, or with a trailing "*" its start
    };
    // The fixed positions count from the start of the file. The signature takes bytes 0 to 7, and
    // the header chunk's data begins at 16, so byte 17 lies in the width and a cut at 20 falls
    // just after it. A file that ends too soon and a file whose bytes are wrong have different
    // messages, which is why the empty file and the 18 zero bytes are separate cases.
    const DamageCase cases[] = {
        {"a byte flipped in the picture data's checksum",
         damaged(good, chunks[1].offset + 8 + chunks[1].data.size()),
         "Error reading PNG image map.png: IDAT: CRC error\n"},
        // What breaks first here is the compressed data, before its chunk's checksum is reached.
        {"a byte flipped in the picture data", damaged(good, idat_data + 30),
         "Error reading PNG image map.png: IDAT: *"},
        {"cut inside the header", good.substr(0, 20), "Premature EOF in image file: map.png\n"},
        {"cut inside the picture data", good.substr(0, idat_data + 40),
         "Premature EOF in image file: map.png\n"},
        {"cut before the end chunk", good.substr(0, chunks[2].offset),
         "Premature EOF in image file: map.png\n"},
        {"a byte flipped in the header", damaged(good, 17),
         "Error reading PNG image map.png: IHDR: CRC error\n"},
        {"a byte flipped in the signature", damaged(good, 1),
         "Error reading PNG image map.png: Not a PNG file\n"},
        {"empty", "", "Premature EOF in image file: map.png\n"},
        {"a Targa file", std::string(18, '\0'), "Error reading PNG image map.png: Not a PNG file\n"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("map.png", c.file);
        const std::filesystem::path here = std::filesystem::current_path();
        // The messages contain the name as it was passed, so the test runs inside the directory
        // and passes plain "map.png", which keeps the expected texts fixed. The current directory
        // belongs to the whole process, so it is put back before the checks and before this case's
        // TempDir goes out of scope.
        std::filesystem::current_path(dir.path());
        Image image;
        const auto result = test::capture_fatal([&] { read_png_image(image, "map.png", {}); });
        std::filesystem::current_path(here);
        EXPECT_EQ(result.status, 1);
        // With a trailing "*", both strings are cut to the length before it and compared, so the
        // wording after "IDAT: " is left open. back() needs a message that is not empty.
        if (c.message.back() == '*')
            EXPECT_EQ(result.err.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1));
        else
            EXPECT_EQ(result.err, c.message);
    }
}

TEST(PngReader, AMissingFileIsNamed) {
    Image image;
    const auto result = test::capture_fatal([&] { read_png_image(image, "nowhere.png", {"/nonexistent"}); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Cannot open PNG file nowhere.png\n");
}

TEST(PngReader, APictureLargerThanAnyRenderIsRefused) {
    // PNG itself allows widths up to 2^31 - 1, so this file is well formed and the limit is one
    // the reader applies. A single row keeps the picture small.
    PngPicture p = picture_of(70000, 1, 8, test::PNG_GREY);
    TempDir dir;
    dir.write("wide.png", test::encode_png(p));
    Image image;
    const auto result =
        test::capture_fatal([&] { read_png_image(image, (dir.path() / "wide.png").string(), {}); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error reading PNG image " + (dir.path() / "wide.png").string() + ": Invalid IHDR data\n");
}

TEST(PngReader, AHeightFieldKeepsTheSixteenBitsOfAGreyPicture) {
    struct HeightCase {
        const char* what;
        PngPicture picture;
        int red, green;  // of the first pixel, which the height field reads as red * 256 + green
    };
    PngPicture grey16 = picture_of(3, 2, 16, test::PNG_GREY);
    // The two bytes differ, so swapping them would show. Scaled as a colour, 0x1234 would become
    // 0x12 in both red and green, and the low byte would be lost.
    grey16.samples[0] = 0x1234;
    PngPicture grey_alpha16 = picture_of(3, 2, 16, test::PNG_GREY_ALPHA);
    grey_alpha16.samples[0] = 0xABCD;
    PngPicture grey8 = picture_of(3, 2, 8, test::PNG_GREY);
    grey8.samples[0] = 0x56;
    PngPicture rgb16 = picture_of(3, 2, 16, test::PNG_RGB);
    // Red at full and green at 0 come out as 255 and 0. Colour samples are scaled one by one and
    // not split into high and low bytes.
    rgb16.samples[0] = 0xFFFF;
    rgb16.samples[1] = 0;
    const HeightCase cases[] = {
        {"16-bit grey", grey16, 0x12, 0x34},
        {"16-bit grey and alpha", grey_alpha16, 0xAB, 0xCD},
        {"8-bit grey, as for colours", grey8, 0x56, 0x56},
        {"16-bit colour, as for colours", rgb16, 255, 0},
    };
    for (const HeightCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("h.png", test::encode_png(c.picture));
        Image image;
        read_png_height_image(image, (dir.path() / "h.png").string(), {});
        ASSERT_FALSE(image.rgb_lines.empty());
        EXPECT_EQ(image.rgb_lines[0].red[0], c.red);
        EXPECT_EQ(image.rgb_lines[0].green[0], c.green);
    }
    // A palette picture gives its indices, as for maps.
    TempDir dir;
    PngPicture palette = picture_of(4, 2, 4, test::PNG_PALETTE);
    dir.write("p.png", test::encode_png(palette));
    Image image;
    read_png_height_image(image, (dir.path() / "p.png").string(), {});
    ASSERT_FALSE(image.map_lines.empty());
    // A palette picture has one sample per pixel, so samples[1] is the second pixel of the top
    // row.
    EXPECT_EQ(image.map_lines[0][1], palette.samples[1]);
}

// --- The output handle ---------------------------------------------------------------------

std::vector<Colour> row_of(int width, int seed) {
    // Each component is a whole number of 255ths, and the seed is the row's number, so a row can
    // be recomputed from its number alone. Column 2 of row 3 has red 47, green 5 and blue 93, each
    // over 255.
    std::vector<Colour> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        row[static_cast<std::size_t>(x)] =
            Colour{((x * 13 + seed * 7) % 256) / 255.0, ((x + seed) % 256) / 255.0,
                   ((seed * 29 + x * 3) % 256) / 255.0, 0.0};
    return row;
}

class PngHandleTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    // Writes rows first..end-1 of a w x h picture into the named file, leaving it without its
    // end when stop_after rows were written.
    void write_picture(const std::string& name, int w, int h, int first, int end, int stop_after = -1) {
        PngHandle handle;
        // The window is set before the file is opened, because opening already writes the header
        // that depends on it. last_row is one past the last row of the window.
        handle.first_row = first;
        handle.last_row = end;
        int width = w, height = h;
        ASSERT_EQ(handle.open_file(path(name), width, height, 0, FILE_MODE_WRITE), 1);
        // y - first counts the rows written so far. The default -1 never equals it, so every row
        // is written, while 0 stops before the first. With first 5 and stop_after 1, row 5 is
        // written and the loop ends at row 6.
        for (int y = first; y < end && y - first != stop_after; ++y) handle.write_line(row_of(w, y), y);
        if (stop_after >= 0) {
            // What a stopped run leaves: the rows, flushed, and no end.
            handle.close_file();
        } else {
            ASSERT_EQ(handle.finish_file(), 0);
        }
    }

    // Reads the file back as +C does: the rows and their numbers.
    std::vector<int> read_back(const std::string& name, int& w, int& h, int& last_result) {
        PngHandle handle;
        EXPECT_EQ(handle.open_file(path(name), w, h, 0, FILE_MODE_READ), 1);
        // The width is known only once open_file has filled in w from the file, so the row is
        // sized after it.
        std::vector<Colour> row(static_cast<std::size_t>(w));
        std::vector<int> numbers;
        int number = -1;
        // read_line gives 1 for a row, 0 at the end of the rows and -1 for damaged data. The value
        // that ended the loop goes back to the caller through last_result.
        while ((last_result = handle.read_line(row, number)) == 1) {
            numbers.push_back(number);
            // The pixels are recomputed from the number the handle reported, so a row delivered
            // under the wrong number fails here.
            const std::vector<Colour> written = row_of(w, number);
            // A byte holds only whole 255ths, so the written value is cut down to one before an
            // exact comparison.
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(std::floor(written[static_cast<std::size_t>(x)].green * 255.0) / 255.0,
                          row[static_cast<std::size_t>(x)].green)
                    << "row " << number << " column " << x;
        }
        return numbers;
    }

    TempDir dir;
};

TEST_F(PngHandleTest, ARowIsOnDiskAsSoonAsItIsWritten) {
    PngHandle handle;
    int w = 64, h = 8;
    ASSERT_EQ(handle.open_file(path("live.png"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.write_line(row_of(64, 0), 0);
    handle.write_line(row_of(64, 1), 1);
    // Read while the writer is still open: both rows are there.
    int rw = 0, rh = 0, result = 0;
    // read_back opens a second handle on the same file while the first has neither finished nor
    // closed it.
    const std::vector<int> rows = read_back("live.png", rw, rh, result);
    EXPECT_EQ(rows, (std::vector<int>{0, 1}));
    EXPECT_EQ(result, 0) << "the end of a file still being written is the end of its rows";
    EXPECT_EQ(rw, 64);
    EXPECT_EQ(rh, 8);
}

TEST_F(PngHandleTest, ABufferedFileKeepsItsRowsUntilItIsClosed) {
    PngHandle handle;
    int w = 64, h = 8;
    // The fourth argument is the buffer size, where the other tests pass 0. The whole 64 x 8
    // picture is far smaller than 65536 bytes, so the buffer does not fill up before the end.
    ASSERT_EQ(handle.open_file(path("buffered.png"), w, h, 65536, FILE_MODE_WRITE), 1);
    handle.write_line(row_of(64, 0), 0);
    // A picture data chunk at this point would mean that the row had already left the buffer.
    for (const auto& chunk : test::png_chunks(dir.read("buffered.png"))) EXPECT_NE(chunk.type, "IDAT");
    for (int y = 1; y < 8; ++y) handle.write_line(row_of(64, y), y);
    int rw = 0, rh = 0, result = 0;
    ASSERT_EQ(handle.finish_file(), 0);
    EXPECT_EQ(read_back("buffered.png", rw, rh, result).size(), 8u);
}

TEST_F(PngHandleTest, AWindowIsRecordedSoThatContinuingKnowsThePicture) {
    write_picture("window.png", 10, 30, 12, 20);
    int w = 0, h = 0, result = 0;
    const std::vector<int> rows = read_back("window.png", w, h, result);
    // Rows are numbered within the whole picture, so the first one read is 12 and not 0.
    EXPECT_EQ(rows, (std::vector<int>{12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 30) << "the picture's height, not the window's";
    // The file itself holds the window's rows only, with the window's offset for viewers.
    const auto chunks = test::png_chunks(dir.read("window.png"));
    ASSERT_FALSE(chunks.empty());
    const std::string& ihdr = chunks[0].data;
    // The header data holds the width in bytes 0 to 3 and the height in bytes 4 to 7, high byte
    // first, so byte 7 alone gives a height of 8. The 30 read back above must therefore be
    // recorded elsewhere in the file.
    EXPECT_EQ(static_cast<unsigned char>(ihdr[7]), 8u) << "8 rows high";
    bool offset = false;
    // oFFs is the PNG chunk for an image's position on a larger page.
    for (const auto& c : chunks) offset = offset || c.type == "oFFs";
    EXPECT_TRUE(offset);
}

TEST_F(PngHandleTest, AStoppedPictureIsContinuedToTheSameFileAsAnUnstoppedOne) {
    struct ContinueCase {
        const char* what;
        int width, height, first, end, stop_after;
        // Can be less than stop_after, since a row that was written is not always readable again.
        int rows_read_back;
    };
    const ContinueCase cases[] = {
        {"the whole picture, stopped after 3 rows", 33, 9, 0, 9, 3, 3},
        {"a window, stopped after 1 row", 20, 40, 5, 11, 1, 1},
        {"stopped before any row", 8, 4, 0, 4, 0, 0},
        // The last row's data is complete, but the reading of a last row goes on to the end of
        // the compressed data, which is not there: that row is rendered again.
        {"every row written, stopped before the end", 8, 4, 0, 4, 4, 3},
        {"finished", 8, 4, 0, 4, -1, 4},
    };
    for (const ContinueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew for each case. The uninterrupted one is the reference for
        // the comparison at the end.
        write_picture("whole.png", c.width, c.height, c.first, c.end);
        write_picture("parts.png", c.width, c.height, c.first, c.end, c.stop_after);

        PngHandle handle;
        int w = 0, h = 0;
        // first_row and last_row are not set on this handle, so for the windowed case the window
        // has to come from the file.
        ASSERT_EQ(handle.open_file(path("parts.png"), w, h, 0, FILE_MODE_READ), 1);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // Only a finished file can say what a finished file takes.
        EXPECT_EQ(handle.complete_size(),
                  c.stop_after < 0 ? static_cast<long long>(dir.read("parts.png").size()) : 0);
        std::vector<Colour> row(static_cast<std::size_t>(w));
        // Starting one before the window makes last + 1 the right row to go on from even when
        // nothing could be read. In the window case row 5 is read, last becomes 5 and writing
        // resumes at 6; in the finished case last is 3 and no row is left to write.
        int number = -1, last = c.first - 1;
        while (handle.read_line(row, number) == 1) last = number;
        EXPECT_EQ(last, c.first + c.rows_read_back - 1);
        handle.close_file();
        // The handle that read the file is closed and then opened again to append, the same order
        // as in a continued run.
        ASSERT_EQ(handle.open_file(path("parts.png"), w, h, 0, FILE_MODE_APPEND), 1);
        for (int y = last + 1; y < c.end; ++y) handle.write_line(row_of(w, y), y);
        ASSERT_EQ(handle.finish_file(), 0);
        // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of a failure
        // message.
        EXPECT_TRUE(dir.read("parts.png") == dir.read("whole.png")) << "the continued file differs";
        // Finishing must leave no file of this name beside the picture.
        EXPECT_FALSE(dir.exists("parts.png.continuing"));
    }
}

TEST_F(PngHandleTest, DamagedRowsEndTheReadingAndContinuingKeepsTheRowsBeforeThem) {
    write_picture("whole.png", 50, 6, 0, 6);
    write_picture("parts.png", 50, 6, 0, 6, 4);
    // A flipped byte in the last of the four rows' data chunks breaks its checksum.
    std::string bytes = dir.read("parts.png");
    const auto chunks = test::png_chunks(bytes);
    std::size_t last_idat = 0;
    int idats = 0;
    for (const auto& c : chunks)
        if (c.type == "IDAT") last_idat = c.offset, ++idats;
    // With at least one data chunk for each of the four rows written, the last chunk belongs to
    // the fourth row and the damage cannot reach the first three.
    ASSERT_GE(idats, 4) << "a data chunk per row";
    // Offset + 8 is the first data byte, so this changes the second one and leaves the chunk's
    // length and type intact.
    bytes[last_idat + 9] = static_cast<char>(bytes[last_idat + 9] ^ 0x55);
    dir.write("parts.png", bytes);

    PngHandle handle;
    int w = 0, h = 0;
    ASSERT_EQ(handle.open_file(path("parts.png"), w, h, 0, FILE_MODE_READ), 1);
    std::vector<Colour> row(50);
    int number = -1, result = 0, rows = 0;
    while ((result = handle.read_line(row, number)) == 1) ++rows;
    // -1 tells damaged data from a file that merely stops, which gives 0.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(rows, 3);
    // The damaged row is dropped while the handle is still open for reading. The append that
    // follows then starts after the last good row.
    EXPECT_TRUE(handle.discard_partial_row());
    ASSERT_EQ(handle.open_file(path("parts.png"), w, h, 0, FILE_MODE_APPEND), 1);
    // The count of rows read is also the next row number, because this picture starts at row 0:
    // three rows were read, so rows 3, 4 and 5 are written.
    for (int y = rows; y < 6; ++y) handle.write_line(row_of(50, y), y);
    ASSERT_EQ(handle.finish_file(), 0);
    EXPECT_TRUE(dir.read("parts.png") == dir.read("whole.png"));
}

TEST_F(PngHandleTest, NoPictureWithoutRowsOrColumns) {
    struct SizeCase {
        int width, height, first, end;
    };
    // In turn no columns, no rows, and a 10 x 10 picture whose window from 5 to 5 is empty.
    // Opening itself must fail, before any row is offered.
    for (const SizeCase& c : {SizeCase{0, 10, 0, 10}, SizeCase{10, 0, 0, 0}, SizeCase{10, 10, 5, 5}}) {
        PngHandle handle;
        handle.first_row = c.first;
        handle.last_row = c.end;
        int w = c.width, h = c.height;
        EXPECT_EQ(handle.open_file(path("none.png"), w, h, 0, FILE_MODE_WRITE), 0);
    }
}

TEST_F(PngHandleTest, AFileThatIsNoPngCannotBeReadBack) {
    dir.write("text.png", "not a picture at all");
    PngHandle handle;
    int w = 0, h = 0;
    // The handle reports an unusable file by returning 0, where read_png_image ends the run, so no
    // capture is needed. It can be used again after a failed opening, as the next line does with a
    // missing file.
    EXPECT_EQ(handle.open_file(path("text.png"), w, h, 0, FILE_MODE_READ), 0);
    EXPECT_EQ(handle.open_file(path("missing.png"), w, h, 0, FILE_MODE_READ), 0);
}

}  // namespace
}  // namespace zeltra
