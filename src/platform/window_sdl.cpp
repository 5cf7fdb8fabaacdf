// Windows through SDL2: a software surface per window (no graphics driver needed), updated from
// a picture held in 32-bit pixels.
#include <SDL.h>

#include <algorithm>
#include <cstdint>

#include "platform/environment.h"
#include "platform/window.h"

namespace zeltra {

namespace {

bool is_set(const char* name) {
    const auto value = environment_value(name);
    return value && !value->empty();
}

class SdlWindow final : public Window {
  public:
    SdlWindow(SDL_Window* window, int width, int height)
        : window_(window),
          width_(width),
          height_(height),
          id_(SDL_GetWindowID(window)),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), OPAQUE_BLACK) {}
    ~SdlWindow() override { SDL_DestroyWindow(window_); }
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    void set_pixel(int x, int y, Rgb c) override {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(x)] =
            OPAQUE_BLACK | std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
        dirty_top_ = std::min(dirty_top_, y);
        dirty_bottom_ = std::max(dirty_bottom_, y + 1);
    }

    void present() override {
        if (hidden_) return;
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        // A new surface (the old one was lost) holds nothing yet.
        if (surface != surface_) redraw_ = true;
        surface_ = surface;
        int top = dirty_top_, bottom = dirty_bottom_;
        if (redraw_) top = 0, bottom = height_;
        bottom = std::min(bottom, surface->h);
        const int width = std::min(width_, surface->w);
        if (top >= bottom || width <= 0) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        auto* target =
            static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(top) * surface->pitch;
        SDL_ConvertPixels(width, bottom - top, SDL_PIXELFORMAT_ARGB8888,
                          pixels_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(width_),
                          width_ * 4, surface->format->format, target, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect rows{0, top, width, bottom - top};
        SDL_UpdateWindowSurfaceRects(window_, &rows, 1);
        dirty_top_ = height_;
        dirty_bottom_ = 0;
        redraw_ = false;
    }

    void poll_events(std::vector<int>& keys, bool& closed) override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
                case SDL_QUIT:
                    closed = true;
                    break;
                case SDL_WINDOWEVENT:
                    if (event.window.windowID != id_) break;
                    if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed = true;
                    if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                        event.window.event == SDL_WINDOWEVENT_SHOWN)
                        redraw_ = true;
                    break;
                case SDL_KEYDOWN: {
                    if (event.key.windowID != id_) break;
                    const SDL_Keysym& key = event.key.keysym;
                    // Shift, control and the like are not keys by themselves.
                    if (key.scancode >= SDL_SCANCODE_LCTRL && key.scancode <= SDL_SCANCODE_RGUI) break;
                    if (key.sym > 0 && key.sym < 256) {
                        keys.push_back(key.sym);
                    } else {
                        // A key with no character: an extended key, 0 and then its code.
                        keys.push_back(0);
                        keys.push_back(static_cast<int>(key.scancode) & 0xFF);
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (redraw_) present();
    }

    void hide() override {
        SDL_HideWindow(window_);
        hidden_ = true;
    }
    bool hidden() const override { return hidden_; }

  private:
    static constexpr std::uint32_t OPAQUE_BLACK = 0xFF000000u;
    SDL_Window* window_;
    int width_, height_;
    std::uint32_t id_;
    std::vector<std::uint32_t> pixels_;
    SDL_Surface* surface_ = nullptr;
    int dirty_top_ = 0, dirty_bottom_ = 0;
    bool redraw_ = true;
    bool hidden_ = false;
};

class SdlWindowSystem final : public WindowSystem {
  public:
    SdlWindowSystem() = default;
    // The preview is the program's only use of SDL: all of it ends here.
    ~SdlWindowSystem() override { SDL_Quit(); }
    SdlWindowSystem(const SdlWindowSystem&) = delete;
    SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

    std::string name() const override {
        const char* driver = SDL_GetCurrentVideoDriver();
        return driver ? driver : "unknown";
    }

    ScreenSize screen_size() const override {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return {};
        return {usable.w, usable.h};
    }

    std::unique_ptr<Window> open_window(int width, int height, const std::string& title,
                                        std::string& failure) override {
        SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                              width, height, SDL_WINDOW_SHOWN);
        if (!window) {
            failure = std::string("the window cannot be opened (") + SDL_GetError() + ")";
            return nullptr;
        }
        auto shown = std::make_unique<SdlWindow>(window, width, height);
        shown->present();
        return shown;
    }
};

}  // namespace

// Read by the leak checker of sanitizer builds (and by nothing else): SDL's start asks the desktop's
// message bus (D-Bus) for a connection, and where there is no such bus the bus library loses the
// buffer of its failed attempt. That is the library's own loss, not the program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

bool window_support_built() {
    return true;
}

std::unique_ptr<WindowSystem> connect_window_system(std::string& failure) {
    // Without a session's display SDL would try the console's graphics devices; a preview opens
    // only where the user is looking at a window system, or where SDL_VIDEODRIVER names one.
    if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY") && !is_set("SDL_VIDEODRIVER")) {
        failure = "no DISPLAY or WAYLAND_DISPLAY is set";
        return nullptr;
    }
    // Interrupt and terminate signals stay the program's own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window system's own shared-memory images, not a graphics-library texture: no graphics
    // driver is started (a software one would take a thread per processor from the render).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only the session's own window systems: SDL would otherwise fall back on one that shows
    // nothing when they cannot be reached.
    std::string where;
    if (!is_set("SDL_VIDEODRIVER")) {
        std::string drivers;
        if (is_set("WAYLAND_DISPLAY")) {
            drivers = "wayland";
            where = "WAYLAND_DISPLAY=" + *environment_value("WAYLAND_DISPLAY");
        }
        if (is_set("DISPLAY")) {
            drivers += drivers.empty() ? "x11" : ",x11";
            where += (where.empty() ? "" : ", ") + ("DISPLAY=" + *environment_value("DISPLAY"));
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        failure = "the window system cannot be reached (" + (where.empty() ? "" : where + ": ") +
                  SDL_GetError() + ")";
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<SdlWindowSystem>();
}

}  // namespace zeltra
