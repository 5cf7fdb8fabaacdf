// The zeltra command run for real: what it prints on which stream and the status it ends with.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// The summary's thread count when +N gives none: every processor this process (and so the run,
// which inherits its affinity) may use.
std::string default_threads_word() {
    // The set is zeroed first, so a failed affinity call leaves a count of 0 and the word "+n0 "
    // next to the failed expectation. With four allowed processors the word is "+n4 ".
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // The trailing space is part of the word, so callers can put the next summary word straight
    // behind it in an exact comparison.
    return "+n" + std::to_string(CPU_COUNT(&allowed)) + " ";
}

// Builds one banner row: the text is padded with spaces to 72 columns between two 0xBA bytes, the
// double vertical bar of code page 437. Text longer than 72 characters would be cut by the resize,
// which keeps the right edge in line with the 72-wide rules in kBanner.
std::string framed(const std::string& text) {
    std::string padded = text;
    padded.resize(72, ' ');
    return "\xBA" + padded + "\xBA\n";
}

// The frame is single bytes, not UTF-8, and is compared byte for byte. The last corner has no
// newline after it, so whatever the run prints next on the error stream follows on the same line.
// An added row must go through framed() to keep the width.
const std::string kBanner =
    " \n\xC9" + std::string(72, '\xCD') + "\xBB\n" + framed("  Quelmarin Raytracer Ver 2.2-Linux") +
    framed("  Zeltra edition: a command-line ray tracer") + framed("  Written by the Zeltra developers") +
    framed("  Supported by the Zeltra developers") +
    framed("  This program is provided as is, without warranty of any kind.") + "\xC7" +
    std::string(72, '\xC4') + "\xB6\n" + framed("  Credits, all to the Zeltra developers:") +
    framed("    Run sequence, options and reports") +
    framed("    Scene language: scanner, symbols, expressions and parser") +
    framed("    Geometry, shapes, CSG and polynomial solvers") +
    framed("    Rendering, light sources and antialiasing") + framed("    Textures, noise and image maps") +
    framed("    Bounding slabs, vista buffer and light buffer") + "\xC8" + std::string(72, '\xCD') + "\xBC";

// Compared whole with standard output, so spacing counts too, such as the space after "+X" in the
// second example. Both keypress lines are expected as text even though the run must not wait for a
// key.
const char* const kUsage =
    "\nUsage: ZELTRA  [+/-] Option1 [+/-] Option2 ..."
    "\n  Example: +L\\zeltra\\include +Iscene.zel +Oscene.tga +W320 +H200"
    "\n  Example: +Iscene.zel +Oscene.tga +W160 +H200 +V -D +X "
    "\n"
    "\n[ Paused for keypress... ]\n"
    "\n\n\n\n\n Options:"
    "\n    Dxy = display in format x, using palette option y"
    "\n    V   = verbose messages on"
    "\n    P  = pause before exit"
    "\n    X  = enable early exit by key hit"
    "\n    Fx = write output file in format x"
    "\n         FT - Uncompressed Targa-24  |  FD - VKS/QRT Dump  | FR - RGB Raw Files"
    "\n    C  = continue aborted trace"
    "\n    Qx = image quality 0=rough, 9=full"
    "\n    A0.x = perform antialiasing"
    "\n    Bxxx = Use xxx KB for output file buffer"
    "\n    Jx.x = set aa-jitter amount"
    "\n    Kx.x = set frame clocK to x.x"
    "\n    MBxxx = use slabs if more than xxx objects"
    "\n    MSxxx = set max symbol table size to xxx"
    "\n    MVx.x = set compability to version x.x"
    "\n    Nn   = render with n threads     |  +N every core (the default), -N one"
    "\n    Rn   = set aa-depth (use n X n rays/pixel)"
    "\n    SRxx = start at row xxx         |  SR0.xx start row at x% of screen"
    "\n    ERxx = end   at row xxx         |  ER0.xx end   row at x% of screen"
    "\n    SCxx = start at col xxx         |  SC0.xx start col at x% of screen"
    "\n    ECxx = end   at col xxx         |  EC0.xx end   col at x% of screen"
    "\n    I<filename> = input file name   |  O<filename> = output file name"
    "\n    L<pathname> = library path prefix"
    "\n    FP = write a PNG file             |  --threads n = render with n threads"
    "\n    --help = every option on one page |  --version = name and version"
    "\n[ Paused for keypress... ]\n"
    "\n Non-Standard Options:"
    "\n    UVB = use vista buffer for primary rays"
    "\n    ULB = use light buffer for shadow rays"
    "\n    USF = use splitting of CSG unions with finite children"
    "\n    USI = use splitting of all CSG unions"
    "\n    UBQ = use bounding of quadrics"
    "\n    UPV = use preview"
    "\n    UFH = use fast hierarchy (surface-area tree, shadows end at first blocker)"
    "\n    UM1 = use vista/light buffer without slab-testing"
    "\n    UM2 = use vista/light with leaf slab-testing"
    "\n    UM3 = use vista/light with node slab-testing"
    "\n";

// A scene the parser reads to its end and refuses, for runs that are about the switches: the
// run gets as far as the scene and stops there. (A scene that renders is below.)
const char* const kScene = "// no objects\n";
const char* const kStopsAtParsing = "Parsing...\n\nError in file object.zel line 2\nNo objects in scene";

// The semicolon in zeltra.def would end a run that read the file with a bad-character error, so
// the exact match on the error stream also shows that the file was left alone.
TEST(DriverRun, NoArgumentsShowsTheBannerAndUsageWithoutWaiting) {
    TempDir dir;
    dir.write("zeltra.def", "+W10 ; nonsense");  // nothing else is read
    RunOptions run;
    // A run that stopped for a keypress would not end by itself; the limit bounds how long it may
    // take.
    run.timeout_seconds = 20;
    RunResult r = run_zeltra({}, dir, run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.out, kUsage);
}

// One switch has to be given, since an empty command line only prints the usage. +V serves for
// that and adds just "+v1" to the defaults in the summary.
TEST(DriverRun, DefaultsGoAsFarAsTheScene) {
    TempDir dir;
    dir.write("object.zel", kScene);
    RunResult r = run_zeltra({"+V"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kBanner + kStopsAtParsing);
    EXPECT_EQ(r.out, "\nZeltra Options in effect: -um2 +v1 +ft +mb25 " + default_threads_word() +
                         "-q9 -w100 -h100 -s1 -e100\n-k0.000 -mv2.0 -iobject.zel -odata.tga \n");
    EXPECT_FALSE(dir.exists("data.tga"));  // no picture is pretended
}

// The finish makes the colour independent of the light: ambient 1 gives the full pigment and
// diffuse 0 removes the lamp's share. The expected pixel can therefore be pure red.
TEST(DriverRun, ASceneIsParsedAndRenderedToTheOutputFile) {
    TempDir dir;
    dir.write("object.zel",
              "camera { location <0, 0, -5> look_at <0, 0, 0> }\n"
              "light_source { <0, 0, -10> color rgb <1, 1, 1> }\n"
              "sphere { <0, 0, 0>, 1 pigment { color red 1 } finish { ambient 1 diffuse 0 } }\n");
    RunResult r = run_zeltra({"+W8", "+H6", "-D"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can only match at the very start, so this is a prefix check. Text
    // after the preprocessing messages is left open.
    EXPECT_EQ(strip_banner(r.err).rfind("Parsing...\nReducing bounding boxes...(0 "
                                        "reduced)\nPreprocessing...\nRemoving bounds...(0 removed)\n\n",
                                        0),
              0u)
        << r.err;
    const auto picture = read_targa(dir.path() / "data.tga");
    // This has to be an ASSERT: the lines below dereference the picture, which would be undefined
    // behaviour if it were empty.
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 8);
    EXPECT_EQ(picture->height, 6);
    EXPECT_EQ(picture->at(4, 3), (Pixel{255, 0, 0})) << "the sphere in the middle, fully lit by its ambient";
    EXPECT_EQ(picture->at(0, 0), (Pixel{0, 0, 0})) << "the black background in the corner";
}

TEST(DriverRun, AMissingSceneFileEndsTheRun) {
    TempDir dir;
    RunResult r = run_zeltra({"+Inothere.zel"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(strip_banner(r.err), "Cannot open input file\nnothere.zel: No such file or directory\n");
    // The summary is on standard output even though the scene could not be opened, so the options
    // are reported before the file is looked for.
    EXPECT_NE(r.out.find("-inothere.zel "), std::string::npos) << r.out;
}

TEST(DriverRun, AFolderIsNotASceneFile) {
    TempDir dir;
    // A folder named like the scene is passed over: here and along the library paths.
    dir.write("here.zel/placeholder", "");
    RunResult r = run_zeltra({"+Ihere.zel"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(strip_banner(r.err), "Cannot open input file\nhere.zel: Is a directory\n");

    dir.write("lib/scene.zel/placeholder", "");
    // The folder in lib comes first on the search path and the real scene second, so the run
    // reaches the scene only if the search continues past a match that is a folder.
    dir.write("lib2/scene.zel", kScene);
    r = run_zeltra({"+Llib", "+Llib2", "+Iscene.zel"}, dir);
    // The file in the second library path is read: it has no objects, which the parser says.
    EXPECT_NE(strip_banner(r.err).find("Error in file scene.zel line 2\nNo objects in scene"),
              std::string::npos)
        << r.err;
}

TEST(DriverRun, TheSceneIsFoundAlongTheLibraryPaths) {
    TempDir dir;
    dir.write("lib/two/scene.zel", kScene);
    // lib/one is never created: a library path that does not exist must not stop the search from
    // reaching lib/two.
    RunResult r = run_zeltra({"+Llib/one", "+Llib/two", "+Iscene.zel"}, dir);
    EXPECT_EQ(strip_banner(r.err), "Parsing...\n\nError in file scene.zel line 2\nNo objects in scene");
    EXPECT_NE(r.out.find("-iscene.zel -odata.tga -llib/one -llib/two \n"), std::string::npos) << r.out;
}

TEST(DriverRun, StatisticsFileRecordsTheParsingStep) {
    TempDir dir;
    dir.write("object.zel", kScene);
    RunResult r = run_zeltra({"+@"}, dir);
    // The statistics file is an extra copy of the progress line; the error stream still carries
    // it. The parser's error goes to the error stream only.
    EXPECT_EQ(strip_banner(r.err), kStopsAtParsing);
    EXPECT_EQ(dir.read("ZELSTAT.OUT"), "Parsing...\n");
    EXPECT_NE(r.out.find(" +@ZELSTAT.OUT +ft "), std::string::npos) << r.out;
    // With a name behind +@ the steps go to that file instead of the default ZELSTAT.OUT.
    run_zeltra({"+@progress.txt"}, dir);
    EXPECT_EQ(dir.read("progress.txt"), "Parsing...\n");
}

TEST(DriverRun, IllegalQualityIsFatalAndNamesWhereItWasRead) {
    TempDir dir;
    dir.write("object.zel", kScene);
    dir.write("bad.opt", "+W10\n\n+H10 +Q12\n");
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string location;
    } cases[] = {
        {{"+Q10"}, {}, "command line line 1"},
        {{"+W10", "-D", "+Q-1"}, {}, "command line line 3"},
        {{"bad.opt"}, {}, "bad.opt line 3"},
        {{"+W5"}, {{"ZELTRAOPT", "+Q99"}}, "ZELTRAOPT line 1"},
    };
    for (const auto& c : cases) {
        RunOptions run;
        run.env = c.env;
        RunResult r = run_zeltra(c.args, dir, run);
        EXPECT_EQ(r.status, 1) << c.location;
        EXPECT_EQ(strip_banner(r.err), "\nError in file " + c.location + "\nIllegal +Q switch setting");
        // Nothing on standard output means that the run ended before printing its summary.
        EXPECT_EQ(r.out, "");
    }
}

TEST(DriverRun, OutputFormatChoosesTheDefaultNameOrStops) {
    TempDir dir;
    dir.write("object.zel", kScene);
    // The format also decides the default output name: data.tga for +F, data.dis for +FD and plain
    // data for +FR. The last entry is no format switch; it shows that a name given with +O
    // replaces the default.
    const struct {
        const char* format;
        const char* words;  // expected in the summary
    } cases[] = {
        {"+F", "+ft +mb25 "},     {"+FT", "+ft +mb25 "},
        {"+FD", "+fd +mb25 "},    {"+Fr", "+fr +mb25 "},
        {"+FD", "-odata.dis \n"}, {"+FR", "-odata \n"},
        {"+F", "-odata.tga \n"},  {"+Oscene.tga", "-oscene.tga \n"},
    };
    for (const auto& c : cases) {
        RunResult r = run_zeltra({c.format}, dir);
        EXPECT_EQ(strip_banner(r.err), kStopsAtParsing) << c.format;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << c.format << r.out;
    }
    // The letter is reported in lower case, so +FX is named as x, and a digit is reported as it
    // stands.
    for (const auto& [format, letter] :
         {std::pair{"+FX", 'x'}, std::pair{"+Fq", 'q'}, std::pair{"+F7", '7'}}) {
        RunResult r = run_zeltra({format}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(strip_banner(r.err), std::string("Unrecognized output file format ") + letter + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(DriverRun, DiskOutputOffNamesNoOutputFile) {
    TempDir dir;
    dir.write("object.zel", kScene);
    RunResult r = run_zeltra({"-F"}, dir);
    EXPECT_EQ(strip_banner(r.err), kStopsAtParsing);
    // Compared whole because absence is the point: neither "+ft" nor an "-o" word may appear once
    // -F is given.
    EXPECT_EQ(r.out, "\nZeltra Options in effect: -um2 +mb25 " + default_threads_word() +
                         "-q9 -w100 -h100 -s1 -e100\n-k0.000 -mv2.0 -iobject.zel \n");
}

TEST(DriverRun, SummaryShowsTheWindowAndTheClampedValues) {
    TempDir dir;
    dir.write("object.zel", kScene);
    // Switches take effect from left to right. A fractional start row uses the height known at
    // that moment: after +H200, +SR0.5 gives 0.5 * 200 + 1 = 101, but before it the default height
    // of 100 gives 51. A fractional end row adds nothing: 0.25 * 100 = 25. Limits show as well:
    // +R0 becomes 1, +R12 becomes 9 and +B2 becomes 4. The summary has its own word order,
    // whatever the order of the switches.
    const struct {
        std::vector<std::string> args;
        const char* summary;
    } cases[] = {
        {{"+W320", "+H200", "+SR0.5"}, "-q9 -w320 -h200 -s101 -e200\n"},
        {{"+SR0.5", "+W320", "+H200"}, "-q9 -w320 -h200 -s51 -e200\n"},
        {{"+SR10", "+ER20"}, "-q9 -w100 -h100 -s10 -e20\n"},
        {{"+SR0", "+ER0.25"}, "-q9 -w100 -h100 -s1 -e25\n"},
        {{"+A", "+J0", "+R0", "+B2"}, "-b4 +a0.300 +r1 -q9"},
        {{"+A0.1", "+J2.0", "+R12", "+B64"}, "-b64 +a0.100 +j2.000 +r9 -q9"},
        {{"+A", "-J2.0"}, "+a0.300 +r3 -q9"},
        {{"+Q5", "+K1.25", "+MV1.5"}, "-q5 -w100 -h100 -s1 -e100\n-k1.250 -mv1.5 "},
        {{"+UVB", "+UPV", "+USI", "-Y", "+Z", "+X", "+P", "+C", "+Dg", "+N2"},
         "+uvb +usi +upv -um2 +c +dG3 +ft +p +x -mb +z +n2 -q9"},
        {{"+UM7"}, "-um2 +ft"},
        {{"+UFH", "+ULB"}, "+ulb +ufh -um2 +ft"},
        {{"+UM3", "+MB10", "+N1"}, "-um3 +ft +mb10 +n1 -q9"},
        // Rendering threads: as many as given, one with -N, a huge count held at 1024.
        {{"+N3"}, "+mb25 +n3 -q9"},
        {{"-N"}, "+mb25 +n1 -q9"},
        {{"+N7", "-N4"}, "+mb25 +n1 -q9"},
        {{"+N99999"}, "+mb25 +n1024 -q9"},
    };
    for (const auto& c : cases) {
        RunResult r = run_zeltra(c.args, dir);
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.summary << "\n" << r.out;
    }
    // Without a count (or with none above 0) every processor renders.
    for (const char* word : {"+N", "+N0", "+N-3"}) {
        RunResult r = run_zeltra({word}, dir);
        EXPECT_NE(r.out.find("+mb25 " + default_threads_word() + "-q9"), std::string::npos) << word << r.out;
    }
    // Neither mistake is fatal: both are reported in argument order and the run goes on to the
    // scene. The status of 1 comes with the parsing error, as in other runs of this scene.
    RunResult r = run_zeltra({"+UM7", "+G1"}, dir);
    EXPECT_EQ(strip_banner(r.err), "\nUnknown tree-descending-method: 7\n\n\nInvalid option: +G1\n\n" +
                                       std::string(kStopsAtParsing));
    EXPECT_EQ(r.status, 1);
}

// The variable is applied first, then zeltra.def, then the command line. Width goes 10, 20, 30 and
// ends at 30; height goes 11, 21 and stays 21; quality goes 3, 4 and stays 4. K is set only in the
// variable and survives as 2.000.
TEST(DriverRun, LaterSourcesOverrideEarlierOnes) {
    TempDir dir;
    dir.write("object.zel", kScene);
    dir.write("zeltra.def", "+W20 +H21\n+Q4\n");
    RunOptions run;
    run.env = {{"ZELTRAOPT", "+W10 +H11 +Q3 +K2"}};
    RunResult r = run_zeltra({"+W30"}, dir, run);
    EXPECT_NE(r.out.find("-q4 -w30 -h21 -s1 -e21\n-k2.000 "), std::string::npos) << r.out;

    // The defaults file is also looked up along library paths given in the variable.
    TempDir other;
    other.write("object.zel", kScene);
    other.write("lib/zeltra.def", "+W77\n");
    // This works only because the variable is read before the defaults file is looked for. The
    // folder has no zeltra.def at its top, so the width of 77 can only come from lib.
    run.env = {{"ZELTRAOPT", "+Llib"}};
    r = run_zeltra({"+H5"}, other, run);
    EXPECT_NE(r.out.find("-w77 -h5 "), std::string::npos) << r.out;
}

TEST(DriverRun, ABadCharacterInTheDefaultsFileIsFatal) {
    TempDir dir;
    dir.write("object.zel", kScene);
    dir.write("zeltra.def", "+W10 ; +H5\n");
    RunResult r = run_zeltra({"+W30"}, dir);
    EXPECT_EQ(r.status, 1);
    // 59 is the character code of the semicolon. The valid +W10 before it does not save the run,
    // which ends without a summary.
    EXPECT_EQ(strip_banner(r.err), "\nCommand line or .DEF error. Bad character (;), val: 59.\n");
    EXPECT_EQ(r.out, "");
}

TEST(DriverRun, OneOptionFileIsReadWhereItsNameStands) {
    TempDir dir;
    dir.write("object.zel", kScene);
    dir.write("a.opt", "+W40 +H30\n");
    dir.write("b.opt", "+W50\n");
    // The file's switches apply at its place in the list: its +W40 replaces the earlier +W10, and
    // the later +H35 replaces its +H30.
    RunResult r = run_zeltra({"+W10", "a.opt", "+H35"}, dir);
    EXPECT_EQ(strip_banner(r.err), kStopsAtParsing);
    EXPECT_NE(r.out.find("-w40 -h35 "), std::string::npos) << r.out;

    r = run_zeltra({"a.opt", "b.opt"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(strip_banner(r.err), "\nOnly 1 option file names are allowed in a command line.");
    EXPECT_EQ(r.out, "");

    // Unlike a second option file, a missing one does not end the run. The message goes to
    // standard output, ahead of the summary, and the switches after it still apply.
    r = run_zeltra({"missing.opt", "+W60"}, dir);
    EXPECT_EQ(strip_banner(r.err), kStopsAtParsing);
    EXPECT_EQ(r.out.rfind("\nError opening option file missing.opt.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("-w60 "), std::string::npos);
}

TEST(DriverRun, BareInputSwitchTakesTheNextNameOnlyWhenItFollowsDirectly) {
    TempDir dir;
    dir.write("scene.zel", std::string("// not switches\n") + kScene);
    RunResult r = run_zeltra({"+I", "scene.zel"}, dir);
    EXPECT_EQ(strip_banner(r.err), "Parsing...\n\nError in file scene.zel line 3\nNo objects in scene");
    EXPECT_NE(r.out.find("-iscene.zel "), std::string::npos) << r.out;

    // A name that does not end in .zel, after a switch between, is an option file.
    dir.write("scene.txt", std::string("// not switches\n") + kScene);
    r = run_zeltra({"+I", "-D", "scene.txt"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(strip_banner(r.err), "\nCommand line or .DEF error. Bad character (/), val: 47.\n");

    dir.write("object.zel", kScene);
    r = run_zeltra({"+O", "picture.tga"}, dir);
    EXPECT_NE(r.out.find("-opicture.tga \n"), std::string::npos) << r.out;
}

TEST(DriverRun, AnEleventhLibraryPathIsFatal) {
    TempDir dir;
    std::vector<std::string> args;
    // Eleven paths, lib0 to lib10, are one more than allowed. None of the folders exists, so it is
    // the number of paths that counts. With the last one removed, ten are accepted and the run
    // gets as far as the missing scene.
    for (int i = 0; i < 11; ++i) args.push_back("+Llib" + std::to_string(i));
    RunResult r = run_zeltra(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(strip_banner(r.err), "Too many library directories specified\n");
    EXPECT_EQ(r.out, "");
    args.pop_back();
    r = run_zeltra(args, dir);
    EXPECT_EQ(strip_banner(r.err), "Cannot open input file\nobject.zel: No such file or directory\n");
}

TEST(DriverRun, OverlongWordsAndLinesAreCutSafely) {
    TempDir dir;
    dir.write("object.zel", kScene);
    // A 2000-character line in the defaults file and a 300-character word in the variable.
    dir.write("zeltra.def", "+W33" + std::string(1990, ' ') + "+H44\n");
    RunOptions run;
    run.env = {{"ZELTRAOPT", "+O" + std::string(300, 'o')}};
    // The command line must not be empty, or only the usage would be shown; +K0 just repeats the
    // default clock value.
    RunResult r = run_zeltra({"+K0"}, dir, run);
    EXPECT_EQ(strip_banner(r.err), kStopsAtParsing);
    // +H44 starts 1994 characters into its line, behind +W33 and 1990 spaces, and still has to
    // take effect.
    EXPECT_NE(r.out.find("-w33 -h44 "), std::string::npos) << r.out;
    // A word from the variable keeps 79 characters: the two of "+O" and 77 of the name. The space
    // and newline in the search text pin the exact length, since a longer name would not match.
    EXPECT_NE(r.out.find("-o" + std::string(77, 'o') + " \n"), std::string::npos) << r.out;
    // On the command line a name is kept up to the name length.
    r = run_zeltra({"+O" + std::string(300, 'p')}, dir);
    EXPECT_NE(r.out.find("-o" + std::string(149, 'p') + " \n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zeltra::test
