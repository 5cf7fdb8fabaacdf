// Boxes, quadrics, cones, cylinders, discs and triangles rendered by the real zeltra: every
// pixel of a small picture is checked against what the geometry and the lighting formula say
// by hand, the statistics count the shape's tests, and bad shapes are refused or reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/vector.h"
#include "support/e2e.h"

namespace zeltra::test {
namespace {

// The camera used by the single-shape pictures: the eye 16 units in front of the plane z = 0,
// looking along +z, with unit up and right vectors. With a 16 x 16 picture the primary ray of
// column x, row y has the direction ((x - 8) / 16, (7 - y) / 16, 1), so it meets the plane
// z = 0 at the whole-number point (x - 8, 7 - y). Shapes are laid out with their edges on
// half-numbers, so no ray grazes an edge.
constexpr int SIZE = 16;
const Vector3 kEye{0, 0, -16};
const char* const kCamera =
    "camera { location <0, 0, -16> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
    // The light sits at the eye: nothing between a visible point and the light casts a
    // shadow, and the light direction is the reverse of the viewing ray.
    "light_source { <0, 0, -16> color rgb <1, 1, 1> }\n";

Vector3 ray_direction(int column, int row) {
    const double x_scalar = (column - SIZE / 2.0) / SIZE;
    const double y_scalar = ((SIZE - 1) - row - SIZE / 2.0) / SIZE;
    return normalize(Vector3{x_scalar, y_scalar, 1});
}

// Where a ray from the eye meets the plane z = `z`.
Vector3 on_plane(const Vector3& dir, double z) {
    return kEye + dir * ((z - kEye.z) / dir.z);
}

struct Hit {
    Vector3 point;
    Vector3 normal;  // either orientation; shading turns it toward the viewer
};
using Expected = std::function<std::optional<Hit>(const Vector3& dir)>;

// One colour channel as the file stores it: floor(c * 255) of the clamped value.
std::uint8_t channel(double c) {
    return static_cast<std::uint8_t>(std::floor(std::min(1.0, c) * 255.0));
}

struct Surface {
    Vector3 pigment;  // red, green, blue
    double ambient, diffuse;
};

// Ambient plus diffuse light of the white light at the eye: Cs * (ambient + diffuse * N.L),
// with N turned toward the viewer (so N.L = |N.D| as the light lies along the ray).
// A channel whose value lands within a hair of a step of 1/255 would make the expectation
// depend on rounding; the fixture is chosen so that never happens, and this says so.
Pixel shade(const Surface& s, const Hit& hit, const Vector3& dir) {
    Vector3 n = normalize(hit.normal);
    if (dot(n, dir) > 0) n = -n;
    const Vector3 to_light = normalize(kEye - hit.point);
    const double q = std::max(0.0, dot(n, to_light));
    const Vector3 c = s.pigment * (s.ambient + s.diffuse * q);
    for (double v : {c.x, c.y, c.z}) {
        const double scaled = v * 255.0;
        EXPECT_GT(std::fabs(scaled - std::round(scaled)), 1e-6) << "fixture colour on a rounding step";
    }
    return {channel(c.x), channel(c.y), channel(c.z)};
}

// The tests and succeeded counts of one statistics line, e.g. "  Box          ".
struct Counts {
    long tests = -1, succeeded = -1;
};
std::optional<Counts> stats_line(const std::string& out, const std::string& label) {
    const std::string start = "\xBA" + label;
    const auto at = out.find(start);
    if (at == std::string::npos) return std::nullopt;
    Counts c;
    if (std::sscanf(out.c_str() + at + start.size(), "%ld %ld", &c.tests, &c.succeeded) != 2)
        return std::nullopt;
    return c;
}

// --- What each shape of the table covers, worked out from its geometry -------------------

// box { <-2.5, -1.5, 0>, <3.5, 2.5, 4> }: the eye looks at the front face z = 0 from a point
// in front of it (x = 0, y = 0 lies within the face), so no side face is visible and the
// picture shows the face: x in -2..3, y in -1..2, 24 points.
std::optional<Hit> box_face(const Vector3& dir) {
    const Vector3 p = on_plane(dir, 0);
    if (p.x > -2.5 && p.x < 3.5 && p.y > -1.5 && p.y < 2.5) return Hit{p, {0, 0, -1}};
    return std::nullopt;
}

// box { <-3, -3, -1>, <3, 3, 1> rotate <0, 0, 45> }: the front face z = -1 turned by 45
// degrees (either way gives the same square). The eye sees the plane z = -1 at
// (15/16 i, 15/16 j) for whole numbers i, j, so in the box's own axes a point lies at
// u = 15 (i + j) / (16 sqrt 2) = 0.663 (i + j) and v = 0.663 (j - i); it is on the face when
// |i + j| <= 4 and |j - i| <= 4, which for i, j in -4..4 of equal parity is 25 + 16 = 41 points.
std::optional<Hit> turned_box_face(const Vector3& dir) {
    const Vector3 p = on_plane(dir, -1);
    const double u = (p.x + p.y) / std::sqrt(2.0), v = (p.y - p.x) / std::sqrt(2.0);
    if (std::fabs(u) < 3 && std::fabs(v) < 3) return Hit{p, {0, 0, -1}};
    return std::nullopt;
}

// A ball of radius 3 about (1, 0, 0): the nearer root of |E + tD - C|^2 = 9. The ball is
// given as a quadric about the origin and moved, which rewrites its linear coefficients.
std::optional<Hit> ball(const Vector3& dir) {
    const Vector3 centre{1, 0, 0};
    const Vector3 oc = kEye - centre;
    const double b = dot(oc, dir);
    const double disc = b * b - (dot(oc, oc) - 9.0);
    // Rays through the picture pass the rim by a clear margin on either side.
    EXPECT_GT(std::fabs(disc), 0.05) << "fixture ray grazes the ball";
    if (disc < 0) return std::nullopt;
    const Vector3 p = kEye + dir * (-b - std::sqrt(disc));
    return Hit{p, p - centre};
}

// A closed cylinder of radius 2.5 from z = 0 to z = 5 seen along its axis: only the front cap
// is visible, the points with x^2 + y^2 <= 6.25 (squared distances 0, 1, 2, 4, 5: 21 points).
std::optional<Hit> cylinder_cap(const Vector3& dir) {
    const Vector3 p = on_plane(dir, 0);
    if (p.x * p.x + p.y * p.y < 6.25) return Hit{p, {0, 0, -1}};
    return std::nullopt;
}

// The same cylinder left open: a ray entering the mouth at distance r0 from the axis spreads
// by r0 / 16 per unit of z and meets the wall (radius 2.5) at z = 40 / r0 - 16; that lies on
// the tube (z <= 5) only for r0 >= 40 / 21 = 1.905 — squared distances 4 and 5, 12 points.
// Rays nearer the axis leave through the open far end.
std::optional<Hit> cylinder_wall(const Vector3& dir) {
    const Vector3 mouth = on_plane(dir, 0);
    const double r0 = std::hypot(mouth.x, mouth.y);
    if (r0 >= 2.5 || r0 < 1e-9) return std::nullopt;
    const double z = 40.0 / r0 - 16.0;
    if (z > 5.0) return std::nullopt;
    const Vector3 p = on_plane(dir, z);
    return Hit{p, {p.x, p.y, 0}};
}

// cone { <0, 0, 0>, 1.2, <0, 0, 4>, 3 }: the narrow end toward the eye, radius R(z) = 1.2 +
// 0.45 z. The front cap covers r0 < 1.2 (squared distances 0, 1); the side is met where the
// spreading ray's radius rho (16 + z) equals R(z), rho = r0 / 16, so z = (16 rho - 1.2) /
// (0.45 - rho); it is seen up to the far rim, r0 < 3 * 16 / 20 = 2.4 (squared distances 2, 4,
// 5). The outward normal of x^2 + y^2 - R(z)^2 is (x, y, -0.45 R(z)).
std::optional<Hit> cone_front(const Vector3& dir) {
    const Vector3 mouth = on_plane(dir, 0);
    const double r0 = std::hypot(mouth.x, mouth.y);
    if (r0 < 1.2) return Hit{mouth, {0, 0, -1}};
    const double rho = r0 / 16.0;
    const double z = (16.0 * rho - 1.2) / (0.45 - rho);
    if (z < 0 || z > 4) return std::nullopt;
    const Vector3 p = on_plane(dir, z);
    return Hit{p, {p.x, p.y, -0.45 * (1.2 + 0.45 * z)}};
}

// disc { <0, 0, 0>, <0, 0, 1>, 3.5, 1.5 }: a ring in the plane z = 0 between the radii 1.5
// and 3.5 (squared distances 4, 5, 8, 9, 10: 28 points); the hole shows the background.
std::optional<Hit> ring(const Vector3& dir) {
    const Vector3 p = on_plane(dir, 0);
    const double r2 = p.x * p.x + p.y * p.y;
    if (r2 > 2.25 && r2 < 12.25) return Hit{p, {0, 0, 1}};
    return std::nullopt;
}

// The triangle (-5.5, -4.5), (6.5, -4.5), (-5.5, 5.5) in the plane z = 0. Its long edge is
// 10 x + 12 y = 11, which no whole-number point lies on; counting the points row by row
// (x >= -5, y >= -4, 10 x + 12 y < 11) gives 11 + 10 + 9 + 8 + 7 + 5 + 4 + 3 + 2 + 1 = 60.
const Vector3 kA{-5.5, -4.5, 0}, kB{6.5, -4.5, 0}, kC{-5.5, 5.5, 0};

// Barycentric weights of p in the triangle kA, kB, kC (in the plane z = 0), or none outside.
std::optional<Vector3> weights(const Vector3& p) {
    const double area = cross(kB - kA, kC - kA).z;
    const double wa = cross(kB - p, kC - p).z / area;
    const double wb = cross(kC - p, kA - p).z / area;
    const double wc = 1.0 - wa - wb;
    if (wa < 0 || wb < 0 || wc < 0) return std::nullopt;
    return Vector3{wa, wb, wc};
}

std::optional<Hit> flat_triangle(const Vector3& dir) {
    const Vector3 p = on_plane(dir, 0);
    if (!weights(p)) return std::nullopt;
    return Hit{p, {0, 0, 1}};
}

// The triangle mirrored by scale <-1, 1, 1>: a point is covered when its mirror image is.
std::optional<Hit> mirrored_triangle(const Vector3& dir) {
    const Vector3 p = on_plane(dir, 0);
    if (!weights({-p.x, p.y, p.z})) return std::nullopt;
    return Hit{p, {0, 0, 1}};
}

// The same triangle with the vertex normals below: the shading normal at a point is the mix
// of the three unit normals with the point's barycentric weights.
const Vector3 kNa{0, 0, -1}, kNb{1, 0, -1}, kNc{0, 2, -1};
std::optional<Hit> smooth_triangle(const Vector3& dir) {
    const Vector3 p = on_plane(dir, 0);
    const auto w = weights(p);
    if (!w) return std::nullopt;
    return Hit{p, w->x * normalize(kNa) + w->y * normalize(kNb) + w->z * normalize(kNc)};
}

struct ShapeCase {
    const char* what;
    const char* object;  // the object statement, without its texture
    Expected expected;
    int covered;         // points covered, counted by hand; -1 when only the formula counts them
    const char* stats;   // the statistics line's label
    int depths_per_hit;  // depths a covering primary ray finds (the succeeded count per pixel)
};

// The texture every shape of the table below is given, as the scene writes it.
const Surface kSurface{{0.83, 0.61, 0.37}, 0.2, 0.7};

TEST(ShapesRendered, EveryPixelOfAShapeSeenHeadOnIsAsComputed) {
    const ShapeCase cases[] = {
        {"box face", "box { <3.5, 2.5, 4>, <-2.5, -1.5, 0>", box_face, 24, "  Box          ", 1},
        {"box turned about the viewing axis", "box { <-3, -3, -1>, <3, 3, 1> rotate <0, 0, 45>",
         turned_box_face, 41, "  Box          ", 1},
        {"quadric ball moved", "quadric { <1, 1, 1>, <0, 0, 0>, <0, 0, 0>, -9 translate <1, 0, 0>", ball, -1,
         "  Quadric      ", 1},
        {"closed cylinder", "cylinder { <0, 0, 0>, <0, 0, 5>, 2.5", cylinder_cap, 21, "  Cone\\Cyl.    ", 2},
        {"open cylinder", "cylinder { <0, 0, 5>, <0, 0, 0>, 2.5 open", cylinder_wall, 12, "  Cone\\Cyl.    ",
         1},
        {"closed cone, narrow end first", "cone { <0, 0, 0>, 1.2, <0, 0, 4>, 3", cone_front, 21,
         "  Cone\\Cyl.    ", 2},
        {"disc with a hole", "disc { <0, 0, 0>, <0, 0, 1>, 3.5, 1.5", ring, 28, "  Disc         ", 1},
        {"triangle", "triangle { <-5.5, -4.5, 0>, <6.5, -4.5, 0>, <-5.5, 5.5, 0>", flat_triangle, 60,
         "  Triangle     ", 1},
        {"triangle, other winding", "triangle { <-5.5, 5.5, 0>, <6.5, -4.5, 0>, <-5.5, -4.5, 0>",
         flat_triangle, 60, "  Triangle     ", 1},
        {"triangle mirrored by a negative scale",
         "triangle { <-5.5, -4.5, 0>, <6.5, -4.5, 0>, <-5.5, 5.5, 0> scale <-1, 1, 1>", mirrored_triangle, 60,
         "  Triangle     ", 1},
        {"smooth triangle",
         "smooth_triangle { <-5.5, -4.5, 0>, <0, 0, -1>, <6.5, -4.5, 0>, <1, 0, -1>, <-5.5, 5.5, 0>, <0, 2, "
         "-1>",
         smooth_triangle, 60, "  Triangle     ", 1},
        {"smooth triangle, vertices in another order",
         "smooth_triangle { <6.5, -4.5, 0>, <1, 0, -1>, <-5.5, 5.5, 0>, <0, 2, -1>, <-5.5, -4.5, 0>, <0, 0, "
         "-1>",
         smooth_triangle, 60, "  Triangle     ", 1},
    };
    const std::string texture =
        " pigment { color rgb <0.83, 0.61, 0.37> } finish { ambient 0.2 diffuse 0.7 } }\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("object.zel", std::string(kCamera) + c.object + texture);
        const RunResult r = run_zeltra({"+W16", "+H16", "-D", "-MB"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto picture = read_targa(dir.path() / "data.tga");
        ASSERT_TRUE(picture.has_value());
        ASSERT_EQ(picture->width, SIZE);
        ASSERT_EQ(picture->height, SIZE);
        int covered = 0;
        for (int row = 0; row < SIZE; ++row) {
            for (int column = 0; column < SIZE; ++column) {
                const Vector3 dir_ = ray_direction(column, row);
                const auto hit = c.expected(dir_);
                const Pixel want = hit ? shade(kSurface, *hit, dir_) : Pixel{0, 0, 0};
                if (hit) ++covered;
                EXPECT_EQ(picture->at(column, row), want) << "column " << column << " row " << row;
            }
        }
        if (c.covered >= 0) {
            EXPECT_EQ(covered, c.covered) << "the formula and the count by hand disagree";
        }
        // Every primary ray tests the shape once, and so does the one shadow ray of each
        // covered pixel (which finds nothing: the light is in front of the surface).
        const auto counts = stats_line(r.out, c.stats);
        ASSERT_TRUE(counts.has_value()) << r.out;
        EXPECT_EQ(counts->tests, SIZE * SIZE + covered);
        EXPECT_EQ(counts->succeeded, static_cast<long>(c.depths_per_hit) * covered);
    }
}

// One of each shape in one scene, each unlit (ambient 1, diffuse 0) in a colour of its own, so
// the pixel looking at a shape shows exactly its pigment. The camera's right and up vectors
// (2 and 1.5 long) make column x, row y of the 32 x 24 picture look at the point (x - 16,
// 11 - y) of the plane z = 0; each shape sits around the point probed for it.
const char* const kAllShapes =
    "camera { location <0, 0, -16> direction <0, 0, 1> up <0, 1.5, 0> right <2, 0, 0> }\n"
    "light_source { <0, 0, -16> color rgb <1, 1, 1> }\n"
    "#declare Unlit = finish { ambient 1 diffuse 0 }\n"
    "box { <-15.5, 4.5, 0>, <-10.5, 9.5, 2> pigment { color rgb <1, 0, 0> } finish { Unlit } }\n"
    "quadric { <1, 1, 1>, <0, 0, 0>, <0, 0, 0>, -4 translate <-5, 7, 0>\n"
    "  pigment { color rgb <0, 1, 0> } finish { Unlit } }\n"
    "cone { <3, 7, 0>, 2, <3, 7, 3>, 1 pigment { color rgb <0, 0, 1> } finish { Unlit } }\n"
    "cylinder { <11, 7, 0>, <11, 7, 3>, 2 pigment { color rgb <1, 1, 0> } finish { Unlit } }\n"
    "cylinder { <-15, -1, 0>, <-9, -1, 0>, 1.5 open pigment { color rgb <0, 1, 1> } finish { Unlit } }\n"
    "disc { <-3, -2, 0>, <0, 0, -1>, 2.5, 1 pigment { color rgb <1, 0, 1> } finish { Unlit } }\n"
    "triangle { <4.5, -4.5, 0>, <8.5, -4.5, 0>, <4.5, -0.5, 0> pigment { color rgb <1, 1, 1> } finish { "
    "Unlit } }\n"
    "smooth_triangle { <10.5, -4.5, 0>, <0, 0, -1>, <14.5, -4.5, 0>, <0, 0, -1>, <10.5, -0.5, 0>, <0, 0, "
    "-1>\n"
    "  pigment { color rgb <0.5, 0.5, 0.5> } finish { Unlit } }\n";

TEST(ShapesRendered, OneOfEachShapeInOneScene) {
    // (x, y) of the plane z = 0 that a probed pixel looks at, and the colour found there.
    const struct {
        const char* what;
        int x, y;
        Pixel colour;
    } probes[] = {
        {"box face", -13, 7, {255, 0, 0}},
        {"quadric ball", -5, 7, {0, 255, 0}},
        {"cone's wide cap", 3, 7, {0, 0, 255}},
        {"closed cylinder's cap", 11, 7, {255, 255, 0}},
        {"open cylinder's side", -12, -1, {0, 255, 255}},
        {"disc's ring", -1, -2, {255, 0, 255}},
        {"disc's hole", -3, -2, {0, 0, 0}},
        {"triangle", 5, -3, {255, 255, 255}},
        {"smooth triangle", 11, -3, {127, 127, 127}},  // floor(0.5 * 255)
        {"between the shapes", 0, 0, {0, 0, 0}},
    };
    TempDir dir;
    dir.write("object.zel", kAllShapes);
    std::string listing;
    for (const char* slabs : {"-MB", "+MB1"}) {
        SCOPED_TRACE(slabs);
        const RunResult r = run_zeltra({"+W32", "+H24", "-D", slabs}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto picture = read_targa(dir.path() / "data.tga");
        ASSERT_TRUE(picture.has_value());
        for (const auto& p : probes) {
            EXPECT_EQ(picture->at(p.x + 16, 11 - p.y), p.colour) << p.what;
        }
        for (const char* label : {"  Box          ", "  Quadric      ", "  Cone\\Cyl.    ", "  Disc         ",
                                  "  Triangle     "}) {
            const auto counts = stats_line(r.out, label);
            ASSERT_TRUE(counts.has_value()) << label << "\n" << r.out;
            EXPECT_GT(counts->tests, 0) << label;
            EXPECT_GT(counts->succeeded, 0) << label;
        }
        EXPECT_FALSE(stats_line(r.out, "  Sphere       ")) << "no sphere was tested";
        // The slab hierarchy gives the very same picture as the walk over the object list.
        if (listing.empty()) {
            listing = dir.read("data.tga");
        } else {
            EXPECT_TRUE(dir.read("data.tga") == listing) << "the pictures with and without slabs differ";
        }
    }
}

// A height-field-like sheet of 100 x 100 cells, two triangles each: cells alternate between
// flat and smooth triangles (the smooth ones carry the surface's true normals).
// The grid is set off the whole numbers: the camera's middle column of rays lies in the plane
// x = 0, and a ray running exactly along an edge shared by two triangles finds both at the
// same depth, where the first one found wins, which is list order without slabs and box order
// with them; that would be a legitimate difference between the two pictures.
std::string mesh_scene() {
    constexpr int CELLS = 100;
    constexpr double X0 = -5.0037, Z0 = -5.0041;
    auto height = [](double x, double z) { return 0.4 * std::sin(1.3 * x) * std::cos(0.9 * z); };
    auto normal = [](double x, double z) {
        return Vector3{-0.52 * std::cos(1.3 * x) * std::cos(0.9 * z), 1,
                       0.36 * std::sin(1.3 * x) * std::sin(0.9 * z)};
    };
    std::string scene =
        "camera { location <0, 6, -9> look_at <0, 0, 0> }\n"
        "light_source { <-6, 10, -8> color rgb <1, 1, 1> }\n"
        "default { pigment { color rgb <0.9, 0.7, 0.4> } }\n";
    char buffer[400];
    auto point = [&](double x, double z) {
        std::snprintf(buffer, sizeof buffer, "<%.5f, %.5f, %.5f>", x, height(x, z), z);
        return std::string(buffer);
    };
    auto with_normal = [&](double x, double z) {
        const Vector3 n = normal(x, z);
        std::snprintf(buffer, sizeof buffer, "%s, <%.5f, %.5f, %.5f>", point(x, z).c_str(), n.x, n.y, n.z);
        return std::string(buffer);
    };
    for (int i = 0; i < CELLS; ++i) {
        for (int j = 0; j < CELLS; ++j) {
            const double x0 = X0 + 10.0 * i / CELLS, x1 = X0 + 10.0 * (i + 1) / CELLS;
            const double z0 = Z0 + 10.0 * j / CELLS, z1 = Z0 + 10.0 * (j + 1) / CELLS;
            if ((i + j) % 2 == 0) {
                scene += "triangle { " + point(x0, z0) + ", " + point(x1, z0) + ", " + point(x1, z1) + " }\n";
                scene += "triangle { " + point(x0, z0) + ", " + point(x1, z1) + ", " + point(x0, z1) + " }\n";
            } else {
                scene += "smooth_triangle { " + with_normal(x0, z0) + ", " + with_normal(x1, z0) + ", " +
                         with_normal(x1, z1) + " }\n";
                scene += "smooth_triangle { " + with_normal(x0, z0) + ", " + with_normal(x1, z1) + ", " +
                         with_normal(x0, z1) + " }\n";
            }
        }
    }
    return scene + "// 20000 triangles\n";
}

TEST(ShapesRendered, ATwentyThousandTriangleMeshLooksTheSameWithAndWithoutSlabs) {
    TempDir dir;
    dir.write("object.zel", mesh_scene());
    const std::vector<std::string> window = {"+W20", "+H15", "-D"};
    auto render = [&](const char* slabs) {
        std::vector<std::string> args = window;
        args.push_back(slabs);
        RunResult r = run_zeltra(args, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::pair{r, dir.read("data.tga")};
    };
    const auto [with_slabs, slab_picture] = render("+MB");
    const auto [without_slabs, plain_picture] = render("-MB");
    EXPECT_TRUE(slab_picture == plain_picture) << "the pictures with and without slabs differ";

    const auto slabs = stats_line(with_slabs.out, "  Slabs        ");
    ASSERT_TRUE(slabs.has_value()) << with_slabs.out;
    EXPECT_GT(slabs->tests, 0);
    EXPECT_GT(slabs->succeeded, 0);
    const auto no_slabs = stats_line(without_slabs.out, "  Slabs        ");
    ASSERT_TRUE(no_slabs.has_value()) << without_slabs.out;
    EXPECT_EQ(no_slabs->tests, 0);

    // Without slabs every primary ray tries all 20,000 triangles; the slabs leave a small part.
    const auto walked = stats_line(without_slabs.out, "  Triangle     ");
    const auto searched = stats_line(with_slabs.out, "  Triangle     ");
    ASSERT_TRUE(walked && searched);
    EXPECT_GE(walked->tests, 20000L * 20 * 15);
    EXPECT_LT(searched->tests * 20, walked->tests);
    EXPECT_EQ(searched->succeeded, walked->succeeded) << "the same hits are found";

    // The sheet fills part of the picture and is shaded, not a flat patch or nothing at all.
    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    std::set<std::tuple<int, int, int>> colours;
    for (const Pixel& p : picture->pixels) colours.insert({p.red, p.green, p.blue});
    EXPECT_GT(colours.size(), 20u);
    EXPECT_TRUE(colours.count({0, 0, 0})) << "the background shows past the sheet";
}

// Bad shapes through the binary: a degenerate triangle is reported on the output stream and
// kept (it is never hit); a cone or cylinder without length, and a disc without a normal,
// end the run at the statement with the parser's error header.
TEST(ShapesRendered, DegenerateShapesAreReportedOrRefused) {
    const std::string prefix = kCamera;  // two lines: the statements below start on line 3
    const std::string texture = " pigment { color rgb <0.83, 0.61, 0.37> } }\n";
    const struct {
        const char* what;
        std::string scene;
        const char* reported;  // on the output stream for a warning, the error stream for an error
    } warnings[] = {
        {"collinear triangle", "triangle { <0, 0, 0>, <1, 1, 0>, <2, 2, 0>" + texture,
         "Degenerate triangle on line 3.  Please remove.\n"},
        // The triangle would cover the middle of the picture; the message names the line of its
        // last vertex.
        {"smooth triangle with a zero normal",
         "smooth_triangle {\n <-5.5, -4.5, 0>, <0, 0, -1>,\n <6.5, -4.5, 0>, <0, 0, 0>,\n"
         " <-5.5, 5.5, 0>, <0, 0, -1>" +
             texture,
         "Degenerate triangle on line 6.  Please remove.\n"},
        {"smooth triangle with collinear vertices",
         "\n\nsmooth_triangle { <0, 0, 0>, <0, 0, -1>, <1, 1, 0>, <0, 0, -1>, <2, 2, 0>, <0, 0, -1>" +
             texture,
         "Degenerate triangle on line 5.  Please remove.\n"},
    };
    for (const auto& c : warnings) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("object.zel", prefix + c.scene);
        const RunResult r = run_zeltra({"+W16", "+H16", "-D", "-MB"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto at = r.out.find(c.reported);
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(c.reported, at + 1), std::string::npos) << "reported once";
        EXPECT_EQ(strip_banner(r.err).find("Degenerate"), std::string::npos) << r.err;
        const auto picture = read_targa(dir.path() / "data.tga");
        ASSERT_TRUE(picture.has_value());
        for (const Pixel& p : picture->pixels)
            ASSERT_EQ(p, (Pixel{0, 0, 0})) << "a degenerate triangle was hit";
        const auto counts = stats_line(r.out, "  Triangle     ");
        ASSERT_TRUE(counts.has_value()) << r.out;
        EXPECT_EQ(counts->tests, SIZE * SIZE);
        EXPECT_EQ(counts->succeeded, 0);
    }

    const char* const cone_message = "Degenerate cone/cylinder\n";
    const char* const cylinder_message = "Degenerate cylinder, base point = apex point\n";
    const struct {
        const char* what;
        std::string scene;
        int line;
        const char* message;
    } errors[] = {
        {"cone with both ends alike", "cone { <1, 2, 3>, 2, <1, 2, 3>, 1" + texture, 3, cone_message},
        {"cone, narrow end first, both ends alike", "cone { <1, 2, 3>, 1, <1, 2, 3>, 2 open" + texture, 3,
         cone_message},
        {"cone whose ends are closer than the tolerance",
         "\ncone { <0, 0, 0>, 2, <0, 0, 0.000005>, 1" + texture, 4, cone_message},
        {"cylinder with both ends alike", "cylinder { <1, 2, 3>, <1, 2, 3>, 1" + texture, 3,
         cylinder_message},
        {"open cylinder with both ends alike", "cylinder { <0, 0, 0>, <0, 0, 0>, 1 open" + texture, 3,
         cylinder_message},
        // Equal radii make the cone a cylinder, which then reports as one.
        {"cone with equal radii and both ends alike", "cone { <1, 2, 3>, 1, <1, 2, 3>, 1" + texture, 3,
         cylinder_message},
        {"disc with a zero normal", "\n\ndisc { <0, 0, 0>, <0, 0, 0>, 2" + texture, 5,
         "Disc normal must not be zero"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("object.zel", prefix + c.scene);
        const RunResult r = run_zeltra({"+W16", "+H16", "-D"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(strip_banner(r.err),
                  "Parsing...\nError in file object.zel line " + std::to_string(c.line) + "\n" + c.message);
        EXPECT_EQ(r.out.find("statistics"), std::string::npos) << "no statistics after a fatal error";
        EXPECT_FALSE(dir.exists("data.tga"));
    }
}

}  // namespace
}  // namespace zeltra::test

namespace zeltra::test {
namespace {

// A fan of triangles in the plane z = 0 with whole-number corners, each corner shared by
// several of them; moved by whole numbers and scaled by powers of two, every coordinate of an
// instance is exact, so an instance written out corner by corner must render the same bytes.
struct FanTriangle {
    int ax, ay, bx, by, cx, cy;
};
const FanTriangle kFan[] = {
    {0, 0, 1, 0, 0, 1}, {1, 0, 1, 1, 0, 1}, {1, 0, 2, 0, 1, 1}, {2, 0, 2, 1, 1, 1},
    {0, 1, 1, 1, 0, 2}, {1, 1, 1, 2, 0, 2}, {1, 1, 2, 1, 2, 2}, {1, 1, 2, 2, 1, 2},
};

struct Placement {
    const char* transform;  // as the scene gives it after the declared mesh
    int sx, sy, dx, dy;     // the same as x' = sx * x + dx, y' = sy * y + dy
};
const Placement kPlacements[] = {
    {"", 1, 1, 0, 0},
    {"translate <-6, 2, 0>", 1, 1, -6, 2},
    {"scale <-2, 1, 1> translate <-1, -5, 0>", -2, 1, -1, -5},  // mirrored: the winding turns
    {"scale <1, -2, 1> translate <4, 0, 0>", 1, -2, 4, 0},
};

std::string fan_union(const Placement& at) {
    std::string text = "union {\n";
    char line[200];
    for (const FanTriangle& t : kFan) {
        std::snprintf(line, sizeof line, "  triangle { <%d, %d, 0>, <%d, %d, 0>, <%d, %d, 0> }\n",
                      at.sx * t.ax + at.dx, at.sy * t.ay + at.dy, at.sx * t.bx + at.dx, at.sy * t.by + at.dy,
                      at.sx * t.cx + at.dx, at.sy * t.cy + at.dy);
        text += line;
    }
    return text + "  pigment { color rgb <1, 0.5, 0.25> }\n}\n";
}

}  // namespace

// The triangles of a mesh hold their shared corners once: placing copies of one declared mesh
// elsewhere must move those copies only, each to where its own corners say.
TEST(ShapesRendered, CopiesOfADeclaredMeshMoveApartFromTheMeshAndFromEachOther) {
    const std::string camera =
        "camera { location <0, 0, -24> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
        "light_source { <0, 0, -24> color rgb <1, 1, 1> }\n";
    std::string declared = camera + "#declare Fan = " + fan_union(kPlacements[0]);
    std::string written = camera;
    for (const Placement& at : kPlacements) {
        declared += std::string("object { Fan ") + at.transform + " }\n";
        written += fan_union(at);
    }
    const std::vector<std::string> args = {"+W48", "+H48", "-D", "+N1"};
    TempDir declared_dir, written_dir;
    declared_dir.write("object.zel", declared);
    written_dir.write("object.zel", written);
    const RunResult from_declared = run_zeltra(args, declared_dir);
    const RunResult from_written = run_zeltra(args, written_dir);
    ASSERT_EQ(from_declared.status, 0) << from_declared.err;
    ASSERT_EQ(from_written.status, 0) << from_written.err;
    EXPECT_TRUE(declared_dir.read("data.tga") == written_dir.read("data.tga")) << "the pictures differ";

    // Each placement shows: the pixel at the middle of its first triangle has the fan's colour.
    const auto picture = read_targa(declared_dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    for (const Placement& at : kPlacements) {
        // The first triangle's centroid; the picture shows 24 units across in 48 pixels.
        const double x = at.sx * (1.0 / 3) + at.dx, y = at.sy * (1.0 / 3) + at.dy;
        const int column = static_cast<int>(std::floor(24 + x * 2));
        const int row = static_cast<int>(std::floor(23 - y * 2));
        const Pixel p = picture->at(column, row);
        EXPECT_GT(p.red, p.blue) << at.transform << " at column " << column << ", row " << row;
    }
}

}  // namespace zeltra::test
