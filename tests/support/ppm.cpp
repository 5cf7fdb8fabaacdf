/*
 * Reads binary PPM and PGM files whole into memory and turns them into pixels that can be compared
 * with those of a loaded image. The header parser moves one shared offset through the bytes, so
 * width, height and maximum must be asked for in that order, and the offset then marks where the
 * pixel data begins.
 */
#include "support/ppm.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace zeltra::test {

namespace {

// The next number of the header, after blanks and comments.
bool header_number(const std::string& bytes, std::size_t& at, int& value) {
    // Loops because blanks and comments may alternate: after a comment is skipped, the line end
    // and further comments may still precede the number.
    for (;;) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (at < bytes.size() && bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
            continue;
        }
        break;
    }
    if (at >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[at]))) return false;
    value = 0;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])))
        value = value * 10 + (bytes[at++] - '0');
    return true;
}

}  // namespace

std::optional<PpmImage> read_ppm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '5')) return std::nullopt;
    const int components = bytes[1] == '6' ? 3 : 1;
    std::size_t at = 2;
    PpmImage image;
    int maxval = 0;
    if (!header_number(bytes, at, image.width) || !header_number(bytes, at, image.height) ||
        !header_number(bytes, at, maxval) || maxval != 255)
        return std::nullopt;
    // Exactly one byte is skipped, since the first pixel byte may itself have the value of a
    // blank. header_number stops right after the last digit, so the offset is on that blank here.
    ++at;  // the one blank after the header
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // A 2 by 2 colour picture needs 12 bytes from here; a shorter file is refused, while extra
    // bytes at the end are ignored.
    if (bytes.size() < at + count * components) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = [&](int k) { return static_cast<std::uint8_t>(bytes[at + i * components + k]); };
        // A grey pixel repeats byte 0, because bytes 1 and 2 would belong to the following pixels.
        image.pixels.push_back(components == 3 ? Pixel{byte(0), byte(1), byte(2)}
                                               : Pixel{byte(0), byte(0), byte(0)});
    }
    return image;
}

Pixel loaded_pixel(const Image& image, int column, int row) {
    const auto r = static_cast<std::size_t>(row), c = static_cast<std::size_t>(column);
    if (image.colour_map_size > 0) {
        const ImageColour& e = image.colour_map.at(image.map_lines.at(r).at(c));
        return {static_cast<std::uint8_t>(e.red), static_cast<std::uint8_t>(e.green),
                static_cast<std::uint8_t>(e.blue)};
    }
    const ImageLine& line = image.rgb_lines.at(r);
    return {line.red.at(c), line.green.at(c), line.blue.at(c)};
}

std::filesystem::path fixture_path(const std::string& name) {
    return source_path("tests/imagefiles/fixtures/" + name);
}

}  // namespace zeltra::test
