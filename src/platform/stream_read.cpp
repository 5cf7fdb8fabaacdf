/*
 * Fetches the next bytes of an input stream, choosing by the kind of descriptor between one
 * buffered fread and a loop of poll and read.
 */
#include "platform/stream_read.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zeltra {

std::size_t read_stream_piece(std::FILE* file, unsigned char* buffer, std::size_t size,
                              StreamWaitCheck check) {
    const int fd = ::fileno(file);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) return std::fread(buffer, 1, size, file);
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, STREAM_WAIT_STEP_MS);
        if (ready < 0 && errno != EINTR) return 0;
        if (ready > 0) {
            const ssize_t got = ::read(fd, buffer, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            // A signal, or a non-blocking descriptor found empty after all, means waiting again;
            // returning 0 would look like the end of the stream.
            if (errno != EINTR && errno != EAGAIN) return 0;
        }
        if (check) check(0);
    }
}

}  // namespace zeltra
