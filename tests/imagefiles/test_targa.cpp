// The Targa output handle (header, rows, flushing, reading back) and the Targa picture reader,
// checked against files read by an independent reader and against files built byte by byte.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/report.h"
#include "imagefiles/targa.h"
#include "support/capture_fatal.h"
#include "support/console_capture.h"
#include "support/e2e.h"
#include "support/python_reader.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using test::ConsoleCapture;
using test::PYTHON_TARGA_READER;
using test::run_python;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Stream-buffer iterators hand over raw bytes, so whitespace and zero bytes survive, which
// formatted reading would not guarantee. A file that cannot be opened gives an empty vector rather
// than an error, so callers notice it through their comparisons of size or content.
Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream opens by truncating, so a test can reuse one name for case after case. Its destructor
// flushes and closes, which puts the bytes on disk before the caller opens the same path.
void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TargaHandleTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    // googletest builds a new fixture for each test, so these members start fresh there, but
    // inside one test the handle keeps its state (first_row, width) from one opening to the next.
    // Members are destroyed in reverse order, so the handle goes before the directory its files
    // are in.
    TempDir dir;
    TargaHandle handle;
};

TEST_F(TargaHandleTest, HeaderOfANewPictureNamesItsSizeAndFirstRow) {
    int w = 320, h = 200;
    ASSERT_EQ(handle.open_file(path("a.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.close_file();
    // Two-byte fields are stored low byte first: width 320 is 0x0140, hence 0x40 0x01, and height
    // 200 is 0xC8 0x00. Type 2 is uncompressed true colour, 0x18 is 24 bits a pixel, and 0x20 in
    // the descriptor says that the top row comes first.
    const Bytes expected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x40, 0x01, 0xC8, 0x00, 0x18, 0x20};
    EXPECT_EQ(file_bytes(dir.path() / "a.tga"), expected);

    // A picture started further down records that row as its y origin.
    handle.first_row = 300;
    ASSERT_EQ(handle.open_file(path("b.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.close_file();
    const Bytes b = file_bytes(dir.path() / "b.tga");
    ASSERT_EQ(b.size(), 18u);
    // 300 is 0x012C, so the low byte 0x2C comes first. The handle picks up first_row while it
    // writes the header, so it has to be set before open_file.
    EXPECT_EQ(b[10], 0x2C);
    EXPECT_EQ(b[11], 0x01);
}

TEST_F(TargaHandleTest, RowsReadBackByAnIndependentReader) {
    int w = 3, h = 2;
    ASSERT_EQ(handle.open_file(path("p.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    // floor(c * 255): 0.5 gives 127, just under 1 gives 254, 1 gives 255; blue is stored first.
    const std::vector<Colour> top = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}};
    // The non-zero filters 0.7 and 1.0 must leave no trace, since a 24-bit pixel has no room for
    // them. Rounding would show here too: 0.25 * 255 = 63.75 is stored as 63, and 0.3 * 255 = 76.5
    // as 76.
    const std::vector<Colour> bottom = {{0.5, 0.25, 0.999, 0.7}, {0.1, 0.2, 0.3, 0.0}, {1.0, 1.0, 1.0, 1.0}};
    handle.write_line(top, 0);
    handle.write_line(bottom, 1);
    handle.close_file();
    EXPECT_EQ(run_python(PYTHON_TARGA_READER, dir.path() / "p.tga"),
              "0 0 2 0 0 3 2 24 0x20\n"
              "255,0,0 0,255,0 0,0,255\n"
              "127,63,254 25,51,76 255,255,255\n"
              "tail 0\n");
}

TEST_F(TargaHandleTest, EveryRowIsOnDiskUnlessABufferIsGiven) {
    const std::vector<Colour> row(4, Colour{0.2, 0.4, 0.6, 0.0});
    int w = 4, h = 4;
    ASSERT_EQ(handle.open_file(path("flushed.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.write_line(row, 0);
    // The size is taken while the handle is still open, so it counts just what has left the
    // stream's buffer: 18 header bytes and one row of 4 pixels at 3 bytes each.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "flushed.tga"), 18u + 12u);
    handle.write_line(row, 1);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "flushed.tga"), 18u + 24u);
    // While the handle is still open, another reader sees both rows.
    auto seen = test::read_targa(dir.path() / "flushed.tga");
    ASSERT_TRUE(seen);
    // The header promises 4 rows, so this count has to come from the data present and not from the
    // height field.
    EXPECT_EQ(seen->rows, 2);
    EXPECT_EQ(seen->at(3, 1), (test::Pixel{51, 102, 153}));
    handle.close_file();

    TargaHandle buffered;
    ASSERT_EQ(buffered.open_file(path("buffered.tga"), w, h, 4096, FILE_MODE_WRITE), 1);
    buffered.write_line(row, 0);
    buffered.write_line(row, 1);
    // Two rows are 24 bytes, far below the 4096 asked for, so some of the 42 bytes must still be
    // waiting in memory. Closing is what brings them out.
    EXPECT_LT(std::filesystem::file_size(dir.path() / "buffered.tga"), 18u + 24u);
    buffered.close_file();
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "buffered.tga"), 18u + 24u);
}

TEST_F(TargaHandleTest, ABufferLargerThanTheStreamsOwnHoldsRowsUntilItIsFull) {
    // Rows of 6000 bytes overflow a stream's default buffer at once; a 64 KB buffer holds ten.
    const int wide = 2000;
    const std::vector<Colour> row(wide, Colour{0.2, 0.4, 0.6, 0.0});
    int w = wide, h = 20;
    ASSERT_EQ(handle.open_file(path("big.tga"), w, h, 65536, FILE_MODE_WRITE), 1);
    for (int y = 0; y < 10; ++y) handle.write_line(row, y);
    // Exactly 18 bytes means that the header went out at opening despite the large buffer, while
    // ten rows (60000 bytes) still wait. An eleventh would make 66000, more than the 65536
    // available.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.tga"), 18u);
    for (int y = 10; y < 20; ++y) handle.write_line(row, y);
    // How much is spilled when the buffer overflows is up to the stream, so the test asks just for
    // more than the header. The exact size is checked after finish_file, whose 0 means that the
    // last rows went out without an error.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "big.tga"), 18u);
    EXPECT_EQ(handle.finish_file(), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.tga"), 18u + 20u * 6000u);
}

TEST_F(TargaHandleTest, ReadingBackTakesTheSizeFromTheFileAndNumbersRowsFromZero) {
    int w = 2, h = 5;
    ASSERT_EQ(handle.open_file(path("c.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.write_line(std::vector<Colour>{{1, 0, 0, 0}, {0, 0, 1, 0}}, 0);
    handle.write_line(std::vector<Colour>{{0, 1, 0, 0}, {51 / 255.0, 1, 1, 0}}, 1);
    handle.close_file();

    // These two are outputs when reading: the 99s must be replaced by the header's size. The
    // height becomes 5 although two rows were written, because the header describes the picture as
    // planned.
    int rw = 99, rh = 99;
    ASSERT_EQ(handle.open_file(path("c.tga"), rw, rh, 0, FILE_MODE_READ), 1);
    EXPECT_EQ(rw, 2);
    EXPECT_EQ(rh, 5);
    // The row has one element more than the picture is wide, which read_line accepts. The 9s are
    // there to be overwritten, and the filter of 0.5 is there to be kept.
    std::vector<Colour> row(3, Colour{9, 9, 9, 0.5});
    int number = -7;
    ASSERT_EQ(handle.read_line(row, number), 1);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(row[0], (Colour{1, 0, 0, 0.5}));  // the filter is left as it was
    EXPECT_EQ(row[1], (Colour{0, 0, 1, 0.5}));
    ASSERT_EQ(handle.read_line(row, number), 1);
    EXPECT_EQ(number, 1);
    // 51 / 255.0 is stored as byte 51 and comes back divided by 255, which is 0.2 again. The
    // comparison allows for the last few bits of rounding.
    EXPECT_DOUBLE_EQ(row[1].red, 0.2);
    // A result of 0 is the clean end of the data after a whole row. The row number stays at the
    // last row read, so a caller can tell where to go on.
    EXPECT_EQ(handle.read_line(row, number), 0);
    EXPECT_EQ(number, 1);
    handle.close_file();
}

TEST_F(TargaHandleTest, RowsReadBackAreNumberedFromTheFilesFirstRow) {
    // A window that started at row 3 records 3 as its y origin; its rows are rows 3, 4, ...
    handle.first_row = 3;
    int w = 2, h = 8;
    ASSERT_EQ(handle.open_file(path("w.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.write_line(std::vector<Colour>(2, Colour{}), 3);
    handle.write_line(std::vector<Colour>(2, Colour{}), 4);
    handle.close_file();
    // Resetting the handle's own first row proves that the 3 and 4 below come from the y origin in
    // the file, not from a value left over from writing.
    handle.first_row = 0;
    ASSERT_EQ(handle.open_file(path("w.tga"), w, h, 0, FILE_MODE_READ), 1);
    std::vector<Colour> row(2);
    int number = -1;
    ASSERT_EQ(handle.read_line(row, number), 1);
    EXPECT_EQ(number, 3);
    ASSERT_EQ(handle.read_line(row, number), 1);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(handle.read_line(row, number), 0);
    handle.close_file();
}

TEST_F(TargaHandleTest, AFileEndingInsideARowIsAReadError) {
    // The picture is 2 x 2 at 24 bits, so a row takes 6 bytes. Ending on a multiple of 6 counts as
    // a clean end (0), and ending anywhere else as an error (-1).
    const Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
    struct Case {
        const char* what;
        std::size_t extra;  // bytes after the header
        // What successive read_line calls return. With 8 extra bytes the first call uses 6 and
        // gives 1, and the second finds 2 and gives -1. With 9 it finds a whole pixel, yet the row
        // still lacks one, so that is an error as well.
        std::vector<int> results;
    };
    const Case cases[] = {
        {"no rows at all", 0, {0}},
        {"one full row", 6, {1, 0}},
        {"one byte of a row", 1, {-1}},
        {"a full row and part of a pixel", 8, {1, -1}},
        {"a full row and a whole pixel", 9, {1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = header;
        // resize gives the fill value just to the bytes it adds, so the header stays intact and
        // 0x80 stands in for pixel data.
        bytes.resize(header.size() + c.extra, 0x80);
        write_bytes(dir.path() / "cut.tga", bytes);
        int w = 0, h = 0;
        ASSERT_EQ(handle.open_file(path("cut.tga"), w, h, 0, FILE_MODE_READ), 1);
        std::vector<Colour> row(2);
        int number = 0;
        for (int expected : c.results) EXPECT_EQ(handle.read_line(row, number), expected);
        handle.close_file();
    }
}

TEST_F(TargaHandleTest, OpeningFailsQuietlyOnMissingOrShortFiles) {
    ConsoleCapture console;
    int w = 4, h = 4;
    EXPECT_EQ(handle.open_file(path("missing.tga"), w, h, 0, FILE_MODE_READ), 0);
    // One byte short of the 18-byte header. Its zeros would read as a width of 0, so the check
    // that w is still 4 shows that a failed opening leaves the caller's size alone.
    write_bytes(dir.path() / "short.tga", Bytes(17, 0));
    EXPECT_EQ(handle.open_file(path("short.tga"), w, h, 0, FILE_MODE_READ), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(handle.open_file(path("no/such/folder/x.tga"), w, h, 0, FILE_MODE_WRITE), 0);
    // A path that cannot be opened is reported by the return value 0 in all three modes, with
    // nothing printed. A header or row that cannot be written is handled differently: that is
    // fatal, as tests further down show.
    EXPECT_EQ(handle.open_file(path("no/such/folder/x.tga"), w, h, 0, FILE_MODE_APPEND), 0);
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(console.out(), "");
    // Nothing open: writing and reading do nothing, closing is harmless.
    handle.write_line(std::vector<Colour>(4), 0);
    std::vector<Colour> row(4);
    int number = 0;
    EXPECT_EQ(handle.read_line(row, number), 0);
    handle.close_file();
}

// The header holds the width and height in 16 bits each: a picture it cannot describe is refused
// before any file is made, rather than written under a header that names another size.
TEST_F(TargaHandleTest, APictureSizeTheHeaderCannotHoldIsRefused) {
    struct SizeCase {
        int width, height;
        int opened;
    };
    // 65535 is the largest value 16 bits hold, so 65536 is the first one refused. Zero fits the
    // field and is accepted, giving a file with a header and no rows.
    const SizeCase cases[] = {
        {70000, 10, 0}, {10, 65536, 0}, {-5, 10, 0}, {10, -1, 0}, {65535, 1, 1}, {0, 0, 1},
    };
    int index = 0;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // A new name for each case, so that a file left by an earlier accepted size cannot be
        // mistaken for one made by a refused size.
        const std::string name = path("size" + std::to_string(++index) + ".tga");
        int w = c.width, h = c.height;
        EXPECT_EQ(handle.open_file(name, w, h, 0, FILE_MODE_WRITE), c.opened);
        handle.close_file();
        EXPECT_EQ(std::filesystem::exists(name), c.opened == 1);
    }
}

// While it lives, this process may not make a file larger than the given size: a write beyond it
// fails with EFBIG (and SIGXFSZ, ignored meanwhile), as a write to a full disk fails.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process, so it is ignored before the limit is lowered;
        // otherwise the first oversized write would kill the test program instead of returning an
        // error.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Just the soft limit is lowered. The hard limit keeps its old value, because an
        // unprivileged process could not raise it again and the destructor could then not restore
        // the first state.
        const rlimit limit{bytes, saved_.rlim_max};
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The steps of the constructor are undone in reverse: the old limit returns first, so the old
    // signal action is never in force together with the small limit.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the saved limit and signal action a second time, possibly while the
    // original still needs its own in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

// A row of the given width whose every pixel tells its row and column apart from every other's.
std::vector<Colour> numbered_row(int width, int row) {
    // Each channel is a whole number over 255, so it comes back from the file as that number:
    // column 2 of row 1 gives 3, 2, 6. With 16 columns and 8 rows the largest value is 15 + 7 + 3
    // = 25, well inside a byte.
    std::vector<Colour> colours;
    for (int x = 0; x < width; ++x)
        colours.push_back({(x + 1) / 255.0, (row + 1) / 255.0, (x + row + 3) / 255.0, 0.0});
    return colours;
}

TEST_F(TargaHandleTest, AWriteThatFailsEndsTheRunAndLeavesOnlyWholeRows) {
    set_close_handler(nullptr);
    constexpr int WIDTH = 16, HEIGHT = 8;
    // 48 bytes, so the first limit below is 18 + 96 + 24 = 138. The third row fits halfway, and
    // the handle must cut the file back to 114 to leave whole rows.
    constexpr std::uintmax_t ROW = 3 * WIDTH;
    struct Case {
        const char* what;
        // With 0 each row is flushed and a failure shows in the write_line that meets the limit.
        // With 4096 all 8 rows (384 bytes) fit in the buffer, so no write_line can fail and the
        // error has to surface in finish_file.
        int buffer_size;
        std::uintmax_t limit;  // the largest file allowed; 0 for none
        int rows_written;      // rows the handle takes before it fails (all of them when none fails)
        bool fails_on_close;   // the rows wait in the buffer, and the failure shows when it is emptied
        std::uintmax_t size;   // the file's size afterwards: the header and the whole rows on disk
    };
    const Case cases[] = {
        {"every row flushed, room for two and a half", 0, 18 + 2 * ROW + ROW / 2, 3, false, 18 + 2 * ROW},
        {"every row flushed, room for exactly one", 0, 18 + ROW, 2, false, 18 + ROW},
        {"every row flushed, room for the header only", 0, 18, 1, false, 18},
        {"buffered, room for three rows and a byte", 4096, 18 + 3 * ROW + 1, HEIGHT, true, 18 + 3 * ROW},
        {"every row flushed, no limit", 0, 0, HEIGHT, false, 18 + HEIGHT * ROW},
        {"buffered, no limit", 4096, 0, HEIGHT, false, 18 + HEIGHT * ROW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = path("limited.tga");
        test::FatalResult fatal;
        int finished = -1;
        {
            // The optional lets a case run without a limit, and the enclosing block ends the limit
            // before the results are checked and the file is read back.
            std::optional<FileSizeLimit> limit;
            if (c.limit != 0) {
                limit.emplace(c.limit);
                ASSERT_TRUE(limit->ok()) << std::strerror(errno);
            }
            int w = WIDTH, h = HEIGHT;
            ASSERT_EQ(handle.open_file(name, w, h, c.buffer_size, FILE_MODE_WRITE), 1);
            // Declared outside the lambda and captured by reference, so the count survives when a
            // fatal error leaves the loop early.
            int written = 0;
            fatal = test::capture_fatal([&] {
                for (; written < HEIGHT; ++written) handle.write_line(numbered_row(WIDTH, written), written);
            });
            // A failing write_line skips the increment, so the row it was given is added here.
            // With room for two and a half rows, two calls return and the third fails: 2 + 1 = 3.
            EXPECT_EQ(written + (fatal.status == 1 ? 1 : 0), c.rows_written);
            // This must run while the limit is still in force, or the buffered rows would go out
            // without trouble and the close would have nothing to report.
            finished = handle.finish_file();
        }
        const bool fails_on_write = c.rows_written < HEIGHT;
        // capture_fatal gives status -1 when the code ran to its end without a fatal error, and
        // otherwise the exit status.
        EXPECT_EQ(fatal.status, fails_on_write ? 1 : -1);
        EXPECT_EQ(fatal.err, fails_on_write
                                 ? "Error writing output file " + name + ": " + std::strerror(EFBIG) + "\n"
                                 : "");
        // An error met at closing is returned as its errno value and is not fatal. After a failed
        // write_line the result is 0: that failure has already been reported and is not reported
        // twice.
        EXPECT_EQ(finished, c.fails_on_close ? EFBIG : 0);
        // What is on disk is a picture cut after its last whole row, so it can be continued.
        const Bytes bytes = file_bytes(name);
        ASSERT_EQ(bytes.size(), c.size);
        auto seen = test::read_targa(name);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->width, WIDTH);
        EXPECT_EQ(seen->height, HEIGHT);
        // The header still states all 8 rows, so the count of rows present is compared with the
        // file's size: (114 - 18) / 48 = 2 in the first case.
        ASSERT_EQ(static_cast<std::uintmax_t>(seen->rows), (c.size - 18) / ROW);
        for (int y = 0; y < seen->rows; ++y) {
            const std::vector<Colour> row = numbered_row(WIDTH, y);
            for (int x = 0; x < WIDTH; ++x) {
                const auto expected =
                    test::Pixel{static_cast<std::uint8_t>(x + 1), static_cast<std::uint8_t>(y + 1),
                                static_cast<std::uint8_t>(x + y + 3)};
                ASSERT_EQ(seen->at(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(TargaHandleTest, AFileThatTakesNothingFailsAtItsHeader) {
    set_close_handler(nullptr);
    // On Linux /dev/full can be opened but refuses every write with ENOSPC. Both sizes must fail
    // inside open_file, which shows that the header is flushed there even when rows are to be
    // buffered.
    for (const int buffer_size : {0, 4096}) {
        SCOPED_TRACE(buffer_size);
        int w = 4, h = 4;
        const test::FatalResult fatal =
            test::capture_fatal([&] { handle.open_file("/dev/full", w, h, buffer_size, FILE_MODE_WRITE); });
        EXPECT_EQ(fatal.status, 1);
        EXPECT_EQ(fatal.err,
                  std::string("Error writing output file /dev/full: ") + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(handle.finish_file(), 0);  // nothing is left open
    }
}

TEST_F(TargaHandleTest, ACompleteFileTakesTheHeaderAndEveryRowFromItsFirst) {
    struct Case {
        int width, height, first_row;
        // The size is worked out, not measured: no rows are written in this test, so the largest
        // case asks for nearly 13 thousand million bytes without using any disk. Its LL suffix
        // keeps the product out of int, where it would overflow.
        long long size;  // 18 header bytes and 3 bytes a pixel
    };
    const Case cases[] = {
        {16, 8, 0, 18 + 16 * 8 * 3},
        {16, 8, 3, 18 + 16 * 5 * 3},  // a window from row 3 holds rows 3 to 7
        {5, 2, 9, 18},                // a first row below the picture: no rows
        {0, 7, 0, 18},
        {65535, 65535, 0, 18 + 65535LL * 65535 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " from " << c.first_row);
        int w = c.width, h = c.height;
        handle.first_row = c.first_row;
        ASSERT_EQ(handle.open_file(path("sized.tga"), w, h, 0, FILE_MODE_WRITE), 1);
        EXPECT_EQ(handle.complete_size(), c.size);
        handle.close_file();
        // A separate handle whose first row was not set, so the same answer shows that width,
        // height and first row are all recovered from the header. For the window from row 3 that
        // is 18 + 16 * (8 - 3) * 3 = 258.
        TargaHandle reader;
        int rw = 0, rh = 0;
        ASSERT_EQ(reader.open_file(path("sized.tga"), rw, rh, 0, FILE_MODE_READ), 1);
        EXPECT_EQ(reader.complete_size(), c.size);
        reader.close_file();
    }
}

TEST_F(TargaHandleTest, AppendingAddsRowsWithoutAHeaderAndClosingTwiceIsHarmless) {
    int w = 1, h = 3;
    ASSERT_EQ(handle.open_file(path("d.tga"), w, h, 0, FILE_MODE_WRITE), 1);
    handle.write_line(std::vector<Colour>{{1, 1, 1, 0}}, 0);
    handle.close_file();
    handle.close_file();
    // The zeros would spoil the next row if they were taken over, so this relies on the same
    // handle having opened the file for writing before.
    int aw = 0, ah = 0;  // appending leaves the size the handle has
    ASSERT_EQ(handle.open_file(path("d.tga"), aw, ah, 0, FILE_MODE_APPEND), 1);
    EXPECT_EQ(handle.width, 1);
    handle.write_line(std::vector<Colour>{{0, 0, 1, 0}}, 1);
    handle.close_file();
    handle.close_file();
    // The header appears once and still gives a height of 3, with the two rows from the two
    // openings directly after each other.
    EXPECT_EQ(run_python(PYTHON_TARGA_READER, dir.path() / "d.tga"),
              "0 0 2 0 0 1 3 24 0x20\n255,255,255\n0,0,255\ntail 0\n");
}

// ---- the picture reader ----

// A Targa header built field by field.
Bytes targa_header(int type, int width, int height, int bits, int descriptor, int map_length = 0,
                   int map_bits = 0, int id_length = 0) {
    // A non-zero map_length also sets the byte that announces a colour map. Sizes are split low
    // byte first, so 65535 becomes 0xFF 0xFF. The map's first index and both origins stay 0.
    return {static_cast<std::uint8_t>(id_length),
            static_cast<std::uint8_t>(map_length ? 1 : 0),
            static_cast<std::uint8_t>(type),
            0,
            0,
            static_cast<std::uint8_t>(map_length & 0xFF),
            static_cast<std::uint8_t>(map_length >> 8),
            static_cast<std::uint8_t>(map_bits),
            0,
            0,
            0,
            0,
            static_cast<std::uint8_t>(width & 0xFF),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height & 0xFF),
            static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(bits),
            static_cast<std::uint8_t>(descriptor)};
}

// Lets a case put header, map and pixels side by side as braced lists. Braces list the bytes
// themselves, while Bytes(8, 0) in round brackets means eight zeros.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A picture as "r,g,b" per pixel, rows from the top, for comparing in one line.
std::string describe(const Image& image) {
    std::string text;
    for (int y = 0; y < image.iheight; ++y) {
        for (int x = 0; x < image.iwidth; ++x) {
            if (x) text += ' ';
            // The map size decides which rows exist: a mapped picture has map_lines and an empty
            // rgb_lines, so looking at the colours there would run out of range. Such pixels are
            // shown as bare indices.
            if (image.colour_map_size) {
                text += std::to_string(image.map_lines[y][x]);
            } else {
                const ImageLine& l = image.rgb_lines[y];
                text += std::to_string(l.red[x]) + "," + std::to_string(l.green[x]) + "," +
                        std::to_string(l.blue[x]);
            }
        }
        text += '\n';
    }
    return text;
}

class TargaReaderTest : public ::testing::Test {
  protected:
    // The name is a full path, so the list of library paths can stay empty. A fatal error is not
    // caught here and fails the calling test.
    Image read(const Bytes& bytes) {
        write_bytes(dir.path() / "in.tga", bytes);
        Image image;
        read_targa_image(image, (dir.path() / "in.tga").string(), {});
        return image;
    }
    // The fatal message a file gives (with the temporary path shown as "in.tga").
    std::string failure(const Bytes& bytes) {
        write_bytes(dir.path() / "in.tga", bytes);
        // Capturing starts before the reader runs, so its message can be collected after the
        // exception has been caught.
        ConsoleCapture console;
        Image image;
        try {
            read_targa_image(image, (dir.path() / "in.tga").string(), {});
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
            std::string err = console.err();
            const std::string full = (dir.path() / "in.tga").string();
            // The temporary directory differs between runs, so its path is replaced to let the
            // cases hold fixed texts. A message that names no file passes through unchanged.
            if (auto at = err.find(full); at != std::string::npos) err.replace(at, full.size(), "in.tga");
            return err;
        }
        // This text equals none of the expected messages, so a bad file that is read without
        // complaint fails the comparison.
        return "no failure";
    }
    TempDir dir;
};

TEST_F(TargaReaderTest, TrueColourAndGreyPicturesOfEveryPixelSize) {
    struct Case {
        const char* what;
        Bytes file;
        std::string pixels;
    };
    // Pixels are stored blue, green, red, so bytes 1, 2, 3 print as "3,2,1". Five-bit channels are
    // scaled by 8, which makes 31 come out as 248. In run-length data the top bit of a packet's
    // first byte means repeat and the low seven bits hold the count less one: 0x82 repeats one
    // pixel 3 times, and 0x02 is followed by 3 separate pixels.
    const Case cases[] = {
        {"24-bit, top first",
         join({targa_header(2, 2, 2, 24, 0x20), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
         "3,2,1 6,5,4\n9,8,7 12,11,10\n"},
        {"24-bit, bottom first",
         join({targa_header(2, 2, 2, 24, 0x00), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
         "9,8,7 12,11,10\n3,2,1 6,5,4\n"},
        {"32-bit drops alpha", join({targa_header(2, 1, 1, 32, 0x28), {10, 20, 30, 40}}), "30,20,10\n"},
        // 0x7C1F: red 31, green 0, blue 31; 0x03E0: green 31 only; the top bit is alpha.
        {"16-bit 5-5-5", join({targa_header(2, 2, 1, 16, 0x20), {0x1F, 0x7C, 0xE0, 0x83}}),
         "248,0,248 0,248,0\n"},
        {"8-bit grey", join({targa_header(3, 3, 1, 8, 0x20), {0, 128, 255}}),
         "0,0,0 128,128,128 255,255,255\n"},
        {"identification field skipped",
         join({targa_header(2, 1, 1, 24, 0x20, 0, 0, 3), {'a', 'b', 'c'}, {7, 8, 9}}), "9,8,7\n"},
        // A repeat packet of 3 and a raw packet of 3, both running across the row end.
        {"run-length 24-bit across rows",
         join({targa_header(10, 2, 3, 24, 0x20), {0x82, 1, 2, 3}, {0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
         "3,2,1 3,2,1\n3,2,1 6,5,4\n9,8,7 12,11,10\n"},
        {"run-length 8-bit grey, bottom first",
         join({targa_header(10, 2, 2, 8, 0x00), {0x81, 50, 0x01, 60, 70}}),
         "60,60,60 70,70,70\n50,50,50 50,50,50\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = read(c.file);
        // A size of 0 marks a picture without a map, and it is also what makes describe print
        // colours instead of indices.
        EXPECT_EQ(image.colour_map_size, 0);
        EXPECT_TRUE(image.colour_map.empty());
        EXPECT_EQ(image.width, image.iwidth);
        EXPECT_EQ(image.height, image.iheight);
        EXPECT_EQ(describe(image), c.pixels);
    }
}

TEST_F(TargaReaderTest, ColourMappedPicturesKeepIndicesAndDecodeTheMap) {
    // Three 24-bit map entries, indices in file order, stored bottom first.
    const Image mapped = read(join(
        {targa_header(1, 3, 2, 8, 0x00, 3, 24), {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0, 1, 2, 2, 1, 0}}));
    EXPECT_EQ(mapped.colour_map_size, 3);
    EXPECT_EQ(describe(mapped), "2 1 0\n0 1 2\n");
    ASSERT_GE(mapped.colour_map.size(), 256u);  // every byte index has an entry
    EXPECT_EQ(mapped.colour_map[0].red, 30);
    EXPECT_EQ(mapped.colour_map[0].blue, 10);
    EXPECT_EQ(mapped.colour_map[2].green, 80);
    EXPECT_EQ(mapped.colour_map[2].filter, 0);
    // Entry 200 lies beyond the three in the file: the map is filled up with zeros, so a stray
    // index in the pixel data still finds an entry.
    EXPECT_EQ(mapped.colour_map[200].red, 0);
    EXPECT_TRUE(mapped.rgb_lines.empty());

    // 16-bit entries carry transparency in their top bit, 32-bit ones in their alpha byte.
    const Image map16 =
        read(join({targa_header(9, 2, 2, 8, 0x20, 2, 16), {0x1F, 0x7C, 0x1F, 0x80}, {0x83, 1}}));
    EXPECT_EQ(describe(map16), "1 1\n1 1\n");
    EXPECT_EQ(map16.colour_map[0].red, 248);
    EXPECT_EQ(map16.colour_map[0].blue, 248);
    EXPECT_EQ(map16.colour_map[0].filter, 0);
    EXPECT_EQ(map16.colour_map[1].red, 0);
    EXPECT_EQ(map16.colour_map[1].blue, 248);
    // The single transparency bit becomes the full 255, whereas a 32-bit entry passes its alpha
    // byte on as it is, 77 below.
    EXPECT_EQ(map16.colour_map[1].filter, 255);
    const Image map32 = read(join({targa_header(1, 1, 1, 8, 0x20, 1, 32), {1, 2, 3, 77}, {0}}));
    EXPECT_EQ(map32.colour_map[0].red, 3);
    EXPECT_EQ(map32.colour_map[0].filter, 77);
}

TEST_F(TargaReaderTest, EveryBadFileIsFatalWithItsMessage) {
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    // Cases about a bad format carry enough data that the format, not the end of the file, must be
    // the cause: the 40-bit pixel has its 5 bytes. The short ones miss by a known amount: a 2 x 2
    // picture needs 12 bytes and gets 11, and packet 0x03 promises 4 pixels, 12 bytes, but has 4
    // bytes.
    const Case cases[] = {
        {"short header", Bytes(17, 0), "Error reading header of Targa image: in.tga\n"},
        {"unsupported type", join({targa_header(11, 1, 1, 24, 0x20), {1, 2, 3}}),
         "Image file in.tga is an unsupported Targa type: 11\n"},
        {"no image data type", targa_header(0, 1, 1, 24, 0x20),
         "Image file in.tga is an unsupported Targa type: 0\n"},
        {"short identification field", join({targa_header(2, 1, 1, 24, 0x20, 0, 0, 10), {1, 2}}),
         "reading identification field of in.tga\n"},
        {"16-bit colour index", join({targa_header(1, 1, 1, 16, 0x20, 2, 24), Bytes(8, 0)}),
         "Can't support 16 bits in a color map index\n"},
        {"bad pixel size", join({targa_header(2, 1, 1, 40, 0x20), Bytes(5, 0)}),
         "Bad pixelsize in Targa color\n"},
        {"bad map entry size", join({targa_header(1, 1, 1, 8, 0x20, 1, 48), Bytes(7, 0)}),
         "Bad pixelsize in Targa color\n"},
        {"short colour map", join({targa_header(1, 1, 1, 8, 0x20, 4, 24), Bytes(5, 0)}),
         "Premature EOF in image file: in.tga\n"},
        {"short pixel data", join({targa_header(2, 2, 2, 24, 0x20), Bytes(11, 0)}),
         "Premature EOF in image file: in.tga\n"},
        {"run-length packet cut short", join({targa_header(10, 4, 1, 24, 0x20), {0x03, 1, 2, 3, 4}}),
         "Premature EOF in image file: in.tga\n"},
        {"run-length data ends between packets", join({targa_header(10, 4, 1, 24, 0x20), {0x81, 1, 2, 3}}),
         "Premature EOF in image file: in.tga\n"},
        // A tiny file claiming the largest picture fails at its end without reserving it all.
        {"huge picture, little data", join({targa_header(2, 65535, 65535, 24, 0x20), Bytes(30, 0)}),
         "Premature EOF in image file: in.tga\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.file), c.message);
    }
    ConsoleCapture console;
    Image image;
    // A missing file needs its own check, because failure() writes the file before it reads it.
    // The message therefore shows the full path here.
    EXPECT_THROW(read_targa_image(image, (dir.path() / "absent.tga").string(), {}), FatalExit);
    EXPECT_EQ(console.err(), "Cannot open Targa file " + (dir.path() / "absent.tga").string() + "\n");
}

TEST_F(TargaReaderTest, PicturesAreFoundAlongTheLibraryPathsAndThroughTheHandle) {
    dir.write("maps/m.tga", "");
    // An output stream makes the file but not its folder, so maps has to exist before this call,
    // which then replaces the empty file with a one-pixel picture.
    write_bytes(dir.path() / "maps" / "m.tga", join({targa_header(2, 1, 1, 24, 0x20), {1, 2, 3}}));
    Image image;
    TargaHandle handle;
    // The bare name does not say where the file is, so the picture can be found just through the
    // folder given in the list.
    handle.read_image(image, "m.tga", {(dir.path() / "maps").string()});
    EXPECT_EQ(describe(image), "3,2,1\n");
}

TEST(NewImage, StartsEmptyWithTheDefaultGradient) {
    Image* image = new_image();
    ASSERT_NE(image, nullptr);
    // The first image is still held while the second is made, so equal pointers would mean that
    // two callers share one object.
    EXPECT_NE(image, new_image());
    EXPECT_EQ(image->map_type, IMAGE_MAP_PLANAR);
    EXPECT_EQ(image->gradient.x, 1.0);
    EXPECT_EQ(image->gradient.y, -1.0);
    EXPECT_EQ(image->gradient.z, 0.0);
    EXPECT_EQ(image->iwidth, 0);
    EXPECT_EQ(image->once, 0);
}

}  // namespace
}  // namespace zeltra
