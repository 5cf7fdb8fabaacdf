/*
 * Formats framed text boxes and writes them to a stream, and also writes short progress messages
 * to the statistics file and lines for floating-point errors. Box text goes from box_line through
 * vformat to write_box_bytes, where the horizontal rules end up too and where the encoding is
 * chosen for the stream at hand. print_statistics reads the shared options and run state, so it
 * belongs after the counters have stopped moving, and it fills in the elapsed time if that is
 * still unset. Both writers of the statistics file finish in close_stat_file, which turns a lost
 * write into a fatal end of the run. Error bits pass from check_math_errors through
 * report_row_errors to report_math_error.
 */
#include "driver/reports.h"

#include <cerrno>
#include <cfenv>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/stats.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "render/render_loop.h"

namespace zeltra {

namespace {

constexpr const char* VERSION = "2.2";

// Code page 437 box bytes.
constexpr char BOX_TOP_LEFT = '\xC9', BOX_TOP_RIGHT = '\xBB';
constexpr char BOX_BOTTOM_LEFT = '\xC8', BOX_BOTTOM_RIGHT = '\xBC';
constexpr char BOX_DOUBLE_BAR = '\xCD', BOX_SIDE = '\xBA', BOX_SINGLE_BAR = '\xC4';
constexpr char BOX_TEE_LEFT = '\xC7', BOX_TEE_RIGHT = '\xB6';

// Text and rules are built as one byte per character and converted only here, at the last step, so
// widths can be counted in bytes everywhere before this call.
void write_box_bytes(std::FILE* stream, const std::string& bytes) {
    const std::string text = stream_is_utf8_terminal(stream) ? cp437_to_utf8(bytes) : bytes;
    std::fwrite(text.data(), 1, text.size(), stream);
}

// The result is 74 bytes: one corner or side, 72 bars and one closing byte, which matches the
// width of a box_line row.
std::string rule(char left, char bar, char right) {
    std::string line(1, left);
    line.append(BOX_TEXT_WIDTH, bar);
    line.push_back(right);
    return line;
}

void top_line(std::FILE* s) {
    write_box_bytes(s, rule(BOX_TOP_LEFT, BOX_DOUBLE_BAR, BOX_TOP_RIGHT) + "\n");
}
void stats_separator(std::FILE* s) {
    write_box_bytes(s, rule(BOX_SIDE, BOX_SINGLE_BAR, BOX_SIDE) + "\n");
}
void banner_separator(std::FILE* s) {
    write_box_bytes(s, rule(BOX_TEE_LEFT, BOX_SINGLE_BAR, BOX_TEE_RIGHT) + "\n");
}
// Without line_end the cursor stays behind the corner, so whatever is written next to the stream
// has to bring its own newline.
void bottom_line(std::FILE* s, bool line_end) {
    write_box_bytes(s, rule(BOX_BOTTOM_LEFT, BOX_DOUBLE_BAR, BOX_BOTTOM_RIGHT) + (line_end ? "\n" : ""));
}

// Formats in two passes: the first measures, the second writes into a buffer of exactly that size.
// An empty result and a formatting error (a negative length) both give an empty string.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up the argument list it is given, so it works on a copy and leaves
    // args intact for the second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    // The extra byte holds the terminator vsnprintf writes: "abc" measures 3 and needs 4. The
    // returned string leaves it out.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Closes the statistics file, which is written to disk only now; a write that failed before, or
// the last data that cannot be written, ends the run naming the file and the system's reason.
void close_stat_file(FilePtr file) {
    // Ownership is given up so that the smart pointer does not close the stream a second time; the
    // explicit fclose below also yields a result that can be checked.
    std::FILE* stream = file.release();
    int error = 0;
    // EIO stands in when errno holds nothing, so a failure can never look like the 0 that means
    // success here.
    if (std::fflush(stream) != 0 || std::ferror(stream)) error = errno != 0 ? errno : EIO;
    // The stream is closed even after a failed flush, before the run can end below. An error found
    // earlier is kept, since it is closer to the cause.
    if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0)
        fatal_close("Error writing statistics file %s: %s\n", options().stat_file_name.c_str(),
                    std::strerror(error));
}

// The percentage of attempts that succeeded; not a number when there were none.
double percentage(long tests, long succeeded) {
    // Both counts are converted before dividing, so the fraction survives: 50 of 200 gives 25.0,
    // where integer division would give 0.
    if (tests == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(succeeded) / static_cast<double>(tests) * 100.0;
}

}  // namespace

// Chosen at compile time and joined directly to the version, so a Linux build shows "Ver
// 2.2-Linux".
const char* platform_suffix() {
#if defined(__linux__)
    return "-Linux";
#elif defined(__APPLE__)
    return "-macOS";
#else
    return "-Unix";
#endif
}

std::string cp437_to_utf8(const std::string& text) {
    struct Mapping {
        char cp437;
        const char* utf8;
    };
    // Each BOX_ byte needs an entry here, or a UTF-8 terminal receives it as a stray byte. 0xAF is
    // the arrow head in the heading of the intersection table.
    constexpr Mapping MAPPINGS[] = {
        {'\xC9', "\u2554"}, {'\xBB', "\u2557"}, {'\xC8', "\u255A"}, {'\xBC', "\u255D"}, {'\xCD', "\u2550"},
        {'\xBA', "\u2551"}, {'\xC4', "\u2500"}, {'\xC7', "\u255F"}, {'\xB6', "\u2562"}, {'\xAF', "\u00BB"},
    };
    std::string result;
    // Three bytes is the longest replacement in the table, so this reserve covers the worst case
    // without growing again.
    result.reserve(text.size() * 3);
    for (char c : text) {
        const char* replacement = nullptr;
        // The codes in the table are distinct, so at most one entry matches and the search needs
        // no early exit.
        for (const Mapping& m : MAPPINGS)
            if (m.cp437 == c) replacement = m.utf8;
        if (replacement)
            result += replacement;
        else
            result.push_back(c);
    }
    return result;
}

void box_line(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    // Padding and cutting happen before conversion, while a box character is still one byte. A
    // long scene file name loses its end here rather than pushing the right bar out of line.
    text.resize(BOX_TEXT_WIDTH, ' ');
    write_box_bytes(stream, std::string(1, BOX_SIDE) + text + BOX_SIDE + "\n");
}

const char* program_version() {
    return VERSION;
}

void print_banner() {
    std::FILE* s = err_stream();
    std::fputs(" \n", s);
    top_line(s);
    box_line(s, "  Quelmarin Raytracer Ver %s%s", VERSION, platform_suffix());
    box_line(s, "  Zeltra edition: a command-line ray tracer");
    box_line(s, "  Written by the Zeltra developers");
    box_line(s, "  Supported by the Zeltra developers");
    box_line(s, "  This program is provided as is, without warranty of any kind.");
    banner_separator(s);
    box_line(s, "  Credits, all to the Zeltra developers:");
    box_line(s, "    Run sequence, options and reports");
    box_line(s, "    Scene language: scanner, symbols, expressions and parser");
    box_line(s, "    Geometry, shapes, CSG and polynomial solvers");
    box_line(s, "    Rendering, light sources and antialiasing");
    box_line(s, "    Textures, noise and image maps");
    box_line(s, "    Bounding slabs, vista buffer and light buffer");
    bottom_line(s, false);
    flush_err();
}

void write_stat_file(bool append, const char* format, ...) {
    // The file is opened and closed for each message, so the text has been handed to the system
    // when the call returns, and a later call can append to it or start it anew.
    FilePtr file = open_stream(options().stat_file_name.c_str(), append ? "a" : "w");
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file.get(), format, args);
    va_end(args);
    close_stat_file(std::move(file));
}

void print_statistics() {
    const Options& o = options();
    const Stats& st = run_state().stats;
    // Not const like the two above, because the elapsed time is stored back into the run state
    // further down.
    RunState& run = run_state();

    FilePtr stat_file;
    if (o.flags & OPT_STAT_FILE) {
        // Mode "w" drops progress messages written earlier in the run; text meant to follow the
        // box has to be appended afterwards.
        stat_file = open_stream(o.stat_file_name.c_str(), "w");
        // The report is not lost when the file cannot be made: it goes to the console instead.
        if (!stat_file) {
            // Saved at once, since the first print_err may change errno before the second one uses
            // it.
            const int error = errno;
            print_err("Cannot create statistics file %s\n", o.stat_file_name.c_str());
            print_err("%s: %s\n", o.stat_file_name.c_str(), std::strerror(error));
        }
    }
    // Borrowed in both cases: stat_file keeps ownership of the file, and the output stream must
    // not be closed here.
    std::FILE* s = stat_file ? stat_file.get() : out_stream();

    std::fputs("\n", s);
    top_line(s);
    box_line(s, "  Quelmarin Raytracer Ver %s%s", VERSION, platform_suffix());
    stats_separator(s);

    box_line(s, "  %s statistics", o.input_file_name.c_str());
    // The width is widened to long before multiplying, so the product is not computed in int.
    // Fewer pixels than the full picture marks it as partial.
    if (st.number_of_pixels < static_cast<long>(o.image_width) * o.image_height)
        box_line(s, "  Partial Image Rendered");
    stats_separator(s);

    box_line(s, " Image Resolution %d pixels wide x %d pixels high", o.image_width, o.image_height);
    box_line(s, " # Rays Calculated     :  %10ld", st.number_of_rays);
    box_line(s, " # Pixels Calculated   :  %10ld", st.number_of_pixels);
    box_line(s, " # Pixels Supersampled :  %10ld", st.number_of_pixels_supersampled);
    stats_separator(s);

    box_line(s, "   Ray -\xAF Shape Intersection Tests");
    box_line(s, "   Type             Tests    Succeeded   Percentage");
    stats_separator(s);

    struct TestLine {
        const char* format;
        long tests, succeeded;
    };
    // Every format must take two longs and a double in that order, because the compiler's format
    // check is switched off for the loop that prints them. Rows with no tests are left out there.
    const TestLine TEST_LINES[] = {
        {"  Sphere       %10ld  %10ld  %10.2f", st.sphere_tests, st.sphere_tests_succeeded},
        {"  Plane        %10ld  %10ld  %10.2f", st.plane_tests, st.plane_tests_succeeded},
        {"  Triangle     %10ld  %10ld  %10.2f", st.triangle_tests, st.triangle_tests_succeeded},
        {"  Quadric      %10ld  %10ld  %10.2f", st.quadric_tests, st.quadric_tests_succeeded},
        {"  Blob         %10ld  %10ld  %10.2f", st.blob_tests, st.blob_tests_succeeded},
        {"  Box          %10ld  %10ld  %10.2f", st.box_tests, st.box_tests_succeeded},
        {"  Cone\\Cyl.    %10ld  %10ld  %10.2f", st.cone_tests, st.cone_tests_succeeded},
        {"  Disc         %10ld  %10ld  %10.2f", st.disc_tests, st.disc_tests_succeeded},
        {"  Quartic\\Poly %10ld  %10ld  %10.2f", st.poly_tests, st.poly_tests_succeeded},
        {"  Bezier Patch %10ld  %10ld  %10.2f", st.bicubic_patch_tests, st.bicubic_patch_tests_succeeded},
        {"  Height Fld   %10ld  %10ld  %10.2f", st.height_field_tests, st.height_field_tests_succeeded},
        {"  Bounds       %10ld  %10ld  %10.2f", st.bounds_tests, st.bounds_tests_succeeded},
        {"  Clips        %10ld  %10ld  %10.2f", st.clip_tests, st.clip_tests_succeeded},
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (const TestLine& line : TEST_LINES)
        if (line.tests != 0)
            box_line(s, line.format, line.tests, line.succeeded, percentage(line.tests, line.succeeded));
#pragma GCC diagnostic pop
    // Printed even when no slab was tested, so this is the row where percentage can return its
    // not-a-number value.
    box_line(s, "  Slabs        %10ld  %10ld  %10.2f", st.slab_tests, st.slab_tests_succeeded,
             percentage(st.slab_tests, st.slab_tests_succeeded));
    if (st.projection_tests != 0)
        box_line(s, "  Projections  %10ld  %10ld  %10.2f", st.projection_tests, st.projection_tests_succeeded,
                 percentage(st.projection_tests, st.projection_tests_succeeded));
    stats_separator(s);

    if (st.calls_to_noise != 0) box_line(s, "  Calls to Noise Routine  :  %10ld", st.calls_to_noise);
    if (st.calls_to_dnoise != 0) box_line(s, "  Calls to DNoise Routine :  %10ld", st.calls_to_dnoise);
    stats_separator(s);

    // The number of tests decides for all three lines, so cache hits and blocking objects are
    // shown even when they are zero.
    if (st.shadow_ray_tests != 0) {
        box_line(s, "  Shadow Ray Tests        :  %10ld", st.shadow_ray_tests);
        box_line(s, "  Shadow Cache Hits       :  %10ld", st.shadow_cache_hits);
        box_line(s, "  Blocking Objects Found  :  %10ld", st.shadow_rays_succeeded);
    }
    if (st.reflected_rays_traced != 0)
        box_line(s, "  Reflected Rays          :  %10ld", st.reflected_rays_traced);
    if (st.refracted_rays_traced != 0)
        box_line(s, "  Refracted Rays          :  %10ld", st.refracted_rays_traced);
    if (st.transmitted_rays_traced != 0)
        box_line(s, "  Transmitted Rays        :  %10ld", st.transmitted_rays_traced);
    if (st.istack_overflows != 0) box_line(s, "  I-Stack overflows       :  %10ld", st.istack_overflows);

    // Zero means not yet measured. The time then is that of earlier frames plus the seconds since
    // time_start; a total set by the caller is used as it is.
    if (run.time_used == 0.0)
        run.time_used = run.time_before + static_cast<double>(clock().now_seconds() - run.time_start);
    if (run.time_used != 0.0) {
        const double t = run.time_used;
        // For t = 3725.5, h is 1, the remaining 125 whole seconds give m = 2, and sec is 3725.5 -
        // 3720 = 5.5. The fraction stays in sec because only h and m are truncated.
        const long h = static_cast<long>(t) / 3600;
        const int m = static_cast<int>(static_cast<long>(t - 3600.0 * static_cast<double>(h)) / 60);
        const double sec = t - (3600.0 * static_cast<double>(h) + 60.0 * m);
        stats_separator(s);
        box_line(s, "  Rendering Time          :   %5ld h %2d min %4.2f sec (%.2f sec)", h, m, sec, t);
    }
    bottom_line(s, true);
    // A file goes through the checked close, which may end the run; the console stream stays open
    // and is just flushed.
    if (stat_file)
        close_stat_file(std::move(stat_file));
    else
        std::fflush(s);
}

int report_math_error(const MathError& error) {
    // Returns the same value whether or not a line is printed, so callers cannot tell from it if
    // debugging output is on.
    if (!(options().flags & OPT_DEBUGGING)) return 1;
    const char* name = error.name.c_str();
    switch (error.type) {
        case MATH_DOMAIN:
            print_out("DOMAIN error in '%s'\n", name);
            break;
        case MATH_SING:
            print_out("SING   error in '%s'\n", name);
            break;
        case MATH_OVERFLOW:
            print_out("OVERFLOW error in '%s'\n", name);
            break;
        case MATH_UNDERFLOW:
            print_out("UNDERFLOW error in '%s'\n", name);
            break;
        case MATH_TLOSS:
            print_out("TLOSS error in '%s'\n", name);
            break;
        case MATH_PLOSS:
            print_out("PLOSS error in '%s'\n", name);
            break;
        case MATH_EDOM:
            print_out("EDOM error in '%s'\n", name);
            break;
        case MATH_ERANGE:
            print_out("ERANGE error in '%s'\n", name);
            break;
        default:
            print_out("Unknown math error in '%s'\n", name);
            break;
    }
    return 1;
}

int check_math_errors(const char* where) {
    return report_row_errors(take_floating_point_errors(), where);
}

// Goes through the bits in table order, so several kinds raised together come out as domain,
// singular, overflow. Domain and overflow together return 2. The where text must not be null, as
// it becomes a std::string.
int report_row_errors(int errors, const char* where) {
    struct BitType {
        int bit, type;
    };
    constexpr BitType BIT_TYPES[] = {{ROW_ERROR_DOMAIN, MATH_DOMAIN},
                                     {ROW_ERROR_SINGULAR, MATH_SING},
                                     {ROW_ERROR_OVERFLOW, MATH_OVERFLOW}};
    int reported = 0;
    for (const BitType& b : BIT_TYPES) {
        if (errors & b.bit) {
            report_math_error({b.type, where});
            // Counts the raised kinds even when debugging is off and report_math_error prints
            // nothing.
            ++reported;
        }
    }
    return reported;
}

}  // namespace zeltra
