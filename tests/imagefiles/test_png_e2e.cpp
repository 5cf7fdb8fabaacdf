// PNG pictures written by the real zeltra binary: read by ImageMagick and by Python's imaging
// library with the pixels of the Targa picture of the same render, chosen by the output name,
// warned about when the name says another format, and continued after an interrupt to the file
// an uninterrupted render writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/png_fixture.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and gives what it printed; empty when it failed.
std::string command_output(const std::string& command, int* status = nullptr) {
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // When the pipe cannot be opened the text is empty and *status keeps the value the caller gave
    // it.
    if (!pipe) return text;
    // Bytes are appended by count, not as a C string, because callers read raw pixel data here and
    // a zero byte must not end it.
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    // This is the wait status of the shell, not a bare exit code; callers compare it with 0, which
    // means a normal exit with code 0.
    const int result = ::pclose(pipe);
    if (status) *status = result;
    return text;
}

// True when the shell exits with 0. Both output streams are discarded, so a probe for a tool that
// is not installed gives false without cluttering the test log.
bool command_works(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A Python with the imaging library: the one on the path, or the system's.
std::string python_with_pil() {
    for (const char* python : {"python3", "/usr/bin/python3"})
        if (command_works(std::string(python) + " -c 'import PIL'")) return python;
    // An empty name tells the caller that neither interpreter could import the library.
    return {};
}

// The red, green and blue bytes of every pixel, top row first, as the test reader sees a Targa.
std::string targa_rgb(const fs::path& file) {
    const auto picture = read_targa(file);
    std::string bytes;
    // An unreadable Targa gives an empty string. Callers assert the size of the result before
    // comparing, since otherwise two empty strings would count as equal pictures.
    if (!picture) return bytes;
    for (const Pixel& p : picture->pixels) {
        bytes.push_back(static_cast<char>(p.red));
        bytes.push_back(static_cast<char>(p.green));
        bytes.push_back(static_cast<char>(p.blue));
    }
    return bytes;
}

// Shared by several tests, which copy it before adding their own switches. The sizes checked later
// depend on it: 160 by 120 pixels make 160 * 120 * 3 = 57600 bytes of colour.
const std::vector<std::string> kDemo = {"+I" + source_path("scenes/demo.zel").string(), "+W160", "+H120",
                                        "-D"};

TEST(PngFromTheBinary, ImageMagickAndPythonReadThePixelsOfTheTargaOfTheSameRender) {
    TempDir dir;
    auto args = kDemo;
    // Added before the list is split in two, so both renders get the same switch and their pixels
    // can be compared exactly.
    args.insert(args.end(), {"+A0.3"});
    auto targa = args, png = args;
    targa.push_back("+Oout.tga");
    png.insert(png.end(), {"+FP", "+Oout.png"});
    ASSERT_EQ(run_zeltra(targa, dir).status, 0);
    const RunResult r = run_zeltra(png, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.find("+fp ") != std::string::npos) << r.out;
    const std::string expected = targa_rgb(dir.path() / "out.tga");
    ASSERT_EQ(expected.size(), 160u * 120u * 3u);
    // The length is given explicitly so that exactly the eight bytes of the PNG signature are
    // compared.
    EXPECT_EQ(dir.read("out.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    const std::string file = (dir.path() / "out.png").string();
    if (command_works("convert -version")) {
        int status = 0;
        // The rgb:- output is headerless, one byte per sample at depth 8, in the same top-down
        // red, green, blue order as targa_rgb, so the two strings can be compared directly.
        const std::string magick = command_output("convert '" + file + "' -depth 8 rgb:-", &status);
        EXPECT_EQ(status, 0);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print 57600 bytes of binary data on
        // a mismatch.
        EXPECT_TRUE(magick == expected) << "ImageMagick reads other pixels";
        const std::string size = command_output("identify -format '%w %h %z %[channels]' '" + file + "'");
        EXPECT_EQ(size, "160 120 8 srgb") << size;
    } else {
        ADD_FAILURE() << "ImageMagick's convert is not installed";
    }
    const std::string python = python_with_pil();
    if (!python.empty()) {
        // The script prints mode and size as text, then the raw pixels through the underlying byte
        // stream. The flush between them is needed: print is buffered separately, and without it
        // the text could arrive after the pixels.
        const std::string pil =
            command_output(python +
                           " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); i.load(); "
                           "print(i.mode, i.size[0], i.size[1]); sys.stdout.flush(); "
                           "sys.stdout.buffer.write(i.tobytes())' '" +
                           file + "'");
        // The header line has a known length, so everything after it is pixel data.
        const std::string head = "RGB 160 120\n";
        EXPECT_EQ(pil.substr(0, head.size()), head);
        EXPECT_TRUE(pil.substr(head.size()) == expected) << "Python's imaging library reads other pixels";
    } else {
        ADD_FAILURE() << "python3-pil is not installed";
    }
}

TEST(PngFromTheBinary, TheOutputNameChoosesPngOnlyWhenNoFormatIsGiven) {
    struct NameCase {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string file;
        // Whether the content starts with the PNG signature, which is independent of what the file
        // name says.
        bool png;
        std::string warning;  // the line on the error stream, or empty for none
    };
    // The common start of the warnings; each case that expects one adds the file name and both
    // formats.
    const std::string mismatch = "Warning: output file ";
    const NameCase cases[] = {
        {"a .png name", {"+Oout.png"}, {}, "out.png", true, ""},
        {"a .PNG name", {"+OOUT.PNG"}, {}, "OUT.PNG", true, ""},
        {"a .tga name", {"+Oout.tga"}, {}, "out.tga", false, ""},
        {"a .png name with +FT",
         {"+Oout.png", "+FT"},
         {},
         "out.png",
         false,
         mismatch + "out.png is written in Targa format, not PNG as its name suggests\n"},
        {"a .png name with F from the environment",
         {"+Oout.png"},
         {{"ZELTRAOPT", "+FT"}},
         "out.png",
         false,
         mismatch + "out.png is written in Targa format, not PNG as its name suggests\n"},
        {"a .tga name with +FP",
         {"+Oout.tga", "+FP"},
         {},
         "out.tga",
         true,
         mismatch + "out.tga is written in PNG format, not Targa as its name suggests\n"},
        {"a .jpg name",
         {"+Oout.jpg"},
         {},
         "out.jpg",
         false,
         mismatch + "out.jpg is written in Targa format, not JPEG as its name suggests\n"},
        {"the default name with +FP", {"+FP"}, {}, "data.png", true, ""},
        {"no extension", {"+Oout"}, {}, "out", false, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so a file left by an earlier one cannot satisfy the
        // existence check.
        TempDir dir;
        dir.write("ball.zel",
                  "camera { location <0, 0, -5> }\nsphere { <0, 0, 0>, 1 pigment { color red 1 } finish { "
                  "ambient 1 } }\n");
        auto args = c.args;
        // The case's own switches come first and the common ones after them; none of the common
        // ones names a format or an output file.
        args.insert(args.end(), {"ball.zel", "+W4", "+H3", "-D"});
        RunOptions options;
        options.env = c.env;
        const RunResult r = run_zeltra(args, dir, options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(dir.exists(c.file));
        const std::string bytes = dir.read(c.file);
        EXPECT_EQ(bytes.substr(0, 4) == "\x89PNG", c.png);
        // What remains has to begin with the warning: rfind with position 0 matches only at the
        // start. A case without a warning is looser and merely requires that the word does not
        // occur.
        const std::string err = strip_banner(r.err);
        if (c.warning.empty())
            EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
        else
            EXPECT_EQ(err.rfind(c.warning, 0), 0u) << err;
    }
}

TEST(PngFromTheBinary, AWindowHoldsItsRowsAndKnowsItsPlace) {
    TempDir dir;
    auto args = kDemo;
    auto targa = args, png = args;
    // Rows count from 1 and both ends are included, so 31 to 70 is 70 - 31 + 1 = 40 rows, with 30
    // rows above them.
    targa.insert(targa.end(), {"+SR31", "+ER70", "+Oout.tga"});
    png.insert(png.end(), {"+SR31", "+ER70", "+Oout.png"});
    ASSERT_EQ(run_zeltra(targa, dir).status, 0);
    ASSERT_EQ(run_zeltra(png, dir).status, 0);
    const std::string expected = targa_rgb(dir.path() / "out.tga");
    // The Targa holds just the window as well: 160 * 40 * 3 = 19200 bytes.
    ASSERT_EQ(expected.size(), 160u * 40u * 3u);
    // Placed after both renders and the size check, so those still count on a machine without
    // ImageMagick.
    if (!command_works("convert -version")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string file = (dir.path() / "out.png").string();
    EXPECT_TRUE(command_output("convert '" + file + "' -depth 8 rgb:-") == expected);
    // The window's place in the picture, as its offset: 30 rows down.
    EXPECT_EQ(command_output("identify -format '%w %h %Y' '" + file + "'"), "160 40 +30");
}

// Whole rows on disk in a PNG being written: one data chunk each.
int rows_on_disk(const fs::path& file) {
    // The error_code overload keeps a file system error from throwing. A file that is not there
    // yet counts as 0 rows, which lets the polling loop call this before the renderer has created
    // it.
    std::error_code ec;
    if (!fs::exists(file, ec)) return 0;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return 0;
    // The file may be read while another process is still writing it, so the last chunk can be
    // incomplete.
    std::string bytes;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    std::fclose(f);
    int rows = 0;
    // The comparison adds 1 for a data chunk and 0 for the others, such as the header.
    for (const auto& chunk : png_chunks(bytes)) rows += chunk.type == "IDAT";
    return rows;
}

TEST(PngFromTheBinary, AnInterruptedPictureKeepsItsRowsAndContinuesToTheSamePicture) {
    struct ContinueCase {
        const char* what;
        std::vector<std::string> switches;
    };
    const ContinueCase cases[] = {
        {"the whole picture", {}},
        {"a window", {"+SR101", "+ER400"}},
    };
    for (const ContinueCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> args = {"+I" + source_path("scenes/demo.zel").string(), "+W640", "+H480",
                                         "-D"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        // The uninterrupted render is the reference. It shares all switches with the interrupted
        // one except the output name.
        auto whole = args;
        whole.push_back("+Owhole.png");
        ASSERT_EQ(run_zeltra(whole, dir).status, 0);

        auto parts = args;
        parts.push_back("+Oparts.png");
        RunOptions interruptible;
        interruptible.default_interrupt_signals = true;
        ZeltraProcess run(parts, dir, interruptible);
        // A limit on the polling below, so that a renderer which stops making progress cannot hang
        // the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until three rows are on disk, so there is something to keep. The short sleep
        // matters: a long one could let the render finish before the signal is sent. The loop also
        // stops if the process ends by itself or the time runs out.
        while (rows_on_disk(dir.path() / "parts.png") < 3 && !run.ended() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // A false result means the process was gone already, and then the rest of the case would
        // prove nothing.
        ASSERT_TRUE(run.signal(SIGINT)) << "the run ended before it could be interrupted";
        const RunResult stopped = run.wait();
        // An interrupted run reports status 2, unlike the 0 of a finished one and the 1 that the
        // damaged-picture tests expect.
        ASSERT_EQ(stopped.status, 2) << stopped.err;
        // Counted again after the process has ended, because more rows may have been written
        // between the last poll and the stop.
        const int rows = rows_on_disk(dir.path() / "parts.png");
        EXPECT_GE(rows, 3);
        // 300 is the height of the window case, 400 - 101 + 1, and is below the 480 rows of the
        // whole picture, so this one bound shows that either picture is still unfinished.
        ASSERT_LT(rows, 300) << "the picture was finished before the signal";
        const std::string python = python_with_pil();
        // Without Python this check is left out and the case goes on, because the continuation
        // below does not depend on it.
        if (!python.empty()) {
            // The rows already there can be read by others, though the picture is unfinished.
            const std::string shown = command_output(
                python +
                " -c 'import sys; from PIL import Image, ImageFile; ImageFile.LOAD_TRUNCATED_IMAGES = True; "
                "i = Image.open(sys.argv[1]); i.load(); print(i.size[0])' '" +
                (dir.path() / "parts.png").string() + "' 2>/dev/null");
            EXPECT_EQ(shown, "640\n");
        }

        // The same switches and the same output name with +C added, so the run picks up the
        // partial file.
        auto more = parts;
        more.push_back("+C");
        const RunResult continued = run_zeltra(more, dir);
        ASSERT_EQ(continued.status, 0) << continued.err;
        // Compares whole files, not just pixels, so the compressed data and the chunk layout must
        // also match those of the uninterrupted run.
        EXPECT_TRUE(dir.read("parts.png") == dir.read("whole.png")) << "the continued picture differs";
        // No file with this extra suffix may be left behind once the continued run has succeeded.
        EXPECT_FALSE(dir.exists("parts.png.continuing"));
        // Continuing a finished picture leaves it as it was.
        ASSERT_EQ(run_zeltra(more, dir).status, 0);
        EXPECT_TRUE(dir.read("parts.png") == dir.read("whole.png"));
    }
}

TEST(PngFromTheBinary, ContinuingAFileThatIsNoPictureStartsANewOne) {
    TempDir dir;
    dir.write("ball.zel",
              "camera { location <0, 0, -5> }\nsphere { <0, 0, 0>, 1 pigment { color red 1 } }\n");
    dir.write("out.png", "not a picture");
    // With +C, content that is not a picture is not fatal: the run reports it, starts the output
    // afresh and still ends with status 0.
    const RunResult r = run_zeltra({"ball.zel", "+Oout.png", "+C", "+W4", "+H3", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both lines are searched for as one string, so they must follow each other directly.
    EXPECT_NE(r.err.find("Error opening continue trace output file\nOpening new output file out.png.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("out.png").substr(0, 4), "\x89PNG");
}

TEST(PngFromTheBinary, FramesInPngAreContinuedAsInTarga) {
    TempDir dir;
    dir.write("moving.zel",
              "camera { location <0, 0, -5> }\n"
              "sphere { <clock * 2 - 1, 0, 0>, 1 pigment { color red 1 } finish { ambient 1 diffuse 0 } }\n");
    // Kept in a variable because the second run must use the same switches, with only +C added.
    std::vector<std::string> args{"moving.zel", "+Oanim.png", "-D", "--frames", "1-3", "+W24", "+H18"};
    ASSERT_EQ(run_zeltra(args, dir).status, 0);
    std::vector<std::string> whole;
    for (int frame = 1; frame <= 3; ++frame)
        whole.push_back(dir.read("anim000" + std::to_string(frame) + ".png"));
    // The sphere moves with the clock, so the first and last frames must differ. If all frames
    // were alike, a frame written under the wrong number would go unnoticed by the comparisons at
    // the end.
    EXPECT_NE(whole[0], whole[2]);
    // As a stop leaves them: frame 2 without its end and its last rows, frame 3 never started.
    const auto chunks = png_chunks(whole[1]);
    // Becomes the offset just behind the eighth data chunk. A chunk is its data plus 12 bytes: 4
    // of length, 4 of type and 4 of checksum. With an offset of 100 and 20 data bytes, the cut
    // would be at 132.
    std::size_t cut = 0;
    int rows = 0;
    for (const auto& chunk : chunks)
        if (chunk.type == "IDAT" && ++rows == 8) cut = chunk.offset + 12 + chunk.data.size();
    // Still 0 if the frame had fewer than eight data chunks, in which case truncating would leave
    // an empty file instead of a partial one.
    ASSERT_GT(cut, 0u);
    dir.write("anim0002.png", whole[1].substr(0, cut));
    fs::remove(dir.path() / "anim0003.png");

    args.push_back("+C");
    const RunResult r = run_zeltra(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The complete frame 1 must be recognised and skipped, while the shortened frame 2 must not be
    // taken for a finished one.
    EXPECT_NE(r.err.find("Frame 1 is already rendered.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Frame 2 is already rendered."), std::string::npos) << r.err;
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_TRUE(dir.read("anim000" + std::to_string(frame) + ".png") == whole[frame - 1]) << frame;
}

// --- PNG pictures read by the scene: height fields -----------------------------------------

void put16(std::string& b, int v) {
    // Low byte first, as Targa headers store their numbers: 256 becomes the bytes 0 and 1, and 12
    // becomes 12 and 0.
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// A Targa picture stored top row first: colour-mapped (a grey map of 256 entries) when indices
// are given, else 24-bit true colour.
std::string targa_picture(int width, int height, const std::vector<std::array<int, 3>>& rgb,
                          const std::vector<int>& indices = {}) {
    // A non-empty index list decides the kind of picture, and rgb is then ignored.
    const bool mapped = !indices.empty();
    std::string b;
    // The 18-byte header starts here, and its fields must be pushed in exactly this order: length
    // of the identification field, presence of a colour map, and image type, 1 for colour-mapped
    // or 2 for true colour.
    b.push_back(0);
    b.push_back(mapped ? 1 : 0);
    b.push_back(mapped ? 1 : 2);
    // First entry, number of entries and bits per entry of the colour map; the last two are zero
    // when there is no map.
    put16(b, 0);
    put16(b, mapped ? 256 : 0);
    b.push_back(mapped ? 24 : 0);
    // The origin, then width and height, then bits per pixel.
    put16(b, 0);
    put16(b, 0);
    put16(b, width);
    put16(b, height);
    b.push_back(mapped ? 8 : 24);
    // Bit 5 of the descriptor says that the top row is stored first. Without it a reader would
    // take the rows from the bottom up and the picture would be upside down.
    b.push_back(0x20);
    if (mapped) {
        // Entry i is three bytes of value i, so the order of the colours within an entry makes no
        // difference.
        for (int i = 0; i < 256; ++i) b += std::string(3, static_cast<char>(i));
        for (int i : indices) b.push_back(static_cast<char>(i));
    } else {
        for (const auto& p : rgb) {
            // Targa stores true colour as blue, green, red, hence the reversed indices.
            b.push_back(static_cast<char>(p[2]));
            b.push_back(static_cast<char>(p[1]));
            b.push_back(static_cast<char>(p[0]));
        }
    }
    return b;
}

constexpr int GRID = 12;
// Heights that vary in both directions, so that every piece of the terrain faces its own way.
int height_byte(int x, int z) {
    // The remainder keeps the value within a byte: (3, 2) gives 111 + 22 = 133, while (7, 0) gives
    // 259 and wraps to 3.
    return (x * 37 + z * 11) % 256;
}

// PICTURE is a placeholder that terrain_scene replaces with a file clause.
const char* const kTerrainScene =
    "camera { location <0.5, 2, -1.2> look_at <0.5, 0, 0.5> }\n"
    "light_source { <2, 5, -3> color rgb <1, 1, 1> }\n"
    "background { color rgb <0, 0, 0.3> }\n"
    "height_field { PICTURE pigment { color rgb <1, 0.8, 0.6> } }\n";

std::string terrain_scene(const std::string& picture) {
    std::string scene = kTerrainScene;
    // 7 is the length of the placeholder and has to change along with it.
    scene.replace(scene.find("PICTURE"), 7, picture);
    return scene;
}

TEST(PngFromTheScene, AHeightFieldFromAPngIsTheOneFromTheSameTarga) {
    // The same heights three ways in each format: colour indices, 8-bit colours, 16-bit heights
    // (in Targa the high byte in red and the low byte in green).
    std::vector<int> indices;
    std::vector<std::array<int, 3>> colours, heights;
    PngPicture palette{GRID, GRID, 8, PNG_PALETTE, false, {}, {}, {}};
    PngPicture rgb{GRID, GRID, 8, PNG_RGB, false, {}, {}, {}};
    PngPicture grey16{GRID, GRID, 16, PNG_GREY, true, {}, {}, {}};
    // The same grey ramp as the map in targa_picture, so that an index means the same colour in
    // both formats.
    for (int i = 0; i < 256; ++i)
        palette.palette.push_back(
            {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    for (int z = 0; z < GRID; ++z) {
        for (int x = 0; x < GRID; ++x) {
            // The high and low bytes of one height. At x = 3, z = 2 they are 133 and 21, which the
            // 16-bit picture stores as 133 * 256 + 21 = 34069.
            const int h = height_byte(x, z), low = (x * 5 + z * 3) % 256;
            indices.push_back(h);
            palette.samples.push_back(static_cast<std::uint16_t>(h));
            colours.push_back({h, low, 9});
            for (int c : {h, low, 9}) rgb.samples.push_back(static_cast<std::uint16_t>(c));
            // Red and green carry the two bytes of the height, matching the sample pushed into
            // grey16 on the next line.
            heights.push_back({h, low, h});
            grey16.samples.push_back(static_cast<std::uint16_t>(h * 256 + low));
        }
    }
    struct PairCase {
        const char* what;
        std::string targa, png;
    };
    const PairCase cases[] = {
        {"colour indices", targa_picture(GRID, GRID, {}, indices), encode_png(palette)},
        {"8-bit colours", targa_picture(GRID, GRID, colours), encode_png(rgb)},
        {"16-bit heights, the PNG interlaced", targa_picture(GRID, GRID, heights), encode_png(grey16)},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("t.tga", c.targa);
        dir.write("t.png", c.png);
        dir.write("from-targa.zel", terrain_scene("tga \"t.tga\""));
        dir.write("from-png.zel", terrain_scene("png \"t.png\""));
        // Both runs write Targa, so the input format is the only difference and the output files
        // can be compared byte for byte.
        const RunResult a = run_zeltra({"from-targa.zel", "+W48", "+H36", "-D", "+Oa.tga"}, dir);
        ASSERT_EQ(a.status, 0) << a.err;
        const RunResult b = run_zeltra({"from-png.zel", "+W48", "+H36", "-D", "+Ob.tga"}, dir);
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(dir.read("a.tga") == dir.read("b.tga")) << "the terrains differ";
        // Not a picture of nothing: the terrain shows in many shades over the background.
        const auto picture = read_targa(dir.path() / "b.tga");
        ASSERT_TRUE(picture.has_value());
        // Collects the distinct colours by linear search, which is quick enough for 48 * 36 = 1728
        // pixels.
        std::vector<Pixel> shades;
        for (const Pixel& p : picture->pixels)
            if (std::find(shades.begin(), shades.end(), p) == shades.end()) shades.push_back(p);
        EXPECT_GT(shades.size(), 10u);
    }
}

TEST(PngFromTheScene, ACutOrDamagedPictureEndsTheRunWithAMessage) {
    PngPicture grey{GRID, GRID, 8, PNG_GREY, false, {}, {}, {}};
    for (int i = 0; i < GRID * GRID; ++i) grey.samples.push_back(static_cast<std::uint16_t>(i * 7 % 256));
    const std::string good = encode_png(grey);
    const auto chunks = png_chunks(good);
    // A grey picture has no palette chunk, so the data follows the header directly. The offsets
    // below rely on this.
    ASSERT_EQ(chunks[1].type, "IDAT");
    std::string flipped = good;
    // The checksum starts behind 4 bytes of length, 4 of type and the data. Changing one bit of it
    // leaves the compressed data intact, so the failure must come from the checksum test.
    const std::size_t crc = chunks[1].offset + 8 + chunks[1].data.size();
    flipped[crc] = static_cast<char>(flipped[crc] ^ 0x01);
    struct DamageCase {
        const char* what;
        std::string file;
        std::string message;
    };
    // The cut at 20 bytes into the chunk leaves its length and type and 12 bytes of data, so the
    // chunk promises more than the file holds.
    const DamageCase cases[] = {
        {"cut inside the picture data", good.substr(0, chunks[1].offset + 20),
         "Premature EOF in image file: t.png\n"},
        {"a byte flipped", flipped, "Error reading PNG image t.png: IDAT: CRC error\n"},
        {"missing", "", "Cannot open PNG file t.png\n"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // An empty string stands for a file that does not exist, so nothing is written for it.
        if (!c.file.empty()) dir.write("t.png", c.file);
        dir.write("object.zel", terrain_scene("png \"t.png\""));
        // Neither a scene nor an output file is named: the run falls back on object.zel, and
        // data.tga is the name checked below.
        const RunResult r = run_zeltra({"+W8", "+H6", "-D"}, dir);
        EXPECT_EQ(r.status, 1);
        // Guards the subtraction in the next line, which is unsigned and would wrap if the error
        // text were shorter than the message.
        ASSERT_GE(r.err.size(), c.message.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << r.err;
        EXPECT_FALSE(dir.exists("data.tga")) << "no picture is made";
    }
}

// --- PNG pictures read by the scene: image, bump and material maps --------------------------

TEST(PngFromTheScene, AMapFromAPngIsTheMapFromTheSameTarga) {
    // A picture of many colours, 9 x 7, in both formats; the palette version indexes 6 textures.
    constexpr int W = 9, H = 7;
    std::vector<std::array<int, 3>> colours;
    std::vector<int> indices;
    PngPicture rgb{W, H, 8, PNG_RGB, false, {}, {}, {}};
    // Copied while the sample list is still empty, so the loop below has to fill both pictures.
    PngPicture rgb_interlaced = rgb;
    rgb_interlaced.interlaced = true;
    PngPicture palette{W, H, 8, PNG_PALETTE, false, {}, {}, {}};
    for (int i = 0; i < 256; ++i)
        palette.palette.push_back(
            {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Each channel stays within a byte: red reaches 20 + 25 * 8 = 220, green 30 + 30 * 6 =
            // 210, and blue is reduced modulo 256.
            const std::array<int, 3> c = {20 + 25 * x, 30 + 30 * y, (x * 53 + y * 31) % 256};
            colours.push_back(c);
            for (int v : c) {
                rgb.samples.push_back(static_cast<std::uint16_t>(v));
                rgb_interlaced.samples.push_back(static_cast<std::uint16_t>(v));
            }
            // Stays between 0 and 5, one value for each texture in the material list: x = 4, y = 3
            // gives 10 % 6 = 4.
            indices.push_back((x + 2 * y) % 6);
            palette.samples.push_back(static_cast<std::uint16_t>((x + 2 * y) % 6));
        }
    const std::string camera =
        "camera { location <0.5, 0.5, -1.5> look_at <0.5, 0.5, 0> }\n"
        "light_source { <-2, 3, -4> color rgb <1, 1, 1> }\n";
    // Six textures of clearly different colour, so an index that is read wrongly shows up as
    // another colour.
    const std::string materials =
        "texture { pigment { color red 1 } } texture { pigment { color green 1 } } "
        "texture { pigment { color blue 1 } } texture { pigment { color rgb <1, 1, 0> } } "
        "texture { pigment { color rgb <0, 1, 1> } } texture { pigment { color rgb <1, 0, 1> } }";
    struct MapCase {
        const char* what;
        std::string targa, png;
        std::string object;  // with FILE for the map's file clause
    };
    const MapCase cases[] = {
        {"an image map", targa_picture(W, H, colours), encode_png(rgb),
         "plane { z, 0 pigment { image_map { FILE } } finish { ambient 1 diffuse 0 } }"},
        {"an interpolated image map, the PNG interlaced", targa_picture(W, H, colours),
         encode_png(rgb_interlaced),
         "plane { z, 0 pigment { image_map { FILE interpolate 2 } } finish { ambient 1 diffuse 0 } }"},
        {"a bump map", targa_picture(W, H, colours), encode_png(rgb),
         "plane { z, 0 pigment { color rgb <0.9, 0.9, 0.9> } normal { bump_map { FILE bump_size 3 } } }"},
        {"a material map", targa_picture(W, H, {}, indices), encode_png(palette),
         "plane { z, 0 texture { material_map { FILE " + materials + " } } }"},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("m.tga", c.targa);
        dir.write("m.png", c.png);
        // Two copies of one object text that differ only in the file clause put in place of FILE.
        std::string from_targa = c.object, from_png = c.object;
        from_targa.replace(from_targa.find("FILE"), 4, "tga \"m.tga\"");
        from_png.replace(from_png.find("FILE"), 4, "png \"m.png\"");
        dir.write("from-targa.zel", camera + from_targa + "\n");
        dir.write("from-png.zel", camera + from_png + "\n");
        const RunResult a = run_zeltra({"from-targa.zel", "+W40", "+H40", "-D", "+Oa.tga"}, dir);
        ASSERT_EQ(a.status, 0) << a.err;
        const RunResult b = run_zeltra({"from-png.zel", "+W40", "+H40", "-D", "+Ob.tga"}, dir);
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(dir.read("a.tga") == dir.read("b.tga")) << "the pictures differ";
        const auto picture = read_targa(dir.path() / "b.tga");
        ASSERT_TRUE(picture.has_value());
        std::vector<Pixel> shades;
        for (const Pixel& p : picture->pixels)
            if (std::find(shades.begin(), shades.end(), p) == shades.end()) shades.push_back(p);
        // Guards against two equal but blank pictures, which would pass the comparison above.
        EXPECT_GE(shades.size(), 6u) << "the map shows";
    }
}

TEST(PngFromTheScene, ACutOrDamagedMapEndsTheRunWithAMessage) {
    PngPicture grey{GRID, GRID, 8, PNG_GREY, false, {}, {}, {}};
    for (int i = 0; i < GRID * GRID; ++i) grey.samples.push_back(static_cast<std::uint16_t>(i * 7 % 256));
    const std::string good = encode_png(grey);
    const auto chunks = png_chunks(good);
    std::string flipped = good;
    // The same position as in the height field test: behind the length, the type and the data of
    // the first data chunk.
    const std::size_t crc = chunks[1].offset + 8 + chunks[1].data.size();
    flipped[crc] = static_cast<char>(flipped[crc] ^ 0x01);
    struct DamageCase {
        const char* what;
        std::string file;
        std::string message;
    };
    const DamageCase cases[] = {
        {"cut inside the picture data", good.substr(0, chunks[1].offset + 20),
         "Premature EOF in image file: m.png\n"},
        {"a byte flipped", flipped, "Error reading PNG image m.png: IDAT: CRC error\n"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("m.png", c.file);
        // Written under the default scene name, since the command line below names no scene.
        dir.write("object.zel",
                  "camera { location <0, 0, -5> }\nplane { z, 0 pigment { image_map { png \"m.png\" } } }\n");
        const RunResult r = run_zeltra({"+W8", "+H6", "-D"}, dir);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.err.size(), c.message.size()) << r.err;
        // The message must be the very last thing on the error stream; whatever is printed before
        // it is not checked.
        EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message) << r.err;
    }
}

}  // namespace
}  // namespace zeltra::test
