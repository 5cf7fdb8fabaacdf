// What the user may ask of the program and how it answers, through the real binary: sizes and
// counts beyond what it allows are held or refused with a message, memory that runs out ends the
// run with a message, and an interrupt or terminate signal stops it in order (status 2) wherever
// it is: reading an endless file, parsing a scene without end, rendering, or inside one pixel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kLitSphere =
    "camera { location <0,0,-5> look_at <0,0,0> }\n"
    "light_source { <5,5,-5> color red 1 green 1 blue 1 }\n";

std::string scene_with(const std::string& third_line) {
    return std::string(kLitSphere) + third_line + "\n";
}

const std::string kPlainScene = scene_with("sphere { <0,0,0> 1 texture { pigment { color red .8 } } }");

std::string run_error(const RunResult& r) {
    return "status " + std::to_string(r.status) + "\n" + strip_banner(r.err);
}

// --- Switches beyond what a run allows ---

struct RefusedPicture {
    std::vector<std::string> switches;
    std::string message;
};

TEST(Limits, APictureTooWideOrTooTallIsRefusedBeforeAnythingIsRead) {
    const RefusedPicture cases[] = {
        {{"+W2147483647", "+H1", "-F"}, "\nPicture too wide: 2147483647 columns, at most 65535.\n"},
        {{"+W65536", "+H1"}, "\nPicture too wide: 65536 columns, at most 65535.\n"},
        {{"+W1", "+H70000"}, "\nPicture too tall: 70000 rows, at most 65535.\n"},
        {{"+W99999999999", "+H99999999999"}, "\nPicture too wide: 2147483647 columns, at most 65535.\n"},
    };
    for (const RefusedPicture& c : cases) {
        SCOPED_TRACE(c.switches.front() + " " + c.switches[1]);
        TempDir dir;
        dir.write("scene.zel", kPlainScene);
        std::vector<std::string> args{"+Iscene.zel", "+Opicture.tga"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const RunResult r = run_zeltra(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(strip_banner(r.err), c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(dir.exists("picture.tga"));
    }
}

TEST(Limits, TheWidestPictureAllowedIsRendered) {
    TempDir dir;
    dir.write("scene.zel", kPlainScene);
    const RunResult r = run_zeltra({"+Iscene.zel", "+Owide.tga", "+W65535", "+H1", "-V"}, dir);
    ASSERT_EQ(r.status, 0) << run_error(r);
    const auto picture = read_targa(dir.path() / "wide.tga");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 65535);
    EXPECT_EQ(picture->rows, 1);
}

// Window starts far below the first row or column, and a buffer far beyond the largest: each run
// renders the picture a plain run renders.
struct SameAsPlain {
    const char* what;
    std::vector<std::string> switches;
    std::string message;  // what the error stream shows after the banner, before "Parsing..."
};

TEST(Limits, WindowStartsBelowTheRangeOfIntAndHugeBuffersRenderThePlainPicture) {
    const SameAsPlain cases[] = {
        {"start row -1e10", {"+S-1e10"}, ""},
        {"start row at the lowest int", {"+SR-2147483648"}, ""},
        {"start column below the lowest int", {"+SC-3e9"}, ""},
        {"both starts far below", {"+SR-1e300", "+SC-1e300"}, ""},
        {"a buffer of 2 GB",
         {"+B2097151"},
         "\nBuffer size +B2097151 is too large; using +B65536 (64 MB).\n\n"},
        {"a buffer of 64 MB and one kilobyte",
         {"+B65537"},
         "\nBuffer size +B65537 is too large; using +B65536 (64 MB).\n\n"},
        {"a buffer of 64 MB", {"+B65536"}, ""},
    };
    TempDir dir;
    dir.write("scene.zel", kPlainScene);
    const std::vector<std::string> base{"+Iscene.zel", "+W8", "+H8", "-V"};
    auto plain_args = base;
    plain_args.push_back("+Oplain.tga");
    const RunResult plain = run_zeltra(plain_args, dir);
    ASSERT_EQ(plain.status, 0) << run_error(plain);
    const std::string expected = dir.read("plain.tga");
    ASSERT_EQ(expected.size(), 18u + 8 * 8 * 3);
    for (const SameAsPlain& c : cases) {
        SCOPED_TRACE(c.what);
        auto args = base;
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("+Ocase.tga");
        const RunResult r = run_zeltra(args, dir);
        EXPECT_EQ(r.status, 0) << run_error(r);
        EXPECT_EQ(strip_banner(r.err).substr(0, c.message.size() + 10), c.message + "Parsing...");
        EXPECT_TRUE(dir.read("case.tga") == expected) << "the picture differs from the plain one";
    }
}

// --- Memory ---

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(Limits, APictureTooWideForTheMemoryThereIsEndsWithOutOfMemory) {
    // The address sanitizer reserves far more address space than any limit here leaves.
    if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under the sanitizer";
    TempDir dir;
    dir.write("scene.zel", kPlainScene);
    RunOptions small;
    small.memory_limit_mb = 60;
    // Two rendering threads trace a band of rows ahead; at 65535 columns those rows need more
    // than the 60 megabytes, at 640 columns far less.
    const RunResult wide = run_zeltra({"+Iscene.zel", "-F", "+W65535", "+H20", "+N2", "-V"}, dir, small);
    EXPECT_EQ(wide.status, 1);
    const std::string err = strip_banner(wide.err);
    const std::string tail = "Preprocessing...\nRemoving bounds...(0 removed)\n\n\nOut of memory.\n";
    ASSERT_GE(err.size(), tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    const RunResult narrow = run_zeltra({"+Iscene.zel", "-F", "+W640", "+H20", "+N2", "-V"}, dir, small);
    EXPECT_EQ(narrow.status, 0) << run_error(narrow);
}

// --- Counts a scene asks for ---

struct SceneLimit {
    const char* what;
    std::string line;     // the scene's third line
    std::string warning;  // the text after the warning's location line; empty: no warning
    std::vector<std::string> switches;
};

TEST(Limits, CountsBeyondTheirLimitsAreHeldWithAWarningAndThePictureIsMade) {
    const std::string normal_bumps = "normal { waves 1 turbulence 1e308 omega 1e308 lambda 1e308 octaves ";
    const SceneLimit cases[] = {
        {"octaves of a normal",
         "sphere { <0,0,0> 1 texture { pigment { color red 1 } " + normal_bumps + "2147483647 } } }",
         "Too many octaves: 2147483647 changed to 1000.\n",
         {"+D"}},
        {"octaves of a normal, just over",
         "sphere { <0,0,0> 1 texture { pigment { color red 1 } normal { bumps 1 turbulence 1 octaves 1001 } "
         "} }",
         "Too many octaves: 1001 changed to 1000.\n",
         {}},
        {"octaves of a normal at the limit",
         "sphere { <0,0,0> 1 texture { pigment { color red 1 } normal { bumps 1 turbulence 1 octaves 1000 } "
         "} }",
         "",
         {}},
        {"mandel iterations",
         "sphere { <0,0,0> 1 texture { pigment { mandel 2147483647 } } }",
         "Too many mandel iterations: 2147483647 changed to 100000.\n",
         {}},
        {"mandel iterations at the limit",
         "sphere { <0,0,0> 1 texture { pigment { mandel 100000 } } }",
         "",
         {}},
        {"max_intersections",
         "max_intersections 100000000 sphere { <0,0,0> 1 }",
         "Too many intersections: 100000000 changed to 65536.\n",
         {}},
        {"max_intersections at the limit", "max_intersections 65536 sphere { <0,0,0> 1 }", "", {}},
        {"area light samples along the second axis",
         "light_source { <0,0,-5> color red 1 area_light <1,0,0>, <0,1,0>, 2, 100000000 } sphere { <0,0,0> 1 "
         "}",
         "Too many area light samples: 100000000 changed to 256.\n",
         {}},
        {"area light samples at the limit",
         "light_source { <0,0,-5> color red 1 area_light <1,0,0>, <0,1,0>, 256, 2 } sphere { <0,0,0> 1 }",
         "",
         {}},
        // Colours that are not numbers reach the display and the file as black, not as a
        // conversion out of range.
        {"a colour divided by zero",
         "sphere { <0,0,0> 1 texture { pigment { color red .8/. green 0/0 } } }",
         "",
         {"+D"}},
    };
    for (const SceneLimit& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("scene.zel", scene_with(c.line));
        std::vector<std::string> args{"+Iscene.zel", "+Opicture.tga", "+W8", "+H8", "-V"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        RunOptions bounded;
        bounded.timeout_seconds = 60;
        const RunResult r = run_zeltra(args, dir, bounded);
        ASSERT_EQ(r.status, 0) << run_error(r);
        if (c.warning.empty()) {
            EXPECT_EQ(r.out.find("Too many"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("\nWarning in file scene.zel line 3\n" + c.warning), std::string::npos)
                << r.out;
        }
        const auto picture = read_targa(dir.path() / "picture.tga");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->rows, 8);
    }
}

// --- Stopping ---

// A scene whose parsing has no end in sight: levels of include files, each including the one
// below ten times, over a file of a thousand declarations: 10^9 declarations in small files.
void write_endless_scene(const TempDir& dir) {
    std::string declarations;
    for (int i = 0; i < 1000; ++i) declarations += "#declare A = <1.5, 2.5, 3.5>\n";
    dir.write("level0.inc", declarations);
    for (int level = 1; level <= 6; ++level) {
        std::string includes;
        for (int i = 0; i < 10; ++i) includes += "#include \"level" + std::to_string(level - 1) + ".inc\"\n";
        dir.write("level" + std::to_string(level) + ".inc", includes);
    }
    dir.write("endless.zel", scene_with("sphere { <0,0,0> 1 }\n#include \"level6.inc\""));
}

// One pixel that takes tens of seconds: a ray between two facing mirrors bounces a thousand
// times, and every hit evaluates a mandel pattern of 100000 iterations inside the set. The
// second pixel differs from the first, so with a threshold of 0 both are supersampled 81 times.
const char* const kLongPixel =
    "max_trace_level 1000\n"
    "camera { location <0,0,0> direction <0,0,1> up <0,0.0001,0> right <0.0001,0,0> }\n"
    "light_source { <0,0,0> color red 1 green 1 blue 1 }\n"
    "plane { <0,0,1>, 1 texture { pigment { mandel 100000 } finish { reflection 1 } } }\n"
    "plane { <0,0,1>, -1 texture { pigment { mandel 100000 } finish { reflection 1 } } }\n";

long rows_on_disk(const fs::path& file, int width) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size < 18) return 0;
    return static_cast<long>((size - 18) / (3u * static_cast<unsigned>(width)));
}

enum class Phase { Parsing, Rendering };

struct StopCase {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> prepare;
    Phase phase;
    int width = 0, height = 0;  // with an output file, "out.tga"
    bool wait_for_a_row = false;
    // Whether the statistics call the picture partial. They count the pixels the antialiasing
    // pass has reached: inside the first pixel's supersamples the pass has counted both pixels
    // of the long-pixel picture (which then is not "partial" although no row is written), while
    // the rendering threads may still be tracing for a pass that has counted none. For those
    // runs either is right.
    std::optional<bool> partial = true;
};

void write_nothing(const TempDir&) {}

// A pipe that stays open and never sends a byte, as a scene piped from a program that hangs: the
// test keeps a writer open (the previous case's is closed first) so that reading waits.
void make_quiet_pipe(const TempDir& dir) {
    static int writer = -1;
    if (writer >= 0) ::close(writer);
    const fs::path fifo = dir.path() / "quiet.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
}

const StopCase kStopCases[] = {
    {"reading /dev/zero as the scene", {"+I/dev/zero", "-F"}, write_nothing, Phase::Parsing},
    {"reading /dev/zero as an include file",
     {"+Izero.zel", "+Oout.tga"},
     [](const TempDir& dir) { dir.write("zero.zel", scene_with("#include \"/dev/zero\"")); },
     Phase::Parsing},
    {"reading a pipe that sends nothing", {"+Iquiet.fifo", "+Oout.tga"}, make_quiet_pipe, Phase::Parsing},
    {"parsing a scene without end", {"+Iendless.zel", "+Oout.tga"}, write_endless_scene, Phase::Parsing},
    {"rendering a long picture",
     {"+I" + source_path("scenes/demo.zel").string(), "+Oout.tga", "+W640", "+H480", "-D"},
     write_nothing,
     Phase::Rendering,
     640,
     480,
     true},
    {"inside one long pixel, one thread",
     {"+Ilong.zel", "+Oout.tga", "+W2", "+H1", "+A0.0", "+R9", "+N1"},
     [](const TempDir& dir) { dir.write("long.zel", kLongPixel); },
     Phase::Rendering,
     2,
     1,
     false,
     std::nullopt},
    {"inside one long pixel, every thread",
     {"+Ilong.zel", "+Oout.tga", "+W2", "+H1", "+A0.0", "+R9"},
     [](const TempDir& dir) { dir.write("long.zel", kLongPixel); },
     Phase::Rendering,
     2,
     1,
     false,
     std::nullopt},
};

class StopBySignal : public ::testing::TestWithParam<int> {};

TEST_P(StopBySignal, TheRunEndsInOrderWithinFiveSecondsWhereverItIs) {
    const int sig = GetParam();
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        RunOptions interruptible;
        interruptible.default_interrupt_signals = true;
        interruptible.timeout_seconds = 90;
        ZeltraProcess run(c.args, dir, interruptible);
        const fs::path out = dir.path() / "out.tga";
        if (c.wait_for_a_row) {
            // Only a guard against a run that never writes: the picture takes far longer.
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (rows_on_disk(out, c.width) < 1 && !run.ended() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            // Each of these runs goes on for far longer than this.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        ASSERT_FALSE(run.ended()) << "the run ended before the signal";
        ASSERT_TRUE(run.signal(sig));
        // The behaviour is "stopped within a second"; five seconds leave room for a loaded machine.
        const auto sent = Clock::now();
        while (!run.ended() && Clock::now() - sent < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(run.ended()) << "still running five seconds after the signal";
        const RunResult r = run.wait();
        EXPECT_EQ(r.status, 2) << run_error(r);
        if (c.phase == Phase::Parsing) {
            // The key-abort path while parsing: nothing more than the progress dots, no
            // statistics, no output file.
            const std::string err = strip_banner(r.err);
            EXPECT_TRUE(std::regex_match(err, std::regex("Parsing\\.\\.\\.[.\n]*"))) << err;
            EXPECT_EQ(r.out.find("Partial Image Rendered"), std::string::npos);
            EXPECT_FALSE(fs::exists(out));
        } else {
            // The statistics are printed, as the abort key prints them.
            EXPECT_NE(r.out.find(" # Rays Calculated     :"), std::string::npos) << r.out;
            if (c.partial) {
                EXPECT_EQ(r.out.find("  Partial Image Rendered") != std::string::npos, *c.partial) << r.out;
            }
            const long rows = rows_on_disk(out, c.width);
            EXPECT_LT(rows, c.height) << "the picture was finished before the signal";
            EXPECT_EQ(fs::file_size(out), 18u + 3u * c.width * rows) << "only whole rows are written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, StopBySignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

}  // namespace
}  // namespace zeltra::test
