// The switch scanner: each input is an option file, read as a run reads the one named on its
// command line (lines in pieces, cut into words, each word applied to the options), then the
// window is finished and the options summary printed, which reads every option back. A fatal
// switch error (FatalExit) ends an input as it ends a run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/report.h"
#include "driver/options.h"
#include "driver/switches.h"
#include "driver/usage.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zeltra::fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeltra;
    const std::string path = fuzz::scratch().write("options.ini", data, size);
    options() = Options{};
    switch_location() = {};
    try {
        read_option_file(path);
        finish_window();
        print_options_summary();
    } catch (const FatalExit&) {
    }
    return 0;
}
