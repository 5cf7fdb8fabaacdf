// The vista and light buffers without the program around them: which objects get a rectangle
// and how large, the camera checks, the line marks, the face choice of a direction, the face
// trees of a light, and searches that find exactly what the slab search finds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "accel/light_buffer.h"
#include "accel/slabs.h"
#include "accel/vista_buffer.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "platform/display.h"
#include "scene_support.h"
#include "shapes/box.h"
#include "shapes/triangle.h"
#include "support/capture_fatal.h"
#include "support/console_capture.h"

namespace zeltra::test {
namespace {

// The default camera five units in front of the origin, looking along +z.
const CameraVectors kCamera{{0, 0, -5}, {0, 0, 1}, {0, 1, 0}, {1.33, 0, 0}};

VistaBuffer vista_for(const VistaPicture& picture, const CameraVectors& camera = kCamera) {
    VistaBuffer v;
    v.camera = setup_vista_camera(camera);
    v.picture = picture;
    return v;
}

Rect rect_of(const VistaBuffer& v, const Object& o) {
    return vista_object_rect(v.camera, v.picture, o);
}

// The primary ray through pixel (x, y) as the render loop builds it.
Ray primary_ray(const CameraVectors& c, int width, int height, double x, double y) {
    const double xs = (x - width / 2.0) / width;
    const double ys = ((height - 1.0) - y - height / 2.0) / height;
    return make_ray(c.location, normalize(ys * c.up + xs * c.right + c.direction));
}

std::unique_ptr<Box> box_of(const Vector3& a, const Vector3& b) {
    return create_box(a, b);
}

// --- Rectangles on the picture ---

TEST(VistaRect, ObjectsBehindTheCameraGetNoneAndUnboundedOnesCoverEverything) {
    const VistaBuffer v = vista_for({100, 100, false});
    EXPECT_FALSE(rect_of(v, *sphere_at({0, 0, -10}, 1)).valid());
    // Beside the picture, in front of the camera.
    EXPECT_FALSE(rect_of(v, *sphere_at({30, 0, 0}, 1)).valid());
    auto plane = new_plane();
    EXPECT_EQ(rect_of(v, *plane), FULL_RECT);
    // A sphere straddling the eye's plane is cut at it and still covers the middle of the picture.
    const Rect around = rect_of(v, *sphere_at({0, 0, -5}, 2));
    EXPECT_TRUE(around.valid());
    EXPECT_TRUE(around.holds(50, 50));
}

TEST(VistaRect, AMarginAroundTheObjectHeldToThePictureFromLineMinusOneWithAntialiasing) {
    // A sphere at the top edge of the picture.
    const auto top = sphere_at({0, 2.4, 0}, 0.5);
    const Rect plain = rect_of(vista_for({100, 100, false}), *top);
    const Rect antialiased = rect_of(vista_for({100, 100, true}), *top);
    EXPECT_EQ(plain.ymin, 0);
    EXPECT_EQ(antialiased.ymin, -1);
    // The antialiasing margin is a pixel wider on every side it is not held.
    EXPECT_EQ(antialiased.xmin, plain.xmin - 1);
    EXPECT_EQ(antialiased.xmax, plain.xmax + 1);
    EXPECT_EQ(antialiased.ymax, plain.ymax + 1);
    // Every pixel whose ray hits the sphere lies in the rectangle.
    HitContext context{64};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            Intersection hit;
            if (object_nearest_hit(hit, *top, primary_ray(kCamera, 100, 100, x, y), context)) {
                EXPECT_TRUE(plain.holds(x, y)) << x << ", " << y;
            }
        }
}

TEST(VistaRect, ARotatedBoxIsProjectedFromItsOwnCornersTighterThanItsBox) {
    auto turned = box_of({-1, -1, -1}, {1, 1, 1});
    turned->rotate({45, 0, 0});
    turned->translate({0, 0, 3});
    // An upright box filling the turned box's axis-aligned box.
    const BoundingBox& around = turned->bbox;
    auto upright = box_of(around.lower_left, box_upper(around));
    const VistaBuffer v = vista_for({200, 200, false});
    const Rect tight = rect_of(v, *turned);
    const Rect loose = rect_of(v, *upright);
    EXPECT_GT(tight.ymin, loose.ymin);
    EXPECT_LT(tight.ymax, loose.ymax);
    EXPECT_TRUE(tight.valid());
}

TEST(VistaRect, ATriangleIsProjectedFromItsVertices) {
    auto t = create_triangle({-1, -1, 0}, {1, -1, 0}, {-1, 1, 0});
    // The same box seen as a box is no smaller.
    auto b = box_of(t->bbox.lower_left, box_upper(t->bbox));
    const VistaBuffer v = vista_for({100, 100, false});
    const Rect tri = rect_of(v, *t);
    const Rect box = rect_of(v, *b);
    EXPECT_TRUE(tri.valid());
    EXPECT_LE(box.xmin, tri.xmin);
    EXPECT_GE(box.xmax, tri.xmax);
}

TEST(VistaCamera, VectorsMustBePerpendicular) {
    struct CameraCase {
        const char* what;
        CameraVectors camera;
        std::string message;  // empty: accepted
    };
    const std::vector<CameraCase> cases = {
        {"the default camera", kCamera, ""},
        {"right and up just within 1e-5", {{0, 0, -5}, {0, 0, 1}, {0.99e-5, 1, 0}, {1, 0, 0}}, ""},
        {"right and up",
         {{0, 0, -5}, {0, 0, 1}, {1.01e-5, 1, 0}, {1, 0, 0}},
         "Camera: Right-vector not perpendicular to Up-vector.\n"},
        {"right and direction",
         {{0, 0, -5}, {0.1, 0, 1}, {0, 1, 0}, {1, 0, 0}},
         "Camera: Right-vector not perpendicular to Direction-vector.\n"},
        {"up and direction",
         {{0, 0, -5}, {0, 0.1, 1}, {0, 1, 0}, {1, 0, 0}},
         "Camera: Up-vector not perpendicular to Direction-vector.\n"},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FatalResult r = capture_fatal([&] { setup_vista_camera(c.camera); });
        if (c.message.empty()) {
            EXPECT_EQ(r.status, -1) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message);
        }
    }
}

// --- The vista tree and its searches ---

struct VistaScene {
    SceneList list;
    SlabTree slabs;
    VistaBuffer vista;
    MemoryCounters memory;
};

TEST(VistaTree, OnlyVisibleObjectsGetLeavesAndANodeOfOneIsItsChild) {
    VistaScene s;
    s.list.add(sphere_at({0, 0, -20}, 1));  // behind the camera
    s.list.add(sphere_at({0, 0, 0}, 1));
    for (int i = 0; i < 6; ++i) s.list.add(sphere_at({0, 0, -30.0 - 3 * i}, 1));  // behind too
    build_slab_tree(s.slabs, s.list.head());
    s.vista = vista_for({64, 48, false});
    ConsoleCapture console;
    build_vista_buffer(s.vista, s.slabs, s.memory);
    EXPECT_EQ(console.err(), "Building vista buffer....\n");
    // The one visible sphere is the whole tree.
    ASSERT_EQ(s.vista.tree.nodes.size(), 1u);
    EXPECT_EQ(s.vista.tree.root().kind, BUFFER_LEAF);
    EXPECT_EQ(s.vista.tree.root().object, s.list.head()->next->next->next->next->next->next.get());
    EXPECT_EQ(s.memory.vista_memory, static_cast<long>(s.vista.tree.bytes()));
    EXPECT_GE(s.vista.tree.bytes(), sizeof(BufferNode));
}

TEST(VistaTree, NothingVisibleMeansAnEmptyTreeThatAnswersEveryRayWithAMiss) {
    VistaScene s;
    for (int i = 0; i < 8; ++i) s.list.add(sphere_at({3.0 * i, 0, -20}, 1));
    build_slab_tree(s.slabs, s.list.head());
    s.vista = vista_for({64, 48, false});
    ConsoleCapture console;
    build_vista_buffer(s.vista, s.slabs, s.memory);
    EXPECT_TRUE(s.vista.tree.empty());
    EXPECT_EQ(s.memory.vista_memory, 0);
    VistaLineMarks marks;
    NodeQueue stack;
    Stats counters;
    prepare_vista_line(s.vista.tree, 10, marks, stack, counters);
    EXPECT_EQ(counters.projection_tests, 0);
    HitContext context{64};
    SharedQueues queues;
    for (int method = 1; method <= 3; ++method) {
        Intersection best;
        best.depth = 1e30;
        EXPECT_FALSE(vista_search(s.vista.tree, marks, primary_ray(kCamera, 64, 48, 10, 10), 10, 10, method,
                                  best, context, queues));
    }
}

TEST(VistaTree, LineMarksFollowTheLinesEachNodeCovers) {
    VistaScene s;
    // A column of small spheres down the picture, and a floor plane.
    for (int i = 0; i < 12; ++i) s.list.add(sphere_at({0, -2.2 + 0.4 * i, 0}, 0.15));
    s.list.add(new_plane());
    build_slab_tree(s.slabs, s.list.head());
    s.vista = vista_for({80, 60, false});
    ConsoleCapture console;
    build_vista_buffer(s.vista, s.slabs, s.memory);
    const BufferTree& tree = s.vista.tree;
    ASSERT_GT(tree.nodes.size(), 4u);
    VistaLineMarks marks;
    NodeQueue stack;
    for (int y = 0; y < 60; y += 7) {
        Stats counters;
        prepare_vista_line(tree, y, marks, stack, counters);
        // Every node reached from the root through unmarked nodes is marked exactly when it does
        // not cover the line.
        std::vector<std::size_t> reach{0};
        long reached = 0;
        while (!reach.empty()) {
            const std::size_t i = reach.back();
            reach.pop_back();
            ++reached;
            const BufferNode& n = tree.nodes[i];
            const bool covers = n.rect.ymin <= y && y <= n.rect.ymax;
            EXPECT_EQ(marks.off_line[i] != 0, !covers) << "node " << i << " line " << y;
            if (!covers || n.kind != BUFFER_INNER_NODE) continue;
            for (std::size_t c = n.first_child; c < n.first_child + n.child_count; ++c) reach.push_back(c);
        }
        EXPECT_EQ(counters.projection_tests, reached);
    }
}

// The hits of the vista search along every pixel's ray, by each method, against the slab search.
TEST(VistaTree, EveryMethodFindsWhatTheSlabSearchFinds) {
    for (const bool antialias : {false, true}) {
        SCOPED_TRACE(antialias ? "with antialiasing" : "without");
        VistaScene s;
        s.list = random_scene(7, 120, 2, 4.0);
        auto turned = box_of({-1, -0.5, -0.5}, {1, 0.5, 0.5});
        turned->rotate({20, 45, 10});
        s.list.add(std::move(turned));
        s.list.add(create_triangle({-3, -3, 1}, {3, -2, 2}, {0, 3, 0}));
        build_slab_tree(s.slabs, s.list.head());
        const CameraVectors camera{{0, 1, -12}, {0, 0, 1.5}, {0, 1, 0}, {1.33, 0, 0}};
        const int w = 48, h = 36;
        s.vista = vista_for({w, h, antialias}, camera);
        ConsoleCapture console;
        build_vista_buffer(s.vista, s.slabs, s.memory);
        HitContext context{64};
        SharedQueues queues;
        PriorityQueue slab_queue;
        VistaLineMarks marks;
        int hits = 0;
        for (int y = antialias ? -1 : 0; y < h; ++y) {
            prepare_vista_line(s.vista.tree, y, marks, queues.nodes, context.stats);
            for (int x = 0; x < w; ++x) {
                // The pixel's centre and, with antialiasing, samples near its corners.
                std::vector<std::pair<double, double>> samples{{x, y}};
                if (antialias)
                    for (double dx : {-0.45, 0.45})
                        for (double dy : {-0.45, 0.45}) samples.push_back({x + dx, y + dy});
                for (const auto& [sx, sy] : samples) {
                    const Ray ray = primary_ray(camera, w, h, sx, sy);
                    Intersection expected;
                    expected.depth = 1e30;
                    const Object* expected_object = nullptr;
                    const bool found =
                        intersect_slabs(s.slabs, ray, expected, expected_object, context, slab_queue);
                    hits += found;
                    for (int method = 1; method <= 3; ++method) {
                        Intersection got;
                        got.depth = 1e30;
                        ASSERT_EQ(vista_search(s.vista.tree, marks, ray, x, y, method, got, context, queues),
                                  found)
                            << "pixel " << sx << ", " << sy << " method " << method;
                        if (found) {
                            EXPECT_EQ(got.depth, expected.depth);
                            EXPECT_EQ(got.object, expected.object);
                        }
                    }
                }
            }
        }
        EXPECT_GT(hits, w * h / 4);
        EXPECT_GT(context.stats.projection_tests, 0);
    }
}

TEST(VistaTree, AnUnknownMethodStops) {
    VistaScene s;
    s.list.add(sphere_at({0, 0, 0}, 1));
    build_slab_tree(s.slabs, s.list.head());
    s.vista = vista_for({64, 48, false});
    ConsoleCapture console;
    build_vista_buffer(s.vista, s.slabs, s.memory);
    HitContext context{64};
    SharedQueues queues;
    VistaLineMarks marks;
    const FatalResult r = capture_fatal([&] {
        Intersection best;
        best.depth = 1e30;
        vista_search(s.vista.tree, marks, primary_ray(kCamera, 64, 48, 32, 24), 32, 24, 4, best, context,
                     queues);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unkown algorithm.\n");
}

// A display that records what is plotted.
class RecordingDisplay final : public Display {
  public:
    void open(int, int) override {}
    void plot(int column, int row, int red, int green, int blue) override {
        plots.push_back({column, row, red, green, blue});
    }
    void close() override {}
    struct Plot {
        int column, row, red, green, blue;
    };
    std::vector<Plot> plots;
};

TEST(VistaPreview, OutlinesEachLeafRedOrBlueForACompoundObject) {
    VistaScene s;
    s.list.add(sphere_at({-1.5, 0, 0}, 0.5));
    auto u = new_union();
    u->add_member(sphere_at({1.5, 0, 0}, 0.5));
    u->add_member(sphere_at({1.5, 1, 0}, 0.3));
    compute_csg_bbox(*u);
    s.list.add(std::move(u));
    build_slab_tree(s.slabs, s.list.head());
    s.vista = vista_for({64, 48, false});
    ConsoleCapture console;
    build_vista_buffer(s.vista, s.slabs, s.memory);
    RecordingDisplay display;
    set_display(&display);
    draw_vista_preview(s.vista);
    set_display(nullptr);
    int red = 0, blue = 0;
    for (const auto& p : display.plots) {
        EXPECT_EQ(p.green, 0);
        if (p.red == 255 && p.blue == 0) ++red;
        if (p.red == 0 && p.blue == 255) ++blue;
        EXPECT_GE(p.column, 0);
        EXPECT_LT(p.column, 64);
        // Red on the left half (the sphere), blue on the right (the union).
        EXPECT_EQ(p.red == 255, p.column < 32) << p.column;
    }
    EXPECT_GT(red, 8);
    EXPECT_GT(blue, 8);
    EXPECT_EQ(red + blue, static_cast<int>(display.plots.size()));
}

// --- The light buffer ---

TEST(LightBufferCell, TheLargestAxisDecidesTheFaceAndTiesGoToYThenZ) {
    struct CellCase {
        Vector3 d;
        LightCell cell;
    };
    const std::vector<CellCase> cases = {
        {{2, 1, 0.5}, {0, 16000, 8000}},   {{-2, 1, -0.5}, {1, 16000, -8000}},
        {{0.5, 2, 1}, {2, 8000, 16000}},   {{0.5, -2, 1}, {3, 8000, 16000}},
        {{0.5, -1, 2}, {4, 8000, -16000}}, {{0.5, -1, -2}, {5, 8000, -16000}},
        {{1, 1, 0.5}, {2, 32000, 16000}},  {{-1, -1, 0}, {3, -32000, 0}},
        {{1, 0.5, 1}, {4, 32000, 16000}},  {{0.5, 1, -1}, {5, 16000, 32000}},
        {{1, 1, 1}, {4, 32000, 32000}},    {{-1, -1, -1}, {5, -32000, -32000}},
        {{1, 1e-9, 0}, {0, 0, 0}},         {{0.3, 0.1, 0}, {0, 10666, 0}},
    };
    for (const CellCase& c : cases) {
        const LightCell got = light_buffer_cell(c.d);
        EXPECT_EQ(got.face, c.cell.face) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_EQ(got.u, c.cell.u) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_EQ(got.v, c.cell.v) << c.d.x << " " << c.d.y << " " << c.d.z;
    }
}

// The faces of a light at the origin that hold the object of a one-object scene, with its
// rectangle on each.
std::vector<std::pair<int, Rect>> faces_holding(std::unique_ptr<Object> object, const Vector3& light) {
    SceneList list;
    list.add(std::move(object));
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    std::vector<std::pair<int, Rect>> faces;
    for (int face = 0; face < LIGHT_FACES; ++face) {
        const BufferTree tree = build_light_tree(face, light, slabs);
        if (!tree.empty()) faces.push_back({face, tree.root().rect});
    }
    return faces;
}

TEST(LightTree, AnObjectIsOnlyOnTheFacesItCanBeSeenThrough) {
    // Wholly on the +x side and within the +x face's pyramid: only face 0.
    const auto ahead = faces_holding(sphere_at({5, 0, 0}, 1), {0, 0, 0});
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_EQ(ahead[0].first, 0);
    // Its rectangle: the box corners at x = 4 reach 1 / 4 of the face, plus a cell of margin.
    EXPECT_EQ(ahead[0].second, (Rect{-8001, -8001, 8001, 8001}));
    // Wholly on the -x side: never on face 0.
    for (const auto& [face, rect] : faces_holding(sphere_at({-5, 2, 3}, 1), {0, 0, 0})) EXPECT_NE(face, 0);
    // Enclosing the light: every face, each rectangle the whole face and its margin.
    const auto around = faces_holding(box_of({-1, -1, -1}, {1, 1, 1}), {0, 0, 0});
    ASSERT_EQ(around.size(), 6u);
    for (const auto& [face, rect] : around) EXPECT_EQ(rect, (Rect{-32001, -32001, 32001, 32001})) << face;
    // Unbounded: FULL_RECT on every face it is not culled from (none, for a plane's box).
    const auto plane = faces_holding(new_plane(), {0, 5, 0});
    ASSERT_EQ(plane.size(), 6u);
    for (const auto& [face, rect] : plane) EXPECT_EQ(rect, FULL_RECT) << face;
}

// An unbounded object and, beside the light, a box that fills half of a face to its very edge:
// a cell on the other half still finds the unbounded object.
TEST(LightTree, AnUnboundedObjectIsFoundBesideAnObjectReachingTheFacesEdge) {
    SceneList list;
    auto floor = new_plane();
    floor->offset = 1;  // y <= -1
    list.add(std::move(floor));
    list.add(box_of({0, -0.5, -0.5}, {3, 0.5, 0.5}));
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    MemoryCounters memory;
    ConsoleCapture console;
    const auto buffers = build_light_buffers({{{0, 0, 0}, false}}, slabs, memory);
    // From under the floor up to the light: the floor's surface is in between.
    const Vector3 point{-0.5, -2, 0.3};
    const double distance = length(point);
    const Ray shadow = make_ray(point, -point / distance);
    const LightCell cell = light_buffer_cell(-shadow.direction);
    ASSERT_EQ(cell.face, 3);
    HitContext context{64};
    SharedQueues queues;
    for (int method = 1; method <= 3; ++method) {
        Intersection best;
        best.depth = distance;
        const Object* hit = nullptr;
        EXPECT_TRUE(light_search(buffers[0]->faces[3], shadow, distance, cell.u, cell.v, method, best, hit,
                                 context, queues))
            << method;
        EXPECT_NEAR(best.depth, 1.0 / 2.0 * distance, 1e-9) << method;
    }
}

TEST(LightTree, AFaceNumberOutsideTheCubeStops) {
    SceneList list;
    list.add(sphere_at({5, 0, 0}, 1));
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    const FatalResult r = capture_fatal([&] { build_light_tree(6, {0, 0, 0}, slabs); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Illegal axis in module addon2.\n");
}

TEST(LightBuffers, AreBuiltForEveryLightButAreaLightsNumberedFromOne) {
    SceneList list;
    list.add(sphere_at({5, 0, 0}, 1));
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    MemoryCounters memory;
    ConsoleCapture console;
    const auto buffers =
        build_light_buffers({{{0, 0, 0}, false}, {{0, 9, 0}, true}, {{0, 0, 9}, false}}, slabs, memory);
    EXPECT_EQ(console.err(), "Building light buffer 1....\nBuilding light buffer 2....\n");
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_NE(buffers[0], nullptr);
    EXPECT_EQ(buffers[1], nullptr);
    ASSERT_NE(buffers[2], nullptr);
    // The sphere seen from the first light only through face 0; nothing through the others.
    for (int face = 0; face < LIGHT_FACES; ++face)
        EXPECT_EQ(buffers[0]->faces[static_cast<std::size_t>(face)].empty(), face != 0) << face;
    EXPECT_EQ(memory.light_memory, memory.total_memory);
    EXPECT_GT(memory.light_memory, 0);
}

// Shadow rays from points all over the scene towards a light inside it: the light search finds
// the blocker the slab search finds, by each method.
TEST(LightTree, EveryMethodFindsWhatTheSlabSearchFinds) {
    SceneList list = random_scene(11, 150, 2, 4.0);
    list.add(create_triangle({-3, -3, 1}, {3, -2, 2}, {0, 3, 0}));
    // A box beside the light, which covers nearly all of one face and half of four others.
    list.add(box_of({0.51, -2, -2}, {3, 2.5, 1.5}));
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    const Vector3 light{0.5, 1.0, -0.5};
    MemoryCounters memory;
    ConsoleCapture console;
    const auto buffers = build_light_buffers({{light, false}}, slabs, memory);
    ASSERT_NE(buffers[0], nullptr);
    HitContext context{64};
    SharedQueues queues;
    PriorityQueue slab_queue;
    int blocked = 0;
    const std::vector<Ray> rays = random_rays(5, 3000, 4.0);
    for (const Ray& r : rays) {
        const Vector3 point = r.origin;
        const Vector3 to_light = light - point;
        const double distance = length(to_light);
        if (distance < 1e-3) continue;
        const Ray shadow = make_ray(point, to_light / distance);
        Intersection expected;
        expected.depth = distance;
        const Object* expected_object = nullptr;
        const bool found = intersect_slabs(slabs, shadow, expected, expected_object, context, slab_queue);
        blocked += found;
        const LightCell cell = light_buffer_cell(-shadow.direction);
        const BufferTree& face = buffers[0]->faces[static_cast<std::size_t>(cell.face)];
        for (int method = 1; method <= 3; ++method) {
            Intersection got;
            got.depth = distance;
            const Object* got_object = nullptr;
            const bool got_found = !face.empty() && light_search(face, shadow, distance, cell.u, cell.v,
                                                                 method, got, got_object, context, queues);
            ASSERT_EQ(got_found, found) << "method " << method;
            if (found) {
                EXPECT_EQ(got.depth, expected.depth);
                EXPECT_EQ(got_object, expected_object);
            }
        }
    }
    EXPECT_GT(blocked, 300);
}

}  // namespace
}  // namespace zeltra::test
