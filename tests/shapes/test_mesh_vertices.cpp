// The corners of the triangles a scene reads: one vertex for every place, however many triangles
// meet there and however the copies of a declared mesh were moved.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "shapes/csg.h"
#include "shapes/triangle.h"
#include "support/e2e.h"
#include "support/scene_loader.h"

namespace zeltra {

namespace {

void collect_triangles(const Object* list, std::vector<const Triangle*>& out) {
    for (const Object* o = list; o != nullptr; o = o->next.get()) {
        if (o->type() == ObjectType::TRIANGLE || o->type() == ObjectType::SMOOTH_TRIANGLE)
            out.push_back(static_cast<const Triangle*>(o));
        else if (o->type() == ObjectType::CSG_UNION)
            collect_triangles(static_cast<const Csg*>(o)->children.get(), out);
    }
}

}  // namespace

TEST(MeshVertices, ASceneHoldsEachPlaceOnceAcrossTrianglesAndMovedCopies) {
    // A 2 x 2 grid of cells, two triangles each (nine places), declared and then placed four
    // times: as declared, moved, turned a quarter about z (whole-number results) and mirrored.
    std::string scene = "camera { location <0, 0, -10> look_at <0, 0, 0> }\n#declare Grid = union {\n";
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            auto p = [](int x, int y) {
                char text[40];
                std::snprintf(text, sizeof text, "<%d, %d, 0>", x, y);
                return std::string(text);
            };
            scene += "  triangle { " + p(i, j) + ", " + p(i + 1, j) + ", " + p(i, j + 1) + " }\n";
            scene += "  smooth_triangle { " + p(i + 1, j) + ", <0, 0, -1>, " + p(i + 1, j + 1) +
                     ", <0, 0, -1>, " + p(i, j + 1) + ", <0, 0, -1> }\n";
        }
    }
    scene += "  pigment { color rgb <1, 1, 1> }\n}\n";
    scene += "object { Grid }\nobject { Grid translate <10, 0, 0> }\n";
    scene += "object { Grid scale <-1, 1, 1> translate <0, 10, 0> }\nobject { Grid translate <0, 0, 7> }\n";
    test::TempDir dir;
    dir.write("mesh.zel", scene);
    const test::LoadedScene loaded = test::load_scene(dir.path() / "mesh.zel");
    ASSERT_NE(loaded.frame, nullptr) << loaded.messages;

    std::vector<const Triangle*> triangles;
    collect_triangles(loaded.frame->objects.get(), triangles);
    ASSERT_EQ(triangles.size(), 4u * 8u);
    std::set<const Vector3*> vertices;
    std::set<std::tuple<double, double, double>> places;
    for (const Triangle* t : triangles) {
        for (const Corner* c : {&t->p1, &t->p2, &t->p3}) {
            vertices.insert(c->get());
            places.insert({(*c)->x, (*c)->y, (*c)->z});
        }
    }
    EXPECT_EQ(places.size(), 4u * 9u);
    EXPECT_EQ(vertices.size(), places.size()) << "one vertex for each place";
}

}  // namespace zeltra
