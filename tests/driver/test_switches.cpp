// The switch parser applied to a fresh set of options, word by word and through the scanners.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "base/report.h"
#include "driver/options.h"
#include "driver/switches.h"
#include "support/console_capture.h"
#include "support/e2e.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;

// The options and the switch location are shared by the whole process, so SetUp puts both back to
// their defaults before a test. Tests that walk a table also call SetUp for each row; without
// that, a size or flag from one row would carry over into the next.
class Switches : public ::testing::Test {
  protected:
    void SetUp() override {
        options() = Options{};
        switch_location() = {};
    }
    // Applies space-separated switch words one by one.
    static void apply(const std::string& words) {
        // The stream splits at any white space and yields no empty words. Each word goes straight
        // to parse_option_switch, so the bad-character check and the 79-character limit of
        // parse_option_string play no part here.
        std::istringstream stream(words);
        std::string word;
        while (stream >> word) parse_option_switch(word);
    }
};

// One row of a table: the words are applied from left to right to fresh options, then the function
// picks the one int to compare. The function pointer lets a single table check many different
// fields.
struct IntCase {
    const char* words;
    int (*value)(const Options&);
    int expected;
};

int first_line(const Options& o) {
    return o.first_line;
}
int last_line(const Options& o) {
    return o.last_line;
}
int first_column(const Options& o) {
    return o.first_column;
}
int last_column(const Options& o) {
    return o.last_column;
}

// A number below 1 is a share of the picture size, a larger one a row or column. Starts count from
// 0, so +SR10 gives 9, while ends stay as written, so +ER10 gives 10. The default picture is 100
// by 100, hence 0.25 gives column 25. The share itself is remembered: after "+W300 +EC0.1 +W100
// +ER5" the last column is 0.1 * 100 = 10, not 30. Ends beyond the picture are cut to its size.
const IntCase kWindowCases[] = {
    {"+W320 +H200 +SR0.5", first_line, 100},
    {"+SR0.5 +W320 +H200", first_line, 50},  // the height in force when the switch is read
    {"+SR1", first_line, 0},
    {"+SR0", first_line, 0},
    {"+SR10", first_line, 9},
    {"+S10", first_line, 9},  // a plain S is the start row
    {"+s10", first_line, 9},
    {"+SC5", first_column, 4},
    {"+SC0.25", first_column, 25},
    {"+W400 +SC0.25", first_column, 100},
    {"+SR-7", first_line, 0},
    {"+W200 +SC0.5 +W400 +SR2", first_column, 200},  // every S recomputes both starts
    {"+SRnan", first_line, 0},
    {"+SR1e300", first_line, INT_MAX - 1},
    {"+SRx", first_line, 0},
    {"+SR-1e300", first_line, 0},  // held at the edge, not taken one below the range of int
    {"+SC-3e9", first_column, 0},
    {"+ER10", last_line, 10},
    {"+E20", last_line, 20},
    {"+ER0.5", last_line, 50},
    {"+H50 +ER80", last_line, 50},
    {"+ER-1", last_line, -1},  // the picture's edge, filled in once all switches are read
    {"+W320 +EC2000", last_column, 320},
    {"+EC0.5", last_column, 50},
    {"+EC-3", last_column, 100},
    {"+ER10", last_column, 100},  // every E recomputes both ends
    {"+W300 +EC0.1 +W100 +ER5", last_column, 10},
};

TEST_F(Switches, WindowIsRecomputedFromTheSizeInForce) {
    for (const IntCase& c : kWindowCases) {
        // The framework runs SetUp once per test, not once per row, so the loop has to reset the
        // options itself.
        SetUp();
        apply(c.words);
        EXPECT_EQ(c.value(options()), c.expected) << c.words;
    }
}

TEST_F(Switches, UnsetWindowEndsBecomeThePictureEdges) {
    apply("+W320 +H200");
    // Fills in the ends that no switch has set: here the height 200 and the width 320. The second
    // half shows that ends given by switches, 10 and 20, are kept although the picture is 100 by
    // 100.
    finish_window();
    EXPECT_EQ(options().last_line, 200);
    EXPECT_EQ(options().last_column, 320);
    SetUp();
    apply("+ER10 +EC20");
    finish_window();
    EXPECT_EQ(options().last_line, 10);
    EXPECT_EQ(options().last_column, 20);
}

int depth(const Options& o) {
    return o.antialias_depth;
}
int buffer(const Options& o) {
    return o.file_buffer_size;
}
int quality_flags(const Options& o) {
    return static_cast<int>(o.quality_flags);
}
int method(const Options& o) {
    return o.tree_descending_method;
}
int case_mode(const Options& o) {
    return o.Case_Mode;
}
int width(const Options& o) {
    return o.image_width;
}
int slab_threshold(const Options& o) {
    return o.slab_threshold;
}
int use_slabs(const Options& o) {
    return o.use_slabs;
}
int max_symbols(const Options& o) {
    return o.Max_Symbols;
}
// Reduces the flag bit to 0 or 1, so that table rows need not know the value of OPT_JITTER.
int jitter_on(const Options& o) {
    return (o.flags & OPT_JITTER) ? 1 : 0;
}
int addon(const Options& o) {
    return static_cast<int>(o.addon);
}

// Out-of-range numbers are mostly held at the nearest limit: +R12 gives 9 and +R0 gives 1. +B
// counts in units of 1024 bytes, so +B64 is 65536; it is raised to at least 4096 and cut at 64 MB,
// with 65535 the last value below the cut, yet a bare +B gives 0. A switch without a readable
// number, such as +Wabc, keeps the old value. The sign makes no difference to +B64 or -UM3,
// whereas -MB switches the slabs off and leaves the threshold at 25.
const IntCase kValueCases[] = {
    {"+R0", depth, 1},
    {"+R12", depth, 9},
    {"+R5", depth, 5},
    {"+R", depth, 3},
    {"+B0", buffer, 4096},
    {"+B2", buffer, 4096},
    {"+B-5", buffer, 4096},
    {"+B64", buffer, 65536},
    {"-B64", buffer, 65536},
    {"+B", buffer, 0},
    {"+B99999999", buffer, 64 * 1024 * 1024},
    {"+B65536", buffer, 64 * 1024 * 1024},
    {"+B65537", buffer, 64 * 1024 * 1024},
    {"+B65535", buffer, 65535 * 1024},
    {"+Q5", quality_flags, 0x0E},
    {"+Q0", quality_flags, 0x03},
    {"+Q4", quality_flags, 0x06},
    {"+Q", quality_flags, 0x7C},
    {"+UM7", method, 2},
    {"+UM1", method, 1},
    {"-UM3", method, 3},
    {"+UM1 +UM9", method, 2},
    {"+UM1 +UXY", method, 1},
    {"+TY", case_mode, CASE_MODE_YES},
    {"+Tn", case_mode, CASE_MODE_NO},
    {"+TO", case_mode, CASE_MODE_OPT},
    {"+T", case_mode, CASE_MODE_OPT},
    {"+W320", width, 320},
    {"+W", width, 100},
    {"+Wabc", width, 100},
    {"+W99999999999", width, INT_MAX},
    {"+MB10", slab_threshold, 10},
    {"+MB10", use_slabs, 1},
    {"-MB", use_slabs, 0},
    {"-MB", slab_threshold, 25},
    {"-Y", use_slabs, 0},
    {"-Y +Y", use_slabs, 1},
    {"+MS500", max_symbols, 500},
    {"+MX5", max_symbols, 1000},
    {"+J0", jitter_on, 0},
    {"-J2.0", jitter_on, 0},
    {"+J2.0", jitter_on, 1},
    {"+J-1", jitter_on, 0},
    {"-J +J", jitter_on, 1},
    {"+UVB", addon, USE_VISTA_BUFFER},
    {"+uvb +Ulb", addon, USE_VISTA_BUFFER | USE_LIGHT_BUFFER},
    {"+USF +USI +UBQ +UPV", addon,
     SPLIT_FINITE_UNIONS | SPLIT_ALL_UNIONS | USE_BOUNDING_QUADRICS | USE_PREVIEW},
    {"+UVB +ULB -UVB", addon, USE_LIGHT_BUFFER},
    {"+ufh", addon, USE_FAST_HIERARCHY},
    {"+UFH -UFH", addon, 0},
    {"+UXY +U", addon, 0},
};

TEST_F(Switches, ValuesAreReadAndHeldInRange) {
    for (const IntCase& c : kValueCases) {
        SetUp();
        // Some rows print a message, +UM7 for one. The capture takes that text, and only the
        // resulting value is compared.
        ConsoleCapture console;
        apply(c.words);
        EXPECT_EQ(c.value(options()), c.expected) << c.words;
    }
}

TEST_F(Switches, DoublesAreReadOrLeftUnchanged) {
    apply("+K1.5 +MV1.5 +A0.1 +J2.5");
    EXPECT_DOUBLE_EQ(options().frame_clock, 1.5);
    EXPECT_DOUBLE_EQ(options().Language_Version, 1.5);
    EXPECT_DOUBLE_EQ(options().antialias_threshold, 0.1);
    EXPECT_DOUBLE_EQ(options().jitter_amount, 2.5);
    // The same letters without a number must leave the values just read alone. Defaults would not
    // show this, which is why the first call sets a distinct number for each.
    apply("+K +MV +A +J");
    EXPECT_DOUBLE_EQ(options().frame_clock, 1.5);
    EXPECT_DOUBLE_EQ(options().Language_Version, 1.5);
    EXPECT_DOUBLE_EQ(options().antialias_threshold, 0.1);
    EXPECT_DOUBLE_EQ(options().jitter_amount, 2.5);
    // The bare +A still switches antialiasing on; only its threshold stays untouched.
    EXPECT_TRUE(options().flags & OPT_ANTIALIAS);
}

TEST_F(Switches, FlagLettersFollowTheSignInEitherCase) {
    const struct {
        char letter;
        std::uint32_t bit;
    } flags[] = {{'D', OPT_DISPLAY},     {'V', OPT_VERBOSE},        {'F', OPT_DISK_WRITE},
                 {'P', OPT_PROMPT_EXIT}, {'A', OPT_ANTIALIAS},      {'Z', OPT_DEBUGGING},
                 {'X', OPT_EXIT_ENABLE}, {'C', OPT_CONTINUE_TRACE}, {'@', OPT_STAT_FILE},
                 {'J', OPT_JITTER}};
    for (const auto& f : flags) {
        // The lower-case form needs the cast because tolower returns int and the list must hold a
        // single type. For '@' both forms are the same character, so it is simply tried twice.
        for (char letter : {f.letter, static_cast<char>(std::tolower(f.letter))}) {
            SetUp();
            // Clearing all flags first lets the whole word be compared: the plus sign must set
            // exactly this one bit, and the minus sign must bring the word back to 0.
            options().flags = 0;
            parse_option_switch(std::string("+") + letter);
            EXPECT_EQ(options().flags, f.bit) << "+" << letter;
            parse_option_switch(std::string("-") + letter);
            EXPECT_EQ(options().flags, 0u) << "-" << letter;
        }
    }
}

TEST_F(Switches, LetterSwitchesTakeTheirCharacters) {
    // After +D the first character is the display format and the second the palette, both stored
    // in upper case, so "+D1t" gives '1' and 'T'. The type after +F is stored in lower case, and a
    // bare +F or -F gives 't'. A bare +V gives level '1'; the '\0' in the other rows means that no
    // level was set.
    const struct {
        const char* word;
        char format, palette, type, verbose;
    } cases[] = {
        {"+D", '0', '3', 'q', '\0'},  {"+Dg", 'G', '3', 'q', '\0'}, {"+D1t", '1', 'T', 'q', '\0'},
        {"-D4", '4', '3', 'q', '\0'}, {"+FD", '0', '3', 'd', '\0'}, {"+Fr", '0', '3', 'r', '\0'},
        {"+Fx", '0', '3', 'x', '\0'}, {"+F", '0', '3', 't', '\0'},  {"-F", '0', '3', 't', '\0'},
        {"+V", '0', '3', 'q', '1'},   {"+Vx", '0', '3', 'q', 'X'},
    };
    for (const auto& c : cases) {
        SetUp();
        // None of these switches stores 'q', so finding it afterwards proves that the word left
        // the file type alone.
        options().output_file_type = 'q';
        parse_option_switch(c.word);
        EXPECT_EQ(options().display_format, c.format) << c.word;
        EXPECT_EQ(options().display_palette, c.palette) << c.word;
        EXPECT_EQ(options().output_file_type, c.type) << c.word;
        EXPECT_EQ(options().verbose_level, c.verbose) << c.word;
    }
}

TEST_F(Switches, NamesAreTakenAndCut) {
    apply("+Iscene.zel +Oout.tga +@stats.txt");
    EXPECT_EQ(options().input_file_name, "scene.zel");
    EXPECT_EQ(options().output_file_name, "out.tga");
    EXPECT_EQ(options().stat_file_name, "stats.txt");
    // Without a name the switch does not keep "stats.txt" but goes back to the standard name.
    parse_option_switch("+@");
    EXPECT_EQ(options().stat_file_name, "ZELSTAT.OUT");
    parse_option_switch("+I" + std::string(200, 'n'));
    // Names are cut to 149 characters without any message.
    EXPECT_EQ(options().input_file_name, std::string(149, 'n'));
}

TEST_F(Switches, BareNameSwitchTakesTheNextArgumentUntilAnotherSwitch) {
    parse_option_switch("+I");
    read_option_file("scene.zel");
    EXPECT_EQ(options().input_file_name, "scene.zel");
    // The count stays 0 because the argument was used as a name, so it does not use up the one
    // option file allowed.
    EXPECT_EQ(options().option_file_count, 0);

    parse_option_switch("+O");
    read_option_file("picture.tga");
    EXPECT_EQ(options().output_file_name, "picture.tga");

    // Another switch in between: the name is an option file (here one that does not exist).
    ConsoleCapture console;
    parse_option_switch("+I");
    // Any switch word in between ends the wait for a name, so the argument below is opened as an
    // option file and the input name from before stays.
    parse_option_switch("-D");
    read_option_file("/nonexistent/other.zel");
    EXPECT_EQ(options().input_file_name, "scene.zel");
    // The file counts even though it could not be opened. The message goes to standard output,
    // unlike those for invalid switches, and the run is not stopped.
    EXPECT_EQ(options().option_file_count, 1);
    EXPECT_EQ(console.out(), "\nError opening option file /nonexistent/other.zel.");
}

TEST_F(Switches, UnknownSwitchesAreReportedAndTheRunGoesOn) {
    ConsoleCapture console;
    // A lone sign is reported like an unknown letter. +UM7 is a known switch with a bad value and
    // so gets a message of its own. The final +W50 shows that the words after the bad ones are
    // still applied.
    apply("+G5 -G + +UM7 +W50");
    EXPECT_EQ(console.err(),
              "\nInvalid option: +G5\n\n"
              "\nInvalid option: -G\n\n"
              "\nInvalid option: +\n\n"
              "\nUnknown tree-descending-method: 7\n\n");
    EXPECT_EQ(options().image_width, 50);
}

TEST_F(Switches, QualityOutsideTheTableIsFatalWithItsLocation) {
    // Quality is not held at a limit as +R and +B are: a value past either end stops the run.
    for (const char* word : {"+Q10", "+Q-1"}) {
        SetUp();
        ConsoleCapture console;
        switch_location() = {"command line", 2};
        try {
            parse_option_switch(word);
            // Reached only if no exception came. ADD_FAILURE does not leave the test, so the
            // message is still compared below.
            ADD_FAILURE() << word << " was accepted";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(console.err(), "\nError in file command line line 3\nIllegal +Q switch setting") << word;
    }
}

TEST_F(Switches, AnEleventhLibraryPathIsFatal) {
    ConsoleCapture console;
    // Ten paths fill the list exactly, and the switch after the loop is the first one too many.
    for (int i = 0; i < 10; ++i) parse_option_switch("+Llib" + std::to_string(i));
    // An ASSERT, because the next line indexes element 9 and must not run on a shorter list.
    ASSERT_EQ(options().library_paths.size(), 10u);
    EXPECT_EQ(options().library_paths[9], "lib9");
    try {
        parse_option_switch("+Lone_too_many");
        ADD_FAILURE() << "the eleventh path was accepted";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(console.err(), "Too many library directories specified\n");
}

TEST_F(Switches, StringsAreCutIntoWordsAtWhiteSpace) {
    // Carriage return, vertical tab and form feed separate words just as blanks and newlines do,
    // and leading white space is skipped.
    parse_option_string(" +W10\t-D\n+H5\r\v\f+Q3");
    EXPECT_EQ(options().image_width, 10);
    EXPECT_EQ(options().image_height, 5);
    EXPECT_EQ(options().quality, 3);
    // Signs inside a word belong to it: "+W20+H30" is one word.
    parse_option_string("+W20+H30");
    // The number ends at the second sign, which gives width 20. The rest of the word is dropped,
    // so the height is still the 5 from the first string.
    EXPECT_EQ(options().image_width, 20);
    EXPECT_EQ(options().image_height, 5);
    // A word in a string holds at most 79 characters.
    parse_option_string("+I" + std::string(100, 'x') + " +W7");
    // The 79 characters include the "+I", which leaves 77 for the name. The surplus is skipped up
    // to the next blank; were it read as a new word, its 'x' would be a fatal bad character and
    // +W7 would never be reached.
    EXPECT_EQ(options().input_file_name, std::string(77, 'x'));
    EXPECT_EQ(options().image_width, 7);
}

TEST_F(Switches, ABadCharacterBetweenWordsIsFatal) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"+W10 ; +H5", "\nCommand line or .DEF error. Bad character (;), val: 59.\n"},
        {"W10", "\nCommand line or .DEF error. Bad character (W), val: 87.\n"},
    };
    // A word must begin with a sign, so a semicolon and a bare letter both stop the run. The
    // message gives the character and its decimal code.
    for (const auto& c : cases) {
        SetUp();
        ConsoleCapture console;
        try {
            parse_option_string(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(console.err(), c.message);
    }
    // Concerns the last row only, since SetUp has undone the first: "W10" stops the run before any
    // width is set.
    EXPECT_EQ(options().image_width, 100);
}

TEST_F(Switches, OptionFileLinesArriveInPiecesOfAtMost255Characters) {
    test::TempDir dir;
    // 300 characters on one line, the piece boundary falling in the blanks: both words apply.
    dir.write("long.opt", "+W40" + std::string(290, ' ') + "+H30\n+Q2\n");
    // The first piece holds +W40 and 251 blanks, and the second begins with the other 39 blanks
    // before +H30, so neither word is cut.
    read_option_file((dir.path() / "long.opt").string());
    EXPECT_EQ(options().image_width, 40);
    EXPECT_EQ(options().image_height, 30);
    EXPECT_EQ(options().quality, 2);

    // A boundary inside a word cuts it, and the second piece starts with a bad character.
    SetUp();
    // The reset above also clears the count of option files, without which this second file would
    // be refused. The 251 blanks and "+W32" make up 255 characters, so the next piece starts with
    // the "0".
    dir.write("split.opt", std::string(251, ' ') + "+W320\n");
    ConsoleCapture console;
    EXPECT_THROW(read_option_file((dir.path() / "split.opt").string()), FatalExit);
    EXPECT_EQ(console.err(), "\nCommand line or .DEF error. Bad character (0), val: 48.\n");
    // The first piece was applied before the second was read, so the cut-off width 32 remains.
    EXPECT_EQ(options().image_width, 32);
}

TEST_F(Switches, OnlyOneOptionFileIsAllowed) {
    test::TempDir dir;
    dir.write("a.opt", "+W40\n");
    ConsoleCapture console;
    read_option_file((dir.path() / "a.opt").string());
    EXPECT_EQ(options().image_width, 40);
    try {
        // Naming the same file again is refused too: the limit is on how many are read, not on
        // different names.
        read_option_file((dir.path() / "a.opt").string());
        ADD_FAILURE() << "a second option file was read";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(console.err(), "\nOnly 1 option file names are allowed in a command line.");
}

}  // namespace
}  // namespace zeltra
