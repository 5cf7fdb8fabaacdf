/*
 * Prints the run's options as switch words, and the fixed texts that explain the switches. The
 * summary reads the shared Options and changes nothing, so it shows whatever the fields hold when
 * it is called. The classic pages wait for a key between pages and then end the program, whereas
 * the one-page help and the version line return to their caller. The classic pages and the
 * one-page help are separate strings that overlap, so a changed switch has to be edited in both.
 */
#include "driver/usage.h"

#include "base/report.h"
#include "driver/options.h"
#include "driver/render_step.h"
#include "driver/reports.h"
#include "platform/keyboard.h"

namespace zeltra {

// Words carry their own trailing space, so an option that is off is skipped without leaving a gap.
// They come in the order of the code, not the order in which the user gave them. Most switches
// that are off print nothing.
void print_options_summary() {
    const Options& o = options();
    print_out("\nZeltra Options in effect: ");
    struct AddonWord {
        std::uint32_t bit;
        const char* word;
    };
    // The order of the rows is the order of printing. A new addon bit stays out of the summary
    // until it has a row here, and each word needs its trailing space to stay apart from the next.
    constexpr AddonWord ADDON_WORDS[] = {
        {USE_VISTA_BUFFER, "+uvb "},   {USE_LIGHT_BUFFER, "+ulb "},      {SPLIT_FINITE_UNIONS, "+usf "},
        {SPLIT_ALL_UNIONS, "+usi "},   {USE_BOUNDING_QUADRICS, "+ubq "}, {USE_PREVIEW, "+upv "},
        {USE_FAST_HIERARCHY, "+ufh "},
    };
    for (const AddonWord& a : ADDON_WORDS)
        if (o.addon & a.bit) print_out("%s", a.word);
    // Method 0 prints nothing; 2 prints -um2.
    if (o.tree_descending_method != 0) print_out("-um%d ", o.tree_descending_method);
    if (o.flags & OPT_CONTINUE_TRACE) print_out("+c ");
    // Format and palette are printed as characters, not as numbers, as are the verbose level and
    // the file type below: a file type of 'T' gives +fT.
    if (o.flags & OPT_DISPLAY) print_out("+d%c%c ", o.display_format, o.display_palette);
    if (o.flags & OPT_VERBOSE) print_out("+v%c ", o.verbose_level);
    if (o.flags & OPT_STAT_FILE) print_out("+@%s ", o.stat_file_name.c_str());
    if (o.flags & OPT_DISK_WRITE) print_out("+f%c ", o.output_file_type);
    if (o.flags & OPT_PROMPT_EXIT) print_out("+p ");
    if (o.flags & OPT_EXIT_ENABLE) print_out("+x ");
    // Unlike the flags above, slabs are reported when off too. The threshold appears only when
    // they are on.
    if (o.use_slabs)
        print_out("+mb%d ", o.slab_threshold);
    else
        print_out("-mb ");
    if (o.flags & OPT_DEBUGGING) print_out("+z ");
    // Shows the count that render_thread_count returns for the option, not the raw option value.
    print_out("+n%d ", render_thread_count(o.render_threads));
    // The size is divided by 1024 to print KB, so 8192 gives -b8. The division drops any
    // remainder, and a size of 0 prints no word.
    if (o.file_buffer_size != 0) print_out("-b%d ", o.file_buffer_size / 1024);
    // Jitter and depth are printed only inside this branch, so a jitter flag set without
    // antialiasing does not show. A threshold of 0.3 with depth 3 and no jitter prints +a0.300
    // +r3.
    if (o.flags & OPT_ANTIALIAS) {
        print_out("+a%.3f ", o.antialias_threshold);
        if (o.flags & OPT_JITTER) print_out("+j%.3f ", o.jitter_amount);
        print_out("+r%d ", o.antialias_depth);
    }
    // Rows count from 0 inside the program and from 1 in the switches, so the first row gets + 1.
    // The last needs no change because last_line is one past the final row: rows 0 to 199 are held
    // as 0 and 200 and print as -s1 -e200.
    print_out("-q%d -w%d -h%d -s%d -e%d\n", o.quality, o.image_width, o.image_height, o.first_line + 1,
              o.last_line);
    // The clock is rounded to three decimals, so nearby frames of a long animation can show the
    // same value: 0.0004 prints as 0.000.
    print_out("-k%.3f -mv%.1f -i%s ", o.frame_clock, o.Language_Version, o.input_file_name.c_str());
    // The output name is shown only when a file is to be written, matching the +f word above.
    if (o.flags & OPT_DISK_WRITE) print_out("-o%s ", o.output_file_name.c_str());
    // One word per library folder, in list order; an empty list adds nothing.
    for (const std::string& path : o.library_paths) print_out("-l%s ", path.c_str());
    print_out("\n");
}

namespace {

// Between pages; returns at once when no key can come (standard input is not a terminal).
void pause_for_key() {
    print_out("\n[ Paused for keypress... ]\n");
    // The prompt must be flushed before the wait below blocks, or it could sit in the buffer while
    // the user sees nothing to respond to.
    flush_out();
    keyboard().wait_key();
}

}  // namespace

// Each string starts with a newline instead of ending with one, so a line is finished only by the
// text after it. A new line should follow the same pattern, or it will run into its neighbour.
void print_usage() {
    print_out("\nUsage: ZELTRA  [+/-] Option1 [+/-] Option2 ...");
    print_out("\n  Example: +L\\zeltra\\include +Iscene.zel +Oscene.tga +W320 +H200");
    print_out("\n  Example: +Iscene.zel +Oscene.tga +W160 +H200 +V -D +X ");
    print_out("\n");
    pause_for_key();

    // The extra newlines set this page apart from the prompt that ended the one before.
    print_out("\n\n\n\n\n Options:");
    print_out("\n    Dxy = display in format x, using palette option y");
    print_out("\n    V   = verbose messages on");
    print_out("\n    P  = pause before exit");
    print_out("\n    X  = enable early exit by key hit");
    print_out("\n    Fx = write output file in format x");
    print_out("\n         FT - Uncompressed Targa-24  |  FD - VKS/QRT Dump  | FR - RGB Raw Files");
    print_out("\n    C  = continue aborted trace");
    print_out("\n    Qx = image quality 0=rough, 9=full");
    print_out("\n    A0.x = perform antialiasing");
    print_out("\n    Bxxx = Use xxx KB for output file buffer");
    print_out("\n    Jx.x = set aa-jitter amount");
    print_out("\n    Kx.x = set frame clocK to x.x");
    print_out("\n    MBxxx = use slabs if more than xxx objects");
    print_out("\n    MSxxx = set max symbol table size to xxx");
    print_out("\n    MVx.x = set compability to version x.x");
    print_out("\n    Nn   = render with n threads     |  +N every core (the default), -N one");
    print_out("\n    Rn   = set aa-depth (use n X n rays/pixel)");
    // The text is itself the format string, so a percent sign is written twice to print once. A
    // single one would be taken as a conversion with no argument behind it.
    print_out("\n    SRxx = start at row xxx         |  SR0.xx start row at x%% of screen");
    print_out("\n    ERxx = end   at row xxx         |  ER0.xx end   row at x%% of screen");
    print_out("\n    SCxx = start at col xxx         |  SC0.xx start col at x%% of screen");
    print_out("\n    ECxx = end   at col xxx         |  EC0.xx end   col at x%% of screen");
    print_out("\n    I<filename> = input file name   |  O<filename> = output file name");
    print_out("\n    L<pathname> = library path prefix");
    print_out("\n    FP = write a PNG file             |  --threads n = render with n threads");
    print_out("\n    --help = every option on one page |  --version = name and version");
    pause_for_key();

    // The last page has no pause after it, because the program ends as soon as it is printed.
    print_out("\n Non-Standard Options:");
    print_out("\n    UVB = use vista buffer for primary rays");
    print_out("\n    ULB = use light buffer for shadow rays");
    print_out("\n    USF = use splitting of CSG unions with finite children");
    print_out("\n    USI = use splitting of all CSG unions");
    print_out("\n    UBQ = use bounding of quadrics");
    print_out("\n    UPV = use preview");
    print_out("\n    UFH = use fast hierarchy (surface-area tree, shadows end at first blocker)");
    print_out("\n    UM1 = use vista/light buffer without slab-testing");
    print_out("\n    UM2 = use vista/light with leaf slab-testing");
    print_out("\n    UM3 = use vista/light with node slab-testing");
    // Finishes the last line, which would otherwise be left open when the program ends.
    print_out("\n");
    // The function is declared noreturn, so control must not reach its closing brace; this call
    // has to stay the last step on every path.
    exit_program(1);
}

namespace {

// The help page, grouped by what the switches are about.
constexpr const char* HELP_PAGE =
    "Usage: zeltra [switches] [scene.zel] [option-file]\n"
    "\n"
    "A switch is + (on) or - (off), a letter and its value with no space: +W640 +H480.\n"
    "Switches come from ZELTRAOPT, the defaults file zeltra.def (in this folder or a +L\n"
    "folder), the command line and one option file, later ones overriding earlier ones.\n"
    "\n"
    "Scene and picture files\n"
    "  scene.zel        the scene file, the same as +Iscene.zel\n"
    "  +I<file>         the scene file (default object.zel); +I- reads it from standard input\n"
    "  +O<file>         the output file (default data.tga, data.png with +FP);\n"
    "                   +O- writes the picture to standard output, messages to standard error\n"
    "  +F<x>            output format: +FT Targa (default), +FP PNG, +FD dump, +FR raw;\n"
    "                   -F writes no file. Without F, an output name ending in .png is PNG\n"
    "  +C               continue an interrupted render from its output file\n"
    "  +B<n>            an n KB output buffer (rows are then not flushed one by one)\n"
    "  +L<folder>       a library folder for scene, include and picture files (up to 10);\n"
    "                   the standard include files are found after them\n"
    "  +@<file>         statistics and progress into a file (default ZELSTAT.OUT)\n"
    "\n"
    "Picture\n"
    "  +W<n> +H<n>      width and height in pixels (default 100 x 100)\n"
    "  +SR<n> +ER<n>    first and last row: a row number from 1, or a fraction (+SR0.5)\n"
    "  +SC<n> +EC<n>    first and last column, the same way\n"
    "  +Q<n>            quality, 0 rough to 9 full (default 9)\n"
    "  +A<x>            antialias pixels that differ from a neighbour by more than x (+A0.3)\n"
    "  +R<n>            antialias with n x n rays per pixel (default 3)\n"
    "  +J<x>            jitter the antialiasing rays by x (default 1.0); -J no jitter\n"
    "  +K<x>            the clock value the scene sees (default 0)\n"
    "  --frames F-L     frames F to L, one picture each, numbered into the output name\n"
    "  --clock S E      the clock from S at the first frame to E at the last (default 0 1)\n"
    "\n"
    "Rendering\n"
    "  +N<n>            render with n threads; +N every processor (default), -N one\n"
    "  --threads <n>    the same as +N<n>; 0 is every processor\n"
    "  +MB<n>           bounding slabs when there are more than n objects (default 25)\n"
    "  -MB, -Y          no bounding slabs; +Y slabs\n"
    "  +UVB +ULB        vista buffer for camera rays, light buffer for shadow rays\n"
    "  +USF +USI        split unions with finite members, or all unions\n"
    "  +UBQ +UPV        bounds for quadrics, preview\n"
    "  +UM1 +UM2 +UM3   how the buffers test slabs: none, leaves, nodes\n"
    "  +UFH             a fast hierarchy (surface-area tree; shadows end at the first blocker)\n"
    "\n"
    "Scene language\n"
    "  +MS<n>           room for n names in the symbol table (default 1000)\n"
    "  +MV<x>           behave as language version x (default 2.0)\n"
    "  +TY +TN +TO      case of words: exact (default); any; reserved words any, names exact\n"
    "\n"
    "Console\n"
    "  +V               progress messages (+V0 +V1 +VO); without +V a terminal shows a\n"
    "                   progress line with the time left\n"
    "  +D<xy>           preview display in format x with palette y\n"
    "  +X               a key ends the render (Ctrl-C always does)\n"
    "  +P               wait for a key before exit\n"
    "  +Z               debugging reports\n"
    "  --help           this page\n"
    "  --version        the program's name and version\n"
    "\n"
    "Exit status: 0 done, 1 an error, 2 ended by a key or Ctrl-C (continue with +C).\n"
    "Run zeltra with no arguments for the classic pages of switches.\n";

}  // namespace

// Returns normally, unlike print_usage, so the exit status is left to the caller.
void print_help() {
    // Passing the page as an argument keeps it from being read as a format, so a percent sign
    // added to it needs no doubling, unlike in print_usage.
    print_out("%s", HELP_PAGE);
}

void print_version() {
    print_out("zeltra %s\n", program_version());
}

}  // namespace zeltra
