#include "language/messages.h"

#include "driver/options.h"
#include "driver/report.h"

namespace zeltra {

namespace {
ParseLocation g_location;
}

ParseLocation& parse_location() { return g_location; }

void report_location() { print_err("\nError in file %s line %d\n", g_location.file_name.c_str(), g_location.line + 1); }

void fail(const char* text) {
    report_location();
    print_err("%s", text);
    exit_program(1);
}

void fail_out_of_memory(const char* what) {
    report_location();
    print_err("Out of memory.  Cannot allocate %s.\n", what);
    exit_program(1);
}

void warn(const char* text, double level) {
    if (options().Language_Version < level) return;
    print_out("\nWarning in file %s line %d\n", g_location.file_name.c_str(), g_location.line + 1);
    print_out("%s", text);
}

}  // namespace zeltra
