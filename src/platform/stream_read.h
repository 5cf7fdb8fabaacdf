// Reading an input stream in pieces without becoming deaf to a stop: a pipe, a terminal or a
// device can keep a plain read waiting forever, and the interrupt handler restarts reads, so such
// a stream is read only once poll says something is there, and a caller's check runs while
// nothing comes.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zeltra {

// Called about every STREAM_WAIT_STEP_MS while a read waits; it may throw to stop the run.
using StreamWaitCheck = void (*)(int);
inline constexpr int STREAM_WAIT_STEP_MS = 100;

// Reads up to size bytes into buffer; returns how many, 0 at the end of the stream or on an error.
// A regular file is read with fread (a disk read never waits long). Anything else is read straight
// from its descriptor, as soon as some bytes are there, with check called between waits. The
// stream's own buffer must not have been used for reading.
std::size_t read_stream_piece(std::FILE* file, unsigned char* buffer, std::size_t size,
                              StreamWaitCheck check);

}  // namespace zeltra
