// A window on the screen that shows a picture, and the window system that opens it, behind small
// interfaces so that the preview can be driven without a screen. The one real system is SDL2's
// (X11 or Wayland); a build without SDL2 has none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/palette.h"

namespace zeltra {

class Window {
  public:
    virtual ~Window() = default;
    // Sets one pixel of the picture held for the window; shown by the next present.
    virtual void set_pixel(int x, int y, Rgb colour) = 0;
    // Brings what was set since the last present (all of it after a redraw was asked) to the
    // screen.
    virtual void present() = 0;
    // Handles what happened to the window since the last call: the codes of the keys typed into
    // it are appended to keys (an extended key as 0 and a second code), and closed is set when
    // the user asked to close it.
    virtual void poll_events(std::vector<int>& keys, bool& closed) = 0;
    virtual void hide() = 0;
    virtual bool hidden() const = 0;
};

struct ScreenSize {
    int width = 0, height = 0;  // 0: not known
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    // The name of the window system, such as "x11" or "wayland".
    virtual std::string name() const = 0;
    // The part of the screen a window may take.
    virtual ScreenSize screen_size() const = 0;
    // A new window of the given size, cleared to black; nullptr with the reason in failure.
    virtual std::unique_ptr<Window> open_window(int width, int height, const std::string& title,
                                                std::string& failure) = 0;
};

// Whether this build can open windows at all.
bool window_support_built();

// The window system of this session, or nullptr with the reason in failure: no window support
// built in, no DISPLAY or WAYLAND_DISPLAY set (SDL_VIDEODRIVER names another system), or the
// system cannot be reached.
std::unique_ptr<WindowSystem> connect_window_system(std::string& failure);

}  // namespace zeltra
