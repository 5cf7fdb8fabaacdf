// The run's steps around rendering, driven through a scripted output handle, display and keys.
#include <gtest/gtest.h>

#include <deque>

#include "base/report.h"
#include "base/stats.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "driver/run_steps.h"
#include "imagefiles/file_handle.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "support/console_capture.h"
#include "support/e2e.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;

struct OpenCall {
    std::string name;
    int mode;
};

// Answers open_file from a script and records every call.
class ScriptedHandle final : public FileHandle {
  public:
    // The call list and close counter belong to the fixture, because the handle itself is given
    // away to run_state and may be gone when the test looks at the results.
    ScriptedHandle(std::deque<int> answers, std::vector<OpenCall>* calls, int* closes, int file_width = 0)
        : answers_(std::move(answers)), calls_(calls), closes_(closes), file_width_(file_width) {}
    const char* default_name() const override { return "scripted"; }
    int open_file(const std::string& name, int& width, int&, int, int mode) override {
        calls_->push_back({name, mode});
        // Answers are used up in order, 1 for success and 0 for failure. Once the script is empty
        // every further open fails.
        int answer = answers_.empty() ? 0 : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        // Stands in for a file whose header gives its width: the caller's width changes only after
        // a successful open for reading, and only if the test supplied one.
        if (answer == 1 && mode == FILE_MODE_READ && file_width_) width = file_width_;
        return answer;
    }
    void write_line(std::span<const Colour>, int) override {}
    int read_line(std::span<Colour>, int&) override { return 0; }
    void close_file() override { ++*closes_; }

  private:
    std::deque<int> answers_;
    std::vector<OpenCall>* calls_;
    int* closes_;
    int file_width_;
};

class RecordingDisplay final : public Display {
  public:
    void open(int w, int h) override {
        width = w;
        height = h;
    }
    void plot(int, int, int, int, int) override {}
    void close() override { ++closes; }
    // The size stays at 0 until open is called, so a width of 0 tells a test that the display was
    // never opened.
    int width = 0, height = 0, closes = 0;
};

// Starts from a run that writes to disk as out.tga, with close_all as the close handler so that a
// fatal error also closes the output handle. Tests then add the flags and the handle answers they
// need.
class RunSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        options() = Options{};
        options().flags |= OPT_DISK_WRITE;
        options().output_file_name = "out.tga";
        run_state() = RunState{};
        set_close_handler(close_all);
        set_clock(&clock_);
        set_keyboard(&keys_);
        set_display(&display_);
    }
    void TearDown() override {
        set_clock(nullptr);
        set_keyboard(nullptr);
        set_display(nullptr);
        // The handle in run_state points at calls_ and closes_, so it is dropped while they still
        // exist.
        run_state() = RunState{};
    }
    void give_handle(std::deque<int> answers, int file_width = 0) {
        run_state().output_handle =
            std::make_unique<ScriptedHandle>(std::move(answers), &calls_, &closes_, file_width);
    }
    ManualClock clock_{100};
    ScriptedKeyboard keys_;
    RecordingDisplay display_;
    std::vector<OpenCall> calls_;
    int closes_ = 0;
};

TEST_F(RunSteps, TheOutputFileIsOpenedForWriting) {
    give_handle({1});
    ConsoleCapture console;
    open_output_file();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].name, "out.tga");
    EXPECT_EQ(calls_[0].mode, FILE_MODE_WRITE);
    EXPECT_EQ(console.err(), "");
}

TEST_F(RunSteps, AnOutputFileThatCannotBeOpenedEndsTheRun) {
    give_handle({0});
    ConsoleCapture console;
    try {
        open_output_file();
        ADD_FAILURE() << "the run went on";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    // The handle gave no reason of the system's: the one it is given is that the request was not valid.
    EXPECT_EQ(console.err(), "Error opening output file\nout.tga: Invalid argument\n");
    EXPECT_EQ(closes_, 1);  // close_all ran
}

// The width of 320 travels from the handle through open_file's reference into the options, so the
// rest of the run works at the size of the existing file. The continue flag stays set because
// there is something to continue from.
TEST_F(RunSteps, ContinuingReadsTheFileBackAndTakesItsSize) {
    options().flags |= OPT_CONTINUE_TRACE;
    give_handle({1}, 320);
    open_output_file();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].mode, FILE_MODE_READ);
    EXPECT_EQ(options().image_width, 320);
    EXPECT_TRUE(options().flags & OPT_CONTINUE_TRACE);
}

// Two opens are tried, first for reading and then for writing. When the first fails, the continue
// flag is cleared, so that later steps do not look for earlier lines in an empty file.
TEST_F(RunSteps, ContinuingWithoutAFileStartsANewOne) {
    options().flags |= OPT_CONTINUE_TRACE;
    give_handle({0, 1});
    ConsoleCapture console;
    open_output_file();
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].mode, FILE_MODE_READ);
    EXPECT_EQ(calls_[1].mode, FILE_MODE_WRITE);
    EXPECT_FALSE(options().flags & OPT_CONTINUE_TRACE);
    EXPECT_EQ(console.err(), "Error opening continue trace output file\nOpening new output file out.tga.\n");

    // This resets the options and run state but not calls_, which still holds the two earlier
    // opens. The second half therefore checks just the messages and the exit.
    SetUp();
    options().flags |= OPT_CONTINUE_TRACE;
    give_handle({0, 0});
    // The first capture is still active here; the inner one takes the output until it ends.
    ConsoleCapture failing;
    EXPECT_THROW(open_output_file(), FatalExit);
    EXPECT_EQ(failing.err(),
              "Error opening continue trace output file\nOpening new output file out.tga.\n"
              "Error opening output file\nout.tga: Invalid argument\n");
}

TEST_F(RunSteps, NoDiskOutputOpensNothing) {
    options().flags &= ~OPT_DISK_WRITE;
    // The handle would answer with success, so an empty call list shows that it was not asked at
    // all.
    give_handle({1});
    open_output_file();
    EXPECT_TRUE(calls_.empty());
}

// The first call, made without the flag, must leave both the display and display_started
// untouched. close_all relies on display_started to know whether there is a display to close.
TEST_F(RunSteps, ThePreviewDisplayOpensOnlyWhenAsked) {
    ConsoleCapture console;
    open_preview_display();
    EXPECT_EQ(display_.width, 0);
    EXPECT_FALSE(run_state().display_started);
    options().flags |= OPT_DISPLAY;
    options().image_width = 160;
    options().image_height = 100;
    open_preview_display();
    EXPECT_EQ(display_.width, 160);
    EXPECT_EQ(display_.height, 100);
    EXPECT_TRUE(run_state().display_started);
    EXPECT_EQ(console.out(), "Displaying...\n");
}

TEST_F(RunSteps, RenderingIsAnnouncedByVerboseLevel) {
    // Level '1' announces on the error stream with the file names, level '2' on standard output
    // with one word.
    const struct {
        char level;
        const char* out;
        const char* err;
    } cases[] = {
        {'1', "", "Zeltra rendering scene.zel to out.tga :\n"},
        {'2', "Rendering...\n", ""},
    };
    for (const auto& c : cases) {
        SetUp();
        options().input_file_name = "scene.zel";
        options().flags |= OPT_VERBOSE;
        options().verbose_level = c.level;
        // The clock is moved off its starting 100 so that time_start can match only if
        // announce_rendering reads the clock itself.
        clock_.set(4242);
        ConsoleCapture console;
        announce_rendering();
        EXPECT_EQ(run_state().time_start, 4242);
        EXPECT_EQ(console.out(), c.out);
        EXPECT_EQ(console.err(), c.err);
    }
}

// The file is written in stages: the announcement creates it, the statistics box replaces that
// text, and the closing line is added after the box.
TEST_F(RunSteps, TheStatisticsFileFollowsTheRun) {
    test::TempDir dir;
    options().flags |= OPT_STAT_FILE;
    options().stat_file_name = (dir.path() / "ZELSTAT.OUT").string();
    options().input_file_name = "scene.zel";
    announce_rendering();
    EXPECT_EQ(dir.read("ZELSTAT.OUT"), "Parsed ok. Now rendering scene.zel to out.tga :\n");
    ConsoleCapture console;
    finish_run();
    const std::string file = dir.read("ZELSTAT.OUT");
    EXPECT_EQ(file.find("Parsed ok"), std::string::npos);
    EXPECT_NE(file.find("scene.zel statistics"), std::string::npos);
    // "Done Tracing" and its line end are 13 bytes, so this checks that nothing follows them.
    EXPECT_EQ(file.substr(file.size() - 13), "Done Tracing\n");
    EXPECT_EQ(console.out(), "");
}

TEST_F(RunSteps, FinishingTakesTheTimeClosesAndReports) {
    give_handle({1});
    options().flags |= OPT_DISPLAY | OPT_VERBOSE;
    options().verbose_level = '1';
    run_state().display_started = true;
    // Announcing before the capture starts keeps its message out of console, so the lone line end
    // checked below comes from finish_run.
    announce_rendering();
    // announce_rendering has taken 100 as the start, so finishing at 3825 gives 3725 seconds, or 1
    // h 2 min 5 sec.
    clock_.set(100 + 3725);
    ConsoleCapture console;
    finish_run();
    EXPECT_DOUBLE_EQ(run_state().time_used, 3725.0);
    EXPECT_EQ(display_.closes, 1);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(console.err(), "\n");
    EXPECT_NE(console.out().find("  Rendering Time          :       1 h  2 min 5.00 sec (3725.00 sec)"),
              std::string::npos);
}

TEST_F(RunSteps, PromptBeforeExitRingsAndWaitsForAKey) {
    options().flags |= OPT_PROMPT_EXIT;
    // The leading 0 marks an extended key whose second code follows. Both must be read, or the 59
    // would be left behind as a key of its own.
    const struct {
        std::deque<int> keys;
        std::size_t left;
    } cases[] = {
        {{'a', 'b'}, 1},    // one ordinary key is read
        {{0, 59, 'c'}, 1},  // an extended key is read as its two codes
        {{}, 0},            // no key can come: the prompt does not wait
    };
    for (const auto& c : cases) {
        // The new script is assigned into the same object, so the keyboard pointer installed by
        // SetUp stays valid.
        keys_ = ScriptedKeyboard(c.keys);
        ConsoleCapture console;
        finish_run();
        EXPECT_EQ(keys_.keys_left(), c.left);
        // Two bells and a line end are the first bytes of the output, so nothing is printed ahead
        // of the prompt here.
        EXPECT_EQ(console.out().substr(0, 3), "\a\a\n");
    }
}

}  // namespace
}  // namespace zeltra
