// The preview display's cost per plotted pixel, beside the tracing: a 640 x 480 picture plotted
// row by row through each palette (and, for the 320 x 200 mode, divided down), into a window that
// keeps the pixels and shows nothing, so the figure is the program's own work, not the window
// system's. Run: ./build/bench/zeltra_bench_preview
// The figure to read is items_per_second: pixels plotted per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/window.h"
#include "platform/window_display.h"

namespace {

using namespace zeltra;

constexpr int WIDTH = 640, HEIGHT = 480;

class KeptWindow final : public Window {
  public:
    KeptWindow(int width, int height) : width_(width), pixels_(static_cast<std::size_t>(width) * height) {}
    void set_pixel(int x, int y, Rgb colour) override {
        pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
    }
    void present() override { benchmark::DoNotOptimize(pixels_.data()); }
    void poll_events(std::vector<int>&, bool&) override {}
    void hide() override {}
    bool hidden() const override { return false; }

  private:
    int width_;
    std::vector<Rgb> pixels_;
};

class KeptWindows final : public WindowSystem {
  public:
    std::string name() const override { return "kept"; }
    ScreenSize screen_size() const override { return {1024, 768}; }
    std::unique_ptr<Window> open_window(int width, int height, const std::string&, std::string&) override {
        return std::make_unique<KeptWindow>(width, height);
    }
};

void BM_PlotPicture(benchmark::State& state, char format, char palette) {
    WindowDisplay display([](std::string&) { return std::make_unique<KeptWindows>(); });
    display.choose({format, palette, false});
    display.open(WIDTH, HEIGHT);
    int shade = 0;
    for (auto _ : state) {
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                display.plot(x, y, (x + shade) & 0xFF, (y + shade) & 0xFF, (x ^ y) & 0xFF);
        ++shade;
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}
BENCHMARK_CAPTURE(BM_PlotPicture, true_colour, '0', 'T')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlotPicture, colour_cube_dithered, '0', '3')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlotPicture, grey, '0', 'G')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlotPicture, high_colour, '0', 'H')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlotPicture, hue, '0', 'K')->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlotPicture, divided_down_to_320x200, '1', '3')->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
