// Animations in one command through the real binary: --frames renders one picture per frame into
// numbered files with the clock running across them, sums the statistics, and with +C skips the
// frames that are done and continues the one that was interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/options.h"
#include "driver/run.h"
#include "support/e2e.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;

// A sphere that moves with the clock: every frame is another picture.
const char* const kMoving =
    "camera { location <0, 1, -6> look_at <0, 0, 0> }\n"
    "light_source { <5, 8, -6> color red 1 green 1 blue 1 }\n"
    "sphere { <clock * 2 - 1, 0, 0>, 1 texture { pigment { color red 1 green 0.3 blue 0.2 } } }\n"
    "plane { <0, 1, 0>, -1 texture { pigment { checker color red 1 green 1 blue 1 color red 0 green 0 "
    "blue 0.3 } } }\n";

// A file that cannot be opened gives an empty string instead of an error, so a picture that was
// not written shows up as a mismatch with one that was.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The frame rendered on its own with +K.
std::string single_render(const TempDir& dir, const std::string& clock,
                          const std::vector<std::string>& size) {
    // Each call writes over the same single.tga, so the bytes are read back before returning and a
    // caller may loop over clocks in one directory.
    std::vector<std::string> args{"+Imoving.zel", "+Osingle.tga", "-D", "+K" + clock};
    args.insert(args.end(), size.begin(), size.end());
    const RunResult r = run_zeltra(args, dir);
    // EXPECT and not ASSERT, because a fatal assertion leaves the function with a plain return,
    // which does not compile where a string is returned.
    EXPECT_EQ(r.status, 0) << r.err;
    return file_bytes(dir.path() / "single.tga");
}

// Takes the first number after the name and its colon, with any run of spaces between. A missing
// entry gives -1, which no pixel count can equal. The name goes into the pattern unescaped, so a
// name with regex characters such as brackets would not match literally.
long statistic(const std::string& out, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(name + R"( *: *(\d+))"))) return -1;
    return std::stol(m[1]);
}

// The number is padded to four digits but not cut at four: 12345 keeps all five. The last dot of
// the file name marks the extension, while a dot in a directory name, or one that begins the file
// name, does not.
TEST(FrameNames, TheNumberGoesBeforeTheExtension) {
    const struct {
        const char* name;
        int frame;
        const char* expected;
    } cases[] = {
        {"data.tga", 1, "data0001.tga"},
        {"anim.tga", 12345, "anim12345.tga"},
        {"out", 7, "out0007"},
        {"dir.v2/out", 3, "dir.v2/out0003"},
        {"dir/.hidden", 2, "dir/.hidden0002"},
        {"a.b.tga", 0, "a.b0000.tga"},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_file_name(c.name, c.frame), c.expected) << c.name;
}

// The clock moves in equal steps: frame 7 is two of the four steps from 5 to 9, so it gets 1 + 2 *
// 2/4 = 2. With a single frame there are no steps to divide by, which is why that case is checked
// apart.
TEST(FrameClock, RunsFromStartToEndAcrossTheFrames) {
    Options o;
    o.first_frame = 5;
    o.last_frame = 9;
    o.clock_start = 1.0;
    o.clock_end = 3.0;
    EXPECT_DOUBLE_EQ(frame_clock_at(o, 5), 1.0);
    EXPECT_DOUBLE_EQ(frame_clock_at(o, 7), 2.0);
    EXPECT_DOUBLE_EQ(frame_clock_at(o, 9), 3.0);
    o.last_frame = 5;  // one frame takes the start
    EXPECT_DOUBLE_EQ(frame_clock_at(o, 5), 1.0);
}

TEST(Frames, EachFrameIsTheSingleRenderOfItsClockAndTheStatisticsAreSummed) {
    TempDir dir;
    dir.write("moving.zel", kMoving);
    const std::vector<std::string> size{"+W24", "+H18"};
    // The range starts at 2 so that the frame number, used in the file name, and the position in
    // the range, shown as "1 of 3", cannot be mistaken for each other.
    std::vector<std::string> args{"+Imoving.zel", "+Oanim.tga", "-D", "--frames", "2-4", "--clock", "0", "1"};
    args.insert(args.end(), size.begin(), size.end());
    const RunResult r = run_zeltra(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nFrame 2 (1 of 3), clock 0, into anim0002.tga\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nFrame 3 (2 of 3), clock 0.5, into anim0003.tga\n"), std::string::npos);
    EXPECT_NE(r.err.find("\nFrame 4 (3 of 3), clock 1, into anim0004.tga\n"), std::string::npos);
    // One statistics box, for all three frames.
    EXPECT_EQ(std::regex_search(r.out, std::regex("Pixels Calculated")), true);
    // The first and the last place where the text is found are the same, so it occurs once.
    EXPECT_EQ(r.out.find("Pixels Calculated"), r.out.rfind("Pixels Calculated"));
    // 1296 pixels, the sum of three frames of 432; a box holding just the last frame's counts
    // would show 432.
    EXPECT_EQ(statistic(r.out, "# Pixels Calculated"), 3 * 24 * 18);
    // The name given with +O serves as a pattern for the numbered names and is not itself written.
    EXPECT_FALSE(dir.exists("anim.tga"));
    // Kept as text because they are pasted into the +K switch; the index is the frame number less
    // 2, the first frame of the range.
    const char* clocks[] = {"0", "0.5", "1"};
    for (int frame = 2; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        const std::string name = "anim000" + std::to_string(frame) + ".tga";
        EXPECT_EQ(file_bytes(dir.path() / name), single_render(dir, clocks[frame - 2], size));
    }
    // Without this the loop above would also pass if the clock were ignored everywhere. Here the
    // sphere stands at x = -1 in the first frame and at x = 1 in the last.
    EXPECT_NE(file_bytes(dir.path() / "anim0002.tga"), file_bytes(dir.path() / "anim0004.tga"));
}

TEST(Frames, ContinuingSkipsFinishedFramesAndContinuesTheInterruptedOne) {
    TempDir dir;
    dir.write("moving.zel", kMoving);
    const std::vector<std::string> size{"+W24", "+H18"};
    std::vector<std::string> args{"+Imoving.zel", "+Oanim.tga", "-D", "--frames", "1-3", "--clock", "0", "1"};
    args.insert(args.end(), size.begin(), size.end());
    ASSERT_EQ(run_zeltra(args, dir).status, 0);
    // The finished frames are read before two of them are damaged below, and serve as the
    // reference for the continued run.
    std::vector<std::string> whole;
    for (int frame = 1; frame <= 3; ++frame)
        whole.push_back(file_bytes(dir.path() / ("anim000" + std::to_string(frame) + ".tga")));
    // As a stop leaves them: frame 2 with its header and 7 whole rows, frame 3 never started.
    fs::resize_file(dir.path() / "anim0002.tga", 18 + 7 * 24 * 3);
    fs::remove(dir.path() / "anim0003.tga");

    // The other arguments stay as they were: another range or clock would give the frames other
    // clock values, and the continued rows would not fit those on disk.
    args.push_back("+C");
    const RunResult r = run_zeltra(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Frame 1 is already rendered.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Frame 2 is already rendered."), std::string::npos);
    // A frame that was never started is rendered without a word about a missing file.
    EXPECT_EQ(r.err.find("Error opening continue trace output file"), std::string::npos) << r.err;
    // Frame 2's 11 missing rows and all of frame 3.
    EXPECT_EQ(statistic(r.out, "# Pixels Calculated"), (11 + 18) * 24);
    for (int frame = 1; frame <= 3; ++frame)
        EXPECT_EQ(file_bytes(dir.path() / ("anim000" + std::to_string(frame) + ".tga")), whole[frame - 1])
            << frame;
}

TEST(Frames, AnInterruptStopsInsideAFrameLeavingWholeRowsThatContinue) {
    TempDir dir;
    dir.write("moving.zel", kMoving);
    // A threshold of 0 with +R4 makes the second frame slow enough for the signal to arrive while
    // it is being rendered.
    const std::vector<std::string> size{"+W400", "+H300", "+A0.0", "+R4", "+N2"};
    std::vector<std::string> args{"+Imoving.zel", "+Oanim.tga", "-D", "--frames", "1-2"};
    args.insert(args.end(), size.begin(), size.end());
    RunOptions interruptible;
    interruptible.default_interrupt_signals = true;
    ZeltraProcess run(args, dir, interruptible);
    const fs::path second = dir.path() / "anim0002.tga";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::error_code error;
    // Waits for the header and one row, 1218 bytes. Until the file exists file_size returns the
    // largest value of its type, which is not below 1218, so the error has to be tested as well,
    // and after the call that sets it.
    while (!run.ended() && std::chrono::steady_clock::now() < deadline &&
           (fs::file_size(second, error) < 18 + 400 * 3 || error))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(run.ended()) << "the second frame was finished before the signal";
    ASSERT_TRUE(run.signal(SIGINT));
    const RunResult stopped = run.wait();
    EXPECT_EQ(stopped.status, 2) << stopped.err;
    const auto kept = fs::file_size(second);
    EXPECT_EQ((kept - 18) % (400 * 3), 0u) << "only whole rows";
    // A complete file has 360018 bytes; reaching that would mean the signal came too late to
    // interrupt anything.
    EXPECT_LT(kept, 18u + 400u * 300u * 3u);

    args.push_back("+C");
    const RunResult continued = run_zeltra(args, dir);
    ASSERT_EQ(continued.status, 0) << continued.err;
    EXPECT_NE(continued.err.find("Frame 1 is already rendered.\n"), std::string::npos);
    const std::string continued_second = file_bytes(second);
    // No --clock was given, so this comparison also fixes the default range: the last of the
    // frames has clock 1.
    std::vector<std::string> single{"+Imoving.zel", "+Osingle.tga", "-D", "+K1"};
    single.insert(single.end(), size.begin(), size.end());
    ASSERT_EQ(run_zeltra(single, dir).status, 0);
    EXPECT_EQ(continued_second, file_bytes(dir.path() / "single.tga"));
}

// No scene is written or named, so the refusal has to come from the switches alone. Reversed,
// unreadable, absent and too large ranges share one message that quotes the text given, and "nan"
// is turned down although C's number parsing accepts it.
TEST(Frames, BadRangesAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--frames", "3-1"},
         "Bad frame range \"3-1\": give --frames FIRST-LAST, whole numbers from 0 to 99999999 with FIRST not "
         "after LAST.\n"},
        {{"--frames", "x"},
         "Bad frame range \"x\": give --frames FIRST-LAST, whole numbers from 0 to 99999999 with FIRST not "
         "after LAST.\n"},
        {{"--frames"},
         "Bad frame range \"\": give --frames FIRST-LAST, whole numbers from 0 to 99999999 with FIRST not "
         "after LAST.\n"},
        {{"--frames", "1-100000000"},
         "Bad frame range \"1-100000000\": give --frames FIRST-LAST, whole numbers from 0 to 99999999 with "
         "FIRST not after LAST.\n"},
        {{"--clock", "0"}, "Bad clock range: give --clock START END, two numbers.\n"},
        {{"--clock", "0", "nan"}, "Bad clock range: give --clock START END, two numbers.\n"},
    };
    for (const auto& c : cases) {
        // A lone --frames has no second element, so the size is checked before it is read.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        TempDir dir;
        const RunResult r = run_zeltra(c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace zeltra::test
