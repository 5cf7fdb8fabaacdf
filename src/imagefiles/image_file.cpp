/*
 * Picks the reader for a file type code and keeps one loaded image per reader and name, so
 * repeated requests skip the file. A request looks up its key under the lock and, on a miss, reads
 * into a new image. The caller's image is then built outside the lock and points at the cached
 * rows, so a cached image must stay alive and unchanged.
 */
#include "imagefiles/image_file.h"

#include <new>

#include "base/scene_error.h"
#include "imagefiles/dump.h"
#include "imagefiles/gif.h"
#include "imagefiles/iff.h"
#include "imagefiles/png.h"
#include "imagefiles/targa.h"
#include "textures/image.h"

namespace zeltra {

namespace {

// Files of the kinds one reader loads give the same picture, so they share a loading.
int reader_of(int file_type) {
    return file_type == IMAGE_FILE_POT ? IMAGE_FILE_GIF : file_type;
}

}  // namespace

void read_image_file(Image& image, int file_type, const std::string& name,
                     const std::vector<std::string>& library_paths) {
    image.file_type = file_type;
    switch (file_type) {
        case IMAGE_FILE_GIF:
        case IMAGE_FILE_POT:
            read_gif_image(image, name, library_paths);
            break;
        case IMAGE_FILE_DUMP:
            read_dump_image(image, name, library_paths);
            break;
        case IMAGE_FILE_IFF:
            read_iff_image(image, name, library_paths);
            break;
        case IMAGE_FILE_TGA:
            read_targa_image(image, name, library_paths);
            break;
        case IMAGE_FILE_PNG:
            read_png_image(image, name, library_paths);
            break;
        default:
            break;
    }
}

Image* PictureCache::load(int file_type, const std::string& name,
                          const std::vector<std::string>& library_paths) {
    // The library paths are not in the key: a name already loaded gives the same picture even when
    // other paths are passed.
    const auto key = std::make_pair(reader_of(file_type), name);
    const Image* first = nullptr;
    {
        // Held while the file is read, so a picture two threads ask for at once is read once.
        const std::lock_guard<std::mutex> guard(lock_);
        auto found = loaded_.find(key);
        if (found == loaded_.end()) {
            Image* fresh = new_image();
            read_image_file(*fresh, file_type, name, library_paths);
            // Stored only after the reader has returned, so no request finds a half-filled image.
            found = loaded_.emplace(key, fresh).first;
        }
        first = found->second;
    }
    const Image& rows = *first;
    Image* image = new_image();
    // The type asked for, not the cached one: a POT request may find a picture first loaded as
    // GIF.
    image->file_type = file_type;
    image->width = rows.width;
    image->height = rows.height;
    image->iwidth = rows.iwidth;
    image->iheight = rows.iheight;
    image->colour_map_size = rows.colour_map_size;
    try {
        image->colour_map = rows.colour_map;
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("image file");
    }
    // The new image's own row vectors are not filled here; its pixels are reached through this
    // pointer.
    image->shared_rows = &rows;
    return image;
}

}  // namespace zeltra
