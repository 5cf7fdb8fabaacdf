// The word png names a picture file type wherever the other picture types may stand: in image maps,
// bump maps and material maps, with the file name after it.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

TEST(PngFileType, StandsWhereEveryOtherPictureTypeStands) {
    const std::string uses[] = {
        "sphere { <0,0,0>, 1 pigment { image_map { png \"map.png\" } } }",
        "sphere { <0,0,0>, 1 normal { bump_map { png \"map.png\" } } }",
        "sphere { <0,0,0>, 1 normal { bump_map { <1,0,0> png \"map.png\" } } }",
        "sphere { <0,0,0>, 1 texture { material_map { png \"map.png\" texture { } } } }",
    };
    for (const std::string& use : uses) {
        TempDir dir;
        dir.write("object.zel", use + "\n");
        const RunResult r = run_zeltra({"-D", "+W1", "+H1"}, dir);
        const std::string err = strip_banner(r.err);
        // Whatever becomes of the picture, the word was taken as its type and the name as its file.
        EXPECT_EQ(err.find("map file spec expected"), std::string::npos) << use << "\n" << err;
        EXPECT_EQ(err.find("string expected"), std::string::npos) << use << "\n" << err;
        EXPECT_NE(err.find("map.png"), std::string::npos) << use << "\n" << err;
    }
    // A file type without its name is still an error, as for the others.
    TempDir dir;
    dir.write("object.zel", "sphere { <0,0,0>, 1 pigment { image_map { png 12 } } }\n");
    const RunResult r = run_zeltra({"-D", "+W1", "+H1"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(strip_banner(r.err).find("string expected but float constant found instead.\n"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace zeltra::test
