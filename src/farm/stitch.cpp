#include "farm/stitch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <span>

#include "base/report.h"
#include "geometry/colour.h"
#include "imagefiles/file_handle.h"

namespace zeltra {

namespace {

// The handle that reads and writes a file of this name: PNG for ".png", else Targa.
std::unique_ptr<FileHandle> handle_for(const std::string& name) {
    const std::string png = ".png";
    const bool is_png =
        name.size() >= png.size() && std::equal(png.rbegin(), png.rend(), name.rbegin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        });
    return is_png ? new_png_handle() : new_targa_handle();
}

// Rows of one strip, read whole: a strip is a small part of a picture.
struct Strip {
    StripInfo info;
    std::vector<std::vector<Colour>> rows;  // rows[i] is picture row info.first_row + i

    int end() const { return info.first_row + info.rows; }
    const std::vector<Colour>& row(int picture_row) const {
        return rows[static_cast<std::size_t>(picture_row - info.first_row)];
    }
};

Strip read_strip(const std::string& name) {
    Strip strip;
    strip.info.name = name;
    auto handle = handle_for(name);
    if (!handle) exit_program(1);
    int width = 0, height = 0;
    if (!handle->open_file(name, width, height, 0, FILE_MODE_READ))
        fatal("Cannot read strip %s: %s\n", name.c_str(), std::strerror(errno ? errno : EINVAL));
    strip.info.width = width;
    strip.info.height = height;
    std::vector<Colour> row(static_cast<std::size_t>(width));
    bool first = true;
    for (;;) {
        int row_number = 0;
        const int got = handle->read_line(row, row_number);
        if (got <= 0) break;  // a partial last row is left out, like a row never written
        if (first) strip.info.first_row = row_number;
        first = false;
        strip.rows.push_back(row);
    }
    handle->close_file();
    if (strip.rows.empty()) {
        // A strip with a header but no rows holds nothing to place; its start is in the header.
        strip.info.first_row = 0;
    }
    strip.info.rows = static_cast<int>(strip.rows.size());
    return strip;
}

}  // namespace

void stitch_strips(const std::string& out, const std::vector<std::string>& names) {
    if (names.empty()) fatal("No strips to stitch into %s\n", out.c_str());
    std::vector<Strip> strips;
    strips.reserve(names.size());
    for (const std::string& name : names) strips.push_back(read_strip(name));

    const StripInfo& model = strips.front().info;
    for (const Strip& s : strips)
        if (s.info.width != model.width || s.info.height != model.height)
            fatal("Strip %s is %d x %d, but strip %s is %d x %d\n", s.info.name.c_str(), s.info.width,
                  s.info.height, model.name.c_str(), model.width, model.height);

    // Strips that start higher come first; a row goes to the first strip that holds it.
    std::vector<const Strip*> order;
    for (const Strip& s : strips)
        if (s.info.rows > 0) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const Strip* a, const Strip* b) { return a->info.first_row < b->info.first_row; });

    // Antialiasing may supersample a pixel because the pixel below it differs, so the last row of
    // a strip that ends above the picture's bottom is not final: it is taken only when no strip
    // holds that row settled.
    const auto settled_end = [&](const Strip* s) {
        return s->end() >= model.height ? s->end() : s->end() - 1;
    };
    std::vector<const Strip*> owner(static_cast<std::size_t>(std::max(model.height, 0)), nullptr);
    for (const bool settled_only : {true, false}) {
        for (const Strip* s : order) {
            const int end = std::min(settled_only ? settled_end(s) : s->end(), model.height);
            for (int y = s->info.first_row; y < end; ++y) {
                const Strip*& o = owner[static_cast<std::size_t>(y)];
                if (!o) o = s;
            }
        }
    }
    // Where a strip overlaps the strips before it, the last settled row they share must agree:
    // that row of the later strip has had the rows of the overlap above it to settle.
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Strip* later = order[i];
        for (std::size_t j = 0; j < i; ++j) {
            const Strip* earlier = order[j];
            const int shared_end = std::min(settled_end(earlier), settled_end(later));
            if (shared_end <= later->info.first_row) continue;
            const int y = shared_end - 1;
            if (earlier->row(y) != later->row(y))
                fatal(
                    "Strips %s and %s differ on row %d, which both hold: they are not of one picture, or "
                    "overlap too little\n",
                    earlier->info.name.c_str(), later->info.name.c_str(), y + 1);
        }
    }
    for (int y = 0; y < model.height; ++y) {
        if (owner[static_cast<std::size_t>(y)]) continue;
        int last = y;
        while (last + 1 < model.height && !owner[static_cast<std::size_t>(last + 1)]) ++last;
        fatal("Rows %d to %d of the %d x %d picture are in no strip\n", y + 1, last + 1, model.width,
              model.height);
    }

    auto writer = handle_for(out);
    if (!writer) exit_program(1);
    writer->first_row = 0;
    int width = model.width, height = model.height;
    if (!writer->open_file(out, width, height, 0, FILE_MODE_WRITE))
        fatal("Error opening output file %s: %s\n", out.c_str(), std::strerror(errno ? errno : EINVAL));
    for (int y = 0; y < model.height; ++y) writer->write_line(owner[static_cast<std::size_t>(y)]->row(y), y);
    if (const int error = writer->finish_file())
        fatal("Error writing output file %s: %s\n", out.c_str(), std::strerror(error));
}

int stitch_main(int argc, char** argv) {
    if (argc < 3) {
        print_err(
            "Usage: zeltra-stitch OUT STRIP...\n"
            "Joins the row strips of one picture (rendered with +SR/+ER into Targa or PNG files) into OUT,\n"
            "a PNG file when its name ends in .png, else a Targa file.\n");
        return 1;
    }
    try {
        std::vector<std::string> strips(argv + 2, argv + argc);
        stitch_strips(argv[1], strips);
    } catch (const FatalExit& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        print_err("Out of memory.\n");
        return 1;
    }
    return 0;
}

}  // namespace zeltra
