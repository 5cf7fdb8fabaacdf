// The preview display: open with the picture size, plot pixels of 8-bit red, green and blue, close.
// The program reaches it only through the current Display; without a screen the headless one
// stands in and does nothing.
#pragma once

#include <optional>
#include <string>

namespace zeltra {

// What the +D switch chose: the adapter letter, the palette letter (both upper case), and whether
// closing the preview's window ends the run as a key would (+X) or only hides the preview.
struct DisplayChoice {
    char format = '0';
    char palette = '3';
    bool close_ends_run = false;
};

// The adapter letter a preview window reports itself as when asked to detect the display.
inline constexpr char WINDOW_ADAPTER_LETTER = 'W';
// The key a closed preview window gives where closing it counts as a key.
inline constexpr int WINDOW_CLOSED_KEY = 27;

class Display {
  public:
    virtual ~Display() = default;
    // Before open: what to show and how.
    virtual void choose(const DisplayChoice&) {}
    // The name of the window system the preview would open on ("x11"), or nullopt with the
    // reason in failure when there is none.
    virtual std::optional<std::string> detect(std::string& failure) {
        failure.clear();
        return std::nullopt;
    }
    virtual void open(int width, int height) = 0;
    // Components are 0..255; pixels arrive row by row, left to right.
    virtual void plot(int column, int row, int red, int green, int blue) = 0;
    virtual void close() = 0;
    // After open: why nothing is shown (one line, no line end), or nullopt when the preview is
    // on the screen or no screen was ever expected.
    virtual std::optional<std::string> failure() const { return std::nullopt; }

    // Keys typed into the preview's window. These, like every call below, belong to the thread
    // that opened the display; from another thread they see nothing.
    // Handles what happened to the window (keys, a close, a part to redraw) and brings what was
    // plotted to the screen when it is due; true when a key is waiting.
    virtual bool key_waiting() { return false; }
    // The next key's code, or -1 when none is waiting.
    virtual int read_key() { return -1; }
    // Whether a key can still come from the window (it is open and shown).
    virtual bool gives_keys() const { return false; }
    // While set, closing the window gives WINDOW_CLOSED_KEY whatever the choice said (a pause
    // ends when the preview is closed).
    virtual void count_close_as_key(bool) {}
    // Handles the window's events and shows what was plotted when it is due, as key_waiting does.
    virtual void service() {}
};

class HeadlessDisplay final : public Display {
  public:
    void open(int, int) override {}
    void plot(int, int, int, int, int) override {}
    void close() override {}
};

// The display of this run; the headless one until another is installed.
Display& display();
// Installs a display (not owned); nullptr goes back to the headless one.
void set_display(Display* display);

// The three operations the renderer and the run sequence call.
void display_open(int width, int height);
void display_plot(int column, int row, int red, int green, int blue);
void display_close();
// Keeps the preview's window alive while rendering: its events handled, its picture shown.
void display_service();

}  // namespace zeltra
