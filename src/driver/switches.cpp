#include "driver/switches.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/locate_file.h"
#include "base/report.h"
#include "driver/options.h"
#include "platform/environment.h"

namespace zeltra {

namespace {

constexpr const char* OPTION_VARIABLE = "ZELTRAOPT";
constexpr const char* DEFAULTS_FILE = "zeltra.def";
constexpr const char* DEFAULT_STAT_FILE = "ZELSTAT.OUT";

SwitchLocation g_switch_location;

// "\nError in file %s line %d\n" naming where the switch came from, the text, exit status 1.
[[noreturn]] void fail_at_switch(const char* text) {
    print_err("\nError in file %s line %d\n", g_switch_location.file_name.c_str(),
              g_switch_location.line + 1);
    print_err("%s", text);
    exit_program(1);
}

// Reads an integer from the start of text as "%d" would; false (value untouched) when none is
// there. Values beyond the range of int are held at its ends instead of overflowing.
// More threads than this could only starve the machine; a larger +N is held here.
constexpr int MAX_RENDER_THREADS = 1024;

// The output buffer is allocated whole when the file is opened. Rows are written one at a time
// and even the widest picture's row is under 200 kilobytes, so 64 megabytes is far more than a
// buffer can help with; a larger +B would only take memory (2 gigabytes for +B2097151).
constexpr int MAX_BUFFER_KILOBYTES = 64 * 1024;

bool scan_int(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    long read = std::strtol(text, &end, 10);
    if (end == text) return false;
    if (read > INT_MAX) read = INT_MAX;
    if (read < INT_MIN) read = INT_MIN;
    value = static_cast<int>(read);
    return true;
}

// Reads a double from the start of text as "%lf" would; false (value untouched) when none is there.
bool scan_double(const char* text, double& value) {
    char* end = nullptr;
    double read = std::strtod(text, &end);
    if (end == text) return false;
    value = read;
    return true;
}

// trunc toward zero into an int, held within the range of int; not-a-number gives 0.
int trunc_to_int(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

std::string cut_name(const char* text) {
    std::string name(text);
    if (name.size() > FILE_NAME_LENGTH) name.resize(FILE_NAME_LENGTH);
    return name;
}

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void set_flag(std::uint32_t& bits, std::uint32_t flag, bool on) {
    if (on)
        bits |= flag;
    else
        bits &= ~flag;
}

// Starts of the window from the stored start values: fractions are parts of the picture, values
// from 1 up are one-based rows and columns.
void recompute_window_starts(Options& o) {
    auto start = [](double value, int size) {
        if (value > 0.0 && value < 1.0) return std::max(trunc_to_int(value * size), 0);
        // Anything else below 1 (not-a-number included) is the edge; what is left is at least 1,
        // so taking one off cannot leave the range of int.
        if (!(value >= 1.0)) return 0;
        return trunc_to_int(value) - 1;
    };
    o.first_column = start(o.start_column_value, o.image_width);
    o.first_line = start(o.start_row_value, o.image_height);
}

// Ends of the window (exclusive) from the stored end values.
void recompute_window_ends(Options& o) {
    auto end = [](double value, int size) {
        return (value > 0.0 && value < 1.0) ? trunc_to_int(value * size) : trunc_to_int(value);
    };
    int column = end(o.end_column_value, o.image_width);
    o.last_column = (column < 0 || column > o.image_width) ? o.image_width : column;
    int line = end(o.end_row_value, o.image_height);
    o.last_line = line > o.image_height ? o.image_height : line;
}

// The value of S and E switches: R (or a plain letter) the row, C the column.
void read_window_value(const char* rest, double& row_value, double& column_value) {
    char which = upper(rest[0]);
    if (which == 'R')
        scan_double(rest + 1, row_value);
    else if (which == 'C')
        scan_double(rest + 1, column_value);
    else
        scan_double(rest, row_value);
}

void parse_addon_switch(Options& o, bool plus, const char* rest) {
    char first = upper(rest[0]);
    char second = first == '\0' ? '\0' : upper(rest[1]);
    struct AddonSwitch {
        char first, second;
        std::uint32_t bit;
    };
    constexpr AddonSwitch ADDON_SWITCHES[] = {
        {'V', 'B', USE_VISTA_BUFFER},   {'L', 'B', USE_LIGHT_BUFFER},      {'S', 'F', SPLIT_FINITE_UNIONS},
        {'S', 'I', SPLIT_ALL_UNIONS},   {'B', 'Q', USE_BOUNDING_QUADRICS}, {'P', 'V', USE_PREVIEW},
        {'F', 'H', USE_FAST_HIERARCHY},
    };
    for (const AddonSwitch& s : ADDON_SWITCHES) {
        if (first == s.first && second == s.second) {
            set_flag(o.addon, s.bit, plus);
            return;
        }
    }
    if (first == 'M' && second != '\0') {
        if (second >= '1' && second <= '3') {
            o.tree_descending_method = second - '0';
        } else {
            o.tree_descending_method = 2;
            print_err("\nUnknown tree-descending-method: %c\n\n", rest[1]);
        }
    }
}

void add_library_path(Options& o, const char* path) {
    if (o.library_paths.size() >= MAX_LIBRARY_PATHS) fatal("Too many library directories specified\n");
    try {
        o.library_paths.emplace_back(path);
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate memory for library pathname\n");
    }
}

// Reads a file of switch lines. Lines are taken in pieces of at most 255 characters, so a longer
// line is scanned as several. The location line of a fatal switch names the file and its line.
void read_switch_file(std::FILE* file, const std::string& name) {
    SwitchLocation& location = switch_location();
    location.file_name = name;
    location.line = 0;
    std::string piece;
    int c = 0;
    while (c != EOF) {
        piece.clear();
        while (piece.size() < MAX_OPTION_LINE_PIECE && (c = std::fgetc(file)) != EOF) {
            piece.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (piece.empty()) break;
        parse_option_string(piece);
        if (piece.back() == '\n') ++location.line;
    }
}

}  // namespace

SwitchLocation& switch_location() {
    return g_switch_location;
}

void parse_option_switch(const std::string& word) {
    Options& o = options();
    o.take_input_name = false;
    o.take_output_name = false;
    if (word.empty()) return;
    const bool plus = word[0] == '+';
    const char letter = word.size() > 1 ? upper(word[1]) : '\0';
    const char* rest = word.size() > 1 ? word.c_str() + 2 : word.c_str() + word.size();

    switch (letter) {
        case '@':
            set_flag(o.flags, OPT_STAT_FILE, plus);
            o.stat_file_name = rest[0] ? cut_name(rest) : DEFAULT_STAT_FILE;
            break;
        case 'A':
            set_flag(o.flags, OPT_ANTIALIAS, plus);
            scan_double(rest, o.antialias_threshold);
            break;
        case 'B': {
            int kilobytes = 0;
            if (scan_int(rest, kilobytes)) {
                // The smallest buffer is 4 kilobytes, the largest MAX_BUFFER_KILOBYTES.
                if (kilobytes > MAX_BUFFER_KILOBYTES) {
                    print_err("\nBuffer size +B%d is too large; using +B%d (64 MB).\n\n", kilobytes,
                              MAX_BUFFER_KILOBYTES);
                    kilobytes = MAX_BUFFER_KILOBYTES;
                }
                o.file_buffer_size = kilobytes < 4 ? 4096 : kilobytes * 1024;
            }
            break;
        }
        case 'C':
            set_flag(o.flags, OPT_CONTINUE_TRACE, plus);
            break;
        case 'D':
            set_flag(o.flags, OPT_DISPLAY, plus);
            o.display_format = '0';
            o.display_palette = '3';
            if (rest[0]) {
                o.display_format = upper(rest[0]);
                if (rest[1]) o.display_palette = upper(rest[1]);
            }
            break;
        case 'E':
            read_window_value(rest, o.end_row_value, o.end_column_value);
            recompute_window_ends(o);
            break;
        case 'F':
            set_flag(o.flags, OPT_DISK_WRITE, plus);
            o.output_file_type = rest[0] ? lower(rest[0]) : 't';
            o.output_type_given = true;
            break;
        case 'H':
            scan_int(rest, o.image_height);
            break;
        case 'I':
            if (rest[0])
                o.input_file_name = cut_name(rest);
            else
                o.take_input_name = true;
            break;
        case 'J':
            set_flag(o.flags, OPT_JITTER, plus);
            scan_double(rest, o.jitter_amount);
            if (!(o.jitter_amount > 0.0)) o.flags &= ~OPT_JITTER;
            break;
        case 'K':
            scan_double(rest, o.frame_clock);
            break;
        case 'L':
            add_library_path(o, rest);
            break;
        case 'M':
            switch (upper(rest[0])) {
                case 'B':
                    scan_int(rest + 1, o.slab_threshold);
                    o.use_slabs = plus ? 1 : 0;
                    break;
                case 'S':
                    scan_int(rest + 1, o.Max_Symbols);
                    break;
                case 'V':
                    scan_double(rest + 1, o.Language_Version);
                    break;
                default:
                    break;
            }
            break;
        case 'N': {
            // +N<n>: n rendering threads; +N alone or +N0: every processor the run may use;
            // -N: one thread.
            int count = 0;
            if (plus && scan_int(rest, count) && count > 0)
                o.render_threads = std::min(count, MAX_RENDER_THREADS);
            else
                o.render_threads = plus ? 0 : 1;
            break;
        }
        case 'O':
            if (rest[0])
                o.output_file_name = cut_name(rest);
            else
                o.take_output_name = true;
            break;
        case 'P':
            set_flag(o.flags, OPT_PROMPT_EXIT, plus);
            break;
        case 'Q':
            scan_int(rest, o.quality);
            if (o.quality < 0 || o.quality > 9) fail_at_switch("Illegal +Q switch setting");
            o.quality_flags = QUALITY_TABLE[static_cast<std::size_t>(o.quality)];
            break;
        case 'R':
            scan_int(rest, o.antialias_depth);
            if (o.antialias_depth < 1) o.antialias_depth = 1;
            if (o.antialias_depth > 9) o.antialias_depth = 9;
            break;
        case 'S':
            read_window_value(rest, o.start_row_value, o.start_column_value);
            recompute_window_starts(o);
            break;
        case 'T': {
            char mode = upper(rest[0]);
            o.Case_Mode = mode == 'Y' ? CASE_MODE_YES : mode == 'N' ? CASE_MODE_NO : CASE_MODE_OPT;
            break;
        }
        case 'U':
            parse_addon_switch(o, plus, rest);
            break;
        case 'V':
            set_flag(o.flags, OPT_VERBOSE, plus);
            o.verbose_level = rest[0] ? upper(rest[0]) : '1';
            break;
        case 'W':
            scan_int(rest, o.image_width);
            break;
        case 'X':
            set_flag(o.flags, OPT_EXIT_ENABLE, plus);
            break;
        case 'Y':
            o.use_slabs = plus ? 1 : 0;
            break;
        case 'Z':
            set_flag(o.flags, OPT_DEBUGGING, plus);
            break;
        default:
            print_err("\nInvalid option: %s\n\n", word.c_str());
            break;
    }
}

void parse_option_string(const std::string& text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::string word;
    bool in_word = false;
    for (char c : text) {
        if (!in_word) {
            if (c == '+' || c == '-') {
                word.assign(1, c);
                in_word = true;
            } else if (!is_space(c)) {
                fatal("\nCommand line or .DEF error. Bad character (%c), val: %d.\n", c,
                      static_cast<int>(static_cast<unsigned char>(c)));
            }
        } else if (is_space(c)) {
            parse_option_switch(word);
            in_word = false;
        } else if (word.size() < MAX_SWITCH_WORD) {
            word.push_back(c);
        }
    }
    if (in_word) parse_option_switch(word);
}

void read_option_file(const std::string& name) {
    Options& o = options();
    if (o.take_input_name) {
        o.input_file_name = cut_name(name.c_str());
        o.take_input_name = false;
        return;
    }
    if (o.take_output_name) {
        o.output_file_name = cut_name(name.c_str());
        o.take_output_name = false;
        return;
    }
    constexpr int MAX_OPTION_FILES = 1;
    if (++o.option_file_count > MAX_OPTION_FILES)
        fatal("\nOnly %d option file names are allowed in a command line.", MAX_OPTION_FILES);
    std::string found_as;
    FilePtr file = locate_file(name, "r", options().library_paths, found_as);
    if (!file) {
        print_out("\nError opening option file %s.", name.c_str());
        return;
    }
    SwitchLocation saved = switch_location();
    read_switch_file(file.get(), found_as);
    switch_location() = saved;
}

void read_environment_and_defaults() {
    Options& o = options();
    o.flags |= OPT_DISK_WRITE;
    o.output_file_type = 't';
    if (auto value = environment_value(OPTION_VARIABLE)) {
        switch_location() = {OPTION_VARIABLE, 0};
        parse_option_string(*value);
    }
    std::string found_as;
    if (FilePtr file = locate_file(DEFAULTS_FILE, "r", options().library_paths, found_as))
        read_switch_file(file.get(), found_as);
    switch_location() = {};
}

namespace {

// The values of --frames and --clock, or a message and status 1.
void read_frames(const char* text) {
    Options& o = options();
    const std::string_view range(text ? text : "");
    const auto dash = range.find('-', 1);
    const std::string first(range.substr(0, dash));
    const std::string last(dash == std::string_view::npos ? first : std::string(range.substr(dash + 1)));
    char* end = nullptr;
    errno = 0;
    const long a = std::strtol(first.c_str(), &end, 10);
    const bool first_ok = !first.empty() && *end == '\0' && errno == 0;
    const long b = std::strtol(last.c_str(), &end, 10);
    const bool last_ok = !last.empty() && *end == '\0' && errno == 0;
    if (!first_ok || !last_ok || a < 0 || b < a || b > MAX_FRAME_NUMBER)
        fatal(
            "\nBad frame range \"%s\": give --frames FIRST-LAST, whole numbers from 0 to %d with FIRST "
            "not after LAST.\n",
            text ? text : "", MAX_FRAME_NUMBER);
    o.frames = true;
    o.first_frame = static_cast<int>(a);
    o.last_frame = static_cast<int>(b);
}

void read_clock(const char* start, const char* end_value) {
    Options& o = options();
    const auto number = [](const char* text, double& value) {
        if (!text) return false;
        char* end = nullptr;
        value = std::strtod(text, &end);
        return end != text && *end == '\0' && std::isfinite(value);
    };
    if (!number(start, o.clock_start) || !number(end_value, o.clock_end))
        fatal("\nBad clock range: give --clock START END, two numbers.\n");
}

bool ends_with_ignoring_case(const std::string& text, std::string_view end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (lower(text[text.size() - end.size() + i]) != end[i]) return false;
    return true;
}

// "--threads N" or "--threads=N": the same as +N with the count. The count is checked here, since
// a long option has no quiet default to fall back on.
void apply_thread_count(const char* count) {
    int value = 0;
    char* end = nullptr;
    const long read = count ? std::strtol(count, &end, 10) : 0;
    if (!count || end == count || *end != '\0' || read < 0)
        fatal("\n--threads needs a number of threads (0 for every processor), as in --threads 4\n");
    value = static_cast<int>(std::min<long>(read, MAX_RENDER_THREADS));
    parse_option_switch("+N" + std::to_string(value));
}

}  // namespace

void read_command_line(int argc, char** argv) {
    constexpr std::string_view THREADS = "--threads";
    for (int i = 1; i < argc; ++i) {
        // A fatal switch names the command line and the argument's position as its line.
        switch_location() = {"command line", i - 1};
        const std::string argument = argv[i];
        if (argument == "--frames") {
            read_frames(i + 1 < argc ? argv[++i] : nullptr);
        } else if (argument == "--clock") {
            const char* start = i + 1 < argc ? argv[++i] : nullptr;
            const char* end = i + 1 < argc ? argv[++i] : nullptr;
            read_clock(start, end);
        } else if (argument == THREADS) {
            apply_thread_count(i + 1 < argc ? argv[++i] : nullptr);
        } else if (argument.rfind(std::string(THREADS) + "=", 0) == 0) {
            apply_thread_count(argument.c_str() + THREADS.size() + 1);
        } else if (argument[0] == '+' || argument[0] == '-') {
            // A command-line switch is taken whole: its name is cut to the name length, not to
            // the length of a word in an option string.
            parse_option_switch(argument);
        } else if (!options().take_input_name && !options().take_output_name &&
                   ends_with_ignoring_case(argument, ".zel")) {
            // A scene file named on its own, as if after +I.
            options().input_file_name = cut_name(argument.c_str());
        } else {
            read_option_file(argument);
        }
    }
    switch_location() = {};
}

namespace {

// The formats a picture file's extension names, and the format letters written.
struct NamedFormat {
    std::string_view extension;
    const char* format;
    char type;  // the output format letter, or 0 for a format this program does not write
};
constexpr NamedFormat NAMED_FORMATS[] = {
    {".tga", "Targa", 't'}, {".png", "PNG", 'p'}, {".dis", "dump", 'd'}, {".jpg", "JPEG", 0},
    {".jpeg", "JPEG", 0},   {".gif", "GIF", 0},   {".bmp", "BMP", 0},    {".ppm", "PPM", 0},
    {".tif", "TIFF", 0},    {".tiff", "TIFF", 0}, {".webp", "WebP", 0},  {".exr", "OpenEXR", 0},
};

const char* written_format_name(char type) {
    switch (type) {
        case 't':
        case 'T':
            return "Targa";
        case 'p':
        case 'P':
            return "PNG";
        case 'd':
        case 'D':
        case '\0':
            return "dump";
        case 'r':
        case 'R':
            return "raw";
        default:
            return nullptr;
    }
}

}  // namespace

void settle_output_format() {
    Options& o = options();
    if (!(o.flags & OPT_DISK_WRITE) || o.output_file_name.empty()) return;
    const NamedFormat* named = nullptr;
    for (const NamedFormat& f : NAMED_FORMATS)
        if (ends_with_ignoring_case(o.output_file_name, f.extension)) named = &f;
    if (!named) return;
    if (!o.output_type_given && named->type == 'p') o.output_file_type = 'p';
    const char* written = written_format_name(o.output_file_type);
    if (written && std::string_view(written) != named->format)
        print_err("Warning: output file %s is written in %s format, not %s as its name suggests\n",
                  o.output_file_name.c_str(), written, named->format);
}

void finish_window() {
    Options& o = options();
    // Every rendering thread holds rows of the picture's width, and the antialiasing pass a band
    // of them, so the width sets the memory a render needs; 65535 columns keep that under a
    // hundred megabytes, and a picture file cannot record a larger size either way. The height
    // is held to the same, which keeps every row count well inside an int.
    if (o.image_width > MAX_PICTURE_SIZE)
        fatal("\nPicture too wide: %d columns, at most %d.\n", o.image_width, MAX_PICTURE_SIZE);
    if (o.image_height > MAX_PICTURE_SIZE)
        fatal("\nPicture too tall: %d rows, at most %d.\n", o.image_height, MAX_PICTURE_SIZE);
    if (o.last_line == -1) o.last_line = o.image_height;
    if (o.last_column == -1) o.last_column = o.image_width;
}

}  // namespace zeltra
