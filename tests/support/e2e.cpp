#include "support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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

}  // namespace

ZeltraProcess::ZeltraProcess(const std::vector<std::string>& args, const TempDir& dir,
                             const RunOptions& options)
    : timeout_seconds_(options.timeout_seconds), started_ms_(now_ms()) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0)
        throw std::runtime_error("pipe failed");

    // The child's environment: ours without ZELTRAOPT, then the requested variables.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ZELTRAOPT=", 10) == 0) continue;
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
