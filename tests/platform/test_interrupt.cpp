// Interrupt and terminate signals during a render: the first one is noted and ends the run in
// order through the key-abort path; a second one reaches the handler that was there before.
#include <gtest/gtest.h>

#include <csignal>

#include "base/report.h"
#include "base/stats.h"
#include "driver/options.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "platform/interrupt.h"
#include "platform/keyboard.h"
#include "support/console_capture.h"
#include "support/counting_handle.h"

namespace zeltra {
namespace {

// volatile sig_atomic_t is the type the standard lets a signal handler write while the interrupted
// code reads it.
volatile std::sig_atomic_t g_earlier_handler_calls = 0;
extern "C" void count_earlier_handler(int) {
    g_earlier_handler_calls = g_earlier_handler_calls + 1;
}

// Installs a handler for one signal for the length of a test and restores what was there.
class SignalDisposition {
  public:
    // The old action goes into saved_ and comes back in the destructor. Tests create this before
    // the InterruptCatcher, so it is destroyed after it: the catcher gives back the test's handler
    // first, then this gives back the one from before the test.
    SignalDisposition(int signal_number, void (*handler)(int)) : signal_(signal_number) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_, &action, &saved_);
    }
    ~SignalDisposition() { ::sigaction(signal_, &saved_, nullptr); }

  private:
    int signal_;
    struct sigaction saved_ {};
};

// Without a new action sigaction only reports the present one, so asking changes nothing.
void (*current_handler(int signal_number))(int) {
    struct sigaction now {};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

class Interrupts : public ::testing::TestWithParam<int> {
  protected:
    // Options, run state and the call count are global, so each test starts from fresh ones,
    // whatever the test before it left behind.
    void SetUp() override {
        options() = Options{};
        run_state() = RunState{};
        g_earlier_handler_calls = 0;
    }
    void TearDown() override { run_state() = RunState{}; }
};

TEST_P(Interrupts, FirstSignalIsNotedAndASecondReachesTheEarlierHandler) {
    const int sig = GetParam();
    SignalDisposition earlier(sig, count_earlier_handler);
    {
        InterruptCatcher catcher;
        EXPECT_FALSE(interrupt_requested());
        EXPECT_NE(current_handler(sig), count_earlier_handler);
        ::raise(sig);
        // raise returns only after the handler has run, so the flag can be read at once. The first
        // signal also puts the earlier handler back, which is why the second one is counted there
        // and not noted again.
        EXPECT_TRUE(interrupt_requested());
        EXPECT_EQ(g_earlier_handler_calls, 0);
        EXPECT_EQ(current_handler(sig), count_earlier_handler);
        ::raise(sig);
        EXPECT_EQ(g_earlier_handler_calls, 1);
    }
    EXPECT_EQ(current_handler(sig), count_earlier_handler);
    // A new catcher starts with the flag down.
    InterruptCatcher next;
    EXPECT_FALSE(interrupt_requested());
}

TEST_P(Interrupts, ACatcherInsideAnotherChangesNothing) {
    const int sig = GetParam();
    SignalDisposition earlier(sig, count_earlier_handler);
    InterruptCatcher outer;
    // Taken before the signal, since the first signal replaces it. The last check of the test
    // compares it with the earlier handler, to show that the outer catcher had really stepped in.
    void (*outer_handler)(int) = current_handler(sig);
    ::raise(sig);
    ASSERT_TRUE(interrupt_requested());
    {
        // A step that makes its own catcher (the render) neither forgets the signal noted before
        // it nor stands between the first signal and the second.
        InterruptCatcher inner;
        EXPECT_TRUE(interrupt_requested());
        EXPECT_EQ(current_handler(sig), count_earlier_handler);
    }
    EXPECT_TRUE(interrupt_requested());
    EXPECT_EQ(current_handler(sig), count_earlier_handler);
    ::raise(sig);
    EXPECT_EQ(g_earlier_handler_calls, 1);
    EXPECT_NE(outer_handler, count_earlier_handler);
}

TEST_P(Interrupts, AnInnerCatcherLeavesTheOuterOneInCharge) {
    const int sig = GetParam();
    SignalDisposition earlier(sig, count_earlier_handler);
    InterruptCatcher outer;
    void (*outer_handler)(int) = current_handler(sig);
    { InterruptCatcher inner; }
    // The inner one's end gives nothing back: the outer one still catches.
    EXPECT_EQ(current_handler(sig), outer_handler);
    ::raise(sig);
    EXPECT_TRUE(interrupt_requested());
    EXPECT_EQ(g_earlier_handler_calls, 0);
}

TEST_P(Interrupts, EndingWithoutASignalGivesTheSignalBack) {
    const int sig = GetParam();
    SignalDisposition earlier(sig, count_earlier_handler);
    { InterruptCatcher catcher; }
    EXPECT_EQ(current_handler(sig), count_earlier_handler);
    ::raise(sig);
    EXPECT_EQ(g_earlier_handler_calls, 1);
    EXPECT_FALSE(interrupt_requested());
}

TEST_P(Interrupts, AnIgnoredSignalStaysIgnored) {
    const int sig = GetParam();
    // A process can inherit an ignored signal from the one that started it. The catcher must leave
    // that as it is, so the signal is not noted either.
    SignalDisposition ignored(sig, SIG_IGN);
    InterruptCatcher catcher;
    EXPECT_EQ(current_handler(sig), SIG_IGN);
    ::raise(sig);
    EXPECT_FALSE(interrupt_requested());
}

TEST_P(Interrupts, ANotedSignalEndsTheRenderLikeTheAbortKeyEvenWithoutIt) {
    const int sig = GetParam();
    SignalDisposition earlier(sig, count_earlier_handler);
    int closes = 0;
    run_state().output_handle = std::make_unique<test::CountingHandle>(&closes);
    // With the abort key switched off, only the noted signal can make check_user_abort end the
    // run.
    options().flags &= ~OPT_EXIT_ENABLE;
    test::ConsoleCapture console;
    InterruptCatcher catcher;
    check_user_abort(1);  // nothing yet
    EXPECT_EQ(closes, 0);
    ::raise(sig);
    try {
        check_user_abort(1);
        // Reached only if the call returns. The try block is used so that the status in the
        // exception can be checked as well.
        ADD_FAILURE() << "the run went on after the signal";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 2);
    }
    // The output must be closed once on the way out, and the run marked as aborted by the user,
    // just as when the key is pressed.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(run_state().user_abort);
    EXPECT_NE(console.out().find("Partial Image Rendered"), std::string::npos);
}

TEST_P(Interrupts, ASecondSignalWithNoEarlierHandlerEndsTheProcessAtOnce) {
    const int sig = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, because the second signal is meant to kill it. Exit
    // status 3 would mean that the first signal was not noted, and 4 that the second did not end
    // the process; either one fails the test, which expects death by the signal itself.
    EXPECT_EXIT(
        {
            SignalDisposition plain(sig, SIG_DFL);
            InterruptCatcher catcher;
            ::raise(sig);
            if (!interrupt_requested()) std::_Exit(3);
            ::raise(sig);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(sig), "");
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, Interrupts, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

}  // namespace
}  // namespace zeltra
