// The vista and light buffers built on several threads: the same trees, bins, memory and progress
// lines as on one thread, the same trees as the plain descent of the slab hierarchy, and a stop
// requested by the check that ends the build.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accel/light_buffer.h"
#include "accel/slabs.h"
#include "accel/vista_buffer.h"
#include "scene_support.h"
#include "shapes/box.h"
#include "shapes/triangle.h"
#include "support/console_capture.h"

namespace zeltra::test {
namespace {

// Enough objects to be shared out, of every sort the faces treat differently: spheres and unions
// (box corners), triangles (their vertices), planes (unbounded), a box around one of the lights
// (on every face of it) and a long box that crosses the planes of several faces.
SceneList crowded_scene() {
    SceneList list = random_scene(23, 6000, 3, 20.0);
    for (int i = 0; i < 300; ++i) {
        const double x = -18.0 + 0.12 * i;
        list.add(create_triangle({x, -3, 2}, {x + 1, -2, 4}, {x + 0.5, 3, 3}));
    }
    list.add(create_box({-1, 0, -2}, {2, 2, 1}));
    list.add(create_box({-25, 7, -1}, {25, 7.5, 0}));
    return list;
}

// One point light inside the scene (in the box), one above it, an area light (no buffer) and one
// off to the side.
const std::vector<LightPlace> kLights = {
    {{0.5, 1.0, -0.5}, false}, {{0, 40, 0}, false}, {{3, 30, 3}, true}, {{-30, 5, 10}, false}};

bool same_box(const BoundingBox& a, const BoundingBox& b) {
    return a.lower_left.x == b.lower_left.x && a.lower_left.y == b.lower_left.y &&
           a.lower_left.z == b.lower_left.z && a.lengths.x == b.lengths.x && a.lengths.y == b.lengths.y &&
           a.lengths.z == b.lengths.z;
}

bool same_node(const BufferNode& a, const BufferNode& b) {
    return a.rect == b.rect && a.first_child == b.first_child && a.kind == b.kind &&
           a.child_count == b.child_count && a.object == b.object && same_box(a.box, b.box);
}

bool same_entry(const BinEntry& a, const BinEntry& b) {
    return a.rect == b.rect && a.node == b.node && a.order == b.order;
}

// The index of the first element that differs, or the size when none does.
template <typename T, typename Same>
std::size_t first_difference(const std::vector<T>& a, const std::vector<T>& b, Same same) {
    std::size_t i = 0;
    while (i < a.size() && same(a[i], b[i])) ++i;
    return i;
}

void expect_same_nodes(const BufferTree& a, const BufferTree& b) {
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    EXPECT_EQ(first_difference(a.nodes, b.nodes, same_node), a.nodes.size()) << "the first node that differs";
}

void expect_same_entries(const std::vector<BinEntry>& a, const std::vector<BinEntry>& b) {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(first_difference(a, b, same_entry), a.size()) << "the first entry that differs";
}

void expect_same_tree(const BufferTree& a, const BufferTree& b) {
    expect_same_nodes(a, b);
    EXPECT_EQ(a.bins.region, b.bins.region);
    EXPECT_EQ(a.bins.bin_width, b.bins.bin_width);
    EXPECT_EQ(a.bins.bin_height, b.bins.bin_height);
    EXPECT_EQ(a.bins.columns, b.bins.columns);
    EXPECT_EQ(a.bins.rows, b.bins.rows);
    EXPECT_EQ(a.bins.ordered, b.bins.ordered);
    EXPECT_EQ(a.bins.first, b.bins.first);
    expect_same_entries(a.bins.leaves, b.bins.leaves);
    expect_same_entries(a.bins.everywhere, b.bins.everywhere);
}

// The hierarchy of a scene with its lowest level as whole nodes and as groups of objects.
struct BothLayouts {
    SlabTree whole, grouped;
    explicit BothLayouts(const SceneList& list) {
        build_slab_tree(whole, list.head(), nullptr, 0, SIZE_MAX);
        build_slab_tree(grouped, list.head(), nullptr, 0, 0);
        EXPECT_TRUE(whole.groups.empty());
        EXPECT_FALSE(grouped.groups.empty());
    }
};

struct Built {
    std::vector<std::unique_ptr<LightBuffer>> buffers;
    std::string err;
    long light_memory = 0;
};

Built build(const SlabTree& slabs, unsigned threads, void (*check)() = nullptr) {
    Built built;
    MemoryCounters memory;
    ConsoleCapture console;
    built.buffers = build_light_buffers(kLights, slabs, memory, threads, check);
    built.err = console.err();
    built.light_memory = memory.light_memory;
    return built;
}

TEST(LightBufferThreads, EveryNumberOfThreadsBuildsTheSameTreesAsOneThread) {
    const SceneList list = crowded_scene();
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    ASSERT_GE(slabs.primitives.size(), 2 * LIGHT_PARALLEL_OBJECTS);
    const Built one = build(slabs, 1);
    // The line of each light as one thread prints it: a dot for the first of every 600 objects
    // projected onto a face.
    EXPECT_EQ(one.err.rfind("Building light buffer 1...", 0), 0u);
    EXPECT_NE(one.err.find("\nBuilding light buffer 3..."), std::string::npos);
    EXPECT_EQ(one.err.find("Building light buffer 4"), std::string::npos);
    ASSERT_EQ(one.buffers.size(), kLights.size());
    EXPECT_EQ(one.buffers[2], nullptr);
    // Each face as the plain descent of the hierarchy makes it, culling whole boxes behind the
    // face's plane.
    for (std::size_t l = 0; l < kLights.size(); ++l) {
        if (kLights[l].area_light) continue;
        for (int face = 0; face < LIGHT_FACES; ++face) {
            SCOPED_TRACE(testing::Message() << "light " << l << " face " << face);
            expect_same_nodes(one.buffers[l]->faces[static_cast<std::size_t>(face)],
                              build_light_tree(face, kLights[l].position, slabs));
        }
    }
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const Built many = build(slabs, threads);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.light_memory, one.light_memory);
        ASSERT_EQ(many.buffers.size(), one.buffers.size());
        for (std::size_t l = 0; l < kLights.size(); ++l) {
            ASSERT_EQ(many.buffers[l] == nullptr, one.buffers[l] == nullptr);
            if (one.buffers[l] == nullptr) continue;
            for (std::size_t face = 0; face < LIGHT_FACES; ++face) {
                SCOPED_TRACE(testing::Message() << "light " << l << " face " << face);
                expect_same_tree(many.buffers[l]->faces[face], one.buffers[l]->faces[face]);
            }
        }
    }
}

int g_checks = 0;
struct StopBuild {};

// The crowded scene seen from outside it, with antialiasing (rectangles from line -1).
VistaBuffer vista_of_crowd() {
    VistaBuffer vista;
    vista.camera = setup_vista_camera({{0, 5, -60}, {0, 0, 1}, {0, 1, 0}, {1.33, 0, 0}});
    vista.picture = {320, 240, true, 0.75};
    return vista;
}

struct BuiltVista {
    VistaBuffer vista;
    std::string err;
    long vista_memory = 0;
};

BuiltVista build_vista(const SlabTree& slabs, unsigned threads, void (*check)() = nullptr) {
    BuiltVista built;
    built.vista = vista_of_crowd();
    MemoryCounters memory;
    ConsoleCapture console;
    build_vista_buffer(built.vista, slabs, memory, threads, check);
    built.err = console.err();
    built.vista_memory = memory.vista_memory;
    return built;
}

// A hierarchy whose lowest level is kept as groups of objects gives the same light and vista
// buffers as the one of whole nodes, on one thread and on several.
TEST(BufferLayoutThreads, GroupsOfObjectsGiveTheSameBuffersAsWholeNodes) {
    const SceneList list = crowded_scene();
    const BothLayouts trees(list);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        const Built a = build(trees.whole, threads);
        const Built b = build(trees.grouped, threads);
        EXPECT_EQ(b.err, a.err);
        EXPECT_EQ(b.light_memory, a.light_memory);
        for (std::size_t l = 0; l < kLights.size(); ++l) {
            ASSERT_EQ(a.buffers[l] == nullptr, b.buffers[l] == nullptr);
            if (a.buffers[l] == nullptr) continue;
            for (std::size_t face = 0; face < LIGHT_FACES; ++face) {
                SCOPED_TRACE(testing::Message() << "light " << l << " face " << face);
                expect_same_tree(b.buffers[l]->faces[face], a.buffers[l]->faces[face]);
            }
        }
        const BuiltVista vista_a = build_vista(trees.whole, threads);
        const BuiltVista vista_b = build_vista(trees.grouped, threads);
        EXPECT_EQ(vista_b.err, vista_a.err);
        EXPECT_EQ(vista_b.vista_memory, vista_a.vista_memory);
        ASSERT_FALSE(vista_a.vista.tree.empty());
        expect_same_tree(vista_b.vista.tree, vista_a.vista.tree);
    }
}

TEST(VistaBufferThreads, EveryNumberOfThreadsBuildsTheSameTreeAsOneThread) {
    const SceneList list = crowded_scene();
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    ASSERT_GE(slabs.primitives.size(), 2 * VISTA_PARALLEL_OBJECTS);
    const BuiltVista one = build_vista(slabs, 1);
    // A dot for the first of every 100 objects.
    const std::size_t dots = (slabs.primitives.size() + 99) / 100;
    EXPECT_EQ(one.err, "Building vista buffer..." + std::string(dots, '.') + "\n");
    // The tree the plain descent of the hierarchy makes from the same rectangles.
    BufferTreeRules rules;
    const VistaBuffer reference = vista_of_crowd();
    rules.object_rect = [&](const Object& object, std::uint32_t) {
        return vista_object_rect(reference.camera, reference.picture, object);
    };
    const BufferTree descended = build_buffer_tree(slabs, rules);
    expect_same_nodes(one.vista.tree, descended);
    ASSERT_FALSE(one.vista.tree.empty());
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const BuiltVista many = build_vista(slabs, threads);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.vista_memory, one.vista_memory);
        expect_same_tree(many.vista.tree, one.vista.tree);
    }
    // Stopped by the check before its second chunk of objects.
    g_checks = 2;
    EXPECT_THROW(build_vista(slabs, 4,
                             [] {
                                 if (--g_checks == 0) throw StopBuild{};
                             }),
                 StopBuild);
    EXPECT_EQ(g_checks, 0);
}

// Three lights with buffers, each with its chunks of objects and its six faces: the check comes
// once before each, however many threads do them, and its exception ends the build.
TEST(LightBufferThreads, TheCheckComesBeforeEachPartAndItsExceptionStopsTheBuild) {
    const SceneList list = crowded_scene();
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    const auto chunks =
        static_cast<int>((slabs.primitives.size() + LIGHT_CHUNK_OBJECTS - 1) / LIGHT_CHUNK_OBJECTS);
    const int parts = 3 * (chunks + LIGHT_FACES);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        g_checks = 0;
        build(slabs, threads, [] { ++g_checks; });
        EXPECT_EQ(g_checks, parts);
        // In the first chunk, before the first face, and before the last face of the last light.
        for (const int stop_at : {1, chunks + 1, parts}) {
            SCOPED_TRACE(stop_at);
            g_checks = stop_at;
            EXPECT_THROW(build(slabs, threads,
                               [] {
                                   if (--g_checks == 0) throw StopBuild{};
                               }),
                         StopBuild);
            EXPECT_EQ(g_checks, 0);
        }
    }
}

}  // namespace
}  // namespace zeltra::test
