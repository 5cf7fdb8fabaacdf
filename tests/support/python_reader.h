// An independent reader of the Targa pictures zeltra writes, in a few lines of Python, so that
// tests can check files with code that shares nothing with the program.
#pragma once

#include <filesystem>
#include <string>

namespace zeltra::test {

// Prints the header fields "idlen cmtype type xorigin yorigin width height bits descriptor",
// then one line per row present, top row first, of "red,green,blue" per pixel, then "tail n"
// with the number of bytes after the last whole row.
extern const char* const PYTHON_TARGA_READER;

// Runs a short Python program with the file as its argument and returns what it prints.
std::string run_python(const std::string& program, const std::filesystem::path& file);

// Whether python3 can be run at all.
bool python_available();

}  // namespace zeltra::test
