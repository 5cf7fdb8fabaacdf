// The preview window of the real zeltra: on a virtual X screen (Xvfb) the window is captured
// (ImageMagick's import) and compared pixel for pixel with the picture written, as its palette
// shows it; keys are typed into it with xdotool. Without a screen +D says so in one line and the
// picture is made all the same. The tests that need the virtual screen are skipped, saying so,
// when Xvfb, xdotool or import is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/palette.h"
#include "platform/window.h"
#include "support/e2e.h"

namespace zeltra::test {
namespace {

using namespace std::chrono_literals;

const char* const kScene =
    "camera { location <0, 2, -6> look_at <0, 0.5, 0> }\n"
    "light_source { <5, 10, -5> color red 1 green 1 blue 1 }\n"
    "sphere { <-1, 1, 0>, 1 texture { pigment { color red 1 green 0.2 blue 0.2 } finish { phong 0.8 } } }\n"
    "sphere { <1.2, 0.7, -0.5>, 0.7 texture { pigment { color red 0.2 green 0.8 blue 0.3 } } }\n"
    "plane { <0, 1, 0>, 0 texture { pigment { checker color red 1 green 1 blue 1 "
    "color red 0.1 green 0.1 blue 0.6 } } }\n";

// A scene slow enough that a key typed once its window is up arrives long before the end.
const char* const kSlowScene =
    "camera { location <0, 2, -6> look_at <0, 0.5, 0> }\n"
    "light_source { <5, 10, -5> color red 1 green 1 blue 1 area_light <2, 0, 0>, <0, 0, 2>, 12, 12 }\n"
    "sphere { <0, 1, 0>, 1 texture { pigment { color red 1 green 0.2 blue 0.2 } finish { phong 0.8 } } }\n"
    "plane { <0, 1, 0>, 0 texture { pigment { checker color red 1 green 1 blue 1 "
    "color red 0.1 green 0.1 blue 0.1 } } }\n";

const std::string kNotShown = "Preview display not shown: ";
const std::string kGoesOn = "; rendering goes on without it.\n";

// Asks a window to close as a window manager does when its close button is clicked (Xvfb has no
// window manager): a WM_DELETE_WINDOW message through libX11.
const char* const kCloseWindowScript = R"(
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(1)
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, int(sys.argv[1]), 0, 0, ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
)";

long long targa_size(int width, int rows) {
    return 18 + 3LL * width * rows;
}

// The whole output of a shell command, or nullopt when it failed.
std::optional<std::string> command_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A virtual X screen of 1024 x 768 at 24 bits for the time of a test, on the first free display
// number.
class VirtualScreen {
  public:
    // nullopt with the reason in why when the tools are missing or the server does not start.
    static std::unique_ptr<VirtualScreen> start(std::string& why) {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!have_program(tool)) {
                why =
                    std::string(tool) +
                    " is not installed; the preview window tests need Xvfb, xdotool and ImageMagick's import "
                    "(apt-get install xvfb xdotool imagemagick)";
                return nullptr;
            }
        }
        auto screen = std::unique_ptr<VirtualScreen>(new VirtualScreen);
        if (!screen->launch(why)) return nullptr;
        return screen;
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }
    // A command run with this screen as its display.
    std::optional<std::string> run(const std::string& command) const {
        return command_output("DISPLAY=" + name_ + " " + command);
    }

  private:
    VirtualScreen() = default;
    bool launch(std::string& why) {
        int fds[2];
        if (::pipe(fds) != 0) return why = "no pipe", false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Xvfb writes the display number it took on file descriptor 3 once it is ready. The
            // pipe's ends may be 3 themselves: the write end moves out of the way first.
            const int write_end = ::fcntl(fds[1], F_DUPFD, 10);
            ::close(fds[0]);
            ::close(fds[1]);
            ::dup2(write_end, 3);
            ::close(write_end);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{fds[0], POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1) break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty() || number.back() != '\n') return why = "Xvfb did not start", false;
        number.pop_back();
        name_ = ":" + number;
        return true;
    }

    pid_t pid_ = -1;
    std::string name_;
};

struct Capture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a binary PPM of 8-bit components.
std::optional<Capture> read_ppm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255) return std::nullopt;
    in.get();
    Capture capture{width, height, std::vector<Rgb>(static_cast<std::size_t>(width) * height)};
    for (Rgb& p : capture.pixels) {
        char rgb[3];
        if (!in.read(rgb, 3)) return std::nullopt;
        p = {static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
             static_cast<std::uint8_t>(rgb[2])};
    }
    return capture;
}

// A zeltra run with a preview window on the screen.
class PreviewRun {
  public:
    PreviewRun(const VirtualScreen& screen, const TempDir& dir, const std::vector<std::string>& args)
        : screen_(screen), dir_(dir), process_(args, dir, options(screen)) {}

    // The window's id, once it is there.
    std::optional<std::string> window() {
        auto out = screen_.run("timeout 30 xdotool search --sync --name '^Zeltra preview$'");
        if (!out || out->empty()) return std::nullopt;
        return out->substr(0, out->find('\n'));
    }

    // Waits until the picture file holds the given rows (the run may end meanwhile).
    bool wait_for_rows(const std::string& file, int width, int rows) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            const auto size = std::filesystem::file_size(dir_.path() / file, error);
            if (!error && static_cast<long long>(size) >= targa_size(width, rows)) return true;
            if (process_.ended()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::optional<Capture> capture(const std::string& window) {
        const auto file = dir_.path() / "capture.ppm";
        if (!screen_.run("import -window " + window + " -depth 8 ppm:" + file.string())) return std::nullopt;
        return read_ppm(file);
    }

    // Types a key into the window. Whether it arrived shows in what the run does: xdotool itself
    // may fail when the key ends the run and the window is gone before the key is released.
    void type_key(const std::string& window, const std::string& key) {
        (void)screen_.run("xdotool key --window " + window + " " + key + " 2>/dev/null");
    }

    // Asks the window to close, as its close button would.
    bool close_window(const std::string& window) {
        dir_.write("close_window.py", kCloseWindowScript);
        return screen_.run("python3 " + (dir_.path() / "close_window.py").string() + " " + window)
            .has_value();
    }

    // Whether the window is on the screen (mapped, not hidden).
    bool visible(const std::string& window) {
        const auto found = screen_.run("xdotool search --onlyvisible --name '^Zeltra preview$' 2>/dev/null");
        return found && found->find(window + "\n") != std::string::npos;
    }

    bool ended() { return process_.ended(); }
    RunResult wait() { return process_.wait(); }

  private:
    static RunOptions options(const VirtualScreen& screen) {
        RunOptions o;
        o.env["DISPLAY"] = screen.name();
        o.timeout_seconds = 240;
        return o;
    }
    const VirtualScreen& screen_;
    const TempDir& dir_;
    ZeltraProcess process_;
};

// How many pixels of the capture differ from the expected picture, and the first of them.
std::string differences(const Capture& shown, const std::vector<Rgb>& expected, int width, int height) {
    if (shown.width != width || shown.height != height)
        return "the window is " + std::to_string(shown.width) + " x " + std::to_string(shown.height);
    int count = 0;
    std::ostringstream first;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb want = expected[static_cast<std::size_t>(y) * width + x], got = shown.at(x, y);
            if (want == got) continue;
            if (count++ == 0)
                first << " first at (" << x << ", " << y << "): shown " << int(got.red) << ","
                      << int(got.green) << "," << int(got.blue) << " instead of " << int(want.red) << ","
                      << int(want.green) << "," << int(want.blue);
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ;" + first.str();
}

Rgb file_pixel(const TargaImage& picture, int x, int y) {
    const Pixel p = picture.at(x, y);
    return {p.red, p.green, p.blue};
}

class PreviewWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!window_support_built()) GTEST_SKIP() << "this build has no window support (SDL2 was not found)";
        std::string why;
        screen_ = VirtualScreen::start(why);
        if (!screen_) GTEST_SKIP() << why;
        dir_.write("scene.zel", kScene);
    }

    // Renders with +P so that the window stays up once the picture is done, waits for the whole
    // picture, and captures the window until it shows the expected picture (it is brought up to
    // date a few tens of milliseconds after the last pixel) or a few seconds pass. The run is
    // then ended by a key typed into the window.
    void expect_window_shows(const std::vector<std::string>& switches, int width, int height,
                             const std::function<std::vector<Rgb>(const TargaImage&)>& expected_of,
                             int window_width, int window_height) {
        std::vector<std::string> args{
            "+Iscene.zel", "+Opicture.tga", "+W" + std::to_string(width), "+H" + std::to_string(height), "-V",
            "+P"};
        args.insert(args.end(), switches.begin(), switches.end());
        PreviewRun run(*screen_, dir_, args);
        const auto window = run.window();
        ASSERT_TRUE(window) << "no preview window appeared";
        ASSERT_TRUE(run.wait_for_rows("picture.tga", width, height)) << strip_banner(run.wait().err);
        const auto picture = read_targa(dir_.path() / "picture.tga");
        ASSERT_TRUE(picture);
        const std::vector<Rgb> expected = expected_of(*picture);
        std::string mismatch = "no capture";
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto shown = run.capture(*window)) {
                mismatch = differences(*shown, expected, window_width, window_height);
                if (mismatch.empty()) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(mismatch, "");
        // The pause before exit ends with a key typed into the window.
        run.type_key(*window, "space");
        const RunResult r = run.wait();
        EXPECT_EQ(r.status, 0) << strip_banner(r.err);
        EXPECT_NE(r.out.find("Displaying...\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(kNotShown), std::string::npos) << r.out;
    }

    std::unique_ptr<VirtualScreen> screen_;
    TempDir dir_;
};

// The picture as the palette shows it, pixels given in the order the render plots them.
std::vector<Rgb> through_palette(const TargaImage& picture, char palette) {
    PaletteMapper mapper(palette_kind(palette), picture.width);
    std::vector<Rgb> shown;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            shown.push_back(mapper.shown(x, y, file_pixel(picture, x, y)));
    return shown;
}

TEST_F(PreviewWindow, ShowsThePictureWrittenThroughItsPalette) {
    // The file holds floor(c x 255) of each colour and the render plots trunc(c x 255), the same
    // bytes; without antialiasing each pixel is plotted once, in order.
    for (const char palette : {'T', '3', 'H', 'K'}) {
        SCOPED_TRACE(std::string("palette ") + palette);
        expect_window_shows(
            {std::string("+D0") + palette}, 48, 36,
            [palette](const TargaImage& p) { return through_palette(p, palette); }, 48, 36);
    }
}

TEST_F(PreviewWindow, ALargerPictureIsDividedDownToTheScreenMode) {
    // 400 x 250 on the 320 x 200 mode: of the picture columns (rows) that fall on one screen
    // column (row), the first is shown.
    const int width = 400, height = 250, shown_width = 320, shown_height = 200;
    auto firsts = [](int from, int to) {
        std::vector<int> first;
        for (int i = 0; i < from; ++i)
            if (static_cast<int>(first.size()) <= i * to / from) first.push_back(i);
        return first;
    };
    const std::vector<int> columns = firsts(width, shown_width), rows = firsts(height, shown_height);
    ASSERT_EQ(static_cast<int>(columns.size()), shown_width);
    ASSERT_EQ(static_cast<int>(rows.size()), shown_height);
    expect_window_shows(
        {"+D1T"}, width, height,
        [&](const TargaImage& p) {
            std::vector<Rgb> shown;
            for (int y : rows)
                for (int x : columns) shown.push_back(file_pixel(p, x, y));
            return shown;
        },
        shown_width, shown_height);
}

TEST_F(PreviewWindow, AKeyTypedIntoTheWindowEndsAnEarlyExitRenderThatCanBeContinued) {
    dir_.write("slow.zel", kSlowScene);
    const int width = 600, height = 600;
    const std::vector<std::string> args{"+Islow.zel", "+Opicture.tga", "+W600", "+H600", "-V", "+D", "+X",
                                        "+N2"};
    PreviewRun run(*screen_, dir_, args);
    const auto window = run.window();
    ASSERT_TRUE(window) << "no preview window appeared";
    run.type_key(*window, "x");
    const RunResult r = run.wait();
    ASSERT_EQ(r.status, 2) << strip_banner(r.err);
    EXPECT_NE(r.out.find("Partial Image Rendered"), std::string::npos) << r.out;
    const auto picture = read_targa(dir_.path() / "picture.tga");
    ASSERT_TRUE(picture);
    ASSERT_LT(picture->rows, height);
    EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(dir_.path() / "picture.tga")),
              targa_size(width, picture->rows))
        << "the file holds whole rows only";

    // Continued for two more rows with the preview: the rows read back from the file are shown as
    // well as the two rendered, and the rest of the window stays black.
    const int rows = picture->rows;
    {
        PreviewRun more(*screen_, dir_,
                        {"+Islow.zel", "+Opicture.tga", "+W600", "+H600", "-V", "+C",
                         "+ER" + std::to_string(rows + 2), "+D0T", "+P"});
        const auto continued_window = more.window();
        ASSERT_TRUE(continued_window) << "no preview window appeared";
        ASSERT_TRUE(more.wait_for_rows("picture.tga", width, rows + 2)) << strip_banner(more.wait().err);
        const auto continued = read_targa(dir_.path() / "picture.tga");
        ASSERT_TRUE(continued);
        ASSERT_EQ(continued->rows, rows + 2);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(continued->at(x, y), picture->at(x, y));
        std::vector<Rgb> expected(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < rows + 2; ++y)
            for (int x = 0; x < width; ++x)
                expected[static_cast<std::size_t>(y) * width + x] = file_pixel(*continued, x, y);
        std::string mismatch = "no capture";
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto shown = more.capture(*continued_window)) {
                mismatch = differences(*shown, expected, width, height);
                if (mismatch.empty()) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(mismatch, "");
        more.type_key(*continued_window, "space");
        EXPECT_EQ(more.wait().status, 0);
    }
}

TEST_F(PreviewWindow, ClosingTheWindowEndsAnEarlyExitRenderLikeAKey) {
    if (!have_program("python3"))
        GTEST_SKIP() << "python3 is not installed; it stands in for a window manager here";
    dir_.write("slow.zel", kSlowScene);
    PreviewRun run(*screen_, dir_,
                   {"+Islow.zel", "+Opicture.tga", "+W800", "+H800", "-V", "+D", "+X", "+N2"});
    const auto window = run.window();
    ASSERT_TRUE(window) << "no preview window appeared";
    ASSERT_TRUE(run.close_window(*window));
    const RunResult r = run.wait();
    ASSERT_EQ(r.status, 2) << strip_banner(r.err);
    EXPECT_NE(r.out.find("Partial Image Rendered"), std::string::npos) << r.out;
    const auto picture = read_targa(dir_.path() / "picture.tga");
    ASSERT_TRUE(picture);
    EXPECT_LT(picture->rows, 800);
    EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(dir_.path() / "picture.tga")),
              targa_size(800, picture->rows));
}

TEST_F(PreviewWindow, WithoutEarlyExitClosingTheWindowOnlyHidesThePreview) {
    if (!have_program("python3"))
        GTEST_SKIP() << "python3 is not installed; it stands in for a window manager here";
    dir_.write("slow.zel", kSlowScene);
    PreviewRun run(*screen_, dir_, {"+Islow.zel", "+Opicture.tga", "+W500", "+H500", "-V", "+D", "+N2"});
    const auto window = run.window();
    ASSERT_TRUE(window) << "no preview window appeared";
    ASSERT_TRUE(run.close_window(*window));
    // The window goes off the screen while the render goes on (it takes a few seconds).
    bool hidden_while_rendering = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!run.ended() && std::chrono::steady_clock::now() < deadline) {
        if (!run.visible(*window)) {
            hidden_while_rendering = !run.ended();
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(hidden_while_rendering);
    const RunResult r = run.wait();
    ASSERT_EQ(r.status, 0) << strip_banner(r.err);
    const auto picture = read_targa(dir_.path() / "picture.tga");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rows, 500);
}

TEST_F(PreviewWindow, DetectingTheDisplayNamesTheWindowSystemAndPauses) {
    const RunResult r = run_zeltra({"+Iscene.zel", "+Opicture.tga", "+W8", "+H8", "-V", "+D?"}, dir_, [&] {
        RunOptions o;
        o.env["DISPLAY"] = screen_->name();
        return o;
    }());
    ASSERT_EQ(r.status, 0) << strip_banner(r.err);
    EXPECT_NE(r.out.find("Displaying...\nDisplay detected: (W) x11 window Adapter\nPausing...\n"),
              std::string::npos)
        << r.out;
}

// --- Without a screen ---

TEST(PreviewWithoutScreen, SaysWhyInOneLineAndMakesThePictureAllTheSame) {
    const std::string built_without =
        "this build has no window support (SDL2 was not found when it was built)";
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string reason_start;  // the reason's start; the system's own words may follow
    } cases[] = {
        {"no DISPLAY", {}, window_support_built() ? "no DISPLAY or WAYLAND_DISPLAY is set" : built_without},
        {"a display nobody serves",
         {{"DISPLAY", ":4711"}},
         window_support_built() ? "the window system cannot be reached (DISPLAY=:4711: " : built_without},
    };
    TempDir dir;
    dir.write("scene.zel", kScene);
    const RunResult plain = run_zeltra({"+Iscene.zel", "+Oplain.tga", "+W24", "+H16", "-V"}, dir);
    ASSERT_EQ(plain.status, 0) << strip_banner(plain.err);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.env = c.env;
        const RunResult r =
            run_zeltra({"+Iscene.zel", "+Opicture.tga", "+W24", "+H16", "-V", "+D"}, dir, options);
        ASSERT_EQ(r.status, 0) << strip_banner(r.err);
        const std::string shown = "Displaying...\n" + kNotShown + c.reason_start;
        const auto at = r.out.find(shown);
        ASSERT_NE(at, std::string::npos) << r.out;
        const auto end = r.out.find('\n', at + shown.size() - c.reason_start.size());
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(r.out.substr(end + 1 - kGoesOn.size(), kGoesOn.size()), kGoesOn) << r.out;
        EXPECT_EQ(dir.read("picture.tga"), dir.read("plain.tga"));
    }
}

// The window library and the fifty it depends on are loaded only when a preview window is asked
// for: a render without +D, or with +D where no window system can be reached, never loads it.
// (The loader's own report of what it loads, LD_DEBUG=libs, says so.)
TEST(PreviewWithoutScreen, ARenderWithoutAWindowDoesNotLoadTheWindowLibrary) {
    TempDir dir;
    dir.write("scene.zel", kScene);
    const struct {
        const char* what;
        std::vector<std::string> switches;
    } cases[] = {{"without +D", {"-D"}}, {"+D and no display", {"+D"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.env["LD_DEBUG"] = "libs";
        std::vector<std::string> args{"+Iscene.zel", "+Opicture.tga", "+W8", "+H8", "-V"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const RunResult r = run_zeltra(args, dir, options);
        ASSERT_EQ(r.status, 0) << strip_banner(r.err);
        // The loader did report: the C library is always loaded.
        ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "no report from the loader";
        EXPECT_EQ(r.err.find("libSDL2"), std::string::npos);
    }
}

}  // namespace
}  // namespace zeltra::test
