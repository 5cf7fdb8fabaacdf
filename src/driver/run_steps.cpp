#include "driver/run_steps.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/report.h"
#include "driver/options.h"
#include "driver/reports.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/interrupt.h"
#include "platform/keyboard.h"

namespace zeltra {

namespace {

// With +D?: what the preview will open on, and a pause to read it.
void report_detected_display() {
    std::string failure;
    const auto system = display().detect(failure);
    // Nothing found is said once, when opening fails.
    if (!system) return;
    print_out("Display detected: (%c) %s window Adapter", WINDOW_ADAPTER_LETTER, system->c_str());
    print_out("\nPausing...\n");
    flush_out();
    constexpr auto PAUSE = std::chrono::seconds(5);
    constexpr auto STEP = std::chrono::milliseconds(50);
    const auto end = std::chrono::steady_clock::now() + PAUSE;
    while (std::chrono::steady_clock::now() < end && !interrupt_requested()) std::this_thread::sleep_for(STEP);
}

}  // namespace

void open_preview_display() {
    const Options& o = options();
    if (!(o.flags & OPT_DISPLAY)) return;
    print_out("Displaying...\n");
    display().choose({o.display_format, o.display_palette, (o.flags & OPT_EXIT_ENABLE) != 0});
    if (o.display_format == '?') report_detected_display();
    display_open(o.image_width, o.image_height);
    run_state().display_started = true;
    if (const auto why = display().failure())
        print_out("Preview display not shown: %s; rendering goes on without it.\n", why->c_str());
}

void open_output_file() {
    Options& o = options();
    FileHandle* handle = run_state().output_handle.get();
    if (!(o.flags & OPT_DISK_WRITE) || !handle) return;
    // A new file records the window's first row as its own first row; a format whose file cannot
    // record it numbers the rows it reads back from there.
    handle->first_row = o.first_line;
    handle->last_row = o.last_line;
    if (o.flags & OPT_CONTINUE_TRACE) {
        if (handle->open_file(o.output_file_name, o.image_width, o.image_height, o.file_buffer_size,
                              FILE_MODE_READ) == 1)
            return;
        print_err("Error opening continue trace output file\n");
        print_err("Opening new output file %s.\n", o.output_file_name.c_str());
        o.flags &= ~OPT_CONTINUE_TRACE;
    }
    errno = 0;
    if (handle->open_file(o.output_file_name, o.image_width, o.image_height, o.file_buffer_size,
                          FILE_MODE_WRITE) != 1) {
        const int error = errno != 0 ? errno : EINVAL;
        fatal_close("Error opening output file\n%s: %s\n", o.output_file_name.c_str(), std::strerror(error));
    }
}

void announce_rendering() {
    const Options& o = options();
    run_state().time_start = clock().now_seconds();
    if (o.flags & OPT_VERBOSE) {
        if (o.verbose_level == '1')
            print_err("Zeltra rendering %s to %s :\n", o.input_file_name.c_str(), o.output_file_name.c_str());
        else
            print_out("Rendering...\n");
    }
    if (o.flags & OPT_STAT_FILE)
        write_stat_file(false, "Parsed ok. Now rendering %s to %s :\n", o.input_file_name.c_str(),
                        o.output_file_name.c_str());
}

void finish_run() {
    const Options& o = options();
    if ((o.flags & OPT_VERBOSE) && o.verbose_level == '1') print_err("\n");
    run_state().time_used =
        run_state().time_before + static_cast<double>(clock().now_seconds() - run_state().time_start);
    if (o.flags & OPT_PROMPT_EXIT) {
        print_out("\a\a");
        flush_out();
        // An extended key arrives as 0 and a second code. Without a terminal no key can come,
        // and the wait returns at once.
        if (keyboard().wait_key() == 0) keyboard().read_key();
    }
    close_all();
    if (run_state().hold_statistics) return;
    print_statistics();
    if (o.flags & OPT_STAT_FILE) write_stat_file(true, "Done Tracing\n");
}

}  // namespace zeltra
