// The keyboard: whether a key is waiting and reading one. The run reads keys only through the
// current Keyboard, so tests can feed keys and scripted runs never wait for one.
#pragma once

#include <termios.h>

#include <chrono>

#include <deque>

namespace zeltra {

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // True when a key has been hit and not read yet; never blocks.
    virtual bool key_waiting() = 0;
    // The next key's code, or -1 when there is none to read.
    virtual int read_key() = 0;
    // Waits for a key and returns its code; returns -1 at once when no key can ever come, and
    // (at a terminal) when a caught interrupt or terminate signal has arrived.
    virtual int wait_key() = 0;
};

// No keyboard at all: no key is ever waiting and waiting returns at once.
class NoKeyboard final : public Keyboard {
  public:
    bool key_waiting() override { return false; }
    int read_key() override { return -1; }
    int wait_key() override { return -1; }
};

// The terminal on standard input, switched to unbuffered reading without echo for the lifetime of
// this object and restored when it ends (also when the process is ended by an interrupt, hang-up,
// quit or terminate signal). When standard input is not a terminal it behaves as NoKeyboard.
class TerminalKeyboard final : public Keyboard {
  public:
    TerminalKeyboard();
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    bool is_terminal() const { return terminal_; }
    bool key_waiting() override;
    int read_key() override;
    int wait_key() override;

  private:
    bool terminal_ = false;
    termios saved_{};
    // The terminal is asked at most once in this interval: the render asks between pixels, and a
    // system call at every pixel would cost more than many pixels do.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{5};
    std::chrono::steady_clock::time_point next_poll_{};
};

// Keys given in advance, for tests: each is waiting in turn; with none left, waiting returns -1.
class ScriptedKeyboard final : public Keyboard {
  public:
    explicit ScriptedKeyboard(std::deque<int> keys = {}) : keys_(std::move(keys)) {}
    void press(int key) { keys_.push_back(key); }
    std::size_t keys_left() const { return keys_.size(); }
    bool key_waiting() override { return !keys_.empty(); }
    int read_key() override;
    int wait_key() override { return read_key(); }

  private:
    std::deque<int> keys_;
};

// The keys of another keyboard (the terminal) and those typed into the preview display's window,
// as one keyboard: a key from either is a key. While the window is open, waiting for a key waits
// for either, and closing the window ends the wait too.
class PreviewKeyboard final : public Keyboard {
  public:
    explicit PreviewKeyboard(Keyboard& other) : other_(other) {}
    bool key_waiting() override;
    int read_key() override;
    int wait_key() override;

  private:
    Keyboard& other_;
};

// The keyboard of this run; NoKeyboard until one is installed.
Keyboard& keyboard();
// Installs a keyboard (not owned); nullptr goes back to NoKeyboard.
void set_keyboard(Keyboard* keyboard);

}  // namespace zeltra
