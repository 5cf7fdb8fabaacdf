// The run's render step: progress lines on the console and in the statistics file, and whole
// renders through a fake tracer into real Targa files, interrupted and continued.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/report.h"
#include "driver/options.h"
#include "driver/render_step.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "imagefiles/targa.h"
#include "platform/display.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "support/console_capture.h"
#include "support/e2e.h"
#include "support/fake_tracer.h"
#include "textures/noise.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;
using test::disc_picture;
using test::FakeTracer;
using test::ramp_picture;
using test::RecordingDisplay;
using test::TempDir;
using test::test_camera;

// The driver's options and run state, set afresh for every test.
class RenderStep : public ::testing::Test {
  protected:
    // Options and run state are shared by the whole process, so both are replaced here; otherwise
    // flags or counts of one test would reach the next. The noise setup follows the reset because
    // it is handed the new state's statistics.
    void SetUp() override {
        options() = Options{};
        options().render_threads = 1;  // the fake tracer records rays from one thread
        options().flags = OPT_DISK_WRITE | OPT_JITTER;
        run_state() = RunState{};
        set_close_handler(close_all);
        initialize_noise(run_state().stats);
        set_display(&display);
    }
    // The display is a member of the fixture and dies with it, so the pointer registered in SetUp
    // is taken back first.
    void TearDown() override {
        set_display(nullptr);
        run_state() = RunState{};
    }
    void set_window(int width, int height) {
        options().image_width = width;
        options().image_height = height;
        options().first_line = 0;
        options().last_line = height;
        options().first_column = 0;
        options().last_column = width;
    }
    // The loop alone over the window, with the console monitor of the run.
    void render(FakeTracer& tracer) {
        // The settings are worked out from the options at this moment, so window, flags and
        // verbose level have to be set before the call.
        const RenderSettings settings = render_settings(options());
        RenderContext context(scene, false);
        ConsoleMonitor monitor(settings);
        Renderer(settings, tracer, test_camera(), context, nullptr, monitor).render_window();
    }

    Frame scene;
    RecordingDisplay display;
    // Gathers the text of a whole test. A test that wants just the text of one step opens a second
    // capture, which starts empty.
    ConsoleCapture console;
};

// Level '1' rewrites one line on the error stream with carriage returns; level '0' puts its text
// on standard output and a newline per line on the error stream. 'O' is the letter, with a wording
// of its own. Antialiasing reports one line more than the window has rows, starting at 0.
TEST_F(RenderStep, ProgressLinesForEveryVerboseLevel) {
    struct Case {
        char level;
        bool antialias;
        bool partial;
        std::string out, err;
    };
    // In the partial cases the window is the second row alone: the heading counts rows of the
    // picture from one, "from 2 to 2", while the progress counts rows of the window, "1 of 1". The
    // scene name object.zel comes from the fresh options.
    const Case cases[] = {
        {'1', false, false, "",
         "Res    3 X    2. Calc line    1 of    2.\rRes    3 X    2. Calc line    2 of    2.\r"},
        {'1', true, false, "",
         "Res    3 X    2. Calc line    0 of    2 supersampled 0 times.\r"
         "Res    3 X    2. Calc line    1 of    2 supersampled 0 times.\r"
         "Res    3 X    2. Calc line    2 of    2 supersampled 0 times.\r"},
        {'0', false, false,
         "Zeltra rendering object.zel to out.tga:\nRes    3 X    2. Calc line    1 of    2."
         "Zeltra rendering object.zel to out.tga:\nRes    3 X    2. Calc line    2 of    2.",
         "\n\n"},
        {'0', false, true,
         "Zeltra rendering object.zel to out.tga from    2 to    2:\nRes    3 X    2. Calc line    1 of    "
         "1.",
         "\n"},
        {'O', true, true, "Line    0 supersampled 0 times.Line    1 supersampled 0 times.", "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.level) + (c.antialias ? " antialias" : "") +
                     (c.partial ? " partial" : ""));
        ConsoleCapture capture;
        set_window(3, 2);
        // Assigning the flags drops the disk writing set in SetUp, so out.tga is just a name in
        // the expected text.
        options().flags = OPT_VERBOSE | (c.antialias ? OPT_ANTIALIAS : 0u);
        options().verbose_level = c.level;
        options().output_file_name = "out.tga";
        // set_window has put the first line back to 0 for this case, so the partial setting does
        // not carry over.
        if (c.partial) options().first_line = 1;
        // A picture of one colour has no differences between neighbours, which is why the
        // antialiased cases expect "supersampled 0 times".
        FakeTracer tracer(3, 2, [](double, double) { return Colour{0.5, 0.5, 0.5, 0}; });
        render(tracer);
        EXPECT_EQ(capture.out(), c.out);
        EXPECT_EQ(capture.err(), c.err);
    }
}

TEST_F(RenderStep, TheStatisticsFileHoldsTheLatestRow) {
    TempDir dir;
    set_window(2, 3);
    options().flags = OPT_STAT_FILE;
    options().stat_file_name = (dir.path() / "stat.out").string();
    FakeTracer tracer(2, 3, ramp_picture);
    render(tracer);
    // Three rows were rendered and one line is left: the file is rewritten for each row, not
    // appended to. Rows count from 0 here, so 2 is the last.
    EXPECT_EQ(dir.read("stat.out"), "Line    2.\n");
}

// ---- whole renders through the run's steps, into real files ----

class RenderScene : public RenderStep {
  protected:
    void SetUp() override {
        RenderStep::SetUp();
        // render_scene takes its camera from the scene, unlike render(), which passes one to the
        // renderer itself.
        scene.camera = std::make_unique<Camera>(test_camera());
    }
    // A run of 16 x 8 into dir/name, from fresh options, with the given extra flags. Returns the
    // exit status (0 when render_scene came back).
    int run(const std::string& name, std::uint32_t flags, FakeTracer::Picture picture,
            long interrupt_after = -1, int width = 16, int height = 8) {
        // The order matters: the window is set after the options are replaced, and the output
        // handle is made after the run state is replaced, since each reset would wipe what was set
        // before it.
        options() = Options{};
        options().render_threads = 1;  // the fake tracer records rays from one thread
        set_window(width, height);
        options().flags = OPT_DISK_WRITE | flags;
        options().file_buffer_size = buffer_size;
        options().output_file_name = (dir.path() / name).string();
        run_state() = RunState{};
        run_state().output_handle = new_targa_handle();
        FakeTracer tracer(width, height, std::move(picture));
        // Counted in rays; the default of -1 lets the render run to its end.
        tracer.interrupt_after = interrupt_after;
        traced = 0;
        int status = 0;
        // An interrupted render leaves render_scene by throwing FatalExit, here turned into a
        // return value. The tracer lives outside the try block so that its count can still be read
        // afterwards.
        try {
            render_scene(scene, tracer);
        } catch (const FatalExit& e) {
            status = e.status;
        }
        traced = tracer.calls;
        // The run state gives up the output handle before the caller looks at the file.
        run_state() = RunState{};
        return status;
    }
    std::vector<std::uint8_t> bytes(const std::string& name) const {
        std::ifstream in(dir.path() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir dir;
    // Rays traced by the latest run(); the next call overwrites it, so a test that compares two
    // runs keeps a copy.
    long traced = 0;
    // Passed on by each run() as the output buffer size until a test changes it.
    int buffer_size = 0;
};

TEST_F(RenderScene, APictureIsWrittenToATargaFileAndReadsBack) {
    ASSERT_EQ(run("pic.tga", 0, ramp_picture), 0);
    auto picture = test::read_targa(dir.path() / "pic.tga");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 16);
    EXPECT_EQ(picture->height, 8);
    EXPECT_EQ(picture->rows, 8);
    EXPECT_EQ(bytes("pic.tga").size(), 18u + 16 * 8 * 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Channels are cut down, not rounded: 0.5 gives 127.5 and is stored as 127. Clamping
            // first keeps the value within a byte.
            const Colour c = colour_clamp(ramp_picture(x, y));
            const test::Pixel expected{static_cast<std::uint8_t>(std::floor(c.red * 255)),
                                       static_cast<std::uint8_t>(std::floor(c.green * 255)),
                                       static_cast<std::uint8_t>(std::floor(c.blue * 255))};
            EXPECT_EQ(picture->at(x, y), expected) << x << "," << y;
        }
    EXPECT_NE(console.out().find(" # Pixels Calculated   :         128"), std::string::npos);
    EXPECT_EQ(console.out().find("Partial Image Rendered"), std::string::npos);
}

TEST_F(RenderScene, AnInterruptEndsTheRunWithStatusTwoAndTheFinishedRowsOnDisk) {
    // Interrupted in the middle of row 5: rows 0 to 3 are written (row 4 waits for row 5).
    EXPECT_EQ(run("cut.tga", 0, ramp_picture, 5 * 16 + 7), 2);
    auto picture = test::read_targa(dir.path() / "cut.tga");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rows, 4);
    EXPECT_EQ(bytes("cut.tga").size(), 18u + 4 * 16 * 3);
    EXPECT_NE(console.out().find("Partial Image Rendered"), std::string::npos);
    // The signal is given back once the render has ended.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Each case renders the picture whole, breaks a second render after the given number of rays and
// continues it. Without antialiasing there is one ray per pixel, so 7 * 16 + 14 stops at ray 126
// of 128.
TEST_F(RenderScene, AContinuedPictureIsTheSameAsOneRenderedWithoutABreak) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        long interrupt_after;
        // The buffered case uses 4096, more than the 402 bytes of the finished file, so rows can
        // still be waiting in memory when the break comes.
        int buffer_size = 0;
    };
    const Case cases[] = {
        {"plain, first pixel", 0, 1},
        {"plain, inside a row", 0, 3 * 16 + 5},
        {"plain, at a row's end", 0, 4 * 16},
        {"plain, at the last pixel but one", 0, 7 * 16 + 14},
        {"jittered antialiasing, early", OPT_ANTIALIAS | OPT_JITTER, 40},
        {"jittered antialiasing, late", OPT_ANTIALIAS | OPT_JITTER, 300},
        {"antialiasing without jitter", OPT_ANTIALIAS, 150},
        {"buffered output", OPT_ANTIALIAS | OPT_JITTER, 200, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buffer_size = c.buffer_size;
        ASSERT_EQ(run("whole.tga", c.flags, disc_picture), 0);
        const long whole_rays = traced;
        ASSERT_EQ(run("parts.tga", c.flags, disc_picture, c.interrupt_after), 2);
        // A shorter file proves that the break left something to do, and that the run without the
        // continue flag started parts.tga over, although the case before had completed it.
        ASSERT_LT(bytes("parts.tga").size(), bytes("whole.tga").size());
        ASSERT_EQ(run("parts.tga", c.flags | OPT_CONTINUE_TRACE, disc_picture), 0);
        // Equality is allowed because a break at the first pixel leaves no row to reuse, and the
        // continued run then traces everything.
        EXPECT_LE(traced, whole_rays);  // only the missing rows are traced
        EXPECT_EQ(bytes("parts.tga"), bytes("whole.tga"));
    }
}

TEST_F(RenderScene, AnAntialiasedPictureContinuesExactlyFromAnyBreak) {
    const std::uint32_t flags = OPT_ANTIALIAS | OPT_JITTER;
    ASSERT_EQ(run("whole.tga", flags, disc_picture), 0);
    const long whole_rays = traced;
    const auto whole = bytes("whole.tga");
    int breaks = 0;
    // Tries a break at every fourth ray, 1, 5, 9 and so on, so that breaks fall at many places
    // within rows and within the supersampling of a pixel.
    for (long n = 1; n < whole_rays; n += 4) {
        SCOPED_TRACE(n);
        if (run("parts.tga", flags, disc_picture, n) != 2) continue;  // the break came after the last pixel
        ++breaks;
        ASSERT_EQ(run("parts.tga", flags | OPT_CONTINUE_TRACE, disc_picture), 0);
        ASSERT_EQ(bytes("parts.tga"), whole);
    }
    // Guards against a loop that passes because nearly every run was skipped.
    EXPECT_GT(breaks, 100);
}

TEST_F(RenderScene, ContinuingACompletePictureLeavesItAsItWas) {
    ASSERT_EQ(run("done.tga", OPT_ANTIALIAS, disc_picture), 0);
    const auto before = bytes("done.tga");
    ASSERT_EQ(run("done.tga", OPT_ANTIALIAS | OPT_CONTINUE_TRACE, disc_picture), 0);
    // With all rows in the file the run ends normally without a single ray.
    EXPECT_EQ(traced, 0);
    EXPECT_EQ(bytes("done.tga"), before);
}

TEST_F(RenderScene, AContinuedPictureTakesItsSizeFromTheFile) {
    ASSERT_EQ(run("sized.tga", 0, ramp_picture, 3 * 16 + 2), 2);
    ASSERT_EQ(run("ref.tga", 0, ramp_picture), 0);
    // Asked for 4 x 4 now, the rows in the file are 16 wide and stay so. The window is the
    // switches' business and is not moved by the file.
    options() = Options{};
    options().render_threads = 1;
    // Gives the picture size 4 x 4, after which the window's ends are put back to 8 and 16. run()
    // cannot do this, as it uses one size for both, so its steps are repeated here by hand.
    set_window(4, 4);
    options().last_line = 8;
    options().last_column = 16;
    options().flags = OPT_DISK_WRITE | OPT_CONTINUE_TRACE;
    options().output_file_name = (dir.path() / "sized.tga").string();
    run_state().output_handle = new_targa_handle();
    FakeTracer tracer(16, 8, ramp_picture);
    render_scene(scene, tracer);
    // The width from the file's header has replaced the 4 in the options.
    EXPECT_EQ(options().image_width, 16);
    // The run state still holds the output handle here, so the comparison also needs all rows to
    // have reached the disk by the time render_scene returns.
    EXPECT_EQ(bytes("sized.tga"), bytes("ref.tga"));
}

TEST_F(RenderScene, AMissingFileIsStartedAnewAndABrokenRowIsRenderedAgain) {
    ASSERT_EQ(run("fresh.tga", OPT_CONTINUE_TRACE, ramp_picture), 0);
    const std::string fresh = (dir.path() / "fresh.tga").string();
    EXPECT_NE(console.err().find("Error opening continue trace output file\nOpening new output file " +
                                 fresh + ".\n"),
              std::string::npos);
    ASSERT_EQ(run("whole.tga", 0, ramp_picture), 0);
    EXPECT_EQ(bytes("fresh.tga"), bytes("whole.tga"));

    // A file cut in the middle of its fourth row.
    ASSERT_EQ(run("broken.tga", 0, ramp_picture, 6 * 16), 2);
    // 182 bytes: the header, three rows of 48 bytes and 20 bytes of the fourth.
    std::filesystem::resize_file(dir.path() / "broken.tga", 18 + 3 * 16 * 3 + 20);
    // The fixture's capture already holds the messages of the earlier runs, so this one makes sure
    // the text comes from the continued run.
    ConsoleCapture capture;
    ASSERT_EQ(run("broken.tga", OPT_CONTINUE_TRACE, ramp_picture), 0);
    EXPECT_NE(capture.err().find("Error reading aborted data file\n"), std::string::npos);
    // Rows 3 to 7 are traced, 80 rays: the partial row is thrown away and done again from its
    // first pixel.
    EXPECT_EQ(traced, 5 * 16);
    EXPECT_EQ(bytes("broken.tga"), bytes("whole.tga"));
}

}  // namespace
}  // namespace zeltra
