// Joining the row strips of one picture, rendered apart (+SR/+ER, on other machines or cores),
// into one picture file. Each strip file records the picture's size and the picture row it
// starts at; strips may overlap, and a row in several strips is taken from the strip that started
// highest, which has traced the most rows above it (what antialiasing compares a row with).
#pragma once

#include <string>
#include <vector>

namespace zeltra {

// Where a picture's rows lie in a strip file.
struct StripInfo {
    std::string name;
    int width = 0, height = 0;  // the whole picture's size, from the file's header
    int first_row = 0;          // the picture row of the file's first row
    int rows = 0;               // whole rows the file holds
};

// Writes the picture made of the strips to out (PNG when its name ends in ".png", else Targa; each
// strip is read by its own name the same way). Refuses, with a message and status 1 through
// the reporting layer: a strip that cannot be read, strips of different sizes, rows of the picture
// that no strip holds, and strips that overlap but hold different colours on the last row they
// share (they are not of one picture, or overlap too little for antialiasing to agree).
void stitch_strips(const std::string& out, const std::vector<std::string>& strips);

// The command-line program: zeltra-stitch OUT STRIP...; returns the exit status.
int stitch_main(int argc, char** argv);

}  // namespace zeltra
