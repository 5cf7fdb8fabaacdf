/*
 * Runs a Python script on a file through the shell and collects its standard output as text, with
 * a ready-made script that dumps Targa pictures.
 */
#include "support/python_reader.h"

#include <cstdio>
#include <cstdlib>

#include "support/e2e.h"

namespace zeltra::test {

// Pixels are stored blue, green, red, so the offsets i + 2, i + 1, i print them as red, green,
// blue.
const char* const PYTHON_TARGA_READER = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
idlen, cmtype, itype = data[0], data[1], data[2]
xo, yo, w, h, bits, desc = struct.unpack('<HHHHBB', data[8:18])
print(idlen, cmtype, itype, xo, yo, w, h, bits, hex(desc))
body = data[18 + idlen:]
rows = len(body) // (3 * w)
for r in range(rows):
    line = body[r * 3 * w:(r + 1) * 3 * w]
    print(' '.join('%d,%d,%d' % (line[i + 2], line[i + 1], line[i]) for i in range(0, 3 * w, 3)))
print('tail', len(body) - rows * 3 * w)
)";

std::string run_python(const std::string& program, const std::filesystem::path& file) {
    // The folder holding the script must outlive the run; pclose waits for Python to finish before
    // the folder is removed on return.
    TempDir dir;
    dir.write("reader.py", program);
    const std::string command =
        "python3 '" + (dir.path() / "reader.py").string() + "' '" + file.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string text;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    ::pclose(pipe);
    return text;
}

bool python_available() {
    return std::system("python3 -c '' >/dev/null 2>&1") == 0;
}

}  // namespace zeltra::test
