// The command-line habits a user brings, through the real binary: --help, --version, --threads, a
// bare scene name, the picture on standard output and the scene from standard input, the reason a
// file cannot be opened, the progress line and the source line of a parse error on a terminal
// (and never in a file or pipe), and the standard include files.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;

// A sphere lit by its ambient alone on a dark background: the middle pixel is the sphere's
// colour, the corner the background's.
const char* const kScene =
    "camera { location <0, 0, -5> }\n"
    "background { color red 0.25 green 0.45 blue 0.65 }\n"
    "sphere { <0, 0, 0>, 1 texture { pigment { color red 0.7 green 0.3 blue 0.9 } "
    "finish { ambient 1 diffuse 0 } } }\n";
const Pixel kSphere{178, 76, 229};
const Pixel kBackground{63, 114, 165};

int processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    return CPU_COUNT(&allowed);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What follows the banner, which a terminal that shows UTF-8 gets in other bytes than a pipe.
std::string after_banner(const std::string& err) {
    const std::size_t at = err.find("Parsing...");
    return at == std::string::npos ? err : err.substr(at);
}

TEST(CommandLine, HelpIsOnePageOfEverySwitchAndEndsWell) {
    TempDir dir;
    // Anywhere on the line, before anything else is read (no banner, no scene).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"+W10", "--help", "-D"}}) {
        const RunResult r = run_zeltra(args, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: zeltra [switches] [scene.zel] [option-file]\n", 0), 0u) << r.out;
        for (const char* line :
             {"\nScene and picture files\n", "\nPicture\n", "\nRendering\n", "\nConsole\n",
              "\n  +W<n> +H<n>      width and height in pixels (default 100 x 100)\n",
              "\n  --threads <n>    the same as +N<n>; 0 is every processor\n", "+FP PNG",
              "+I- reads it from standard input", "+O- writes the picture to standard output",
              "\n  --version        the program's name and version\n", "\n  --frames F-L     "})
            EXPECT_TRUE(contains(r.out, line)) << line;
        // Every switch of the classic pages, and the new ones, has a line of its own.
        for (const char* start :
             {"\n  +@<file>", "\n  +A<x>",   "\n  +B<n>",      "\n  +C ",       "\n  +D<xy>",
              "\n  +F<x>",    " +H<n> ",     " +ER<n> ",       " +EC<n> ",      "\n  +I<file>",
              "\n  +J<x>",    "\n  +K<x>",   "\n  +L<folder>", "\n  +MB<n>",    "\n  +MS<n>",
              "\n  +MV<x>",   "\n  +N<n>",   "\n  +O<file>",   "\n  +P ",       "\n  +Q<n>",
              "\n  +R<n>",    "\n  +SR<n>",  "\n  +SC<n>",     "\n  +TY",       "\n  +UVB",
              "\n  +USF",     "\n  +UBQ",    "\n  +UM1",       "\n  +UFH",      "\n  +V ",
              "\n  +W<n>",    "\n  +X ",     "\n  -MB, -Y",    "\n  +Z ",       "\n  --threads",
              "\n  --frames", "\n  --clock", "\n  --help",     "\n  --version", "\n  scene.zel"})
            EXPECT_TRUE(contains(r.out, start)) << start;
        // One page: it does not wait for a key as the classic pages do.
        EXPECT_FALSE(contains(r.out, "Paused")) << r.out;
    }
}

TEST(CommandLine, VersionNamesTheProgram) {
    TempDir dir;
    const RunResult r = run_zeltra({"--version"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zeltra 2.2\n");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLine, ThreadsTakesACountAsTheThreadSwitchDoes) {
    struct ThreadCase {
        std::vector<std::string> args;
        std::string word;  // in the options summary
    };
    const ThreadCase cases[] = {
        {{"--threads", "3"}, "+n3 "},
        {{"--threads=2"}, "+n2 "},
        {{"+N5", "--threads", "1"}, "+n1 "},
        {{"--threads", "4", "-N"}, "+n1 "},
        {{"--threads", "0"}, "+n" + std::to_string(processors()) + " "},
    };
    for (const ThreadCase& c : cases) {
        TempDir dir;
        dir.write("object.zel", "// nothing\n");
        const RunResult r = run_zeltra(c.args, dir);
        EXPECT_TRUE(contains(r.out, c.word)) << c.args[0] << "\n" << r.out;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--threads"}, {"--threads", "many"}, {"--threads=-2"}, {"--threads=3x"}}) {
        TempDir dir;
        const RunResult r = run_zeltra(args, dir);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(strip_banner(r.err),
                  "\n--threads needs a number of threads (0 for every processor), as in --threads 4\n")
            << args.back();
    }
}

TEST(CommandLine, ABareSceneNameIsTheScene) {
    TempDir dir;
    dir.write("ball.zel", kScene);
    dir.write("BALL.ZEL", kScene);
    for (const std::string name : {"ball.zel", "BALL.ZEL"}) {
        fs::remove(dir.path() / "data.tga");
        const RunResult r = run_zeltra({name, "+W8", "+H6", "-D"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "-i" + name + " ")) << r.out;
        const auto picture = read_targa(dir.path() / "data.tga");
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->at(4, 3), kSphere);
    }
    // Any other name is still an option file.
    dir.write("switches.txt", "+Iball.zel +W4 +H2 -D");
    const RunResult r = run_zeltra({"switches.txt"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "-w4 -h2 ")) << r.out;
}

TEST(CommandLine, ThePictureGoesToStandardOutputAndEveryTextToTheErrorStream) {
    for (const std::string format : {"+FT", "+FP"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        dir.write("ball.zel", kScene);
        const RunResult file = run_zeltra({"ball.zel", "+W12", "+H8", "-D", format, "+Oball"}, dir);
        ASSERT_EQ(file.status, 0) << file.err;
        const RunResult piped = run_zeltra({"ball.zel", "+W12", "+H8", "-D", format, "+O-"}, dir);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == dir.read("ball")) << "the picture on standard output differs from the file";
        // The options summary and the statistics box, which go to the output stream otherwise.
        EXPECT_TRUE(contains(piped.err, "\nZeltra Options in effect: ")) << piped.err;
        EXPECT_TRUE(contains(piped.err, "-o- ")) << piped.err;
        EXPECT_TRUE(contains(piped.err, "ball.zel statistics")) << piped.err;
        EXPECT_TRUE(contains(file.out, "ball.zel statistics"));
        EXPECT_FALSE(dir.exists("-"));
    }
}

TEST(CommandLine, TextPrintedWhileTheSwitchesAreReadFollowsThePictureToTheErrorStream) {
    TempDir dir;
    dir.write("ball.zel", kScene);
    // The option file cannot be opened: a message for the output stream, printed before +O- is read.
    const RunResult r = run_zeltra({"missing.opt", "ball.zel", "+W4", "+H2", "-D", "+O-"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\nError opening option file missing.opt.")) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), std::string("\0\0\2", 3)) << "a Targa header first";
}

TEST(CommandLine, TheSceneIsReadFromStandardInput) {
    TempDir dir;
    RunOptions piped;
    piped.stdin_data = kScene;
    const RunResult r = run_zeltra({"+I-", "+W8", "+H6", "-D"}, dir, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(4, 3), kSphere);
    EXPECT_EQ(picture->at(0, 0), kBackground);

    // Its errors name it as "-", and no source line can be shown again.
    piped.stdin_data = "sphere { <0, 0, 0>, 1 fnord }\n";
    piped.error_stream_on_terminal = true;
    const RunResult bad = run_zeltra({"+I-", "-D"}, dir, piped);
    EXPECT_EQ(bad.status, 1);
    const std::string err = strip_banner(bad.err);
    EXPECT_TRUE(contains(err, "\nError in file - line 1\n")) << err;
    EXPECT_FALSE(contains(err, "^")) << err;
}

TEST(CommandLine, AFileThatCannotBeOpenedIsNamedWithTheReason) {
    TempDir dir;
    dir.write("ball.zel", kScene);
    dir.write("inc.zel", "#include \"nowhere.zel\"\n");
    struct OpenCase {
        const char* what;
        std::vector<std::string> args;
        std::string ending;  // of the error stream
    };
    const OpenCase cases[] = {
        {"the scene", {"+Imissing.zel"}, "Cannot open input file\nmissing.zel: No such file or directory\n"},
        {"an include file",
         {"inc.zel"},
         "Cannot open include file: nowhere.zel\nnowhere.zel: No such file or directory\n"},
        {"the output file",
         {"ball.zel", "+Ono/such/folder/out.tga", "-D"},
         "Error opening output file\nno/such/folder/out.tga: No such file or directory\n"},
        {"the output file, a folder",
         {"ball.zel", "+O.", "-D"},
         "Error opening output file\n.: Is a directory\n"},
    };
    for (const OpenCase& c : cases) {
        const RunResult r = run_zeltra(c.args, dir);
        EXPECT_EQ(r.status, 1) << c.what;
        ASSERT_GE(r.err.size(), c.ending.size()) << c.what;
        EXPECT_EQ(r.err.substr(r.err.size() - c.ending.size()), c.ending) << c.what << "\n" << r.err;
    }
    // The statistics file is not fatal: the box goes to the console instead.
    const RunResult r = run_zeltra({"ball.zel", "+W4", "+H2", "-D", "+@no/such/folder/stats"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err,
                         "Cannot create statistics file no/such/folder/stats\nno/such/folder/stats: No such "
                         "file or directory\n"))
        << r.err;
}

// The last progress line the terminal was given, and what followed it.
struct Progress {
    std::string last;
    std::string after;
    int count = 0;
};

Progress progress_lines(const std::string& err) {
    const std::string erase = "\r\033[K";
    Progress p;
    std::size_t at = 0;
    while ((at = err.find(erase + "row ", at)) != std::string::npos) {
        const std::size_t start = at + erase.size();
        const std::size_t end = err.find('\r', start);
        p.last = err.substr(start, end - start);
        p.after = end == std::string::npos ? "" : err.substr(end);
        ++p.count;
        at = start;
    }
    return p;
}

TEST(CommandLine, ATerminalShowsHowFarTheRenderIsAndTheLineIsClearedAtTheEnd) {
    TempDir dir;
    dir.write("ball.zel", kScene);
    RunOptions terminal;
    terminal.error_stream_on_terminal = true;
    const RunResult r = run_zeltra({"ball.zel", "+W40", "+H30", "-D"}, dir, terminal);
    ASSERT_EQ(r.status, 0) << r.err;
    const Progress p = progress_lines(r.err);
    ASSERT_GE(p.count, 1) << r.err;
    // The last one is shown whatever the pace: every row done.
    EXPECT_EQ(p.last.rfind("row 30 of 30 (100%), ", 0), 0u) << p.last;
    EXPECT_TRUE(contains(p.last, " camera rays/s, ")) << p.last;
    EXPECT_TRUE(contains(p.last, " elapsed, 0:00 left")) << p.last;
    // Then it is taken away, and nothing more reaches the terminal from the render.
    EXPECT_EQ(p.after, "\r\033[K") << p.after;
    // The picture is the one a render without a terminal makes.
    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(20, 15), kSphere);
}

TEST(CommandLine, EveryProgressLineOfALongerRenderCountsItsRowsAndTheTimeLeft) {
    TempDir dir;
    RunOptions terminal;
    terminal.error_stream_on_terminal = true;
    const RunResult r = run_zeltra(
        {source_path("scenes/demo.zel").string(), "+W320", "+H240", "+A0.1", "-D", "+N2"}, dir, terminal);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string erase = "\r\033[K";
    // Every line but the last is shown while rows remain, and says how long they will take.
    std::size_t at = 0;
    int shown = 0;
    while ((at = r.err.find(erase + "row ", at)) != std::string::npos) {
        at += erase.size();
        const std::string line = r.err.substr(at, r.err.find('\r', at) - at);
        int done = 0, rows = 0, percent = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "row %d of %d (%d%%)", &done, &rows, &percent), 3) << line;
        EXPECT_EQ(rows, 240);
        EXPECT_EQ(percent, done * 100 / 240) << line;
        EXPECT_TRUE(contains(line, " left")) << line;
        ++shown;
    }
    EXPECT_GE(shown, 1);
}

TEST(CommandLine, NothingOfTheProgressLineReachesAFileOrAPipeOrAVerboseRun) {
    TempDir dir;
    dir.write("ball.zel", kScene);
    const RunResult piped = run_zeltra({"ball.zel", "+W40", "+H30", "-D"}, dir);
    ASSERT_EQ(piped.status, 0);
    EXPECT_FALSE(contains(piped.err, "rays/s")) << piped.err;
    EXPECT_FALSE(contains(piped.err, "\033")) << piped.err;

    RunOptions terminal;
    terminal.error_stream_on_terminal = true;
    const RunResult verbose = run_zeltra({"ball.zel", "+W40", "+H30", "-D", "+V"}, dir, terminal);
    ASSERT_EQ(verbose.status, 0);
    EXPECT_FALSE(contains(verbose.err, "rays/s")) << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "Calc line   30 of   30")) << verbose.err;
}

// A scene with an error in its third line, the offending word after a tab.
const char* const kBadScene =
    "camera { location <0, 0, -5> }\n"
    "sphere { <0, 0, 0>, 1\n"
    "\tpigment { color red 1 } finsh { ambient 1 } }\n";
const std::string kBadSceneError =
    "Parsing...\nError in file bad.zel line 3\nNo matching } in sphere, undeclared identifier 'finsh' found "
    "instead.\n";

TEST(CommandLine, AParseErrorOnATerminalShowsTheLineWithACaretUnderTheToken) {
    TempDir dir;
    dir.write("bad.zel", kBadScene);
    RunOptions terminal;
    terminal.error_stream_on_terminal = true;
    const RunResult r = run_zeltra({"bad.zel", "-D"}, dir, terminal);
    EXPECT_EQ(r.status, 1);
    // The caret under the word's first letter: the tab kept, then a blank for every character.
    EXPECT_EQ(after_banner(r.err), kBadSceneError + "\tpigment { color red 1 } finsh { ambient 1 } }\n" +
                                       "\t" + std::string(24, ' ') + "^\n");

    // A message without a line end of its own gets one before the source line; the token here
    // is the end of the file, after the last line.
    dir.write("empty.zel", "// nothing\ncamera { location <0, 0, -5> }\n");
    const RunResult none = run_zeltra({"empty.zel", "-D"}, dir, terminal);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(after_banner(none.err),
              "Parsing...\n\nError in file empty.zel line 3\nNo objects in scene\n\n^\n");

    // In an include file, found along the library paths, the line is the include file's.
    dir.write("lib/parts.zel", "sphere { <0, 0, 0>, 1 }\nsphere { <0, 0, 0>, 1 fnord }\n");
    dir.write("top.zel", "camera { location <0, 0, -5> }\n#include \"parts.zel\"\n");
    const RunResult included = run_zeltra({"top.zel", "+Llib", "-D"}, dir, terminal);
    EXPECT_EQ(included.status, 1);
    const std::string err = after_banner(included.err);
    EXPECT_TRUE(contains(err, "\nError in file parts.zel line 2\n")) << err;
    const std::string shown = "sphere { <0, 0, 0>, 1 fnord }\n" + std::string(22, ' ') + "^\n";
    ASSERT_GE(err.size(), shown.size()) << err;
    EXPECT_EQ(err.substr(err.size() - shown.size()), shown) << err;
}

TEST(CommandLine, AScannerErrorOnATerminalShowsTheLineWithACaretWhereTheTextBegan) {
    TempDir dir;
    RunOptions terminal;
    terminal.error_stream_on_terminal = true;
    const struct {
        const char* scene;
        const char* message;
        const char* line;
        std::size_t column;
    } cases[] = {
        {"camera { location <0, 0, -5> }\nsphere { <0, 0, 0>, 1 } /* never closed\n\n",
         "No */ closing comment found", "sphere { <0, 0, 0>, 1 } /* never closed", 24},
        {"camera { location <0, 0, -5> }\n#include parts.zel\n", "Expecting a string after INCLUDE\n",
         "#include parts.zel", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        dir.write("bad.zel", c.scene);
        const RunResult r = run_zeltra({"bad.zel", "-D"}, dir, terminal);
        EXPECT_EQ(r.status, 1);
        const std::string shown =
            std::string(c.message) + "\n\n" + c.line + "\n" + std::string(c.column, ' ') + "^\n";
        const std::string err = after_banner(r.err);
        ASSERT_GE(err.size(), shown.size()) << err;
        EXPECT_EQ(err.substr(err.size() - shown.size()), shown) << err;
        // Without a terminal, the message alone.
        const RunResult piped = run_zeltra({"bad.zel", "-D"}, dir);
        EXPECT_EQ(piped.status, 1);
        EXPECT_FALSE(contains(piped.err, std::string(c.line) + "\n")) << piped.err;
    }
}

TEST(CommandLine, AParseErrorInAFileOrAPipeIsTodaysTextAlone) {
    TempDir dir;
    dir.write("bad.zel", kBadScene);
    const RunResult r = run_zeltra({"bad.zel", "-D"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(strip_banner(r.err), kBadSceneError);
}

TEST(CommandLine, TheStandardIncludeFilesAreFoundAfterTheLibraryPaths) {
    TempDir dir;
    dir.write("gold.zel",
              "#include \"colours.zel\"\n"
              "camera { location <0, 0, -5> }\n"
              "sphere { <0, 0, 0>, 1 pigment { color Gold } finish { ambient 1 diffuse 0 } }\n");
    RunResult r = run_zeltra({"gold.zel", "+W8", "+H6", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(4, 3), (Pixel{255, 214, 0})) << "Gold is <1, 0.84, 0>";

    // A library folder's own colours.zel comes first.
    dir.write("mine/colours.zel", "#declare Gold = color rgb <0, 0, 1>\n");
    r = run_zeltra({"gold.zel", "+W8", "+H6", "-D", "+Lmine"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(4, 3), (Pixel{0, 0, 255}));
}

TEST(CommandLine, EveryStandardIncludeFileReadsAndItsTexturesRender) {
    TempDir dir;
    dir.write("all.zel",
              "#include \"textures.zel\"\n"
              "camera { location <0, 2, -6> look_at <0, 0.5, 0> }\n"
              "light_source { <5, 10, -5> color White }\n"
              "sphere { <-1.5, 1, 0>, 1 texture { Polished_Gold } }\n"
              "sphere { <1.5, 1, 0>, 1 texture { Glass } }\n"
              "sphere { <0, 1, 2>, 1 texture { White_Marble } }\n"
              "sphere { <0, 0, 0>, 50 texture { Cloudy_Sky } }\n"
              "box { <-1, 0, -3>, <1, 0.3, -2> texture { Pine_Wood } }\n"
              "sphere { <0, 3, 0>, 0.5 texture { Chrome } }\n"
              "sphere { <2, 3, 0>, 0.5 pigment { color Clear } finish { Water_Finish } }\n"
              "sphere { <-2, 3, 0>, 0.5 pigment { color Navy } finish { Mirror } }\n"
              "plane { y, 0 texture { Checkered_Floor } }\n");
    const RunResult r = run_zeltra({"all.zel", "+W32", "+H24", "-D"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_targa(dir.path() / "data.tga").has_value());
}

TEST(CommandLine, InstallingPutsTheProgramItsManualAndItsIncludeFilesInPlace) {
    TempDir prefix;
    const std::string command = "cmake --install '" + std::string(ZELTRA_BUILD_DIR) + "' --prefix '" +
                                prefix.path().string() + "' > '" + (prefix.path() / "install.log").string() +
                                "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << prefix.read("install.log");
    for (const char* file : {"bin/zeltra", "share/man/man1/zeltra.1", "share/zeltra/include/colours.zel",
                             "share/zeltra/include/finishes.zel", "share/zeltra/include/textures.zel"})
        EXPECT_TRUE(prefix.exists(file)) << file;
    // The installed program finds the include files beside it (the build's are not there to find:
    // the name is one only the installed copy has).
    prefix.write("share/zeltra/include/only-installed.zel", "#declare Shade = color rgb <0, 1, 0>\n");
    TempDir dir;
    dir.write("green.zel",
              "#include \"only-installed.zel\"\n"
              "camera { location <0, 0, -5> }\n"
              "sphere { <0, 0, 0>, 1 pigment { color Shade } finish { ambient 1 diffuse 0 } }\n");
    const std::string run = "cd '" + dir.path().string() + "' && '" +
                            (prefix.path() / "bin/zeltra").string() + "' green.zel +W8 +H6 -D > run.log 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << dir.read("run.log");
    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(4, 3), (Pixel{0, 255, 0}));
    // The manual page is one man can show.
    const std::string man = "man -l '" + (prefix.path() / "share/man/man1/zeltra.1").string() + "' > '" +
                            (dir.path() / "man.txt").string() + "' 2>/dev/null";
    if (std::system(man.c_str()) == 0) {
        const std::string text = dir.read("man.txt");
        for (const char* part : {"SYNOPSIS", "EXIT STATUS", "EXAMPLES", "FILES", "--threads"})
            EXPECT_TRUE(contains(text, part)) << part;
    }
}

}  // namespace
}  // namespace zeltra::test
