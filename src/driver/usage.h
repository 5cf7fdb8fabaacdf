// What the user is shown about the options: the one-line summary of the options in effect and the
// usage pages printed when zeltra is run without arguments.
#pragma once

namespace zeltra {

// The options in effect, to the output stream.
void print_options_summary();

// The usage pages, to the output stream, pausing for a key between pages; ends with status 1.
[[noreturn]] void print_usage();

// --help: every switch on one page, grouped, to the output stream.
void print_help();

// --version: "zeltra <version>", to the output stream.
void print_version();

}  // namespace zeltra
