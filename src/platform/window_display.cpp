/*
 * Shows a picture in a window while it is being plotted and queues the keys typed into it. Opening
 * connects to the window system, fits the picture to the screen and sets up the palette; plotting
 * then places and colours single pixels, and now and then lets service_now collect events and
 * present. Without a window, plotting and servicing do nothing. The same holds on a thread other
 * than the one that called open, so window events are handled on that thread alone.
 */
#include "platform/window_display.h"

#include <algorithm>
#include <vector>

namespace zeltra {

namespace {

// How often the window is brought up to date while pixels are plotted: often enough to watch the
// picture grow, seldom enough to cost nothing beside the tracing.
constexpr auto PLOT_SERVICE_INTERVAL = std::chrono::milliseconds(30);
// How often the window's events are looked at when the run asks for keys (every pixel with +X).
constexpr auto KEY_SERVICE_INTERVAL = std::chrono::milliseconds(10);
// Plots between two looks at the clock.
constexpr int PLOTS_PER_CLOCK_LOOK = 64;
constexpr const char* WINDOW_TITLE = "Zeltra preview";

}  // namespace

std::optional<ScreenSize> adapter_screen(char format) {
    switch (format) {
        case '1':
            return ScreenSize{320, 200};
        case 'Q':
            return ScreenSize{640, 480};
        case 'R':
            return ScreenSize{800, 600};
        case 'S':
            return ScreenSize{1024, 768};
        default:
            return std::nullopt;
    }
}

WindowDisplay::WindowDisplay(Connect connect, Now now) : connect_(std::move(connect)), now_(std::move(now)) {}

WindowDisplay::~WindowDisplay() {
    close();
}

// A connection made by detect is kept for open. Only success is remembered, so after a failure the
// next call tries again.
bool WindowDisplay::connect_once() {
    if (system_) return true;
    std::string why;
    system_ = connect_(why);
    if (!system_) failure_ = why;
    return system_ != nullptr;
}

std::optional<std::string> WindowDisplay::detect(std::string& failure) {
    failure.clear();
    if (!connect_once()) {
        failure = failure_.value_or("");
        return std::nullopt;
    }
    return system_->name();
}

void WindowDisplay::open(int width, int height) {
    window_.reset();
    failure_.reset();
    keys_.clear();
    owner_ = std::this_thread::get_id();
    if (!connect_once()) return;
    ScreenSize screen = system_->screen_size();
    // For example, format 'S' on a screen of 1280 x 720 gives 1024 x 720, each side being limited
    // by itself.
    if (const auto mode = adapter_screen(choice_.format)) {
        // A mode larger than this screen is held to the screen.
        const bool known = screen.width > 0 && screen.height > 0;
        screen = known
                     ? ScreenSize{std::min(mode->width, screen.width), std::min(mode->height, screen.height)}
                     : *mode;
    }
    scale_.emplace(std::max(width, 1), std::max(height, 1), screen.width, screen.height);
    std::string why;
    window_ = system_->open_window(scale_->width(), scale_->height(), WINDOW_TITLE, why);
    // Dropping the system as well makes the next detect or open connect afresh, and without scale_
    // the window's size reads as 0 x 0.
    if (!window_) {
        failure_ = why;
        scale_.reset();
        system_.reset();
        return;
    }
    palette_.emplace(palette_kind(choice_.palette), scale_->width());
    last_service_ = now_();
}

void WindowDisplay::plot(int column, int row, int red, int green, int blue) {
    if (!window_ || !on_owner_thread()) return;
    const auto at = scale_->place(column, row);
    if (!at) return;
    // Only the low eight bits of a component are kept: 255 stays 255, 256 becomes 0.
    auto component = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
    const Rgb plotted{component(red), component(green), component(blue)};
    window_->set_pixel(at->x, at->y, palette_->shown(at->x, at->y, plotted));
    if (++plots_since_check_ >= PLOTS_PER_CLOCK_LOOK) {
        plots_since_check_ = 0;
        service_if_due(PLOT_SERVICE_INTERVAL);
    }
}

void WindowDisplay::close() {
    // The window has to go before its system, whose SDL form shuts the whole library down when
    // destroyed.
    window_.reset();
    palette_.reset();
    scale_.reset();
    system_.reset();
    keys_.clear();
}

void WindowDisplay::service_if_due(std::chrono::steady_clock::duration interval) {
    if (now_() - last_service_ >= interval) service_now();
}

void WindowDisplay::service() {
    if (window_ && on_owner_thread()) service_if_due(PLOT_SERVICE_INTERVAL);
}

void WindowDisplay::service_now() {
    if (!window_ || !on_owner_thread()) return;
    // Taken before the work, so the time spent on events and presenting counts towards the next
    // interval.
    last_service_ = now_();
    std::vector<int> typed;
    bool closed = false;
    window_->poll_events(typed, closed);
    keys_.insert(keys_.end(), typed.begin(), typed.end());
    // A close request on a window already hidden is dropped. Otherwise it becomes a key for the
    // run, or merely hides the window while plotting goes on into the held picture.
    if (closed && !window_->hidden()) {
        if (choice_.close_ends_run || close_is_key_now_)
            keys_.push_back(WINDOW_CLOSED_KEY);
        else
            window_->hide();
    }
    window_->present();
}

bool WindowDisplay::key_waiting() {
    if (!window_ || !on_owner_thread()) return false;
    service_if_due(KEY_SERVICE_INTERVAL);
    return !keys_.empty();
}

int WindowDisplay::read_key() {
    if (keys_.empty() || !on_owner_thread()) return -1;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

bool WindowDisplay::gives_keys() const {
    return window_ && !window_->hidden();
}

}  // namespace zeltra
