#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/display.h"
#include "platform/interrupt.h"

namespace zeltra {

namespace {

NoKeyboard g_no_keyboard;
Keyboard* g_keyboard = &g_no_keyboard;

// The terminal settings to put back if a signal ends the process while the terminal is switched.
// Only async-signal-safe calls touch them from the handler.
termios g_signal_restore{};
volatile std::sig_atomic_t g_signal_restore_armed = 0;

constexpr int RESTORED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_terminal_and_reraise(int signal_number) {
    if (g_signal_restore_armed) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signal_restore);
    // The handler was installed once-only, so raising again ends the process the ordinary way.
    ::raise(signal_number);
}

}  // namespace

TerminalKeyboard::TerminalKeyboard() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_signal_restore = saved_;
    g_signal_restore_armed = 1;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : RESTORED_SIGNALS) {
        struct sigaction previous {};
        ::sigaction(signal_number, nullptr, &previous);
        // A signal the caller chose to ignore stays ignored.
        if (previous.sa_handler != SIG_IGN) ::sigaction(signal_number, &action, nullptr);
    }
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        g_signal_restore_armed = 0;
        return;
    }
    terminal_ = true;
}

TerminalKeyboard::~TerminalKeyboard() {
    if (!terminal_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_signal_restore_armed = 0;
}

bool TerminalKeyboard::key_waiting() {
    if (!terminal_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + POLL_INTERVAL;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

int TerminalKeyboard::read_key() {
    if (!terminal_) return -1;
    unsigned char key = 0;
    if (::read(STDIN_FILENO, &key, 1) != 1) return -1;
    return key;
}

int TerminalKeyboard::wait_key() {
    if (!terminal_) return -1;
    // Read in steps, so that an interrupt or terminate signal the run has caught (which restarts
    // a plain read) ends the wait as no key would.
    constexpr int STEP_MILLISECONDS = 50;
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&fd, 1, STEP_MILLISECONDS);
        if (ready > 0) return read_key();
        if (interrupt_requested()) return -1;
        if (ready < 0 && errno != EINTR) return -1;
    }
}

int ScriptedKeyboard::read_key() {
    if (keys_.empty()) return -1;
    int key = keys_.front();
    keys_.pop_front();
    return key;
}

bool PreviewKeyboard::key_waiting() {
    return display().key_waiting() || other_.key_waiting();
}

int PreviewKeyboard::read_key() {
    if (display().key_waiting()) return display().read_key();
    return other_.read_key();
}

int PreviewKeyboard::wait_key() {
    if (!display().gives_keys()) return other_.wait_key();
    struct CloseCounts {
        CloseCounts() { display().count_close_as_key(true); }
        ~CloseCounts() { display().count_close_as_key(false); }
    } close_counts;
    // Both sources are looked at in turn, often enough that a key feels answered at once.
    constexpr auto STEP = std::chrono::milliseconds(20);
    for (;;) {
        if (display().key_waiting()) return display().read_key();
        if (other_.key_waiting()) return other_.read_key();
        if (interrupt_requested()) return -1;
        if (!display().gives_keys()) return other_.wait_key();
        std::this_thread::sleep_for(STEP);
    }
}

Keyboard& keyboard() {
    return *g_keyboard;
}

void set_keyboard(Keyboard* keyboard) {
    g_keyboard = keyboard ? keyboard : &g_no_keyboard;
}

}  // namespace zeltra
