// Windows through SDL2: a software surface per window (no graphics driver needed), updated from
// a picture held in 32-bit pixels.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/environment.h"
#include "platform/window.h"

namespace zeltra {

namespace {

// The library's name as the system's loader knows it (the runtime package's file).
constexpr const char* SDL_LIBRARY_NAME = "libSDL2-2.0.so.0";

// SDL is loaded when a preview window is first asked for, not with the program: it brings some
// fifty libraries of sound, window systems and codecs whose loading would add milliseconds to
// every run, most of which never show a window.
struct SdlLibrary {
    decltype(&SDL_GetWindowID) GetWindowID = nullptr;
    decltype(&SDL_DestroyWindow) DestroyWindow = nullptr;
    decltype(&SDL_GetWindowSurface) GetWindowSurface = nullptr;
    decltype(&SDL_LockSurface) LockSurface = nullptr;
    decltype(&SDL_UnlockSurface) UnlockSurface = nullptr;
    decltype(&SDL_ConvertPixels) ConvertPixels = nullptr;
    decltype(&SDL_UpdateWindowSurfaceRects) UpdateWindowSurfaceRects = nullptr;
    decltype(&SDL_PollEvent) PollEvent = nullptr;
    decltype(&SDL_HideWindow) HideWindow = nullptr;
    decltype(&SDL_Quit) Quit = nullptr;
    decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver = nullptr;
    decltype(&SDL_GetDisplayUsableBounds) GetDisplayUsableBounds = nullptr;
    decltype(&SDL_CreateWindow) CreateWindow = nullptr;
    decltype(&SDL_GetError) GetError = nullptr;
    decltype(&SDL_SetHint) SetHint = nullptr;
    decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
};

SdlLibrary& sdl() {
    static SdlLibrary library;
    return library;
}

template <typename Function>
bool find_function(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Loads the library and every function the preview calls; false with the loader's reason when
// either is missing. The library stays loaded to the end of the run.
bool load_sdl(std::string& failure) {
    static bool loaded = false;
    if (loaded) return true;
    void* library = dlopen(SDL_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        failure =
            std::string("the SDL library cannot be loaded (") + (reason ? reason : SDL_LIBRARY_NAME) + ")";
        return false;
    }
    SdlLibrary& f = sdl();
    const bool found = find_function(library, "SDL_GetWindowID", f.GetWindowID) &&
                       find_function(library, "SDL_DestroyWindow", f.DestroyWindow) &&
                       find_function(library, "SDL_GetWindowSurface", f.GetWindowSurface) &&
                       find_function(library, "SDL_LockSurface", f.LockSurface) &&
                       find_function(library, "SDL_UnlockSurface", f.UnlockSurface) &&
                       find_function(library, "SDL_ConvertPixels", f.ConvertPixels) &&
                       find_function(library, "SDL_UpdateWindowSurfaceRects", f.UpdateWindowSurfaceRects) &&
                       find_function(library, "SDL_PollEvent", f.PollEvent) &&
                       find_function(library, "SDL_HideWindow", f.HideWindow) &&
                       find_function(library, "SDL_Quit", f.Quit) &&
                       find_function(library, "SDL_GetCurrentVideoDriver", f.GetCurrentVideoDriver) &&
                       find_function(library, "SDL_GetDisplayUsableBounds", f.GetDisplayUsableBounds) &&
                       find_function(library, "SDL_CreateWindow", f.CreateWindow) &&
                       find_function(library, "SDL_GetError", f.GetError) &&
                       find_function(library, "SDL_SetHint", f.SetHint) &&
                       find_function(library, "SDL_InitSubSystem", f.InitSubSystem);
    if (!found) {
        failure = std::string("the SDL library has not every function the preview needs (") +
                  SDL_LIBRARY_NAME + ")";
        return false;
    }
    loaded = true;
    return true;
}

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
          id_(sdl().GetWindowID(window)),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), OPAQUE_BLACK) {}
    ~SdlWindow() override { sdl().DestroyWindow(window_); }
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
        SDL_Surface* surface = sdl().GetWindowSurface(window_);
        if (!surface) return;
        // A new surface (the old one was lost) holds nothing yet.
        if (surface != surface_) redraw_ = true;
        surface_ = surface;
        int top = dirty_top_, bottom = dirty_bottom_;
        if (redraw_) top = 0, bottom = height_;
        bottom = std::min(bottom, surface->h);
        const int width = std::min(width_, surface->w);
        if (top >= bottom || width <= 0) return;
        if (SDL_MUSTLOCK(surface) && sdl().LockSurface(surface) != 0) return;
        auto* target =
            static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(top) * surface->pitch;
        sdl().ConvertPixels(width, bottom - top, SDL_PIXELFORMAT_ARGB8888,
                            pixels_.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(width_),
                            width_ * 4, surface->format->format, target, surface->pitch);
        if (SDL_MUSTLOCK(surface)) sdl().UnlockSurface(surface);
        const SDL_Rect rows{0, top, width, bottom - top};
        sdl().UpdateWindowSurfaceRects(window_, &rows, 1);
        dirty_top_ = height_;
        dirty_bottom_ = 0;
        redraw_ = false;
    }

    void poll_events(std::vector<int>& keys, bool& closed) override {
        SDL_Event event;
        while (sdl().PollEvent(&event)) {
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
        sdl().HideWindow(window_);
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
    ~SdlWindowSystem() override { sdl().Quit(); }
    SdlWindowSystem(const SdlWindowSystem&) = delete;
    SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

    std::string name() const override {
        const char* driver = sdl().GetCurrentVideoDriver();
        return driver ? driver : "unknown";
    }

    ScreenSize screen_size() const override {
        SDL_Rect usable{};
        if (sdl().GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return {};
        return {usable.w, usable.h};
    }

    std::unique_ptr<Window> open_window(int width, int height, const std::string& title,
                                        std::string& failure) override {
        SDL_Window* window = sdl().CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                                SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_SHOWN);
        if (!window) {
            failure = std::string("the window cannot be opened (") + sdl().GetError() + ")";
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
    if (!load_sdl(failure)) return nullptr;
    // Interrupt and terminate signals stay the program's own.
    sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window system's own shared-memory images, not a graphics-library texture: no graphics
    // driver is started (a software one would take a thread per processor from the render).
    sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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
        sdl().SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) {
        failure = "the window system cannot be reached (" + (where.empty() ? "" : where + ": ") +
                  sdl().GetError() + ")";
        sdl().Quit();
        return nullptr;
    }
    return std::make_unique<SdlWindowSystem>();
}

}  // namespace zeltra
