// The real binary renders every test scene to the same picture with 1, 2, 3, 7 and all threads,
// with and without antialiasing, jittered or not, at every antialiasing depth, and in a window;
// and the counters that do not depend on the order of rays come out the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace zeltra::test {
namespace {

// The statistics lines whose values do not depend on which rays a thread traced before: what
// the shadow cache saves (shape, bound, clip and slab tests along shadow rays, shadow ray tests,
// cache hits, blockers found) does, and the time does.
std::vector<std::string> order_free_counts(const std::string& out) {
    const char* const labels[] = {
        "# Rays Calculated",       "# Pixels Calculated", "# Pixels Supersampled", "Calls to Noise Routine",
        "Calls to DNoise Routine", "Reflected Rays",      "Refracted Rays",        "Transmitted Rays"};
    std::vector<std::string> lines;
    for (const char* label : labels) {
        const std::size_t at = out.find(label);
        lines.push_back(at == std::string::npos ? std::string(label) + " absent"
                                                : out.substr(at, out.find('\n', at) - at));
    }
    return lines;
}

struct SceneCase {
    const char* scene;  // in the source tree
    int depth_shift;    // which antialiasing depths this scene takes, so that all are covered
};

class EveryThreadCount : public ::testing::TestWithParam<SceneCase> {};

TEST_P(EveryThreadCount, GivesThePictureOfOneThread) {
    const SceneCase& c = GetParam();
    const std::filesystem::path file = source_path(c.scene);
    const std::string scene = file.string();
    const std::string library = "+L" + file.parent_path().string();  // for its include files
    auto depth = [&](int k) { return "+R" + std::to_string(2 + (c.depth_shift + k) % 8); };
    const std::vector<std::vector<std::string>> switch_sets = {
        {},
        {"+A0.3", depth(0)},
        {"+A0.15", depth(1), "+J0"},
        {"+A0.25", depth(2), "+J0.6"},
        {"+SR5", "+ER30", "+SC3", "+EC41", "+A0.3", depth(3)},
    };
    TempDir dir;
    for (const auto& switches : switch_sets) {
        std::string what;
        for (const std::string& s : switches) what += s + " ";
        SCOPED_TRACE(what);
        std::string reference_picture;
        std::vector<std::string> reference_counts;
        for (const char* threads : {"+N1", "+N2", "+N3", "+N7", "+N"}) {
            SCOPED_TRACE(threads);
            std::vector<std::string> args{"+I" + scene, library,         "+W48", "+H36",
                                          "-D",         "+Opicture.tga", threads};
            args.insert(args.end(), switches.begin(), switches.end());
            const RunResult r = run_zeltra(args, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string picture = dir.read("picture.tga");
            ASSERT_GT(picture.size(), 18u);
            if (reference_picture.empty()) {
                reference_picture = picture;
                reference_counts = order_free_counts(r.out);
                continue;
            }
            EXPECT_TRUE(picture == reference_picture) << "the picture differs";
            EXPECT_EQ(order_free_counts(r.out), reference_counts);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, EveryThreadCount,
    ::testing::Values(SceneCase{"scenes/demo.zel", 0}, SceneCase{"scenes/regress/shapes.zel", 1},
                      SceneCase{"scenes/regress/csg.zel", 2}, SceneCase{"scenes/regress/bounds.zel", 3},
                      SceneCase{"scenes/regress/area-lights.zel", 4},
                      SceneCase{"scenes/regress/spotlights.zel", 5},
                      SceneCase{"scenes/regress/finishes.zel", 6}, SceneCase{"scenes/regress/optics.zel", 7},
                      SceneCase{"scenes/regress/textures.zel", 0},
                      SceneCase{"scenes/regress/pigments.zel", 1}, SceneCase{"scenes/regress/normals.zel", 2},
                      SceneCase{"scenes/regress/grid-100.zel", 3},
                      SceneCase{"scenes/regress/cloud-1000.zel", 4}));

// Eleven nested glass balls seen from outside: a ray that refracts into all of them is inside more
// transparent objects than a ray can track, which ends the run.
TEST(FatalErrorOnARenderingThread, EndsTheRunOnceWithWholeRows) {
    std::string scene =
        "max_trace_level 30\n"
        "camera { location <0, 0, -30> look_at <0, 0, 0> }\n"
        "light_source { <0, 10, -20> color red 1 green 1 blue 1 }\n";
    for (int radius = 12; radius >= 2; --radius)
        scene += "sphere { <0, 0, 0>, " + std::to_string(radius) +
                 " texture { pigment { color red 1 green 1 blue 1 filter 0.9 } finish { refraction 1 ior 1 } "
                 "} }\n";
    TempDir dir;
    dir.write("nested.zel", scene);
    std::size_t one_thread_size = 0;
    for (const char* threads : {"+N1", "+N4", "+N"}) {
        SCOPED_TRACE(threads);
        const RunResult r = run_zeltra({"+Inested.zel", "+W40", "+H40", "-D", "+Onested.tga", threads}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(strip_banner(r.err),
                  "Parsing...\nReducing bounding boxes...(0 reduced)\nPreprocessing...\nRemoving bounds...(0 "
                  "removed)\n\nToo many nested refracting objects\n");
        EXPECT_EQ(r.out.find("statistics"), std::string::npos) << "no statistics after a fatal error";
        // The rows finished before the error are on disk, whole, under a header that reads back.
        const std::string file = dir.read("nested.tga");
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ((file.size() - 18) % (3 * 40), 0u);
        EXPECT_GT(file.size(), 18u + 3 * 40 * 4);
        EXPECT_TRUE(read_targa(dir.path() / "nested.tga"));
        // The rendering threads go on with the rows before the failed one, so every thread count
        // leaves the rows one thread leaves, though others have run far ahead of them.
        if (one_thread_size == 0)
            one_thread_size = file.size();
        else
            EXPECT_EQ(file.size(), one_thread_size);
    }
}

}  // namespace
}  // namespace zeltra::test
