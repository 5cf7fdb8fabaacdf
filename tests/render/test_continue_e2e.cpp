// An interrupted render of the real zeltra binary, continued with +C, ends in the same file as a
// render that was never interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;

// Whole rows in a Targa file of the given width as it is now.
long rows_on_disk(const fs::path& file, int width) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size < 18) return 0;
    return static_cast<long>((size - 18) / (3u * static_cast<unsigned>(width)));
}

struct Scene {
    const char* what;
    std::string file;      // scene file name, in the source tree or written into the folder
    std::string contents;  // written into the folder when not empty
    int width, height;
    std::vector<std::string> switches;
    // Added to the interrupted run and to its continuation only: the reference render is made
    // with one thread.
    std::vector<std::string> interrupted_switches = {};
    std::vector<std::string> continued_switches = {};
};

// Starts a render, lets it write at least two rows, ends it with SIGINT, then continues it with
// +C and compares the result with an uninterrupted render of the same switches.
void interrupt_and_continue(const Scene& s) {
    SCOPED_TRACE(s.what);
    TempDir dir;
    if (!s.contents.empty()) dir.write(s.file, s.contents);
    std::vector<std::string> args{"+I" + s.file, "+W" + std::to_string(s.width),
                                  "+H" + std::to_string(s.height), "-D"};
    args.insert(args.end(), s.switches.begin(), s.switches.end());

    auto whole = args;
    whole.push_back("+Owhole.tga");
    if (!s.interrupted_switches.empty() || !s.continued_switches.empty()) whole.push_back("+N1");
    const RunResult reference = run_zeltra(whole, dir);
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(reference.out.find("Partial Image Rendered"), std::string::npos);

    auto parts = args;
    parts.push_back("+Oparts.tga");
    auto interrupted = parts;
    interrupted.insert(interrupted.end(), s.interrupted_switches.begin(), s.interrupted_switches.end());
    RunOptions interruptible;
    interruptible.default_interrupt_signals = true;
    ZeltraProcess run(interrupted, dir, interruptible);
    const fs::path file = dir.path() / "parts.tga";
    // The picture takes far longer than two rows, so the signal lands while it is still rendering;
    // the deadline only guards against a run that never writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rows_on_disk(file, s.width) < 2 && !run.ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(run.signal(SIGINT)) << "the run ended before it could be interrupted";
    const RunResult stopped = run.wait();
    ASSERT_EQ(stopped.status, 2) << stopped.err;
    EXPECT_NE(stopped.out.find("  Partial Image Rendered"), std::string::npos) << stopped.out;
    const long rows_written = rows_on_disk(file, s.width);
    EXPECT_GE(rows_written, 2);
    ASSERT_LT(rows_written, s.height) << "the picture was finished before the signal";
    EXPECT_EQ(fs::file_size(file), 18u + 3u * s.width * rows_written) << "only whole rows are written";

    auto more = parts;
    more.push_back("+C");
    more.insert(more.end(), s.continued_switches.begin(), s.continued_switches.end());
    const RunResult continued = run_zeltra(more, dir);
    ASSERT_EQ(continued.status, 0) << continued.err;
    EXPECT_NE(continued.out.find("  Partial Image Rendered"), std::string::npos) << continued.out;
    EXPECT_TRUE(dir.read("parts.tga") == dir.read("whole.tga")) << "the continued picture differs";

    // Continuing a finished picture renders nothing and leaves it as it was.
    const RunResult again = run_zeltra(more, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(dir.read("parts.tga") == dir.read("whole.tga"));
}

TEST(ContinuedRender, WithoutAntialiasingMatchesAnUninterruptedRender) {
    // The demo scene, 640 pixels wide: every row takes a millisecond or more of one thread's time,
    // so 480 rows leave a wide margin between seeing two rows on disk and the end of the render
    // even on every core.
    interrupt_and_continue({"the demo scene", source_path("scenes/demo.zel").string(), "", 640, 480, {}});
}

TEST(ContinuedRender, AnyThreadCountContinuesWhatAnotherStarted) {
    const std::string demo = source_path("scenes/demo.zel").string();
    interrupt_and_continue({"two threads, continued on every core", demo, "", 640, 480, {}, {"+N2"}, {"+N"}});
    interrupt_and_continue({"seven threads with jittered antialiasing, continued on three",
                            demo,
                            "",
                            320,
                            480,
                            {"+A0.3", "+R3"},
                            {"+N7"},
                            {"+N3"}});
}

TEST(ContinuedRender, WithAntialiasingMatchesOnASceneOfSharpStripes) {
    // A continued render traces the row above its first row again, but without the supersampling
    // that row had from the row above it, so in general its antialiasing decisions can differ. On
    // these stripes they cannot: the camera (right <8, 0, 0> at 160 pixels: half a unit per pixel)
    // sees vertical stripes one unit wide whose edges fall a sixth of a pixel right of every even
    // column's centre, so each even column is mixed and each odd one plain, every pixel is
    // supersampled once whatever happened above it, and every colour difference between
    // neighbours (at least 0.67) is far above the threshold 0.3 or is 0.
    const std::string stripes =
        "camera { location <0, 0, -10> right <8, 0, 0> }\n"
        "plane { <0, 0, 1>, 0 texture { pigment { checker color red 0.82 green 0.82 blue 0.82 "
        "color red 0.15 green 0.15 blue 0.15 scale <1, 100, 100> translate <0.0853333, 50, 50> } "
        "finish { ambient 1 diffuse 0 } } }\n";
    interrupt_and_continue({"stripes", "stripes.zel", stripes, 160, 100, {"+A0.3", "+R9", "+J0"}});
}

}  // namespace
}  // namespace zeltra::test

namespace zeltra::test {
namespace {

// A picture of a window that starts below the top (+SR) records its first row in the file's
// y origin; continuing it must go on after the rows in the file, counted from that row, and not
// from the top of the picture, which would write the rows already there a second time.
TEST(ContinuedRender, AWindowIsContinuedAfterItsOwnRows) {
    TempDir dir;
    dir.write("scene.zel",
              "camera { location <0, 0, -5> }\n"
              "sphere { <0, 0, 0>, 1 texture { pigment { color red 0.7 green 0.3 blue 0.9 } "
              "finish { ambient 1 diffuse 0 } } }\n");
    const std::vector<std::string> base{"+Iscene.zel", "+W8", "+H8", "-D", "+SR3"};
    auto whole = base, first = base, rest = base;
    whole.insert(whole.end(), {"+ER6", "+Owhole.tga"});
    first.insert(first.end(), {"+ER4", "+Oparts.tga"});  // rows 3 and 4 (one-based) only
    rest.insert(rest.end(), {"+ER6", "+Oparts.tga", "+C"});
    ASSERT_EQ(run_zeltra(whole, dir).status, 0);
    ASSERT_EQ(run_zeltra(first, dir).status, 0);
    ASSERT_EQ(dir.read("parts.tga").size(), 18u + 2 * 8 * 3);
    const RunResult r = run_zeltra(rest, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("parts.tga").size(), 18u + 4 * 8 * 3) << "rows 3 to 6, each once";
    EXPECT_TRUE(dir.read("parts.tga") == dir.read("whole.tga"));
}

}  // namespace
}  // namespace zeltra::test

namespace zeltra::test {
namespace {

// The window's rows stay within the height the picture file records: rows beyond it would leave a
// file with more rows than its header says, which no reader takes back. The height can shrink
// under the window when +H follows +ER, or when a continued file brings its own smaller size.
TEST(ContinuedRender, RowsBelowThePictureAreNotRendered) {
    struct Case {
        const char* what;
        std::vector<std::string> first_run;   // empty: none
        std::vector<std::string> second_run;  // the run checked
        int rows_expected;                    // rows in the file after the second run
        int rows_rendered;                    // rows the second run renders
    };
    const Case cases[] = {
        {"an end row set before a smaller height", {}, {"+W4", "+ER50", "+H2"}, 2, 2},
        {"a continued 4 x 3 picture under the default 100 x 100 window",
         {"+W4", "+H3", "+ER1"},
         {"+C"},
         3,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("scene.zel",
                  "camera { location <0, 0, -5> }\n"
                  "sphere { <0, 0, 0>, 1 texture { pigment { color red 0.7 green 0.3 blue 0.9 } "
                  "finish { ambient 1 diffuse 0 } } }\n");
        const std::vector<std::string> base{"+Iscene.zel", "-D", "+Opic.tga", "+V0"};
        if (!c.first_run.empty()) {
            auto args = base;
            args.insert(args.end(), c.first_run.begin(), c.first_run.end());
            ASSERT_EQ(run_zeltra(args, dir).status, 0);
        }
        auto args = base;
        args.insert(args.end(), c.second_run.begin(), c.second_run.end());
        const RunResult r = run_zeltra(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string file = dir.read("pic.tga");
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file.size(), 18u + 4u * 3u * static_cast<unsigned>(c.rows_expected));
        std::size_t progress_lines = 0;
        for (std::size_t at = r.out.find("Calc line"); at != std::string::npos;
             at = r.out.find("Calc line", at + 1))
            ++progress_lines;
        EXPECT_EQ(progress_lines, static_cast<std::size_t>(c.rows_rendered)) << r.out;
        char count[16];
        std::snprintf(count, sizeof count, " of %4d", c.rows_rendered);
        EXPECT_NE(r.out.find(count), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace zeltra::test
