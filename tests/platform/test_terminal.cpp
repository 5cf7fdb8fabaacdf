// zeltra on a real (pseudo) terminal: keys are read unbuffered without echo while it runs, and the
// terminal's settings come back when it ends, normally or by an interrupt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// zeltra with the given arguments on a new pseudo terminal, with the default handling of the
// interrupt and terminate signals whatever the tests were started with.
class TerminalRun {
  public:
    explicit TerminalRun(std::vector<std::string> args = {}) {
        std::vector<char*> argv{const_cast<char*>(ZELTRA_BINARY)};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::execv(ZELTRA_BINARY, argv.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool started() const { return pid_ > 0; }

    // Reads what the program prints until the text appears or the time passes.
    bool wait_for(const std::string& text, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 50) > 0) {
                char buffer[4096];
                ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) return output_.find(text) != std::string::npos;
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }
    termios settings() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }
    void type(const char* keys) {
        ASSERT_GT(::write(master_, keys, std::char_traits<char>::length(keys)), 0);
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    // Whether the run ends within the time; its status is then in wait_status().
    bool ends_within(std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Its output is drained, so that it never waits to write.
            wait_for("\x01", std::chrono::milliseconds(20));
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                waited_ = true;
                return true;
            }
        }
        return false;
    }
    int wait_status() {
        if (!waited_) ::waitpid(pid_, &status_, 0);
        waited_ = true;
        return status_;
    }
    const std::string& output() const { return output_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
    std::string output_;
};

bool echoes(const termios& t) {
    return (t.c_lflag & ECHO) != 0;
}
bool line_buffered(const termios& t) {
    return (t.c_lflag & ICANON) != 0;
}

TEST(Terminal, UsagePagesWaitForKeysAndTheTerminalIsRestored) {
    TerminalRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("[ Paused for keypress... ]"));
    const termios during = run.settings();
    EXPECT_FALSE(echoes(during));
    EXPECT_FALSE(line_buffered(during));
    // It waits: the second page has not come yet.
    EXPECT_FALSE(run.wait_for("Options:", std::chrono::milliseconds(300)));

    run.type("#");  // a single key, no line end, is enough
    ASSERT_TRUE(run.wait_for("L<pathname> = library path prefix"));
    run.type("~");
    ASSERT_TRUE(run.wait_for("UM3 = use vista/light with node slab-testing"));
    int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const termios after = run.settings();
    EXPECT_TRUE(echoes(after));
    EXPECT_TRUE(line_buffered(after));
    EXPECT_EQ(run.output().find_first_of("#~"), std::string::npos);  // keys were not echoed
}

TEST(Terminal, AnInterruptRestoresTheTerminal) {
    TerminalRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("[ Paused for keypress... ]"));
    EXPECT_FALSE(echoes(run.settings()));
    run.interrupt();
    int status = run.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(echoes(run.settings()));
    EXPECT_TRUE(line_buffered(run.settings()));
}

}  // namespace
}  // namespace zeltra::test

namespace zeltra::test {
namespace {

// While the scene is read (here /dev/zero, which never ends and gives no tokens) the abort key
// with +X and a first interrupt both end the run in order; a second interrupt ends it at once,
// with the terminal restored either way.
TEST(Terminal, TheAbortKeyStopsTheReadingOfAnEndlessScene) {
    TerminalRun run({"+I/dev/zero", "-F", "+X"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("Parsing..."));
    EXPECT_FALSE(echoes(run.settings()));
    EXPECT_FALSE(run.ends_within(std::chrono::milliseconds(300))) << "the reading ended by itself";
    run.type("q");
    // Stopped within a second; five leave room for a loaded machine.
    ASSERT_TRUE(run.ends_within(std::chrono::seconds(5)));
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(echoes(run.settings()));
    EXPECT_TRUE(line_buffered(run.settings()));
}

TEST(Terminal, WithoutPlusXAKeyDoesNotStopTheReading) {
    TerminalRun run({"+I/dev/zero", "-F"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("Parsing..."));
    run.type("q");
    EXPECT_FALSE(run.ends_within(std::chrono::milliseconds(500)));
    run.interrupt();
    ASSERT_TRUE(run.ends_within(std::chrono::seconds(5)));
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(Terminal, ASecondInterruptWhileReadingEndsTheRunAtOnceAndRestoresTheTerminal) {
    TerminalRun run({"+I/dev/zero", "-F"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("Parsing..."));
    EXPECT_FALSE(echoes(run.settings()));
    // Two signals before the scanner looks again: the first is noted, the second ends the run
    // through the terminal's handler. The scanner may see the first in between and stop in
    // order; either way the run ends and the terminal is as it was.
    run.interrupt();
    run.interrupt();
    ASSERT_TRUE(run.ends_within(std::chrono::seconds(5)));
    const int status = run.wait_status();
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 2));
    EXPECT_TRUE(echoes(run.settings()));
    EXPECT_TRUE(line_buffered(run.settings()));
}

TEST(Terminal, AnInterruptAtThePromptBeforeTheEndEndsTheWaitAndTheRunEndsAsUsual) {
    TerminalRun run({"+I" + source_path("scenes/demo.zel").string(), "-F", "+W8", "+H8", "+P"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("\a\a", std::chrono::seconds(60)));
    EXPECT_FALSE(run.ends_within(std::chrono::milliseconds(300))) << "it did not wait for a key";
    run.interrupt();
    ASSERT_TRUE(run.ends_within(std::chrono::seconds(5)));
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // the picture was complete
    EXPECT_NE(run.output().find("demo.zel statistics"), std::string::npos);
    EXPECT_EQ(run.output().find("Partial Image Rendered"), std::string::npos);
    EXPECT_TRUE(echoes(run.settings()));
}

}  // namespace
}  // namespace zeltra::test
