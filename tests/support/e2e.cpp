#include "support/e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace zeltra::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("zeltra-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& contents) const {
    fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary);
    stream << contents;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream stream(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

bool TempDir::exists(const std::string& name) const {
    return fs::exists(path_ / name);
}

namespace {

// Drains both pipes until the child closes them or the deadline passes.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

namespace {

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --- Run record -------------------------------------------------------------------------------
// A regression aid. When the variable ZELTRA_E2E_RECORD names a file, every finished run of the
// binary appends one line to it:
//
//   <test name> TAB in=<hash> TAB out=<hash> TAB status=<exit status>
//
// "in" covers what the run was given: its arguments, variables and standard input, and every file
// in the run folder before it started. "out" covers what it left: every file in the folder
// afterwards and both streams. The rendering time of the statistics box is dropped first, and the
// paths of the run folder and of the source tree are replaced by <run> and <source>, so that a
// record does not depend on the clock or on where the tree and the folder are. Two logs, made
// before and after a change, are compared by scripts/e2e-record-compare. Without the variable
// nothing is recorded.
namespace record {

const char* log_file() {
    const char* name = std::getenv("ZELTRA_E2E_RECORD");
    return name && *name ? name : nullptr;
}

struct Hash {
    std::uint64_t value = 14695981039346656037ull;  // 64-bit FNV-1a
    void bytes(std::string_view data) {
        for (unsigned char c : data) value = (value ^ c) * 1099511628211ull;
    }
    // Every item goes in with its length, so that no two lists of items hash the same text.
    void item(std::string_view data) {
        bytes(std::to_string(data.size()) + ":");
        bytes(data);
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return text;
    }
};

// A boxed line that gives a time in seconds ("Rendering Time : 0 h 0 min 1.00 sec (1.00 sec)").
bool is_time_line(std::string_view line) {
    if (line.size() < 2 || line.front() != '\xBA' || line.back() != '\xBA') return false;
    const auto time = line.find("Time");
    if (time == std::string_view::npos) return false;
    const auto colon = line.find(':', time);
    return colon != std::string_view::npos && line.find(" sec", colon) != std::string_view::npos;
}

bool is_separator(std::string_view line) {
    return line.size() > 2 && line.front() == '\xBA' && line.back() == '\xBA' &&
           line.find_first_not_of('\xC4', 1) == line.size() - 1;
}

// Replaces every `path` in `line` by `mark`; true when there was one.
bool replace_path(std::string& line, const std::string& path, const std::string& mark) {
    if (path.empty()) return false;
    bool replaced = false;
    for (auto at = line.find(path); at != std::string::npos; at = line.find(path, at + mark.size())) {
        line.replace(at, path.size(), mark);
        replaced = true;
    }
    return replaced;
}

// Text as recorded: time lines (and the separator right above them) dropped, the two paths
// replaced. A boxed line is padded to the box's width after its text, so in a line that held a
// path the padding before the right side is dropped too: it depends on the path's length.
std::string normalised(const std::string& text, const std::string& run_folder) {
    const std::string source = ZELTRA_SOURCE_DIR;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    // Only whole lines (ending in a line end) are time lines, as in scripts/same-pictures.
    const auto body = [](const std::string& line) {
        return std::string_view(line).substr(0, line.size() - 1);
    };
    const auto time_line = [&](std::size_t i) {
        return i < lines.size() && lines[i].back() == '\n' && is_time_line(body(lines[i]));
    };
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (time_line(i)) continue;
        if (lines[i].back() == '\n' && is_separator(body(lines[i])) && time_line(i + 1)) continue;
        std::string line = lines[i];
        bool replaced = replace_path(line, run_folder, "<run>");
        replaced = replace_path(line, source, "<source>") || replaced;
        const auto side = line.rfind('\xBA');
        const bool boxed =
            line.front() == '\xBA' && side > 0 && line.find_first_not_of("\xBA\n", side) == std::string::npos;
        if (replaced && boxed) {
            const auto text_end = line.find_last_not_of(' ', side - 1);
            line.erase(text_end + 1, side - text_end - 1);
        }
        result += line;
    }
    return result;
}

// Every file in the folder, in name order: its name and its contents (normalised when it is text,
// that is when it holds no zero byte).
void hash_folder(Hash& hash, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream stream(file, std::ios::binary);
        std::ostringstream contents;
        contents << stream.rdbuf();
        const std::string bytes = contents.str();
        hash.item(fs::relative(file, folder).generic_string());
        hash.item(bytes.find('\0') == std::string::npos ? normalised(bytes, folder.string()) : bytes);
    }
}

std::string input_hash(const std::vector<std::string>& args, const TempDir& dir, const RunOptions& options) {
    const std::string folder = dir.path().string();
    Hash hash;
    hash.item("arguments");
    for (const std::string& arg : args) hash.item(normalised(arg, folder));
    hash.item("variables");
    for (const auto& [name, value] : options.env) hash.item(name + "=" + normalised(value, folder));
    hash.item("input");
    hash.item(normalised(options.stdin_data, folder));
    hash.item(options.default_interrupt_signals ? "default signals" : "inherited signals");
    if (options.memory_limit_mb) hash.item("memory limit " + std::to_string(options.memory_limit_mb));
    hash.item("folder");
    hash_folder(hash, dir.path());
    return hash.hex();
}

std::string test_name() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return "(outside a test)";
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // A parameter that GoogleTest cannot print shows as raw bytes, pointers included; the index in
    // the name tells such parameters apart.
    if (const char* param = test->value_param(); param && !std::strstr(param, "-byte object <"))
        name += " [" + std::string(param) + "]";
    return name;
}

// The runs started and not yet finished, by process id: their folder and input hash.
struct Pending {
    fs::path folder;
    std::string input;
};
std::mutex pending_mutex;
std::map<int, Pending> pending;

void started(int pid, const fs::path& folder, std::string input) {
    std::lock_guard lock(pending_mutex);
    pending[pid] = {folder, std::move(input)};
}

void finished(int pid, const RunResult& result) {
    Pending run;
    {
        std::lock_guard lock(pending_mutex);
        auto it = pending.find(pid);
        if (it == pending.end()) return;
        run = std::move(it->second);
        pending.erase(it);
    }
    const std::string folder = run.folder.string();
    Hash hash;
    hash.item("folder");
    hash_folder(hash, run.folder);
    hash.item("output stream");
    hash.item(normalised(result.out, folder));
    hash.item("error stream");
    hash.item(normalised(result.err, folder));
    std::string line = test_name() + "\tin=" + run.input + "\tout=" + hash.hex() +
                       "\tstatus=" + std::to_string(result.status) + "\n";
    // One write of the whole line to a file opened for appending: lines of tests that run at the
    // same time do not mix.
    const int fd = ::open(log_file(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

}  // namespace record

}  // namespace

ZeltraProcess::ZeltraProcess(const std::vector<std::string>& args, const TempDir& dir,
                             const RunOptions& options)
    : timeout_seconds_(options.timeout_seconds), started_ms_(now_ms()) {
    // Taken before the run can change the folder.
    const std::string record_input = record::log_file() ? record::input_hash(args, dir, options) : "";
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    if (options.error_stream_on_terminal) {
        // err_pipe[0] is the terminal's master side, err_pipe[1] the side the run writes to.
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&err_pipe[0], &err_pipe[1], nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    } else if (::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // The child's environment: ours without ZELTRAOPT and without the variables that would let
    // +D open a window on the tester's screen, then the requested variables.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ZELTRAOPT=", 10) == 0) continue;
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0 ||
            std::strncmp(*e, "SDL_VIDEODRIVER=", 16) == 0)
            continue;
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos && options.env.count(entry.substr(0, eq))) continue;
        env_strings.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{ZELTRA_BINARY};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        if (options.default_interrupt_signals) {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
        }
        if (options.memory_limit_mb > 0) {
            const rlim_t bytes = static_cast<rlim_t>(options.memory_limit_mb) * 1024 * 1024;
            const rlimit limit{bytes, bytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        if (options.stdin_data.empty()) {
            int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
        } else {
            ::dup2(in_pipe[0], 0);
        }
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            ::close(fd);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    if (record::log_file()) record::started(pid_, dir.path(), record_input);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (!options.stdin_data.empty()) {
        // Small inputs fit in the pipe buffer; a closed reader is not an error here.
        ::signal(SIGPIPE, SIG_IGN);
        ssize_t written = ::write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
        (void)written;
    }
    ::close(in_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

ZeltraProcess::~ZeltraProcess() {
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus_, 0);
    }
}

bool ZeltraProcess::signal(int number) const {
    return !reaped_ && ::kill(pid_, number) == 0;
}

bool ZeltraProcess::ended() {
    if (!reaped_ && ::waitpid(pid_, &wstatus_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

RunResult ZeltraProcess::wait() {
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(started_ms_ + timeout_seconds_ * 1000LL - now_ms());
    bool finished = drain(out_fd_, err_fd_, result.out, result.err, deadline);
    ::close(out_fd_);
    ::close(err_fd_);
    out_fd_ = err_fd_ = -1;
    if (!finished && !reaped_) ::kill(pid_, SIGKILL);
    if (!reaped_) ::waitpid(pid_, &wstatus_, 0);
    reaped_ = true;
    if (WIFEXITED(wstatus_))
        result.status = WEXITSTATUS(wstatus_);
    else if (WIFSIGNALED(wstatus_))
        result.status = 128 + WTERMSIG(wstatus_);
    if (!finished) result.err += "\n[killed: the run did not finish in time]\n";
    if (record::log_file()) record::finished(pid_, result);
    return result;
}

RunResult run_zeltra(const std::vector<std::string>& args, const TempDir& dir, const RunOptions& options) {
    return ZeltraProcess(args, dir, options).wait();
}

std::string strip_banner(const std::string& err) {
    // The banner ends with its bottom line (0xC8, 72 x 0xCD, 0xBC) and no line end.
    const std::string bottom = std::string("\xC8") + std::string(72, '\xCD') + "\xBC";
    auto at = err.find(bottom);
    if (at == std::string::npos) return err;
    return err.substr(at + bottom.size());
}

std::optional<TargaImage> read_targa(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    TargaImage image;
    if (!stream.read(reinterpret_cast<char*>(image.header.data()), 18)) return std::nullopt;
    const auto& h = image.header;
    if (h[2] != 2 || h[16] != 24) return std::nullopt;
    image.width = h[12] | (h[13] << 8);
    image.height = h[14] | (h[15] << 8);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
    for (int y = 0; y < image.height; ++y) {
        if (!stream.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size())))
            break;
        for (int x = 0; x < image.width; ++x)
            image.pixels.push_back({row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
        ++image.rows;
    }
    return image;
}

fs::path source_path(const std::string& relative) {
    return fs::path(ZELTRA_SOURCE_DIR) / relative;
}

}  // namespace zeltra::test
