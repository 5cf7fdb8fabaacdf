// The banner and statistics boxes byte by byte, the statistics file, and the +Z error lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/report.h"
#include "base/stats.h"
#include "driver/options.h"
#include "driver/reports.h"
#include "driver/run_state.h"
#include "platform/clock.h"
#include "support/capture_fatal.h"
#include "support/console_capture.h"
#include "support/e2e.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;

// The box bytes, written out here independently of the code under test.
std::string framed(const std::string& text) {
    // Text past 72 characters is cut first, then anything shorter is filled with blanks, so a box
    // line comes out at 1 + 72 + 1 + 1 = 75 bytes whatever its input. The offsets in the tests
    // below rest on that size.
    std::string padded = text.substr(0, 72);
    padded.resize(72, ' ');
    return "\xBA" + padded + "\xBA\n";
}
// These three lines are also 75 bytes each, line end included. The 72 fill bytes are built as a
// std::string so that the length can be seen and matches framed().
const std::string kTop = "\xC9" + std::string(72, '\xCD') + "\xBB\n";
const std::string kSeparator = "\xBA" + std::string(72, '\xC4') + "\xBA\n";
const std::string kBottom = "\xC8" + std::string(72, '\xCD') + "\xBC\n";

// The code under test keeps its options, run state and clock in globals, so the fixture puts back
// the defaults before a test and hands over a clock that moves only when told to. Without this,
// counters and flags set by one test would show up in the boxes of the next.
class Reports : public ::testing::Test {
  protected:
    void SetUp() override {
        options() = Options{};
        run_state() = RunState{};
        set_clock(&clock_);
    }
    // The installed clock is a member of the fixture, so the global pointer must be dropped before
    // the object goes away.
    void TearDown() override { set_clock(nullptr); }
    // The run's "now" is 1000; the time cases below are worked out against this value.
    ManualClock clock_{1000};
};

TEST_F(Reports, BoxLinePadsAndCutsTo72Characters) {
    test::TempDir dir;
    std::FILE* file = std::fopen((dir.path() / "box").c_str(), "w");
    box_line(file, "  %s statistics", "scene.zel");
    // The 80 letters lose their last 8, which shows that long text is cut and does not push the
    // right border out.
    box_line(file, "%s", std::string(80, 'a').c_str());
    box_line(file, "%s", "");
    // The file has to be closed before it is read back, since stdio may still hold the lines in
    // its buffer.
    std::fclose(file);
    EXPECT_EQ(dir.read("box"), framed("  scene.zel statistics") + framed(std::string(72, 'a')) + framed(""));
    EXPECT_EQ(framed("").size(), 75u);
}

TEST_F(Reports, BoxCharactersHaveUnicodeEquivalents) {
    // The eight border bytes and the arrow byte turn into their Unicode characters, while the
    // plain ASCII between them passes through unchanged.
    EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\xBA\xC4\xC7\xB6\xC8\xBC -\xAF x"),
              "\u2554\u2550\u2557\u2551\u2500\u255F\u2562\u255A\u255D -\u00BB x");
}

TEST_F(Reports, BannerGoesToTheErrorStreamWithoutAFinalLineEnd) {
    ConsoleCapture console;
    print_banner();
    const std::string err = console.err();
    EXPECT_EQ(console.out(), "");
    // The blank and line end ahead of the box take 2 bytes, so the top line starts at offset 2 and
    // the version line at 2 + 75 = 77.
    ASSERT_EQ(err.substr(0, 2), " \n");
    const std::string top = kTop;
    EXPECT_EQ(err.substr(2, 75), top);
    EXPECT_EQ(err.substr(77, 75), framed("  Quelmarin Raytracer Ver 2.2-Linux"));
    // Top, version, three edition lines, notice, separator, seven credits, bottom.
    ASSERT_EQ(err.size(), 2 + 14 * 75 + 74);
    // Six lines come before this one, so it starts at 2 + 6 * 75 = 452. Its ends are the joined
    // border bytes C7 and B6, unlike the plain BA that kSeparator uses.
    EXPECT_EQ(err.substr(2 + 6 * 75, 75), "\xC7" + std::string(72, '\xC4') + "\xB6\n");
    // The bottom line is compared without its 75th byte, because the banner leaves the cursor on
    // that line.
    EXPECT_EQ(err.substr(2 + 14 * 75), kBottom.substr(0, 74));
}

// Shapes whose test counter stays at zero get no row, with one exception: the Slabs row is printed
// even at 0 of 0, and its percentage is then nan. The other percentages are succeeded / tests,
// such as 50 / 200 = 25.00 and 1 / 3 = 33.33.
TEST_F(Reports, StatisticsShowOnlyTheKindsThatWereTested) {
    options().input_file_name = "scene.zel";
    options().image_width = 4;
    options().image_height = 2;
    Stats& st = run_state().stats;
    st.number_of_rays = 1234;
    // 4 x 2 pixels make 8, so the picture counts as complete and the expected text has no partial
    // image line.
    st.number_of_pixels = 8;
    st.number_of_pixels_supersampled = 3;
    st.sphere_tests = 200;
    st.sphere_tests_succeeded = 50;
    st.cone_tests = 3;
    st.cone_tests_succeeded = 1;
    st.clip_tests = 10;
    st.clip_tests_succeeded = 10;
    st.calls_to_dnoise = 77;
    st.shadow_ray_tests = 9;
    st.shadow_cache_hits = 2;
    st.shadow_rays_succeeded = 4;
    st.refracted_rays_traced = 5;
    st.istack_overflows = 1;
    // 3725 = 1 * 3600 + 2 * 60 + 5, which gives the 1 h 2 min 5.00 sec of the last row.
    run_state().time_used = 3725;

    ConsoleCapture console;
    print_statistics();
    const std::string expected =
        "\n" + kTop + framed("  Quelmarin Raytracer Ver 2.2-Linux") + kSeparator +
        framed("  scene.zel statistics") + kSeparator +
        framed(" Image Resolution 4 pixels wide x 2 pixels high") +
        framed(" # Rays Calculated     :        1234") + framed(" # Pixels Calculated   :           8") +
        framed(" # Pixels Supersampled :           3") + kSeparator +
        framed("   Ray -\xAF Shape Intersection Tests") +
        framed("   Type             Tests    Succeeded   Percentage") + kSeparator +
        framed("  Sphere              200          50       25.00") +
        framed("  Cone\\Cyl.             3           1       33.33") +
        framed("  Clips                10          10      100.00") +
        framed("  Slabs                 0           0         nan") + kSeparator +
        framed("  Calls to DNoise Routine :          77") + kSeparator +
        framed("  Shadow Ray Tests        :           9") +
        framed("  Shadow Cache Hits       :           2") +
        framed("  Blocking Objects Found  :           4") +
        framed("  Refracted Rays          :           5") +
        framed("  I-Stack overflows       :           1") + kSeparator +
        framed("  Rendering Time          :       1 h  2 min 5.00 sec (3725.00 sec)") + kBottom;
    EXPECT_EQ(console.out(), expected);
    EXPECT_EQ(console.err(), "");
}

TEST_F(Reports, PartialImageAndTimeLineFollowTheCounters) {
    options().image_width = 10;
    options().image_height = 10;
    // The full picture is 10 x 10 = 100 pixels, and a count below that is partial, while 110 is
    // not. With time_used at 0 the time is the clock less time_start: 1000 - 990 gives 10 seconds,
    // and 1000 - 1000 gives no line at all. A time_used that is already set is printed as it
    // stands, so 59.0 stays 59 although the clock reads 1000.
    const struct {
        long pixels;
        long time_start;
        double time_used;
        bool partial;
        const char* time_line;  // nullptr: no time line
    } cases[] = {
        {99, 1000, 0.0, true, nullptr},  // the clock has not advanced since the start
        {100, 1000, 0.0, false, nullptr},
        {110, 1000, 0.0, false, nullptr},  // antialiasing's extra row
        {50, 990, 0.0, true, "  Rendering Time          :       0 h  0 min 10.00 sec (10.00 sec)"},
        {100, 0, 59.0, false, "  Rendering Time          :       0 h  0 min 59.00 sec (59.00 sec)"},
        {100, 0, 7260.0, false, "  Rendering Time          :       2 h  1 min 0.00 sec (7260.00 sec)"},
    };
    // State is not reset between rows, so a row has to set all three inputs itself. The capture is
    // made anew inside the loop to keep the output of one row out of the next.
    for (const auto& c : cases) {
        run_state().stats.number_of_pixels = c.pixels;
        run_state().time_start = c.time_start;
        run_state().time_used = c.time_used;
        ConsoleCapture console;
        print_statistics();
        const std::string out = console.out();
        EXPECT_EQ(out.find(framed("  Partial Image Rendered")) != std::string::npos, c.partial) << c.pixels;
        // Searching for separator, time line and bottom as one string also checks that the time
        // stands alone in the last section of the box.
        if (c.time_line)
            EXPECT_NE(out.find(kSeparator + framed(c.time_line) + kBottom), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("Rendering Time"), std::string::npos) << out;
    }
}

TEST_F(Reports, StatisticsFileTakesTheBoxInsteadOfTheConsole) {
    test::TempDir dir;
    options().flags |= OPT_STAT_FILE;
    options().stat_file_name = (dir.path() / "stats.out").string();
    // The old text is there to be lost: the word "Line" does not occur in the box, so finding it
    // later would mean that the file was appended to.
    dir.write("stats.out", "Line   42.\n");
    ConsoleCapture console;
    print_statistics();
    EXPECT_EQ(console.out(), "");
    const std::string file = dir.read("stats.out");
    EXPECT_EQ(file.substr(0, 1 + 75), "\n" + kTop);
    EXPECT_EQ(file.find("Line"), std::string::npos);  // created anew
    EXPECT_EQ(file.substr(file.size() - 75), kBottom);

    // The first argument chooses between adding to the file and starting it again: true keeps the
    // box and puts the text after it, false leaves just the new text.
    write_stat_file(true, "Done Tracing\n");
    EXPECT_EQ(dir.read("stats.out"), file + "Done Tracing\n");
    write_stat_file(false, "Parsing...\n");
    EXPECT_EQ(dir.read("stats.out"), "Parsing...\n");
}

TEST_F(Reports, StatisticsFallBackToTheConsoleWhenTheFileCannotBeMade) {
    options().flags |= OPT_STAT_FILE;
    options().stat_file_name = "/nonexistent/folder/stats.out";
    ConsoleCapture console;
    print_statistics();
    // The failure is reported on the error stream in two lines, the second with the system's
    // reason, and the run goes on with the box on standard output.
    EXPECT_EQ(console.err(),
              "Cannot create statistics file /nonexistent/folder/stats.out\n"
              "/nonexistent/folder/stats.out: No such file or directory\n");
    EXPECT_EQ(console.out().substr(0, 76), "\n" + kTop);
}

TEST_F(Reports, AStatisticsFileThatCannotTakeItsTextEndsTheRun) {
    // With no close handler set, the captured error text holds just the failed write and nothing
    // from a clean-up.
    set_close_handler(nullptr);
    const struct {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"the box", [] { print_statistics(); }},
        {"a progress line", [] { write_stat_file(false, "Line %4d.\n", 7); }},
        {"the last line", [] { write_stat_file(true, "Done Tracing\n"); }},
    };
    // On Linux /dev/full can be opened, but writing to it fails with ENOSPC. Because stdio
    // buffers, such a failure may appear only when the data is flushed or the file is closed, so
    // the writer has to check there too.
    const std::string full =
        std::string("Error writing statistics file /dev/full: ") + std::strerror(ENOSPC) + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options().flags |= OPT_STAT_FILE;
        options().stat_file_name = "/dev/full";
        const test::FatalResult r = test::capture_fatal(c.write);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, full);

        // The same on a file that takes it.
        test::TempDir dir;
        // The directory is made inside the loop, so the text found below was written by this case.
        // It also means that the appending case starts without a file and has to create it.
        options().stat_file_name = (dir.path() / "stats.out").string();
        const test::FatalResult fine = test::capture_fatal(c.write);
        // A status of -1 from capture_fatal means that the function returned normally and no fatal
        // exit took place.
        EXPECT_EQ(fine.status, -1);
        EXPECT_EQ(fine.err, "");
        EXPECT_FALSE(dir.read("stats.out").empty());
    }
}

// The return value is 1 with or without debugging; the flag decides just whether the line is
// printed.
TEST_F(Reports, MathErrorsArePrintedOnlyWithDebugging) {
    // Type 7 lies outside the known codes and shows the fallback text. 33 and 34 are the Linux
    // errno values EDOM and ERANGE, accepted beside the types 1 to 6.
    const struct {
        int type;
        const char* line;
    } cases[] = {
        {1, "DOMAIN error in 'sqrt'\n"},       {2, "SING   error in 'sqrt'\n"},
        {3, "OVERFLOW error in 'sqrt'\n"},     {4, "UNDERFLOW error in 'sqrt'\n"},
        {5, "TLOSS error in 'sqrt'\n"},        {6, "PLOSS error in 'sqrt'\n"},
        {33, "EDOM error in 'sqrt'\n"},        {34, "ERANGE error in 'sqrt'\n"},
        {7, "Unknown math error in 'sqrt'\n"},
    };
    for (const auto& c : cases) {
        options().flags = OPT_DEBUGGING;
        {
            // The inner block ends this capture before the second one starts, so the silent case
            // is judged on its own output.
            ConsoleCapture console;
            EXPECT_EQ(report_math_error({c.type, "sqrt"}), 1);
            EXPECT_EQ(console.out(), c.line);
        }
        options().flags = 0;
        ConsoleCapture console;
        EXPECT_EQ(report_math_error({c.type, "sqrt"}), 1);
        EXPECT_EQ(console.out(), "");
    }
}

TEST_F(Reports, FloatingPointFlagsAreReportedOnceAndCleared) {
    options().flags = OPT_DEBUGGING;
    // Floating-point flags are sticky, so any left by earlier arithmetic would be reported as if
    // they belonged to "shade".
    std::feclearexcept(FE_ALL_EXCEPT);
    ConsoleCapture console;
    // The volatile operand keeps the compiler from working out the root beforehand; the invalid
    // flag must be raised while the test runs.
    volatile double minus_one = -1.0;
    volatile double root = std::sqrt(minus_one);
    (void)root;
    // The result is the number of errors found. The second call returns 0 because the first one
    // cleared the flag after reporting it.
    EXPECT_EQ(check_math_errors("shade"), 1);
    EXPECT_EQ(check_math_errors("shade"), 0);
    // Two flags raised together give two lines and a result of 2. Raising overflow may also raise
    // the inexact flag, which the count shows is not reported.
    std::feraiseexcept(FE_DIVBYZERO | FE_OVERFLOW);
    EXPECT_EQ(check_math_errors("trace"), 2);
    EXPECT_EQ(console.out(), "DOMAIN error in 'shade'\nSING   error in 'trace'\nOVERFLOW error in 'trace'\n");
}

}  // namespace
}  // namespace zeltra
