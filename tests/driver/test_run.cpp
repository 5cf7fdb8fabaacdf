// The orderly way out (close_all), the key poll, the counted allocations, the file lookup and the
// output handle factory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/stats.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "imagefiles/file_handle.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "support/capture_fatal.h"
#include "support/console_capture.h"
#include "support/counting_handle.h"
#include "support/e2e.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;
using test::CountingHandle;

// Counts opens and closes and draws nothing. The unnamed namespace keeps it apart from the class
// of the same name in the run step tests.
class RecordingDisplay final : public Display {
  public:
    void open(int, int) override { ++opens; }
    void plot(int, int, int, int, int) override {}
    void close() override { ++closes; }
    int opens = 0, closes = 0;
};

// Installs a display, a scripted keyboard and a clock that belong to the fixture, so a test can
// press keys and count closes without a real device.
class RunExit : public ::testing::Test {
  protected:
    void SetUp() override {
        options() = Options{};
        run_state() = RunState{};
        set_display(&display_);
        set_keyboard(&keys_);
        set_clock(&clock_);
    }
    void TearDown() override {
        set_display(nullptr);
        set_keyboard(nullptr);
        set_clock(nullptr);
        // Resetting the state here drops any output handle left over. A CountingHandle points at
        // handle_closes_, so it must not outlive the fixture.
        run_state() = RunState{};
    }
    RecordingDisplay display_;
    ScriptedKeyboard keys_;
    ManualClock clock_{500};
    int handle_closes_ = 0;
};

// The display is closed only if it was both asked for and started; either one alone gives 0
// closes. The output handle does not depend on the display flags.
TEST_F(RunExit, CloseAllClosesOnlyWhatWasOpened) {
    const struct {
        bool display_option, display_started, handle;
        int display_closes, handle_closes;
    } cases[] = {
        {false, false, false, 0, 0}, {true, false, false, 0, 0}, {false, true, false, 0, 0},
        {true, true, false, 1, 0},   {false, false, true, 0, 1}, {true, true, true, 1, 1},
    };
    for (const auto& c : cases) {
        // SetUp is run again by hand to give the row a fresh state. Assigning to display_
        // afterwards resets its counts but not its address, so the pointer given to set_display
        // still holds.
        SetUp();
        display_ = RecordingDisplay{};
        handle_closes_ = 0;
        options().flags = c.display_option ? OPT_DISPLAY : 0;
        run_state().display_started = c.display_started;
        if (c.handle) run_state().output_handle = std::make_unique<CountingHandle>(&handle_closes_);
        close_all();
        EXPECT_EQ(display_.closes, c.display_closes);
        EXPECT_EQ(handle_closes_, c.handle_closes);
    }
}

// A handle whose file fails to take its last data, with the given errno, when it is first closed.
class FailingCloseHandle final : public FileHandle {
  public:
    // The file name is filled in because the fatal message quotes it.
    explicit FailingCloseHandle(int error) : error_(error) { file_name = "pic.tga"; }
    const char* default_name() const override { return "failing"; }
    int open_file(const std::string&, int&, int&, int, int) override { return 1; }
    void write_line(std::span<const Colour>, int) override {}
    int read_line(std::span<Colour>, int&) override { return 0; }
    void close_file() override {}
    int finish_file() override {
        ++finishes;
        // The error is handed out once and replaced by 0, so a second finish reports success, as
        // for a file that is already closed.
        return std::exchange(error_, 0);
    }
    int finishes = 0;

  private:
    int error_;
};

TEST_F(RunExit, CloseAllEndsTheRunWhenThePicturesLastDataCannotBeWritten) {
    // With close_all as the close handler, a fatal error raised inside close_all calls it again.
    // This test covers that nested call, which must not loop or close the display twice.
    set_close_handler(close_all);
    for (const int error : {0, ENOSPC, EIO}) {
        SCOPED_TRACE(error);
        SetUp();
        display_ = RecordingDisplay{};
        options().flags = OPT_DISPLAY;
        run_state().display_started = true;
        auto owned = std::make_unique<FailingCloseHandle>(error);
        // The reference is taken before ownership moves to run_state. It is read again after
        // close_all, so close_all has to leave the handle alive.
        FailingCloseHandle& handle = *owned;
        run_state().output_handle = std::move(owned);
        const test::FatalResult r = test::capture_fatal([] { close_all(); });
        EXPECT_EQ(r.status, error == 0 ? -1 : 1);
        EXPECT_EQ(r.err,
                  error == 0
                      ? ""
                      : "Error writing output file pic.tga: " + std::string(std::strerror(error)) + "\n");
        // The display is closed once; the close_all that the failure runs finds the file closed
        // and ends there.
        EXPECT_EQ(display_.closes, 1);
        EXPECT_EQ(handle.finishes, error == 0 ? 1 : 2);
    }
    set_close_handler(nullptr);
}

TEST_F(RunExit, AKeyEndsTheRunOnlyWithEarlyExitEnabled) {
    keys_.press('q');
    check_user_abort(1);  // +X is off: the key stays unread and the run goes on
    EXPECT_EQ(keys_.keys_left(), 1u);
    EXPECT_FALSE(run_state().user_abort);

    options().flags |= OPT_EXIT_ENABLE | OPT_DISPLAY;
    run_state().display_started = true;
    run_state().output_handle = std::make_unique<CountingHandle>(&handle_closes_);
    ConsoleCapture console;
    // The fatal exit arrives as an exception carrying its status. A user abort gives 2, where a
    // failed write gives 1.
    try {
        check_user_abort(1);
        ADD_FAILURE() << "the key did not end the run";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 2);
    }
    EXPECT_EQ(keys_.keys_left(), 0u);
    EXPECT_TRUE(run_state().user_abort);
    EXPECT_EQ(display_.closes, 1);
    EXPECT_EQ(handle_closes_, 1);
    // No pixels were counted before the key came, so the statistics printed on the way out call
    // the image partial.
    EXPECT_NE(console.out().find("Partial Image Rendered"), std::string::npos);
}

// The argument of check_user_abort makes the difference: 1, as in the test above, prints the
// statistics on an abort, while 0 leaves standard output empty.
TEST_F(RunExit, AnAbortWhileParsingPrintsNoStatistics) {
    options().flags |= OPT_EXIT_ENABLE;
    check_user_abort(0);  // no key waiting
    keys_.press(' ');
    ConsoleCapture console;
    EXPECT_THROW(check_user_abort(0), FatalExit);
    EXPECT_EQ(console.out(), "");
    // Once set, the abort flag ends the run at the next poll even without a key.
    options().flags = 0;
    // Clearing the flags has turned the key poll off, so this exit can come only from the
    // user_abort left set by the first one.
    try {
        check_user_abort(0);
        ADD_FAILURE() << "the abort flag was ignored";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 2);
    }
}

// Letters work in either case, and a zero type picks the same handle as 'd'. The 'r' handle has a
// default name without an extension.
TEST(OutputHandles, FormatLettersChooseTheHandle) {
    const struct {
        char type;
        const char* default_name;
    } cases[] = {{'t', "data.tga"},  {'T', "data.tga"}, {'d', "data.dis"}, {'D', "data.dis"},
                 {'\0', "data.dis"}, {'r', "data"},     {'R', "data"}};
    for (const auto& c : cases) {
        ConsoleCapture console;
        auto handle = create_output_handle(c.type);
        // This must be an ASSERT, since the next check dereferences the handle.
        ASSERT_TRUE(handle) << c.type;
        EXPECT_STREQ(handle->default_name(), c.default_name);
        EXPECT_EQ(console.err(), "");
    }
    // An unknown letter is not fatal here: the caller gets an empty pointer and the message names
    // the letter.
    for (char type : {'x', 'g', '1'}) {
        ConsoleCapture console;
        EXPECT_FALSE(create_output_handle(type));
        EXPECT_EQ(console.err(), std::string("Unrecognized output file format ") + type + "\n");
    }
}

}  // namespace
}  // namespace zeltra
