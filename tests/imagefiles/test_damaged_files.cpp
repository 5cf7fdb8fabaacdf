// Every picture reader on the truncations of its fixtures and on versions with one byte flipped
// (all of them for files up to 2 KiB): each either loads a picture or stops with one of its messages and
// status 1, and (in the sanitizer build) never reads or writes outside its buffers.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/scene_error.h"
#include "imagefiles/dump.h"
#include "imagefiles/gif.h"
#include "imagefiles/iff.h"
#include "imagefiles/targa.h"
#include "support/capture_fatal.h"
#include "support/e2e.h"
#include "support/ppm.h"
#include "textures/image.h"

namespace zeltra {
namespace {

using Reader = std::function<void(Image&, const std::string&, const std::vector<std::string>&)>;

struct ReaderCase {
    const char* name;
    Reader read;
    std::vector<std::string> fixtures;
    std::vector<std::string> messages;  // the beginnings of the texts it may stop with
};

const std::vector<ReaderCase>& reader_cases() {
    static const std::vector<ReaderCase> cases = {
        {"GIF",
         read_gif_image,
         {"two.gif", "sixteen.gif", "many.gif", "noise.gif", "commented.gif", "netpbm.gif", "interlaced.gif"},
         {"Premature End Of File reading GIF image\n",
          "Invalid GIF file format: ", "Error - GIF Image Map Colour out of range\n",
          "Cannot allocate memory for picture\n", "Error!  Can't deal with interlaced GIF files."}},
        {"IFF",
         read_iff_image,
         {"thirtytwo.iff", "sixteen-raw.iff", "ham6.iff", "deep.iff", "deep-raw.iff"},
         {"Invalid IFF file\n", "Error - IFF Image Map Colour out of range\n",
          "Cannot allocate memory for row bytes\n", "Cannot allocate memory for picture\n"}},
        {"Targa",
         read_targa_image,
         {"mapped.tga", "mapped-rle.tga", "true.tga", "true-rle.tga", "grey.tga", "true-top.tga",
          "alpha32.tga", "true-rle-magick.tga"},
         {"Error reading header of Targa image: ", "Premature EOF in image file: ", "Image file ",
          "Can't support ", "Bad pixelsize in Targa color\n", "reading identification field of ",
          "Cannot allocate memory for image: ", "Failed to allocate memory for image: "}},
        {"dump",
         read_dump_image,
         {"small.dis"},
         {"Cannot open dump file ", "Error reading dump file ", "Dump file ",
          "Cannot allocate memory for picture: "}},
    };
    return cases;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the bytes as a picture: "" when it loaded, else the message it stopped with, which must
// be one of the reader's own and come with status 1.
void check_one(const ReaderCase& reader, const test::TempDir& dir, const std::string& bytes,
               const std::string& what) {
    const std::string path = (dir.path() / "damaged").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string scene_error;
    const auto r = test::capture_fatal([&] {
        Image image;
        try {
            reader.read(image, path, {});
        } catch (const SceneError& e) {
            scene_error = e.text;
            return;
        }
        // Whatever loaded holds rows no longer than the picture is wide.
        for (const auto& row : image.map_lines) ASSERT_LE(row.size(), static_cast<std::size_t>(image.iwidth));
        for (const auto& row : image.rgb_lines)
            ASSERT_LE(row.red.size(), static_cast<std::size_t>(image.iwidth));
        if (image.colour_map_size > 0) {
            ASSERT_GE(image.colour_map.size(), 256u);
        }
    });
    const std::string message = scene_error.empty() ? r.err : scene_error;
    if (r.status == -1 && scene_error.empty()) return;
    ASSERT_TRUE(r.status == 1 || !scene_error.empty()) << what << ": status " << r.status;
    bool known = false;
    for (const std::string& m : reader.messages) known = known || message.rfind(m, 0) == 0;
    ASSERT_TRUE(known) << what << ": " << message;
}

// One fixture of one reader per test, so that the tests can run side by side.
struct Damaged {
    std::size_t reader;
    std::string fixture;
};

std::vector<Damaged> damaged_cases() {
    std::vector<Damaged> out;
    for (std::size_t r = 0; r < reader_cases().size(); ++r)
        for (const std::string& name : reader_cases()[r].fixtures) out.push_back({r, name});
    return out;
}

class DamagedPictures : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedPictures, EveryTruncationAndFlippedByteLoadsOrStopsWithAMessage) {
    const ReaderCase& reader = reader_cases()[GetParam().reader];
    test::TempDir dir;
    const std::string bytes = file_bytes(test::fixture_path(GetParam().fixture));
    ASSERT_FALSE(bytes.empty());
    // Every position: the fixtures are small (the largest about 10 KB).
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        check_one(reader, dir, bytes.substr(0, at), "cut to " + std::to_string(at));
        for (const unsigned char mask : {0xFF, 0x01}) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ mask);
            check_one(reader, dir, damaged, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedPictures, ::testing::ValuesIn(damaged_cases()),
                         [](const ::testing::TestParamInfo<Damaged>& info) {
                             std::string name = reader_cases()[info.param.reader].name + std::string("_") +
                                                info.param.fixture;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zeltra
