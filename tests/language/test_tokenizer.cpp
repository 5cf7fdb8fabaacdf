/*
 * Checks how scene text is cut into tokens, where the scan stops with a message, and how reserved
 * words and number texts are looked up and converted. The scanner tests set their settings first,
 * hand the text to open(), draw tokens with next_token or scan_all, and compare the tokens, the
 * exit status or the error stream, which keeps growing when one test scans several times. Tables
 * of cases drive the parameterised fixtures, and a global counts the calls of the key check. The
 * last tests call the word table and convert_short_decimal directly, without a scene.
 */
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "language/messages.h"
#include "language_fixture.h"

namespace zeltra::test {
namespace {

using Tokenizer = LanguageTest;

// A decimal number's text of 1 to 17 digits, with a point anywhere in it or none, and a third of
// the time an exponent below exponent_limit, with or without a minus sign.
std::string random_decimal(std::mt19937_64& rng, unsigned exponent_limit) {
    // The remainder keeps the number below 10^17, so it has at most 17 digits. The resize then
    // keeps a front part of random length: "73205" cut to 1 + 1 characters becomes "73".
    std::string text = std::to_string(rng() % 100000000000000000ull);
    text.resize(1 + rng() % text.size());
    // The range holds one value more than there are places for a point. For "73" it is 0 to 3: 0
    // gives ".73", 2 gives "73." and 3 leaves the number whole.
    const std::size_t point = rng() % (text.size() + 2);
    if (point <= text.size()) text.insert(text.begin() + static_cast<std::ptrdiff_t>(point), '.');
    if (rng() % 3 == 0) {
        // A minus sign comes with the small letter and a bare exponent with the capital, so both
        // spellings of the mark get tested.
        text.append(rng() % 2 ? "e-" : "E");
        text.append(std::to_string(rng() % exponent_limit));
    }
    return text;
}

// The value the general conversion gives a number's text (the C conversion's, infinity or zero,
// when it is out of range).
double general_conversion(std::string_view text) {
    double value = 0.0;
    // from_chars leaves value untouched when the result is out of range, so strtod decides there:
    // 1e400 becomes infinity and 1e-400 becomes zero. The copy is needed because strtod reads up
    // to a nul, which a string_view does not promise.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range)
        value = std::strtod(std::string(text).c_str(), nullptr);
    return value;
}

struct ScanCase {
    const char* what;
    // A std::string, since one case holds a nul byte that would end a C string early.
    std::string source;
    // The tokens in the form scan_all gives them, parted by blanks: a question mark stands before
    // a name that is not a reserved word, and a string token keeps its quotes.
    const char* tokens;
};

// A source ending in a word or number has a blank after it, because meeting the end of the file
// inside one is an error (see kScanErrors). An exponent mark without digits is swallowed with its
// number: "2e-y" gives 2 and y, and neither the e nor the minus comes back as a token.
const ScanCase kScanCases[] = {
    {"leading point", ".5 ", "0.5"},
    {"trailing point", "5. ", "5"},
    {"exponent", "2e3 ", "2000"},
    {"signed exponents", "2e-2 3E+2 ", "0.02 300"},
    {"dangling exponent mark", "2e x 2e-y ", "2 x 2 y"},
    {"second point starts a number", "1.2.3 ", "1.2 0.3"},
    {"sign is its own token", "-3 +4 ", "- 3 + 4"},
    {"number then word", "12abc ", "12 ?abc"},
    {"huge number", "1e999 ", "inf"},
    {"string with blanks and newline", "\"a b\nc\" ", "\"a b\nc\""},
    {"empty string", "\"\" ", "\"\""},
    {"punctuation", "!$%&'()*+,-:<=>?@[\\]^`{|}~/ ",
     "! $ % & ' ( ) * + , - : < = > ? @ [ \\ ] ^ ` { | } ~ /"},
    {"hash and semicolon are skipped", "#declare ; x;y ", "declare x y"},
    {"DOS end mark and nul are skipped", std::string("a\x1a b") + '\0' + " c ", "?a ?b ?c"},
    {"line comment", "a // b c\nd ", "?a ?d"},
    {"line comment at the very end", "a // b", "?a"},
    {"block comment", "a /* b */ c ", "?a ?c"},
    {"nested block comment", "a /* b /* c */ d */ e ", "?a ?e"},
    {"stars and slashes inside a comment", "a /* ** / * **/ b ", "?a ?b"},
    {"high byte inside a comment is harmless", "a /* \xc8 */ b ", "?a ?b"},
    {"slash alone", "a/b ", "?a / ?b"},
    {"both spellings of colour give one token", "colour color colour_map color_map ",
     "color color color_map color_map"},
    {"bare word string is the string token", "string \"string\" ", "\"string\" \"string\""},
    {"axis words", "x y z ", "x y z"},
    {"words with digits and underscores", "bumpy1 _a1 agate_turb ", "bumpy1 ?_a1 agate_turb"},
    {"reserved words match exactly by default", "sphere Sphere ", "sphere ?Sphere"},
};

class ScanTable : public LanguageTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTable, ProducesTokens) {
    const ScanCase& c = GetParam();
    open(c.source);
    EXPECT_EQ(scan_all(parser()), c.tokens) << c.what;
    EXPECT_EQ(err(), "\n") << c.what;  // only the end of the progress line
}

// Words and numbers with many characters after them are read from the buffer at once, those
// near the end of the file one character at a time: both give the same tokens.
TEST_P(ScanTable, ProducesTheSameTokensWithMoreTextAfterThem) {
    const ScanCase& c = GetParam();
    // The added blanks give no tokens of their own, so the expected text stays the same, even for
    // the case that ends inside a line comment.
    open(c.source + std::string(64, ' '));
    EXPECT_EQ(scan_all(parser()), c.tokens) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sources, ScanTable, ::testing::ValuesIn(kScanCases));

TEST_F(Tokenizer, NumberTextAndValue) {
    open(".25 ");
    next_token(parser());
    EXPECT_EQ(parser().token.id, TOKEN_FLOAT);
    // A number that starts with its point gets a zero put before it. That zero takes up one
    // character of the token's length limit, as the point and 38 digits in kScanErrors show.
    EXPECT_STREQ(parser().token.text, "0.25");
    EXPECT_EQ(parser().token.value, 0.25);
}

// Every number the scanner reads has the value the general conversion gives its text, bit for
// bit: short ones, long ones, exponents of every size, with and without the buffered path.
TEST_F(Tokenizer, NumberValuesAreThoseOfTheGeneralConversion) {
    // A fixed seed makes each run scan the same numbers, so a failure can be repeated.
    std::mt19937_64 rng(7);
    std::string source;
    for (int i = 0; i < 3000; ++i) source.append(random_decimal(rng, 320)).append(i % 7 == 0 ? "\n" : " ");
    // Four more numbers after the random 3000: two with an exponent mark but no digits, one too
    // large and one too small for a double. The words x and y between them are passed over by the
    // loop.
    source.append("2e x 1.5e+ y 1e400 1e-400 ");
    open(source);
    int numbers = 0;
    for (next_token(parser()); parser().token.id != TOKEN_END_OF_FILE; next_token(parser())) {
        if (parser().token.id != TOKEN_FLOAT) continue;
        ++numbers;
        const std::string_view text = parser().token.text;
        // Comparing the bits allows no tolerance and would even tell 0.0 from -0.0, which == takes
        // for equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parser().token.value),
                  std::bit_cast<std::uint64_t>(general_conversion(text)))
            << text;
    }
    // 3000 random numbers and the four added ones. Without this count the test would also pass if
    // the scanner gave too few numbers to compare.
    EXPECT_GE(numbers, 3004);
}

struct ErrorCase {
    const char* what;
    std::string source;
    const char* message;  // the whole error stream
};

// A token's text may have 39 characters, and 40 is too long. These strings must stand above the
// tables that copy them, because globals of one file are initialised in the order written.
const std::string k39(39, 'a');
const std::string k40(40, 'a');
const std::string k39digits(39, '1');
const std::string k40digits(40, '1');

const ErrorCase kScanErrors[] = {
    {"unclosed comment", "a\n/* b /* c */ d\n", "Error in scene.zel line 3\nNo */ closing comment found\n\n"},
    {"word at the very end", "a\nsphere", "Error in scene.zel line 2\nUnexpected end of file\n\n"},
    {"number at the very end", "12", "Error in scene.zel line 1\nUnexpected end of file\n\n"},
    {"unclosed string", "\"abc\n", "Error in scene.zel line 1\nNo end quote for string\n\n"},
    {"40-character word", k40 + " ", "Error in scene.zel line 1\nString too long\n\n"},
    {"40-character string", "\"" + k40 + "\"", "Error in scene.zel line 1\nString too long\n\n"},
    {"40-digit number", k40digits + " ", "Error in scene.zel line 1\nString too long\n\n"},
    {"point and 38 digits makes 40 characters", std::string(".").append(38, '5').append(" "),
     "Error in scene.zel line 1\nString too long\n\n"},
    {"include without a name", "include sphere ",
     "Error in scene.zel line 1\nExpecting a string after INCLUDE\n\n\n"},
    {"include at the end", "include  \n",
     "Error in scene.zel line 2\nExpecting a string after INCLUDE\n\n\n"},
    {"missing include file", "include \"nowhere.inc\" ",
     "Cannot open include file: nowhere.inc\nnowhere.inc: No such file or directory\n"},
};

class ScanErrorTable : public LanguageTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ScanErrorTable, StopsWithMessage) {
    const ErrorCase& c = GetParam();
    open(c.source);
    // exit_status gives the status the run was ended with, or -1 when the scan came back normally,
    // so 1 shows that the scan was really cut off.
    EXPECT_EQ(exit_status([&] { scan_all(parser()); }), 1) << c.what;
    EXPECT_EQ(err(), c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sources, ScanErrorTable, ::testing::ValuesIn(kScanErrors));

// The same limits for tokens read from the buffer at once (with plenty of text after them).
const ErrorCase kLongTokenErrors[] = {
    {"40-character word", k40 + std::string(64, ' '), "Error in scene.zel line 1\nString too long\n\n"},
    {"40-digit number", k40digits + std::string(64, ' '), "Error in scene.zel line 1\nString too long\n\n"},
    {"point and 38 digits", std::string(".").append(38, '5').append(64, ' '),
     "Error in scene.zel line 1\nString too long\n\n"},
    {"lines counted through blanks read at once", "a\n \n\t\n" + k40 + std::string(64, '\n'),
     "Error in scene.zel line 4\nString too long\n\n"},
};

INSTANTIATE_TEST_SUITE_P(BufferedTokens, ScanErrorTable, ::testing::ValuesIn(kLongTokenErrors));

TEST_F(Tokenizer, AcceptsThirtyNineCharacters) {
    // The quotes are not part of the string's length, so 39 characters between them still fit. The
    // 39 ones stay exact in the token's text but are shown here as a rounded value.
    open(k39 + " \"" + k39 + "\" " + k39digits + " ");
    EXPECT_EQ(scan_all(parser()), "?" + k39 + " \"" + k39 + "\" 1.11111e+38");
}

TEST_F(Tokenizer, MissingSceneFileStopsTheRun) {
    EXPECT_EQ(exit_status([&] { open_named("no-such-scene.zel"); }), 1);
    EXPECT_EQ(err(), "Cannot open input file\nno-such-scene.zel: No such file or directory\n");
}

TEST_F(Tokenizer, IllegalCharactersAreReportedAndSkipped) {
    open("a\n\x01 b \xc8\n c ");
    EXPECT_EQ(scan_all(parser()), "?a ?b ?c");
    // Both bytes stand on the second line and are shown as two hex digits. The scan goes on after
    // each, so b and c still arrive.
    EXPECT_EQ(err(),
              "Error in scene.zel line 2\nIllegal character in input file, value is 01\n"
              "Error in scene.zel line 2\nIllegal character in input file, value is c8\n\n");
}

TEST_F(Tokenizer, LinesCountFromOneInMessagesAndSkipCommentsButNotStrings) {
    open("a\n\nb // c\nd /* \n\n */ e \"x\ny\" f\n");
    std::vector<int> lines;
    for (next_token(parser()); !parser().token.at_end; next_token(parser()))
        lines.push_back(parser().token.line);
    EXPECT_EQ(lines, (std::vector<int>{0, 2, 3, 5, 5, 5}));
    EXPECT_EQ(parser().token.line, 6);  // End of File lies after the last newline
}

TEST_F(Tokenizer, PushBackDeliversTheSameTokenOnce) {
    open("a 1 ");
    next_token(parser());
    // The token pushed back is the current one, and the next call gives it again. The call after
    // that must move on to the number, which shows that the push-back was used up.
    push_back_token(parser());
    next_token(parser());
    EXPECT_EQ(describe(parser().token), "?a");
    next_token(parser());
    EXPECT_EQ(describe(parser().token), "1");
}

TEST_F(Tokenizer, EndOfFileRepeatsAndIsReportedOnce) {
    open("a ");
    next_token(parser());
    next_token(parser());
    EXPECT_EQ(parser().token.id, TOKEN_END_OF_FILE);
    EXPECT_TRUE(parser().token.at_end);
    // A caller may go on asking after the end: it gets the same token again, and the newline that
    // closes the progress line is not written a second time.
    next_token(parser());
    next_token(parser());
    EXPECT_EQ(parser().token.id, TOKEN_END_OF_FILE);
    EXPECT_EQ(err(), "\n");
}

TEST_F(Tokenizer, IncludeResumesTheIncludingFileAndItsLineCount) {
    dir.write("part.inc", "\nb\n");
    open("a\n#include \"part.inc\"\nc ");
    next_token(parser());
    EXPECT_EQ(describe(parser().token), "?a");
    next_token(parser());
    // The include word and its file name never reach the caller: the token after a is already the
    // first one of part.inc. Its line is 1 because the included file has its own count from zero
    // and starts with an empty line.
    EXPECT_EQ(describe(parser().token), "?b");
    EXPECT_EQ(parser().token.file_name, "part.inc");
    EXPECT_EQ(parser().token.line, 1);
    EXPECT_EQ(parser().location.file_name, "part.inc");
    next_token(parser());
    EXPECT_EQ(describe(parser().token), "?c");
    EXPECT_EQ(parser().token.file_name, "scene.zel");
    // Back in the scene the count goes on where it stopped: c is on the third line, which is 2
    // counted from zero.
    EXPECT_EQ(parser().token.line, 2);
    EXPECT_EQ(parser().location.line, 2);
}

// Writes inc1 .. incN, each including the next; the deepest holds the word "deep".
void write_include_chain(const TempDir& dir, int depth) {
    for (int i = 1; i <= depth; ++i) {
        // Each file gives its own name as a word before it includes the next, so the token list
        // shows the order in which files are entered. The include stands on the file's second
        // line, which is the line the nesting error reports.
        const std::string next = i < depth ? "include \"inc" + std::to_string(i + 1) + "\"\n" : "deep\n";
        dir.write("inc" + std::to_string(i), "inc" + std::to_string(i) + "\n" + next);
    }
}

TEST_F(Tokenizer, IncludesTenDeep) {
    write_include_chain(dir, 10);
    // The scene file is not one of the ten. The last word, top, shows that after the deepest file
    // all ten are left again and the scene is read on.
    open("include \"inc1\" top ");
    EXPECT_EQ(scan_all(parser()), "?inc1 ?inc2 ?inc3 ?inc4 ?inc5 ?inc6 ?inc7 ?inc8 ?inc9 ?inc10 ?deep ?top");
}

TEST_F(Tokenizer, EleventhNestedIncludeStops) {
    write_include_chain(dir, 11);
    open("include \"inc1\" top ");
    EXPECT_EQ(exit_status([&] { scan_all(parser()); }), 1);
    // The message names the file that holds the include too many, inc10, and not inc11, which is
    // never entered.
    EXPECT_EQ(err(), "Error in inc10 line 2\nToo many nested include files\n\n\n");
}

struct CaseModeCase {
    const char* what;
    int mode;
    const char* source;
    const char* tokens;
    // How many names the symbol table holds after the scan. Reserved words and the words that
    // switch the mode do not count.
    int symbols;
};

// Names keep their spelling in the token text even where the mode treats them as one, so only the
// symbol count shows the difference. In the case that starts with mode no, a and A share one
// symbol; after the switch to opt, B and b get one each, which makes 3.
const CaseModeCase kCaseModes[] = {
    {"yes: exact words, exact names", CASE_MODE_YES, "SPHERE sphere Foo foo FOO ",
     "?SPHERE sphere ?Foo ?foo ?FOO", 4},
    {"no: any case for both", CASE_MODE_NO, "SPHERE sphere Foo foo FOO ", "sphere sphere ?Foo ?foo ?FOO", 1},
    {"opt: any case for words, exact names", CASE_MODE_OPT, "SPHERE sphere Foo foo FOO ",
     "sphere sphere ?Foo ?foo ?FOO", 3},
    {"pseudo-keyword in any case switches mode", CASE_MODE_YES, "SPHERE CASE_Sensitive_NO SPHERE ",
     "?SPHERE sphere", 1},
    {"opt switched on inside the scene", CASE_MODE_NO, "a A case_sensitive_opt B b ", "?a ?A ?B ?b", 3},
    {"mode no finds the first of names entered apart", CASE_MODE_YES, "Foo foo case_sensitive_no FOO ",
     "?Foo ?foo ?FOO", 2},
    {"a longer word is just a name", CASE_MODE_YES, "case_sensitive_nope ", "?case_sensitive_nope", 1},
};

class CaseModeTable : public LanguageTest, public ::testing::WithParamInterface<CaseModeCase> {};

TEST_P(CaseModeTable, MatchesWordsAndNames) {
    const CaseModeCase& c = GetParam();
    settings.case_mode = c.mode;
    open(c.source);
    EXPECT_EQ(scan_all(parser()), c.tokens) << c.what;
    EXPECT_EQ(symbol_count(parser()), c.symbols) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Modes, CaseModeTable, ::testing::ValuesIn(kCaseModes));

TEST_F(Tokenizer, ModeNoGivesTheFirstNameEnteredInAnyCase) {
    open("Foo foo case_sensitive_no FOO ");
    std::vector<int> indexes;
    for (next_token(parser()); !parser().token.at_end; next_token(parser()))
        indexes.push_back(parser().token.symbol_index);
    // Indexes start at 1. Foo and foo were entered apart while case still mattered; once it does
    // not, FOO matches both and gets the earlier one.
    EXPECT_EQ(indexes, (std::vector<int>{1, 2, 1}));
}

TEST_F(Tokenizer, CaseModeCarriesIntoIncludeFilesAndBack) {
    dir.write("mode.inc", "case_sensitive_no\n");
    open("include \"mode.inc\" SPHERE ");
    EXPECT_EQ(scan_all(parser()), "sphere");
    EXPECT_EQ(parser().case_mode, CASE_MODE_NO);
}

TEST_F(Tokenizer, TooManySymbolsStopsAtMaxSymbols) {
    // Indexes start at 1 and stay below max_symbols, so a limit of 10 leaves room for nine names.
    // The repeated a1 and a9 find their old entries and take no new room.
    settings.max_symbols = 10;
    open("a1 a2 a3 a4 a5 a6 a7 a8 a9 a1 a9 ");
    EXPECT_EQ(exit_status([&] { scan_all(parser()); }), -1);  // nine names fit
    close_scene_file(parser());
    open("a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 ");
    EXPECT_EQ(exit_status([&] { scan_all(parser()); }), 1);
    // The error stream holds the output of both scans: the first newline comes from the one that
    // ended normally.
    EXPECT_EQ(err(), "\n\nToo many symbols. Use +ms### option to raise Max_Symbols\n");
}

int g_abort_checks = 0;
void count_abort_check(int print_statistics) {
    EXPECT_EQ(print_statistics, 0);
    ++g_abort_checks;
}

TEST_F(Tokenizer, ProgressDotEveryThousandAndOneTokensWithTheKeyCheck) {
    g_abort_checks = 0;
    settings.user_abort_check = count_abort_check;
    std::string source;
    // 70 full rounds of 1001 tokens and 1000 more, one short of the next round. The end of the
    // file does not count as a token, or there would be a 71st check.
    for (int i = 0; i < 70 * 1001 + 1000; ++i) source += "a ";
    open(source);
    scan_all(parser());
    EXPECT_EQ(g_abort_checks, 70);
    // The dots are broken into lines: after 69 of them a newline comes first, and the 70th dot
    // starts the next line.
    EXPECT_EQ(err(), std::string(69, '.') + "\n" + ".\n");
}

TEST_F(Tokenizer, KeyCheckCanEndTheRun) {
    settings.user_abort_check = [](int) { exit_program(2); };
    std::string source;
    for (int i = 0; i < 1001; ++i) source += "a ";
    open(source);
    const int status = exit_status([&] { scan_all(parser()); });
    EXPECT_EQ(status, 2);
    // The check runs before the dot of the same round is written, so a run ended there leaves the
    // error stream empty.
    EXPECT_EQ(err(), "");
}

std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "a ";
    return text;
}

// Files that give few or no tokens still give the key check its chances: ignored characters count
// as tokens do (without progress dots), and every megabyte read counts whatever it holds.
TEST_F(Tokenizer, IgnoredCharactersAndLongStretchesWithoutTokensGetTheKeyCheck) {
    struct Case {
        const char* what;
        std::string source;
        int checks;
        std::string progress;  // the error stream: the progress line
    };
    // Blanks are not counted as ignored characters, so in these cases only the reads of the buffer
    // can bring a check.
    const std::string megabyte(1 << 20, ' ');
    const Case cases[] = {
        {"1000 nul bytes", std::string(1000, '\0'), 0, "\n"},
        {"1001 nul bytes", std::string(1001, '\0'), 1, "\n"},
        {"5005 nul bytes", std::string(5005, '\0'), 5, "\n"},
        {"ignored marks and tokens together", std::string(600, ';') + words(400), 0, "\n"},
        {"one more ignored mark", std::string(601, ';') + words(400), 1, "\n"},
        // Every 16th read of 64 kilobytes is checked; the last read finds the end. A megabyte
        // takes 16 reads and the one that finds the end, two megabytes and a byte 34.
        {"a megabyte of blanks", megabyte, 1, "\n"},
        {"a megabyte less two buffers", std::string((1 << 20) - 2 * (1 << 16), ' '), 0, "\n"},
        {"two megabytes of blanks and a word", megabyte + megabyte + "a ", 2, "\n"},
        {"three megabytes of a line comment", "// " + megabyte + megabyte + megabyte + "\na ", 3, "\n"},
        {"a block comment over two megabytes", "/* " + megabyte + megabyte + " */ a ", 2, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_abort_checks = 0;
        settings.user_abort_check = count_abort_check;
        // The error stream still holds the output of the cases before, so each case looks only at
        // what it added itself.
        const std::size_t before = err().size();
        open(c.source);
        EXPECT_EQ(exit_status([&] { scan_all(parser()); }), -1);
        EXPECT_EQ(g_abort_checks, c.checks);
        EXPECT_EQ(err().substr(before), c.progress);
    }
}

TEST_F(Tokenizer, EndlessNulBytesCanEndTheRun) {
    settings.user_abort_check = [](int) { exit_program(2); };
    // This file never ends and gives no tokens, so the key check is the only way out. If ignored
    // bytes stopped counting, this test would hang instead of failing.
    open("a include \"/dev/zero\" b");
    const int status = exit_status([&] { scan_all(parser()); });
    EXPECT_EQ(status, 2);
}

TEST_F(Tokenizer, IncludeTokensDoNotCountTowardsProgress) {
    dir.write("empty.inc", "\n");
    std::string source;
    for (int i = 0; i < 1000; ++i) source += "a include \"empty.inc\" ";
    open(source);
    scan_all(parser());
    EXPECT_EQ(err(), "\n");  // 1000 tokens counted: no dot yet
}

// Two spellings can share one id, and the message text is then that of the first entry, "color".
// An id without an entry gives an empty text and an unknown word gives -1. The second argument of
// find_reserved_word lets the letter case differ.
TEST(TokenTable, MessageTextsAndFirstEntryWins) {
    EXPECT_STREQ(token_text(TOKEN_COLOUR), "color");
    EXPECT_STREQ(token_text(TOKEN_COLOUR_MAP), "color_map");
    EXPECT_STREQ(token_text(TOKEN_QUICK_COLOUR), "quick_color");
    EXPECT_STREQ(token_text(TOKEN_USE_COLOUR), "use_color");
    EXPECT_STREQ(token_text(TOKEN_END_OF_FILE), "End of File");
    EXPECT_STREQ(token_text(TOKEN_UNDECLARED_ID), "undeclared identifier");
    EXPECT_STREQ(token_text(TOKEN_HASH), "#");
    EXPECT_STREQ(token_text(31), "");
    EXPECT_STREQ(token_text(TOKEN_FIRST_IDENTIFIER + 3), "");
    EXPECT_EQ(find_reserved_word("colour", false), TOKEN_COLOUR);
    EXPECT_EQ(find_reserved_word("Colour", false), -1);
    EXPECT_EQ(find_reserved_word("COLOUR", true), TOKEN_COLOUR);
    EXPECT_EQ(find_reserved_word("End of File", false), TOKEN_END_OF_FILE);
}

TEST(TokenTable, EveryEntryIsFoundByItsOwnText) {
    // This also keeps the table free of clashes: if two entries with different ids had the same
    // text, or texts differing only in case, the lookup would give one of them the other's id.
    for (const ReservedWord& entry : RESERVED_WORDS) {
        EXPECT_EQ(find_reserved_word(entry.text, false), entry.id) << entry.text;
        EXPECT_EQ(find_reserved_word(entry.text, true), entry.id) << entry.text;
    }
}

}  // namespace
}  // namespace zeltra::test

namespace zeltra::test {
namespace {

// The short decimal path gives, bit for bit, what the general conversion gives, and declines
// whatever it cannot convert exactly, so that the general conversion still sees those.
TEST(ShortDecimals, AreConvertedExactlyAsTheGeneralConversionDoes) {
    // Up to 15 digits, leading zeros included, and powers of ten up to 22. Whole numbers of 15
    // digits and powers up to 10^22 are held exactly by a double, so one multiplication or
    // division rounds just once, which gives the correctly rounded result.
    const char* taken[] = {"0",
                           "5.",
                           ".5",
                           "0.653904",
                           "10",
                           "49.2188",
                           "123456789012345",
                           "0.00000000000001",
                           "1e22",
                           "12e22",
                           "1e-22",
                           "9.99999999999999e7",
                           "2E+3",
                           "7e-0",
                           "0.1",
                           "0.3",
                           "1.7976931348623",
                           "000000000000007"};
    for (const char* text : taken) {
        SCOPED_TRACE(text);
        double value = -1.0;
        ASSERT_TRUE(convert_short_decimal(text, value));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value),
                  std::bit_cast<std::uint64_t>(general_conversion(text)));
    }
    // Too many digits, powers beyond 22, and texts that are not a whole number of this form.
    const char* declined[] = {"1234567890123456",
                              "4503599627370497",
                              "0.1234567890123456",
                              "1e23",
                              "1e-23",
                              "12e23",
                              "",
                              ".",
                              "1e",
                              "1e+",
                              "1e-x",
                              "1.2.3",
                              "x1",
                              "1 ",
                              "-1",
                              "1e99999999999"};
    for (const char* text : declined) {
        SCOPED_TRACE(text);
        double value = -1.0;
        EXPECT_FALSE(convert_short_decimal(text, value));
        // A declined text must leave value alone; the -1.0 set before the call would show a
        // half-finished result. The last text also has an exponent too large for a 32-bit integer,
        // which must not wrap round into the accepted range.
        EXPECT_EQ(value, -1.0);
    }
}

TEST(ShortDecimals, AgreeWithTheGeneralConversionOnRandomNumbers) {
    std::mt19937_64 rng(20261222);
    int taken = 0;
    for (int i = 0; i < 200000; ++i) {
        // Exponents from 0 to 29 and texts of up to 17 digits fall on both sides of the limits, so
        // the short path both takes and declines numbers here.
        const std::string text = random_decimal(rng, 30);
        double value = 0.0;
        if (!convert_short_decimal(text, value)) continue;
        ++taken;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(general_conversion(text)))
            << text;
    }
    // More than half must be taken; otherwise a short path that declined nearly everything would
    // pass.
    EXPECT_GT(taken, 100000);
}

}  // namespace
}  // namespace zeltra::test
