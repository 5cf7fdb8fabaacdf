// The preview display: open with the picture size, plot pixels of 8-bit red, green and blue, close.
// The program reaches it only through the current Display; without a screen the headless one
// stands in and does nothing.
#pragma once

namespace zeltra {

class Display {
  public:
    virtual ~Display() = default;
    virtual void open(int width, int height) = 0;
    // Components are 0..255; pixels arrive row by row, left to right.
    virtual void plot(int column, int row, int red, int green, int blue) = 0;
    virtual void close() = 0;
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

}  // namespace zeltra
