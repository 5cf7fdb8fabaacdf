// Reading switch words (+W320, -D, +SR0.5 ...) from the environment variable, the defaults file, the
// command line and one option file, into the run's Options.
#pragma once

#include <string>

namespace zeltra {

// The longest switch word kept; further characters of a word are dropped.
inline constexpr std::size_t MAX_SWITCH_WORD = 79;
// Option-file lines are read in pieces of at most this many characters.
inline constexpr std::size_t MAX_OPTION_LINE_PIECE = 255;

// Where the switch being read came from: an option file or the defaults file and its line, the
// environment variable, or the command line and the argument's position. A fatal switch error
// names it in its location line.
struct SwitchLocation {
    std::string file_name;
    int line = 0;  // counted from 0; messages print line + 1
};
SwitchLocation& switch_location();

// Applies one switch word; its first character is '+' or '-'.
void parse_option_switch(const std::string& word);

// Cuts a text into switch words and applies each. A character outside a word that is neither a
// sign nor white space is fatal.
void parse_option_string(const std::string& text);

// A command-line argument that is not a switch: the name after a bare +I or +O, or an option file.
void read_option_file(const std::string& name);

// Sets disk output in Targa format, then reads ZELTRAOPT and the defaults file zeltra.def.
void read_environment_and_defaults();

// Applies every command-line argument in order (argv[0] is the program). Besides switches and
// option files: "--threads N" (or "--threads=N") is +N with that count, and a name ending in
// ".zel" is the scene file, as if given after +I.
void read_command_line(int argc, char** argv);

// With no F switch from any source, an output name ending in ".png" chooses PNG. Then, when the
// name's extension names another format than the one written, one warning line says so.
void settle_output_format();

// The largest picture width and height.
inline constexpr int MAX_PICTURE_SIZE = 65535;
// Frames are numbered in output names with at least four digits; this keeps the names short.
inline constexpr int MAX_FRAME_NUMBER = 99999999;

// Ends the run (status 1) for a picture wider or taller than MAX_PICTURE_SIZE, then replaces an end
// of -1 (the picture's edge) by the image height and width.
void finish_window();

}  // namespace zeltra
