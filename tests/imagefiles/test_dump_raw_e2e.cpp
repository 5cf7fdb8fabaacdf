// Dump and raw pictures written by the real zeltra binary: their layout, the same pixels as the
// Targa picture of the same render read back by the readers, continuation with +C giving the
// bytes of a render never interrupted, and the Targa picture read unchanged by ImageMagick and
// netpbm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/colour.h"
#include "imagefiles/dump.h"
#include "imagefiles/raw.h"
#include "imagefiles/targa.h"
#include "support/e2e.h"
#include "support/ppm.h"
#include "textures/image.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;

// A lit sphere on a background: every row differs from the next, and most pixels from their
// neighbours.
const char* const kScene =
    "camera { location <0, 0, -4> }\n"
    "background { color red 0.1 green 0.2 blue 0.3 }\n"
    "light_source { <-5, 5, -5> color red 1 green 1 blue 1 }\n"
    "sphere { <0, 0, 0>, 1.3 texture { pigment { gradient <1, 1, 0> color_map { [0 color red 1 green 0 "
    "blue 0.2] [1 color red 0 green 0.4 blue 1] } } finish { phong 0.6 } } }\n";

const int W = 23, H = 17;

std::vector<std::string> render_args(const std::vector<std::string>& more) {
    std::vector<std::string> args{"+Iscene.zel", "+W" + std::to_string(W), "+H" + std::to_string(H), "-D"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void cut(const fs::path& file, std::uintmax_t size) {
    fs::resize_file(file, size);
}

TEST(DumpAndRawFromTheBinary, LayoutAndPixelsAgreeWithTheTargaPicture) {
    TempDir dir;
    dir.write("scene.zel", kScene);
    for (const auto& args : {render_args({"+FT", "+Oout.tga"}), render_args({"+FD", "+Oout.dis"}),
                             render_args({"+FR", "+Oout"})}) {
        const RunResult r = run_zeltra(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string dump = dir.read("out.dis");
    ASSERT_EQ(dump.size(), 4u + H * (2u + 3u * W));
    EXPECT_EQ(dump.substr(0, 4), std::string({static_cast<char>(W), 0, static_cast<char>(H), 0}));
    for (const char* suffix : {".r8", ".g8", ".b8"})
        EXPECT_EQ(fs::file_size(dir.path() / (std::string("out") + suffix)),
                  static_cast<std::uintmax_t>(W * H));

    const auto targa = read_targa(dir.path() / "out.tga");
    ASSERT_TRUE(targa && targa->rows == H);
    const std::string red = dir.read("out.r8"), green = dir.read("out.g8"), blue = dir.read("out.b8");
    for (int y = 0; y < H; ++y) {
        const std::size_t row = 4 + static_cast<std::size_t>(y) * (2 + 3 * W);
        EXPECT_EQ(static_cast<unsigned char>(dump[row]) | (static_cast<unsigned char>(dump[row + 1]) << 8),
                  y);
        for (int x = 0; x < W; ++x) {
            const Pixel p = targa->at(x, y);
            const auto byte = [&](const std::string& s, std::size_t at) {
                return static_cast<std::uint8_t>(s[at]);
            };
            ASSERT_EQ((Pixel{byte(dump, row + 2 + x), byte(dump, row + 2 + W + x),
                             byte(dump, row + 2 + 2 * W + x)}),
                      p)
                << x << "," << y;
            const std::size_t at = static_cast<std::size_t>(y) * W + x;
            ASSERT_EQ((Pixel{byte(red, at), byte(green, at), byte(blue, at)}), p) << x << "," << y;
        }
    }

    // The picture readers give the same pixels for the dump and the Targa picture.
    Image from_dump, from_targa;
    read_dump_image(from_dump, (dir.path() / "out.dis").string(), {});
    read_targa_image(from_targa, (dir.path() / "out.tga").string(), {});
    ASSERT_EQ(from_dump.iwidth, W);
    ASSERT_EQ(from_dump.iheight, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(loaded_pixel(from_dump, x, y), targa->at(x, y));
            ASSERT_EQ(loaded_pixel(from_targa, x, y), targa->at(x, y));
        }

    // And the raw handle reads back what the Targa handle reads back.
    RawHandle raw;
    TargaHandle tga;
    int w = W, h = H, tw = 0, th = 0;
    ASSERT_EQ(raw.open_file((dir.path() / "out").string(), w, h, 0, FILE_MODE_READ), 1);
    ASSERT_EQ(tga.open_file((dir.path() / "out.tga").string(), tw, th, 0, FILE_MODE_READ), 1);
    std::vector<Colour> a(W), b(W);
    int n = -1, m = -1;
    for (int y = 0; y < H; ++y) {
        ASSERT_EQ(raw.read_line(a, n), 1);
        ASSERT_EQ(tga.read_line(b, m), 1);
        EXPECT_EQ(n, m);
        for (int x = 0; x < W; ++x)
            ASSERT_TRUE(a[x].red == b[x].red && a[x].green == b[x].green && a[x].blue == b[x].blue) << x;
    }
    EXPECT_EQ(raw.read_line(a, n), 0);
}

TEST(DumpAndRawFromTheBinary, ADumpWindowNumbersItsRowsInThePicture) {
    TempDir dir;
    dir.write("scene.zel", kScene);
    const RunResult r = run_zeltra(render_args({"+FD", "+Oout.dis", "+SR4", "+ER6"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dump = dir.read("out.dis");
    ASSERT_EQ(dump.size(), 4u + 3 * (2u + 3u * W));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dump[4 + static_cast<std::size_t>(k) * (2 + 3 * W)], 3 + k);
    // Loaded as a picture, the rows it lacks show black and the ones it has stand in their places.
    Image image;
    read_dump_image(image, (dir.path() / "out.dis").string(), {});
    EXPECT_TRUE(image.rgb_lines[0].red.empty());
    EXPECT_EQ(image.rgb_lines[3].red.size(), static_cast<std::size_t>(W));
}

struct Continued {
    const char* what;
    std::vector<std::string> switches;  // format, output name and window
    std::vector<std::string> files;     // the files the picture is in
    std::uintmax_t header;              // bytes before the first row of each file
    std::uintmax_t row;                 // bytes per row of each file
    int rows_kept;                      // whole rows left by the interruption
    std::uintmax_t partial;             // and bytes of the row after them
};

const Continued kContinued[] = {
    {"dump, whole rows", {"+FD", "+Oout.dis"}, {"out.dis"}, 4, 2 + 3 * W, 5, 0},
    {"dump, a row cut short", {"+FD", "+Oout.dis"}, {"out.dis"}, 4, 2 + 3 * W, 7, 30},
    {"dump, a window", {"+FD", "+Oout.dis", "+SR3", "+ER12"}, {"out.dis"}, 4, 2 + 3 * W, 4, 1},
    {"raw, whole rows", {"+FR", "+Oout"}, {"out.r8", "out.g8", "out.b8"}, 0, W, 6, 0},
    {"raw, a row cut short", {"+FR", "+Oout"}, {"out.r8", "out.g8", "out.b8"}, 0, W, 3, 11},
    // The raw files cannot record where the window began; the same switches tell it again.
    {"raw, a window", {"+FR", "+Oout", "+SR5", "+ER14"}, {"out.r8", "out.g8", "out.b8"}, 0, W, 2, 0},
};

TEST(DumpAndRawFromTheBinary, ContinuedPicturesAreTheBytesOfAnUninterruptedRender) {
    for (const Continued& c : kContinued) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("scene.zel", kScene);
        const RunResult whole = run_zeltra(render_args(c.switches), dir);
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::vector<std::string> reference;
        for (const std::string& f : c.files) reference.push_back(dir.read(f));
        // What an interrupted run leaves: the first rows, the last of them perhaps cut short (in
        // the red file only, for raw pictures, as a run stopped between its files leaves them).
        for (std::size_t k = 0; k < c.files.size(); ++k)
            cut(dir.path() / c.files[k], c.header + c.row * c.rows_kept + (k == 0 ? c.partial : 0));
        auto more = c.switches;
        more.push_back("+C");
        const RunResult continued = run_zeltra(render_args(more), dir);
        ASSERT_EQ(continued.status, 0) << continued.err;
        EXPECT_EQ(continued.err.find("Error reading aborted data file") != std::string::npos, c.partial != 0)
            << continued.err;
        for (std::size_t k = 0; k < c.files.size(); ++k)
            EXPECT_TRUE(dir.read(c.files[k]) == reference[k]) << c.files[k];
    }
}

// Whole rows of a picture now on disk: those of the dump file, or those all three raw files hold.
long rows_on_disk(const TempDir& dir, bool dump, int width) {
    std::error_code ec;
    if (dump) {
        const auto size = fs::file_size(dir.path() / "parts.dis", ec);
        return ec || size < 4 ? 0 : static_cast<long>((size - 4) / (2 + 3u * static_cast<unsigned>(width)));
    }
    long rows = -1;
    for (const char* suffix : {".r8", ".g8", ".b8"}) {
        const auto size = fs::file_size(dir.path() / (std::string("parts") + suffix), ec);
        const long here = ec ? 0 : static_cast<long>(size / static_cast<unsigned>(width));
        rows = rows < 0 ? here : std::min(rows, here);
    }
    return rows;
}

TEST(DumpAndRawFromTheBinary, ARenderStoppedBySignalContinuesToTheSameBytes) {
    // The demo scene, 640 pixels wide: each row takes a millisecond or more, so the signal lands
    // well before the end of the picture.
    const std::string demo = source_path("scenes/demo.zel").string();
    for (const bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump" : "raw");
        TempDir dir;
        const std::string format = dump ? "+FD" : "+FR";
        const std::vector<std::string> base{"+I" + demo, "+W640", "+H480", "-D", format};
        auto whole = base;
        whole.push_back(dump ? "+Owhole.dis" : "+Owhole");
        const RunResult reference = run_zeltra(whole, dir);
        ASSERT_EQ(reference.status, 0) << reference.err;

        auto parts = base;
        parts.push_back(dump ? "+Oparts.dis" : "+Oparts");
        RunOptions interruptible;
        interruptible.default_interrupt_signals = true;
        ZeltraProcess run(parts, dir, interruptible);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (rows_on_disk(dir, dump, 640) < 2 && !run.ended() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(run.signal(SIGINT)) << "the run ended before it could be interrupted";
        const RunResult stopped = run.wait();
        ASSERT_EQ(stopped.status, 2) << stopped.err;
        const long kept = rows_on_disk(dir, dump, 640);
        ASSERT_LT(kept, 480) << "the picture was finished before the signal";

        parts.push_back("+C");
        const RunResult continued = run_zeltra(parts, dir);
        ASSERT_EQ(continued.status, 0) << continued.err;
        EXPECT_NE(continued.out.find("  Partial Image Rendered"), std::string::npos);
        if (dump) {
            EXPECT_TRUE(dir.read("parts.dis") == dir.read("whole.dis"));
        } else {
            for (const char* suffix : {".r8", ".g8", ".b8"})
                EXPECT_TRUE(dir.read(std::string("parts") + suffix) ==
                            dir.read(std::string("whole") + suffix))
                    << suffix;
        }
    }
}

// What a command prints on its standard output, or nothing when it cannot be run.
std::string command_output(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : std::string();
}

TEST(DumpAndRawFromTheBinary, TheTargaPictureIsReadUnchangedByImageMagickAndNetpbm) {
    if (std::system("command -v convert >/dev/null && command -v tgatoppm >/dev/null") != 0)
        GTEST_SKIP() << "ImageMagick or netpbm is not installed";
    TempDir dir;
    dir.write("scene.zel", kScene);
    const RunResult r = run_zeltra(render_args({"+FT", "+Oout.tga"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ours = read_targa(dir.path() / "out.tga");
    ASSERT_TRUE(ours && ours->rows == H);
    const std::string tga = (dir.path() / "out.tga").string();
    struct Tool {
        const char* name;
        std::string command;
    } tools[] = {{"netpbm", "tgatoppm '" + tga + "' 2>/dev/null"},
                 {"ImageMagick", "convert '" + tga + "' ppm:-"}};
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        const std::string ppm = command_output(tool.command);
        ASSERT_FALSE(ppm.empty());
        dir.write("decoded.ppm", ppm);
        const auto decoded = read_ppm(dir.path() / "decoded.ppm");
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->width, W);
        ASSERT_EQ(decoded->height, H);
        EXPECT_TRUE(decoded->pixels == ours->pixels);
    }
}

}  // namespace
}  // namespace zeltra::test
