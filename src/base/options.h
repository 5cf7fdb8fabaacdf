// The settings of a run as the switches give them: both switch bit sets and every option value,
// with their defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltra {

// Bits of Options.flags.
inline constexpr std::uint32_t OPT_DISPLAY = 0x0001;
inline constexpr std::uint32_t OPT_VERBOSE = 0x0002;
inline constexpr std::uint32_t OPT_DISK_WRITE = 0x0004;
inline constexpr std::uint32_t OPT_PROMPT_EXIT = 0x0008;
inline constexpr std::uint32_t OPT_ANTIALIAS = 0x0010;
inline constexpr std::uint32_t OPT_DEBUGGING = 0x0020;
inline constexpr std::uint32_t OPT_EXIT_ENABLE = 0x0080;
inline constexpr std::uint32_t OPT_CONTINUE_TRACE = 0x0100;
inline constexpr std::uint32_t OPT_STAT_FILE = 0x0200;
inline constexpr std::uint32_t OPT_JITTER = 0x0400;

// Bits of Options.addon (the acceleration switches).
inline constexpr std::uint32_t USE_VISTA_BUFFER = 0x01;
inline constexpr std::uint32_t USE_LIGHT_BUFFER = 0x02;
inline constexpr std::uint32_t USE_PREVIEW = 0x04;
inline constexpr std::uint32_t USE_BOUNDING_QUADRICS = 0x08;
inline constexpr std::uint32_t SPLIT_FINITE_UNIONS = 0x10;
inline constexpr std::uint32_t SPLIT_ALL_UNIONS = 0x20;
// The fast hierarchy in place of the bounding slabs while tracing (+UFH).
inline constexpr std::uint32_t USE_FAST_HIERARCHY = 0x40;

// Bits of quality_flags.
inline constexpr std::uint32_t QUALITY_COLOUR_ONLY = 0x01;
inline constexpr std::uint32_t QUALITY_QUICK_COLOUR = 0x02;
inline constexpr std::uint32_t QUALITY_SHADOWS = 0x04;
inline constexpr std::uint32_t QUALITY_AREA_LIGHTS = 0x08;
inline constexpr std::uint32_t QUALITY_TRANSMIT = 0x10;
inline constexpr std::uint32_t QUALITY_REFLECT = 0x20;
inline constexpr std::uint32_t QUALITY_NORMALS = 0x40;

// quality_flags by quality 0..9.
inline constexpr std::array<std::uint32_t, 10> QUALITY_TABLE = {0x03, 0x03, 0x02, 0x02, 0x06,
                                                                0x0E, 0x1C, 0x1C, 0x7C, 0x7C};

// Case modes of the scene language.
inline constexpr int CASE_MODE_YES = 0;  // reserved words match exactly
inline constexpr int CASE_MODE_NO = 1;   // reserved words match in any case
inline constexpr int CASE_MODE_OPT = 2;

// The longest file name kept (a longer one is cut to this many characters).
inline constexpr std::size_t FILE_NAME_LENGTH = 149;
inline constexpr std::size_t MAX_LIBRARY_PATHS = 10;

struct Options {
    std::uint32_t flags = OPT_JITTER;  // the Options bit set
    std::uint32_t addon = 0;           // the AddonOptions bit set
    int tree_descending_method = 2;
    int quality = 9;
    std::uint32_t quality_flags = 0x7C;
    double antialias_threshold = 0.3;
    int antialias_depth = 3;
    double jitter_amount = 1.0;
    double frame_clock = 0.0;
    double Language_Version = 2.0;
    int Max_Symbols = 1000;
    int slab_threshold = 25;
    int use_slabs = 1;
    int Case_Mode = CASE_MODE_YES;
    char output_file_type = 't';
    int file_buffer_size = 0;
    char display_format = '0';
    char display_palette = '3';
    char verbose_level = '\0';
    int image_width = 100;   // copied into the Frame's screen width
    int image_height = 100;  // copied into the Frame's screen height
    double start_row_value = 1.0, start_column_value = 1.0;
    double end_row_value = -1.0, end_column_value = -1.0;
    int first_line = 0, last_line = -1;
    int first_column = 0, last_column = -1;
    std::string input_file_name = "object.zel";
    std::string output_file_name;
    std::string stat_file_name;
    std::vector<std::string> library_paths;
    int max_intersections = 64;
    int render_threads = 0;  // +N: rendering threads; 0 for every processor the run may use
    // --frames FIRST-LAST: the frames of an animation, one render each, with the clock running
    // from clock_start at the first frame to clock_end at the last (--clock START END).
    bool frames = false;
    int first_frame = 0, last_frame = 0;
    double clock_start = 0.0, clock_end = 1.0;

    // Reading state of the switches: a bare +I or +O makes the next command-line name the input or
    // output file name; at most one option file may be named on the command line.
    bool take_input_name = false;
    bool take_output_name = false;
    int option_file_count = 0;
    // Some source gave an F switch; without one, the output name's extension may choose the format.
    bool output_type_given = false;
};

}  // namespace zeltra
