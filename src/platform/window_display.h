// The preview display in a window: the picture shown as it is plotted, through the palette the
// +D letters chose and divided down when it is larger than the screen, with the keys typed into
// the window and its close button handed to the run.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/display.h"
#include "platform/palette.h"
#include "platform/window.h"

namespace zeltra {

// The screen an adapter letter stands for: a fixed mode for the letters that name one (the
// standard 320 x 200 mode, the true-colour boards' 640 x 480, 800 x 600 and 1024 x 768), else
// nothing (the window system's screen).
std::optional<ScreenSize> adapter_screen(char format);

class WindowDisplay final : public Display {
  public:
    using Connect = std::function<std::unique_ptr<WindowSystem>(std::string& failure)>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    // connect reaches the window system when the display is detected or opened; now tells the
    // time, which decides when the window is next looked after.
    explicit WindowDisplay(Connect connect = connect_window_system, Now now = std::chrono::steady_clock::now);
    ~WindowDisplay() override;
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

    void choose(const DisplayChoice& choice) override { choice_ = choice; }
    std::optional<std::string> detect(std::string& failure) override;
    void open(int width, int height) override;
    void plot(int column, int row, int red, int green, int blue) override;
    void close() override;
    std::optional<std::string> failure() const override { return failure_; }

    bool key_waiting() override;
    int read_key() override;
    bool gives_keys() const override;
    void count_close_as_key(bool on) override { close_is_key_now_ = on; }
    // Looks after the window when it is due (every few tens of milliseconds).
    void service() override;

    // The size of the window (the picture as shown), 0 x 0 before open or without a window.
    int window_width() const { return scale_ ? scale_->width() : 0; }
    int window_height() const { return scale_ ? scale_->height() : 0; }

  private:
    bool connect_once();
    void service_if_due(std::chrono::steady_clock::duration interval);
    void service_now();
    bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }

    Connect connect_;
    Now now_;
    DisplayChoice choice_;
    std::unique_ptr<WindowSystem> system_;
    std::unique_ptr<Window> window_;
    std::optional<ScreenScale> scale_;
    std::optional<PaletteMapper> palette_;
    std::optional<std::string> failure_;
    std::deque<int> keys_;
    std::thread::id owner_;
    std::chrono::steady_clock::time_point last_service_{};
    int plots_since_check_ = 0;
    bool close_is_key_now_ = false;
};

}  // namespace zeltra
