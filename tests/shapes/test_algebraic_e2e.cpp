// A torus, a blob and an order-6 poly rendered by the real zeltra, alone and inside CSG, with and
// without sturm: every pixel of each small picture is checked against the surface found along the
// pixel's ray by the test itself (sampling the surface's own function and bisecting its sign
// changes), shaded with the lighting formula by hand, and the statistics count the shape's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry/vector.h"
#include "support/e2e.h"

namespace zeltra::test {
namespace {

// As in the other shape pictures: the eye 16 units in front of the plane z = 0 looking along +z,
// so that the ray of column x, row y of the 16 x 16 picture has the direction
// ((x - 8) / 16, (7 - y) / 16, 1); the light sits at the eye, so nothing casts a shadow on what
// the eye sees and the light comes along the viewing ray.
constexpr int SIZE = 16;
const Vector3 kEye{0, 0, -16};
const char* const kCamera =
    "camera { location <0, 0, -16> direction <0, 0, 1> up <0, 1, 0> right <1, 0, 0> }\n"
    "light_source { <0, 0, -16> color rgb <1, 1, 1> }\n";

Vector3 ray_direction(int column, int row) {
    return normalize(Vector3{(column - SIZE / 2.0) / SIZE, ((SIZE - 1) - row - SIZE / 2.0) / SIZE, 1});
}

using Field = std::function<double(const Vector3&)>;

// --- The surfaces, written out from their definitions ---------------------------------------

// torus { 5, 1.5 rotate <90, 0, 0> translate <0.3, -0.2, 0> }: the ring about the z axis through
// (0.3, -0.2), facing the eye. Negative inside.
double torus_field(const Vector3& p) {
    const double x = p.x - 0.3, y = p.y + 0.2, z = p.z;
    const double s = x * x + y * y + z * z + 25 - 2.25;
    return s * s - 100 * (x * x + y * y);
}

// blob { threshold 0.5 component 1, 4, <-2, 0, 0> component 1, 4, <2.5, 0.5, 0>
//        component -1, 2, <0, 3, -2> }: positive inside.
struct Component {
    double strength, radius;
    Vector3 centre;
};
const Component kComponents[] = {{1, 4, {-2, 0, 0}}, {1, 4, {2.5, 0.5, 0}}, {-1, 2, {0, 3, -2}}};
const char* const kBlob =
    "blob { threshold 0.5 component 1, 4, <-2, 0, 0> component 1, 4, <2.5, 0.5, 0>\n"
    "       component -1, 2, <0, 3, -2>";
double blob_field(const Vector3& p) {
    double sum = -0.5;
    for (const Component& c : kComponents) {
        const double d_sq = dot(p - c.centre, p - c.centre), r_sq = c.radius * c.radius;
        if (d_sq < r_sq) sum += c.strength * (1 - d_sq / r_sq) * (1 - d_sq / r_sq);
    }
    return sum;
}

// poly { 6, <x⁶ + y⁶ + z⁶ - 1> scale <6, 4, 5> rotate <30, 0, 0> }: a rounded box, turned about
// x (y' = y cos - z sin, z' = y sin + z cos). Negative inside.
std::string sextic_coefficients() {
    // Term order: x⁶ first, then the terms with x⁵, ..., down to the constant; y⁶ is the first
    // term without x (index 56), z⁶ the first without x and y (index 77), the constant the last.
    std::string s = "<";
    for (int i = 0; i < 84; ++i) {
        const int c = (i == 0 || i == 56 || i == 77) ? 1 : i == 83 ? -1 : 0;
        s += std::to_string(c) + (i < 83 ? ", " : ">");
    }
    return s;
}
double sextic_field(const Vector3& p) {
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const double x = p.x / 6, y = (p.y * c + p.z * s) / 4, z = (-p.y * s + p.z * c) / 5;
    return std::pow(x, 6) + std::pow(y, 6) + std::pow(z, 6) - 1;
}

// box { <-10, -10, -10>, <10, 0.45, -0.7> } and plane { <0, 1, -1>, 0.3 } (the side of
// (y - z) / √2 <= 0.3, its face turned towards the eye) for CSG.
double box_field(const Vector3& p) {  // negative inside
    return std::max({std::fabs(p.x) - 10, std::max(p.y - 0.45, -10 - p.y), std::max(p.z + 0.7, -10 - p.z)});
}
double plane_field(const Vector3& p) {
    return (p.y - p.z) / std::sqrt(2.0) - 0.3;
}

// --- Finding what a ray sees ------------------------------------------------------------------

struct Member {
    Field field;    // the member's function
    bool positive;  // inside where the function is positive (the blob), else where negative
    bool inverted;  // a later member of a difference
    int colour;     // index into kColours
};

bool inside(const Member& m, const Vector3& p) {
    const bool in = m.positive ? m.field(p) > 0 : m.field(p) < 0;
    return in != m.inverted;
}

// Every sign change of f along the ray from the eye, bisected; none closer together than a
// grazing ray would make them, and none nearer a sign change of the other members than the
// shapes' inside tolerances could tell.
std::vector<double> crossings(const Field& f, const Vector3& dir) {
    constexpr double FAR = 40;
    constexpr int STEPS = 40000;
    std::vector<double> found;
    double t0 = 0, f0 = f(kEye);
    for (int s = 1; s <= STEPS; ++s) {
        const double t1 = FAR * s / STEPS, f1 = f(kEye + t1 * dir);
        if ((f0 < 0) != (f1 < 0)) {
            double lo = t0, hi = t1;
            for (int i = 0; i < 80; ++i) {
                const double mid = 0.5 * (lo + hi);
                if ((f(kEye + mid * dir) < 0) == (f0 < 0))
                    lo = mid;
                else
                    hi = mid;
            }
            found.push_back(0.5 * (lo + hi));
        }
        t0 = t1;
        f0 = f1;
    }
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_GT(found[i] - found[i - 1], 0.02) << "fixture ray grazes the surface";
    return found;
}

struct Seen {
    Vector3 point;
    Vector3 normal;  // either orientation
    int colour;
};

// The nearest surface point of a union (intersection = false) or intersection of members.
std::optional<Seen> nearest(const std::vector<Member>& members, bool intersection, const Vector3& dir) {
    std::optional<Seen> best;
    double best_t = 1e30;
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (double t : crossings(members[i].field, dir)) {
            const Vector3 p = kEye + t * dir;
            bool keep = true;
            for (std::size_t j = 0; j < members.size() && intersection; ++j) {
                if (j == i) continue;
                keep &= inside(members[j], p);
                // A point this near another member's surface would depend on that member's inside
                // tolerance (0.001 of the poly's function) and on rounding.
                EXPECT_GT(std::fabs(members[j].field(p)), 0.002) << "fixture hit on a CSG edge";
            }
            if (keep && t < best_t) {
                best_t = t;
                const double h = 1e-5;
                const Field& f = members[i].field;
                const Vector3 n{(f(p + Vector3{h, 0, 0}) - f(p - Vector3{h, 0, 0})),
                                (f(p + Vector3{0, h, 0}) - f(p - Vector3{0, h, 0})),
                                (f(p + Vector3{0, 0, h}) - f(p - Vector3{0, 0, h}))};
                best = Seen{p, n, members[i].colour};
            }
        }
    }
    return best;
}

const Vector3 kColours[] = {{0.83, 0.61, 0.37}, {0.21, 0.91, 0.41}, {0.35, 0.45, 0.95}, {0.9, 0.3, 0.61}};

std::uint8_t channel(double c) {
    return static_cast<std::uint8_t>(std::floor(std::min(1.0, c) * 255.0));
}

// Lit: ambient 0.2 plus diffuse 0.7 of the white light at the eye (N turned to the viewer).
// Unlit: the pigment itself (ambient 1, diffuse 0).
Pixel shade(const Seen& seen, const Vector3& dir, bool lit) {
    const Vector3& pigment = kColours[seen.colour];
    double k = 1.0;
    if (lit) {
        Vector3 n = normalize(seen.normal);
        if (dot(n, dir) > 0) n = -n;
        k = 0.2 + 0.7 * std::max(0.0, dot(n, normalize(kEye - seen.point)));
    }
    const Vector3 c = pigment * k;
    for (double v : {c.x, c.y, c.z}) {
        const double scaled = v * 255.0;
        EXPECT_GT(std::fabs(scaled - std::round(scaled)), 1e-4) << "fixture colour on a rounding step";
    }
    return {channel(c.x), channel(c.y), channel(c.z)};
}

std::string texture(int colour, bool lit) {
    const Vector3& c = kColours[colour];
    char text[160];
    std::snprintf(text, sizeof text, " pigment { color rgb <%g, %g, %g> } finish { ambient %s diffuse %s }",
                  c.x, c.y, c.z, lit ? "0.2" : "1", lit ? "0.7" : "0");
    return text;
}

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

const char* const kPolyLine = "  Quartic\\Poly ";
const char* const kBlobLine = "  Blob         ";

struct Picture {
    const char* what;
    std::string scene;  // after the camera and light; "STURM" marks where sturm may go
    std::vector<Member> members;
    bool intersection;
    bool lit;
};

// The scene with "sturm" written in, or nothing, where it says STURM.
std::string with_sturm(std::string scene, bool sturm) {
    for (std::size_t at; (at = scene.find("STURM")) != std::string::npos;)
        scene.replace(at, 5, sturm ? "sturm" : "");
    return scene;
}

// A pixel whose colour was worked out by hand from the geometry.
struct Probe {
    int column, row;
    Pixel colour;
};

// Renders the picture (with sturm written in where marked, or not) and compares every pixel.
// Returns the number of covered pixels and the output stream.
std::pair<int, std::string> check_picture(const Picture& pic, bool sturm,
                                          const std::vector<Probe>& probes = {}) {
    const std::string scene = with_sturm(pic.scene, sturm);
    TempDir dir;
    dir.write("object.zel", std::string(kCamera) + scene);
    const RunResult r = run_zeltra({"+W16", "+H16", "-D", "-MB"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(strip_banner(r.err).find("rror"), std::string::npos) << r.err;
    const auto picture = read_targa(dir.path() / "data.tga");
    if (!picture) {
        ADD_FAILURE() << "no picture";
        return {0, r.out};
    }
    EXPECT_EQ(picture->width, SIZE);
    EXPECT_EQ(picture->height, SIZE);
    int covered = 0;
    for (int row = 0; row < SIZE; ++row) {
        for (int column = 0; column < SIZE; ++column) {
            const Vector3 dir_ = ray_direction(column, row);
            const auto seen = nearest(pic.members, pic.intersection, dir_);
            const Pixel want = seen ? shade(*seen, dir_, pic.lit) : Pixel{0, 0, 0};
            if (seen) ++covered;
            EXPECT_EQ(picture->at(column, row), want) << "column " << column << " row " << row;
        }
    }
    for (const Probe& p : probes)
        EXPECT_EQ(picture->at(p.column, p.row), p.colour)
            << "probe at column " << p.column << " row " << p.row;
    return {covered, r.out};
}

Member torus_member(int colour, bool inverted = false) {
    return {torus_field, false, inverted, colour};
}
Member blob_member(int colour) {
    return {blob_field, true, false, colour};
}
Member sextic_member(int colour) {
    return {sextic_field, false, false, colour};
}

const std::string kTorus = "torus { 5, 1.5 rotate <90, 0, 0> translate <0.3, -0.2, 0> STURM";
const std::string kSextic = "poly { 6, " + sextic_coefficients() + " scale <6, 4, 5> rotate <30, 0, 0> STURM";

TEST(AlgebraicShapesRendered, EveryPixelOfATorusABlobAndAnOrderSixPoly) {
    const Picture pictures[] = {
        {"torus", kTorus + texture(0, true) + " }\n", {torus_member(0)}, false, true},
        {"blob", std::string(kBlob) + " STURM" + texture(1, true) + " }\n", {blob_member(1)}, false, true},
        {"order-6 poly", kSextic + texture(2, true) + " }\n", {sextic_member(2)}, false, true},
    };
    for (const Picture& pic : pictures) {
        for (bool sturm : {false, true}) {
            SCOPED_TRACE(std::string(pic.what) + (sturm ? " with sturm" : " without sturm"));
            const auto [covered, out] = check_picture(pic, sturm);
            EXPECT_GT(covered, 30) << "the shape should fill a fair part of the picture";
            EXPECT_LT(covered, SIZE * SIZE - 30) << "and leave background around it";
            // Every primary ray and the shadow ray of every covered pixel test the shape once.
            const bool blob = pic.members[0].positive;
            const auto counts = stats_line(out, blob ? kBlobLine : kPolyLine);
            ASSERT_TRUE(counts.has_value()) << out;
            EXPECT_EQ(counts->tests, SIZE * SIZE + covered);
            // A blob test succeeds when it finds a hit: the primary rays of the covered pixels;
            // a poly test when its polynomial has a root anywhere, also behind the ray.
            if (blob)
                EXPECT_EQ(counts->succeeded, covered);
            else
                EXPECT_GE(counts->succeeded, covered);
            EXPECT_FALSE(stats_line(out, blob ? kPolyLine : kBlobLine)) << "no other kind was tested";
        }
    }
}

TEST(AlgebraicShapesRendered, InsideCsg) {
    const std::string box = "box { <-10, -10, -10>, <10, 0.45, -0.7>" + texture(3, false) + " }\n";
    const std::string plane = "plane { <0, 1, -1>, 0.3" + texture(3, false) + " }\n";
    const Member box_cut{box_field, false, true, 3};
    const Member plane_cut{plane_field, false, false, 3};
    const Picture pictures[] = {
        // The box takes a bite out of the front of the ring below y = 0.45: where it cuts the tube
        // the eye sees the box's faces inside the tube.
        {"torus less a box",
         "difference { " + kTorus + texture(0, false) + " }\n" + box + "}\n",
         {torus_member(0), box_cut},
         true,
         false},
        {"blob cut by a plane",
         "intersection { " + std::string(kBlob) + " STURM" + texture(1, false) + " }\n" + plane + "}\n",
         {blob_member(1), plane_cut},
         true,
         false},
        {"order-6 poly and torus together",
         "union { " + kSextic + texture(2, false) + " }\n" + kTorus + texture(0, false) + " }\n}\n",
         {sextic_member(2), torus_member(0)},
         false,
         false},
    };
    // In the first picture: the middle ray passes through the ring's hole (0.3, -0.2 off the axis,
    // 3.5 wide). The ray of column 8, row 13, (0, -6/16, 1), reaches the box's face z = -0.7 at
    // y = -5.74, 5.55 from the ring's axis, where the face lies inside the tube (which there spans
    // 3.67 .. 6.33); the tube's own front in front of it lies in the box and is cut away, so the
    // eye sees the face, unlit pink. The ray of row 2 meets the upper tube above the box: the ring.
    const std::vector<Probe> probes = {{8, 7, {0, 0, 0}}, {8, 13, {229, 76, 155}}, {8, 2, {211, 155, 94}}};
    for (const Picture& pic : pictures) {
        for (bool sturm : {false, true}) {
            SCOPED_TRACE(std::string(pic.what) + (sturm ? " with sturm" : " without sturm"));
            const auto [covered, out] =
                check_picture(pic, sturm, &pic == &pictures[0] ? probes : std::vector<Probe>{});
            EXPECT_GT(covered, 15);
            EXPECT_TRUE(stats_line(out, pic.members[0].positive ? kBlobLine : kPolyLine)) << out;
        }
    }
}

TEST(AlgebraicShapesRendered, SturmIsAcceptedOnPolysAndBlobsOnly) {
    const struct {
        const char* what;
        std::string scene;
        int status;
        const char* message;  // on the error stream after the banner, when the run stops
    } cases[] = {
        {"a quartic",
         "quartic { <1,0,0,0,0, 0,0,0,0,0, 0,0,0,0,0, 0,0,0,0,0, 0,0,0,0,0, 0,0,0,0,0, 0,0,0,0,-1> sturm }",
         0, ""},
        {"a blob", "blob { component 1, 1, <0, 0, 0> sturm }", 0, ""},
        {"a union of a torus", "union { torus { 2, 1 } torus { 3, 1 } sturm }", 1,
         "\nError in file object.zel line 3\nCannot use STRUM here"},
        {"a poly of order 16", "poly { 16, <1> }", 1,
         "\nError in file object.zel line 3\nOrder of poly is out of range"},
        {"a blob without components", "blob { threshold 0.2 }", 1,
         "\nError in file object.zel line 3\nNeed at least one component in a blob."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("object.zel", std::string(kCamera) + c.scene + "\n");
        const RunResult r = run_zeltra({"+W4", "+H4", "-D"}, dir);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        if (c.status != 0) {
            const std::string err = strip_banner(r.err);
            EXPECT_EQ(err, std::string("Parsing...") + c.message) << c.what;
        }
    }
}

TEST(AlgebraicShapesRendered, ADegenerateBlobComponentIsReportedAndKept) {
    TempDir dir;
    dir.write("object.zel", std::string(kCamera) +
                                "blob { component 1, 4, <0, 0, 0> component 0, 1, <5, 0, 0>" +
                                texture(1, false) + " }\n");
    const RunResult r = run_zeltra({"+W16", "+H16", "-D", "-MB"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string err = strip_banner(r.err);
    const auto at = err.find("Degenerate blob element\n");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("Degenerate", at + 1), std::string::npos) << "reported once";
    // The middle pixel looks at the blob's centre.
    const auto picture = read_targa(dir.path() / "data.tga");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->at(8, 7), (Pixel{channel(0.21), channel(0.91), channel(0.41)}));
}

// The bounding slabs skip a shape whose box the ray misses, so a box too small shows as a cut in
// the picture. Tori with a tube wider than the ring (r > R, which reach r above and below the
// ring's plane, beyond R), turned and moved tori, blobs and the order-6 poly in one scene look the
// same with and without the slabs.
TEST(AlgebraicShapesRendered, BoxesHoldTheWholeShapeSoSlabsChangeNothing) {
    std::string scene =
        "camera { location <0, 2, -30> look_at <0, 0, 0> }\n"
        "light_source { <-20, 30, -30> color rgb <1, 1, 1> }\n";
    char line[400];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 5; ++j) {
            const double x = -12.5 + 5 * i, y = -8 + 4 * j;
            switch ((i + j) % 3) {
                case 0:  // a spindle torus standing up
                    std::snprintf(line, sizeof line,
                                  "torus { 0.6, 1.5 %s rotate <%d, 0, %d> translate <%g, %g, 0> "
                                  "pigment { color rgb <1, 0.6, 0.3> } }\n",
                                  (i + j) % 2 ? "sturm" : "", 20 * i, 30 * j, x, y);
                    break;
                case 1:
                    std::snprintf(line, sizeof line,
                                  "blob { threshold 0.4 component 1, 1.2, <-0.5, 0, 0> component 1, 1.2, "
                                  "<0.6, 0.4, 0> %s scale <1, 1.5, 1> translate <%g, %g, 0> "
                                  "pigment { color rgb <0.3, 0.9, 0.4> } }\n",
                                  (i + j) % 2 ? "sturm" : "", x, y);
                    break;
                default:
                    std::snprintf(line, sizeof line,
                                  "torus { 1.4, 0.5 rotate <70, %d, 0> translate <%g, %g, 0> "
                                  "pigment { color rgb <0.5, 0.5, 1> } }\n",
                                  15 * j, x, y);
            }
            scene += line;
        }
    }
    scene += kSextic.substr(0, kSextic.size() - 5) + " scale <0.3, 0.3, 0.3> translate <0, 0, 6> }\n";
    TempDir dir;
    dir.write("object.zel", scene);
    std::string first;
    for (const char* slabs : {"-MB", "+MB1"}) {
        const RunResult r = run_zeltra({"+W96", "+H72", "-D", slabs}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto counts = stats_line(r.out, "  Slabs        ");
        ASSERT_TRUE(counts.has_value());
        EXPECT_EQ(counts->tests > 0, std::string(slabs) == "+MB1") << slabs;
        const std::string picture = dir.read("data.tga");
        if (first.empty())
            first = picture;
        else
            EXPECT_TRUE(picture == first) << "the pictures with and without slabs differ";
    }
}

// Every rendering thread tests the same shapes with a scratch of its own: the picture does not
// depend on how many threads drew it.
TEST(AlgebraicShapesRendered, PicturesAreTheSameOnOneThreadAndOnFour) {
    TempDir dir;
    dir.write("object.zel", with_sturm(std::string(kCamera) + kTorus + texture(0, true) + " }\n" + kBlob +
                                           texture(1, true) + " translate <0, 0, -3> }\n" + kSextic +
                                           texture(2, true) + " translate <0, 0, 4> }\n",
                                       true));
    std::string first;
    for (const char* threads : {"+N1", "+N4"}) {
        const RunResult r = run_zeltra({"+W64", "+H48", "-D", threads}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string picture = dir.read("data.tga");
        if (first.empty())
            first = picture;
        else
            EXPECT_TRUE(picture == first) << "the pictures on one and on four threads differ";
    }
}

}  // namespace
}  // namespace zeltra::test
