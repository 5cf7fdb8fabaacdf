// The GIF reader: loads the first picture of a GIF file (LZW-coded, with a global colour table)
// into a colour-mapped image. Files of the pot kind are GIF files too and are read by it.
#pragma once

#include <string>
#include <vector>

namespace zeltra {

struct Image;

// Loads the picture found by its name or along the library paths into the image: its size, its
// colour table (filter 0) and one row of colour indices per picture row, row 0 the top. Rows
// the file's data does not reach are left empty (they show index 0), so that a file claiming a
// huge picture takes no more memory than its data fills. A file
// that cannot be read ends the run with its message and status 1; an interlaced picture is a
// scene error, reported with the location in the scene that named it. Whatever the file says,
// nothing is read or written outside the image's rows and the decoder's tables.
void read_gif_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths);

}  // namespace zeltra
