// Facts about the console streams that change how text is shown.
#pragma once

#include <cstdio>

namespace zeltra {

// True when the stream is a terminal whose locale uses UTF-8, so that code page 437 box bytes are
// better shown as the matching Unicode characters. Files and pipes always answer false.
bool stream_is_utf8_terminal(std::FILE* stream);

// True when the stream is a terminal (not a file or a pipe).
bool stream_is_terminal(std::FILE* stream);

// True when the locale settings in the environment (LC_ALL, else LC_CTYPE, else LANG) name UTF-8.
bool locale_is_utf8();

}  // namespace zeltra
