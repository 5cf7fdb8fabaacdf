// The IFF reader: loads an ILBM picture (interleaved bitplanes, uncompressed or ByteRun1) into
// an image: colour-mapped for palette pictures, true colour for hold-and-modify and 24-plane ones.
#pragma once

#include <string>
#include <vector>

namespace zeltra {

struct Image;

// Loads the picture found by its name or along the library paths. A file that cannot be read
// ends the run with its message and status 1. Whatever the file says, nothing is read or written
// outside the image's rows, the plane buffers and the colour table.
void read_iff_image(Image& image, const std::string& name, const std::vector<std::string>& library_paths);

}  // namespace zeltra
