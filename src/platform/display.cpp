/*
 * Forwards the calls to one shared pointer that is never null, since installing nullptr puts the
 * headless display back.
 */
#include "platform/display.h"

namespace zeltra {

namespace {
HeadlessDisplay g_headless;
Display* g_display = &g_headless;
}  // namespace

Display& display() {
    return *g_display;
}
void set_display(Display* display) {
    // Only the address is kept, so uninstall a display before destroying it.
    g_display = display ? display : &g_headless;
}

void display_open(int width, int height) {
    g_display->open(width, height);
}
void display_plot(int column, int row, int red, int green, int blue) {
    g_display->plot(column, row, red, green, blue);
}
void display_close() {
    g_display->close();
}
void display_service() {
    g_display->service();
}

}  // namespace zeltra
