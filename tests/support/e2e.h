// End-to-end test helpers: run the real zeltra binary in a temporary folder, capture both
// streams and the exit status, and read back the Targa pictures it writes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zeltra::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file (creating folders on the way) relative to this folder.
    void write(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number when a signal ended the process
    std::string out;  // everything written to the output stream
    std::string err;  // everything written to the error stream
};

struct RunOptions {
    // Variables set for the run; ZELTRAOPT, DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER are
    // removed unless given here.
    std::map<std::string, std::string> env;
    // Bytes fed to standard input (not a terminal); empty means /dev/null.
    std::string stdin_data;
    // Seconds before the run is killed (guards against a hang; the test then fails).
    int timeout_seconds = 120;
    // Gives the run the default handling of SIGINT and SIGTERM, as at a terminal, even when the
    // tests themselves were started with those signals ignored (as by "&" in a script); a run
    // ignores a signal that was ignored when it started.
    bool default_interrupt_signals = false;
    // When not 0, the run may use at most this many megabytes of address space (an allocation
    // beyond them fails), as a machine with that much memory would allow.
    long memory_limit_mb = 0;
    // The error stream is a pseudo-terminal (in raw mode, so the bytes arrive as written) rather
    // than a pipe: what a person at a terminal would see, in err.
    bool error_stream_on_terminal = false;
};

// Runs the built zeltra with the given arguments, in the given folder.
RunResult run_zeltra(const std::vector<std::string>& args, const TempDir& dir,
                     const RunOptions& options = {});

// A zeltra run started in the background, so that a test can act on it while it renders (watch
// its output file, send it a signal). Its streams are read only by wait(): a run that writes more
// than a pipe holds (64 KiB) before then blocks until wait() is called.
class ZeltraProcess {
  public:
    ZeltraProcess(const std::vector<std::string>& args, const TempDir& dir, const RunOptions& options = {});
    // A run that was never waited for is killed and reaped.
    ~ZeltraProcess();
    ZeltraProcess(const ZeltraProcess&) = delete;
    ZeltraProcess& operator=(const ZeltraProcess&) = delete;

    int pid() const { return pid_; }
    // Sends a signal to the run; false once it has been reaped.
    bool signal(int number) const;
    // Whether the run has ended (it is then reaped; wait() still gives its result).
    bool ended();
    // Reads both streams to their end (or until the timeout), reaps the run and gives its result.
    // Call it once.
    RunResult wait();

  private:
    int pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool reaped_ = false;
    int wstatus_ = 0;
    int timeout_seconds_ = 120;
    long long started_ms_ = 0;
};

// The stderr text that precedes the program's own messages: the banner box.
// Returns err with the banner removed, or err unchanged when it does not start with it.
std::string strip_banner(const std::string& err);

struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Pixel&) const = default;
};

// An uncompressed 24-bit Targa picture as stored on disk.
struct TargaImage {
    std::array<std::uint8_t, 18> header{};
    int width = 0;
    int height = 0;
    int rows = 0;               // rows actually present in the file (an interrupted file has fewer)
    std::vector<Pixel> pixels;  // row by row, top row first, as stored
    Pixel at(int column, int row) const { return pixels.at(static_cast<std::size_t>(row) * width + column); }
};

// Reads a Targa file written top row first; nullopt when it is missing or not such a file.
std::optional<TargaImage> read_targa(const std::filesystem::path& file);

// The path of a file in the source tree (for bundled scenes).
std::filesystem::path source_path(const std::string& relative);

}  // namespace zeltra::test
