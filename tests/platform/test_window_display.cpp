// The preview display over a window system that records what it is asked to do: the window's
// size, the pixels it is given, the keys and the close button, and the keyboard that joins the
// window's keys to the terminal's.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/palette.h"
#include "platform/window.h"
#include "platform/window_display.h"

namespace zeltra {
namespace {

// What the fake window was asked to do, kept by the test after the display has dropped it.
struct WindowRecord {
    int width = 0, height = 0;
    std::map<std::pair<int, int>, Rgb> pixels;
    int presents = 0;
    int polls = 0;
    bool hidden = false;
    bool destroyed = false;
    // Events to deliver at the next poll.
    std::vector<int> keys_to_type;
    bool close_to_ask = false;
};

class FakeWindow final : public Window {
  public:
    explicit FakeWindow(WindowRecord& record) : record_(record) {}
    ~FakeWindow() override { record_.destroyed = true; }
    void set_pixel(int x, int y, Rgb colour) override { record_.pixels[{x, y}] = colour; }
    void present() override { ++record_.presents; }
    void poll_events(std::vector<int>& keys, bool& closed) override {
        ++record_.polls;
        keys.insert(keys.end(), record_.keys_to_type.begin(), record_.keys_to_type.end());
        record_.keys_to_type.clear();
        closed = std::exchange(record_.close_to_ask, false);
    }
    void hide() override { record_.hidden = true; }
    bool hidden() const override { return record_.hidden; }

  private:
    WindowRecord& record_;
};

struct SystemRecord {
    ScreenSize screen{1024, 768};
    std::string open_failure;  // not empty: windows cannot be opened
    int connects = 0;
    WindowRecord window;
};

class FakeWindowSystem final : public WindowSystem {
  public:
    explicit FakeWindowSystem(SystemRecord& record) : record_(record) {}
    std::string name() const override { return "fake"; }
    ScreenSize screen_size() const override { return record_.screen; }
    std::unique_ptr<Window> open_window(int width, int height, const std::string&,
                                        std::string& failure) override {
        if (!record_.open_failure.empty()) {
            failure = record_.open_failure;
            return nullptr;
        }
        record_.window = WindowRecord{};
        record_.window.width = width;
        record_.window.height = height;
        return std::make_unique<FakeWindow>(record_.window);
    }

  private:
    SystemRecord& record_;
};

WindowDisplay::Connect fake_connect(SystemRecord& record) {
    return [&record](std::string&) -> std::unique_ptr<WindowSystem> {
        ++record.connects;
        return std::make_unique<FakeWindowSystem>(record);
    };
}

// A clock a second further on at every look: the window is due to be looked after at every call.
WindowDisplay::Now hurried_clock() {
    return [t = std::chrono::steady_clock::time_point{}]() mutable { return t += std::chrono::seconds(1); };
}

WindowDisplay::Connect failing_connect(const std::string& why) {
    return [why](std::string& failure) -> std::unique_ptr<WindowSystem> {
        failure = why;
        return nullptr;
    };
}

TEST(WindowDisplay, TheWindowIsThePictureDividedDownToTheScreenOrTheAdaptersMode) {
    const struct {
        const char* what;
        char format;
        ScreenSize screen;
        int picture_width, picture_height;
        int width, height;
    } cases[] = {
        {"fits the screen", '0', {1024, 768}, 160, 100, 160, 100},
        {"larger than the screen", '0', {1024, 768}, 2048, 1024, 1024, 512},
        {"standard 320 x 200 mode", '1', {1024, 768}, 640, 400, 320, 200},
        {"standard mode, a small picture", '1', {1024, 768}, 160, 100, 160, 100},
        {"true-colour board at 640 x 480", 'Q', {1920, 1080}, 1280, 960, 640, 480},
        {"a mode larger than the screen is held to the screen", 'S', {800, 600}, 2048, 1536, 800, 600},
        {"screen size unknown", '0', {0, 0}, 3000, 2000, 3000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemRecord record;
        record.screen = c.screen;
        WindowDisplay display(fake_connect(record), hurried_clock());
        display.choose({c.format, 'T', false});
        display.open(c.picture_width, c.picture_height);
        EXPECT_FALSE(display.failure());
        EXPECT_EQ(record.window.width, c.width);
        EXPECT_EQ(record.window.height, c.height);
        EXPECT_EQ(display.window_width(), c.width);
        EXPECT_EQ(display.window_height(), c.height);
    }
}

TEST(WindowDisplay, PlotsReachTheWindowThroughTheScaleAndThePalette) {
    SystemRecord record;
    WindowDisplay display(fake_connect(record), hurried_clock());
    display.choose({'1', 'T', false});
    display.open(640, 400);
    display.plot(0, 0, 10, 20, 30);
    display.plot(1, 0, 99, 99, 99);   // falls where column 0 did
    display.plot(2, 1, 99, 99, 99);   // row 1 falls where row 0 did
    display.plot(2, 2, 40, 50, 300);  // components arrive as bytes
    display.plot(-1, 0, 1, 1, 1);
    display.plot(640, 0, 1, 1, 1);
    const std::map<std::pair<int, int>, Rgb> expected = {{{0, 0}, {10, 20, 30}}, {{1, 1}, {40, 50, 44}}};
    EXPECT_EQ(record.window.pixels, expected);

    SystemRecord cube_record;
    WindowDisplay cube(fake_connect(cube_record), hurried_clock());
    cube.choose({'0', '3', false});
    cube.open(3, 2);
    PaletteMapper mapper(PaletteKind::COLOUR_CUBE, 3);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            cube.plot(x, y, 20, 0, 40);
            EXPECT_EQ((cube_record.window.pixels[{x, y}]), mapper.shown(x, y, {20, 0, 40}));
        }
    }
    // The dithered picture is not one colour (the diffusion is at work).
    EXPECT_NE((cube_record.window.pixels[{0, 0}]), (cube_record.window.pixels[{1, 0}]));
}

TEST(WindowDisplay, WithoutAWindowSystemItSaysWhyAndDoesNothing) {
    WindowDisplay display(failing_connect("no DISPLAY or WAYLAND_DISPLAY is set"));
    std::string why;
    EXPECT_FALSE(display.detect(why));
    EXPECT_EQ(why, "no DISPLAY or WAYLAND_DISPLAY is set");
    display.open(10, 10);
    ASSERT_TRUE(display.failure());
    EXPECT_EQ(*display.failure(), "no DISPLAY or WAYLAND_DISPLAY is set");
    display.plot(0, 0, 1, 2, 3);
    EXPECT_FALSE(display.key_waiting());
    EXPECT_EQ(display.read_key(), -1);
    EXPECT_FALSE(display.gives_keys());
    display.close();
}

TEST(WindowDisplay, AWindowThatCannotOpenIsReported) {
    SystemRecord record;
    record.open_failure = "the window cannot be opened (no memory)";
    WindowDisplay display(fake_connect(record), hurried_clock());
    display.open(10, 10);
    ASSERT_TRUE(display.failure());
    EXPECT_EQ(*display.failure(), "the window cannot be opened (no memory)");
    EXPECT_FALSE(display.gives_keys());
}

TEST(WindowDisplay, DetectingNamesTheSystemAndOpeningUsesTheSameConnection) {
    SystemRecord record;
    WindowDisplay display(fake_connect(record), hurried_clock());
    std::string why;
    EXPECT_EQ(display.detect(why), "fake");
    display.open(4, 4);
    EXPECT_EQ(record.connects, 1);
    display.close();
    EXPECT_TRUE(record.window.destroyed);
}

TEST(WindowDisplay, KeysTypedIntoTheWindowAreWaitingInOrder) {
    SystemRecord record;
    WindowDisplay display(fake_connect(record), hurried_clock());
    display.open(4, 4);
    EXPECT_FALSE(display.key_waiting());
    record.window.keys_to_type = {'a', 0, 59};
    display.service();
    ASSERT_TRUE(display.key_waiting());
    EXPECT_EQ(display.read_key(), 'a');
    EXPECT_EQ(display.read_key(), 0);
    EXPECT_EQ(display.read_key(), 59);
    EXPECT_FALSE(display.key_waiting());
    EXPECT_GT(record.window.presents, 0);
}

TEST(WindowDisplay, ClosingTheWindowEndsTheRunWithExitByKeyElseHidesIt) {
    const struct {
        const char* what;
        bool close_ends_run, counted_now;
        bool key, hidden;
    } cases[] = {
        {"without early exit", false, false, false, true},
        {"with early exit", true, false, true, false},
        {"while a pause waits for a key", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemRecord record;
        WindowDisplay display(fake_connect(record), hurried_clock());
        display.choose({'0', '3', c.close_ends_run});
        display.open(4, 4);
        display.count_close_as_key(c.counted_now);
        record.window.close_to_ask = true;
        display.service();
        EXPECT_EQ(display.key_waiting(), c.key);
        if (c.key) {
            EXPECT_EQ(display.read_key(), WINDOW_CLOSED_KEY);
        }
        EXPECT_EQ(record.window.hidden, c.hidden);
        EXPECT_EQ(display.gives_keys(), !c.hidden);
        // A hidden preview still takes plots, and shows nothing.
        display.plot(0, 0, 1, 2, 3);
        EXPECT_FALSE(display.failure());
    }
}

TEST(WindowDisplay, OnlyTheThreadThatOpenedTheWindowHandlesItsEvents) {
    SystemRecord record;
    WindowDisplay display(fake_connect(record), hurried_clock());
    display.open(4, 4);
    record.window.keys_to_type = {'q'};
    const int polls = record.window.polls;
    bool waiting_elsewhere = true;
    std::thread other([&] {
        display.service();
        waiting_elsewhere = display.key_waiting();
        display.plot(1, 1, 9, 9, 9);
    });
    other.join();
    EXPECT_FALSE(waiting_elsewhere);
    EXPECT_EQ(record.window.polls, polls);
    EXPECT_EQ(record.window.pixels.count({1, 1}), 0u);
    display.service();
    EXPECT_TRUE(display.key_waiting());
}

// The run asks at every pixel; the window is looked after only every few tens of milliseconds.
TEST(WindowDisplay, TheWindowIsLookedAfterWhenItIsDueNotAtEveryCall) {
    using namespace std::chrono_literals;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    SystemRecord record;
    WindowDisplay display(fake_connect(record), [now] { return *now; });
    display.open(400, 1);
    const int polls = record.window.polls, presents = record.window.presents;
    *now += 5ms;
    display.service();
    for (int x = 0; x < 400; ++x) display.plot(x, 0, 1, 2, 3);
    EXPECT_EQ(record.window.polls, polls);
    *now += 30ms;
    display.service();
    EXPECT_EQ(record.window.polls, polls + 1);
    EXPECT_EQ(record.window.presents, presents + 1);
    // Plotting looks after it too once it is due, so that the picture grows on the screen.
    *now += 30ms;
    for (int x = 0; x < 400; ++x) display.plot(x, 0, 1, 2, 3);
    EXPECT_EQ(record.window.polls, polls + 2);
    // Asking for keys looks sooner.
    *now += 10ms;
    display.key_waiting();
    EXPECT_EQ(record.window.polls, polls + 3);
}

// The keyboard of a run: the window's keys and the terminal's (scripted here).
class PreviewKeys : public ::testing::Test {
  protected:
    PreviewKeys() : display_(fake_connect(record_), hurried_clock()), keys_(terminal_) {
        set_display(&display_);
    }
    ~PreviewKeys() override { set_display(nullptr); }
    SystemRecord record_;
    WindowDisplay display_;
    ScriptedKeyboard terminal_;
    PreviewKeyboard keys_;
};

TEST_F(PreviewKeys, AKeyFromEitherIsAKeyAndTheWindowsComesFirst) {
    display_.open(4, 4);
    EXPECT_FALSE(keys_.key_waiting());
    terminal_.press('t');
    record_.window.keys_to_type = {'w'};
    display_.service();
    EXPECT_TRUE(keys_.key_waiting());
    EXPECT_EQ(keys_.read_key(), 'w');
    EXPECT_EQ(keys_.read_key(), 't');
    EXPECT_FALSE(keys_.key_waiting());
}

TEST_F(PreviewKeys, WaitingEndsWithAKeyInTheWindowOrItsClosing) {
    display_.open(4, 4);
    record_.window.keys_to_type = {'x'};
    EXPECT_EQ(keys_.wait_key(), 'x');
    // Closing the window during a wait ends it even without early exit, and the window is not
    // hidden by it.
    record_.window.close_to_ask = true;
    EXPECT_EQ(keys_.wait_key(), WINDOW_CLOSED_KEY);
    EXPECT_FALSE(record_.window.hidden);
    // Outside the wait, closing only hides the preview again.
    record_.window.close_to_ask = true;
    display_.service();
    EXPECT_FALSE(keys_.key_waiting());
    EXPECT_TRUE(record_.window.hidden);
}

TEST_F(PreviewKeys, WithoutAWindowWaitingIsTheTerminals) {
    // No window open: the wait is the other keyboard's, which here has no key left and returns.
    EXPECT_EQ(keys_.wait_key(), -1);
    terminal_.press('k');
    EXPECT_EQ(keys_.wait_key(), 'k');
}

}  // namespace
}  // namespace zeltra
