// Output files that cannot take what the run writes, through the real binary: the run ends with
// status 1 and a message naming the file and the reason, and the rows that reached the disk can
// still be continued. Also the warning for a continue file too short for its header.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

namespace fs = std::filesystem;

const char* const SCENE =
    "camera { location <0, 0, -5> }\n"
    "sphere { <0, 0, 0>, 1.5 texture { pigment { color red 0.7 green 0.3 blue 0.9 } "
    "finish { ambient 0.3 diffuse 0.7 } } }\n"
    "light_source { <5, 5, -5> color red 1 green 1 blue 1 }\n";

// What the run prints on its error stream after the banner up to where rendering starts.
const std::string START =
    "Parsing...\nReducing bounding boxes...(0 reduced)\nPreprocessing...\nRemoving bounds...(0 removed)\n\n";

std::vector<std::string> render_args(int width, int height, const std::string& output,
                                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{
        "+Iscene.zel", "+W" + std::to_string(width), "+H" + std::to_string(height), "-D", "+FT",
        "+O" + output};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string write_error(const std::string& file, int error) {
    return "Error writing output file " + file + ": " + std::strerror(error) + "\n";
}

TEST(WriteErrors, APictureOnAFullDeviceEndsTheRun) {
    // Every way of writing: each row flushed, or rows gathered in a buffer of either size.
    for (const std::vector<std::string>& buffer : {std::vector<std::string>{}, {"+B4"}, {"+B64"}}) {
        SCOPED_TRACE(buffer.empty() ? "no buffer" : buffer.front());
        TempDir dir;
        dir.write("scene.zel", SCENE);
        const RunResult r = run_zeltra(render_args(8, 8, "/dev/full", buffer), dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(strip_banner(r.err), START + write_error("/dev/full", ENOSPC));
        EXPECT_EQ(r.out.find("statistics"), std::string::npos) << "a lost picture is no finished render";
    }
}

TEST(WriteErrors, AStatisticsFileOnAFullDeviceEndsTheRun) {
    TempDir dir;
    dir.write("scene.zel", SCENE);
    const RunResult r = run_zeltra(render_args(8, 8, "pic.tga", {"+@/dev/full"}), dir);
    EXPECT_EQ(r.status, 1);
    // The file is first written as the scene is read, which ends there.
    EXPECT_EQ(strip_banner(r.err), "Parsing..." + std::string("Error writing statistics file /dev/full: ") +
                                       std::strerror(ENOSPC) + "\n");
    EXPECT_FALSE(dir.exists("pic.tga"));
}

// A picture that did not fit: the run ended with status 1 and the message, and the file holds the
// header and some of the reference's rows, whole. Then, with room again, +C finishes it.
void expect_cut_and_continued(const TempDir& dir, const std::string& output, const RunResult& cut, int error,
                              const std::string& reference, int width, int height,
                              const std::vector<std::string>& buffer) {
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(strip_banner(cut.err), START + write_error(output, error));
    const std::string file = dir.read(output);
    const std::size_t row = 3u * static_cast<std::size_t>(width);
    ASSERT_GE(file.size(), 18u + row) << "the room was meant for a few rows";
    ASSERT_LT(file.size(), reference.size());
    EXPECT_EQ((file.size() - 18) % row, 0u) << "a row only partly written is cut off";
    EXPECT_TRUE(file == reference.substr(0, file.size())) << "the rows on disk are the picture's first rows";

    auto more = render_args(width, height, output, buffer);
    more.push_back("+C");
    const RunResult continued = run_zeltra(more, dir);
    EXPECT_EQ(continued.status, 0) << continued.err;
    EXPECT_EQ(strip_banner(continued.err), START);
    EXPECT_TRUE(dir.read(output) == reference) << "the continued picture differs";
}

// While it lives, the runs started may not make a file larger than the given size: their writes
// beyond it fail with EFBIG, as writes to a full disk fail with ENOSPC. The limit is set for this
// process only while a run starts, which inherits it (and SIGXFSZ ignored, so that the write
// fails rather than the signal ending the run).
class ChildFileSizeLimit {
  public:
    explicit ChildFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ChildFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    ChildFileSizeLimit(const ChildFileSizeLimit&) = delete;
    ChildFileSizeLimit& operator=(const ChildFileSizeLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST(WriteErrors, APictureLargerThanAFileMayBeKeepsItsWholeRowsAndContinues) {
    constexpr int WIDTH = 64, HEIGHT = 48;
    const std::size_t row = 3 * WIDTH;
    struct Case {
        const char* what;
        std::vector<std::string> buffer;
        std::size_t limit;
    };
    const Case cases[] = {
        {"each row flushed, the limit inside a row", {}, 18 + 10 * row + row / 3},
        {"each row flushed, the limit at a row's end", {}, 18 + 7 * row},
        {"a 4 KB buffer", {"+B4"}, 18 + 30 * row + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("scene.zel", SCENE);
        ASSERT_EQ(run_zeltra(render_args(WIDTH, HEIGHT, "whole.tga", c.buffer), dir).status, 0);
        const std::string reference = dir.read("whole.tga");
        ASSERT_EQ(reference.size(), 18 + HEIGHT * row);

        std::optional<ZeltraProcess> run;
        {
            ChildFileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.ok()) << std::strerror(errno);
            run.emplace(render_args(WIDTH, HEIGHT, "pic.tga", c.buffer), dir);
        }
        const RunResult cut = run->wait();
        expect_cut_and_continued(dir, "pic.tga", cut, EFBIG, reference, WIDTH, HEIGHT, c.buffer);
    }
}

// A small file system of its own, in a mount namespace of this test's process: the binary runs
// inside it and sees the mount, nothing outside does, and it goes with the process. Needs the
// right to mount (CI runs as root); empty with the reason when it cannot be had.
class SmallFileSystem {
  public:
    SmallFileSystem(const fs::path& where, const std::string& size) : where_(where) {
        fs::create_directories(where);
        if (::unshare(CLONE_NEWNS) != 0) {
            reason_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        // Mounts made here stay here, whatever the mounts of the system pass on.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return;
        }
        const std::string data = "size=" + size;
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, data.c_str()) != 0) {
            reason_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string reason_;
};

TEST(WriteErrors, APictureOnAFullDiskKeepsItsWholeRowsAndContinuesWhenThereIsRoom) {
    constexpr int WIDTH = 256, HEIGHT = 256;
    const std::size_t row = 3 * WIDTH;
    struct Case {
        const char* what;
        std::vector<std::string> buffer;
    };
    const Case cases[] = {{"each row flushed", {}}, {"a 4 KB buffer", {"+B4"}}, {"a 16 KB buffer", {"+B16"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("scene.zel", SCENE);
        ASSERT_EQ(run_zeltra(render_args(WIDTH, HEIGHT, "whole.tga", c.buffer), dir).status, 0);
        const std::string reference = dir.read("whole.tga");
        ASSERT_EQ(reference.size(), 18 + HEIGHT * row);

        // Room for the whole picture, taken up but for 20 KB by a file deleted later.
        SmallFileSystem small(dir.path() / "small", "256k");
        if (!small.mounted())
            GTEST_SKIP() << "a small file system cannot be made here (" << small.reason() << ")";
        const std::string output = (dir.path() / "small" / "pic.tga").string();
        {
            std::string ballast;
            ballast.resize(256 * 1024 - 20 * 1024, 'x');
            dir.write("small/ballast", ballast);
            ASSERT_EQ(fs::file_size(dir.path() / "small" / "ballast"), ballast.size()) << "the ballast fits";
        }
        const RunResult cut = run_zeltra(render_args(WIDTH, HEIGHT, output, c.buffer), dir);
        fs::remove(dir.path() / "small" / "ballast");
        expect_cut_and_continued(dir, output, cut, ENOSPC, reference, WIDTH, HEIGHT, c.buffer);
    }
}

// A continue file that ends inside a row and is shorter than its header's picture is reported
// with both sizes, and the run goes on after the rows it has.
TEST(ContinueFileSize, AShortFileIsReportedWithBothSizes) {
    auto header = [](int width, int height) {
        std::string bytes(18, '\0');
        bytes[2] = 2;
        bytes[12] = static_cast<char>(width & 0xFF);
        bytes[13] = static_cast<char>(width >> 8);
        bytes[14] = static_cast<char>(height & 0xFF);
        bytes[15] = static_cast<char>(height >> 8);
        bytes[16] = 24;
        bytes[17] = 0x20;
        return bytes;
    };
    const std::string aborted = "Error reading aborted data file\n";
    struct Case {
        const char* what;
        std::string file;
        int width;               // the header's
        std::string err;         // after the banner
        std::size_t final_size;  // of the file after the run
    };
    const Case cases[] = {
        {"a header of 300 x 65535 and 82 bytes", header(300, 65535) + std::string(82, '\x40'), 300,
         START + aborted +
             "Warning: output file pic.tga holds 100 bytes, fewer than the 58981518 its header's 300 x 65535 "
             "picture needs\n",
         18 + 8 * 900},
        {"an 8 x 8 picture cut inside its third row", header(8, 8) + std::string(2 * 24 + 5, '\x40'), 8,
         START + aborted +
             "Warning: output file pic.tga holds 71 bytes, fewer than the 210 its header's 8 x 8 picture "
             "needs\n",
         210},
        {"an 8 x 8 picture stopped after two rows", header(8, 8) + std::string(2 * 24, '\x40'), 8, START,
         210},
        {"an 8 x 8 picture with its header only", header(8, 8), 8, START, 210},
        {"an 8 x 8 picture with an extra part row", header(8, 8) + std::string(8 * 24 + 5, '\x40'), 8,
         START + aborted, 210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("scene.zel", SCENE);
        dir.write("pic.tga", c.file);
        const RunResult r = run_zeltra(render_args(8, 8, "pic.tga", {"+C"}), dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(strip_banner(r.err), c.err);
        const std::string after = dir.read("pic.tga");
        EXPECT_EQ(after.size(), c.final_size);
        // The header is kept as it was, and so are the whole rows the file held.
        const std::size_t row = 3u * static_cast<std::size_t>(c.width);
        const std::size_t whole = 18 + (c.file.size() - 18) / row * row;
        EXPECT_TRUE(after.substr(0, whole) == c.file.substr(0, whole));
    }
}

}  // namespace
}  // namespace zeltra::test
