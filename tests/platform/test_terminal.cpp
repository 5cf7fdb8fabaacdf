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

#include "support/e2e.h"

namespace zeltra::test {
namespace {

class TerminalRun {
  public:
    TerminalRun() {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(ZELTRA_BINARY), nullptr};
            ::execv(ZELTRA_BINARY, argv);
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
    int wait_status() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }
    const std::string& output() const { return output_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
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
