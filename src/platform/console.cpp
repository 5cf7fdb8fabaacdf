/*
 * Joins two tests, the descriptor being a terminal and the environment naming the encoding, before
 * a stream counts as able to show UTF-8.
 */
#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/environment.h"

namespace zeltra {

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        auto value = environment_value(name);
        // The first variable with text decides alone: LC_ALL=C gives false even with
        // LANG=en_US.UTF-8, as the loop never gets to LANG.
        if (!value || value->empty()) continue;
        std::string lower(*value);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
    return false;
}

bool stream_is_terminal(std::FILE* stream) {
    if (!stream) return false;
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd);
}

bool stream_is_utf8_terminal(std::FILE* stream) {
    return stream_is_terminal(stream) && locale_is_utf8();
}

}  // namespace zeltra
