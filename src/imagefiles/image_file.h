// Loading a picture file by its type for a map or a height field, and the run's cache that lets
// every map naming the same file share one loading of it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zeltra {

struct Image;

// Loads the named file (found along the library paths) into the image with the reader of the
// file type code (IMAGE_FILE_GIF and the others of textures/image.h), setting the image's file
// type. The readers' errors end the run; a code without a reader loads nothing.
void read_image_file(Image& image, int file_type, const std::string& name,
                     const std::vector<std::string>& library_paths);

// The pictures one run has loaded for maps, by reader and file name. Each map gets an image of
// its own with the default settings and its own copy of the colour map; the rows are those of the
// first loading, which, like every image, lives until the program ends. Several threads may load
// through one cache at once; a picture is still read from its file once.
class PictureCache {
  public:
    Image* load(int file_type, const std::string& name, const std::vector<std::string>& library_paths);

  private:
    std::mutex lock_;
    std::map<std::pair<int, std::string>, const Image*> loaded_;
};

}  // namespace zeltra
