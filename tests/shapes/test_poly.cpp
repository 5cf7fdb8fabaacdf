// The poly family: rays against a torus, a cubic, an order-6 surface and a sphere written as a
// poly, with and without the Sturm solver; inside and normals against the polynomial itself;
// moved shapes against the same surfaces built in place; the counters, the box and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "algebraic_support.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "shape_support.h"
#include "shapes/plane.h"
#include "shapes/poly.h"

namespace zeltra {

using namespace test;

namespace {

MPoly cubic_polynomial() {  // x³ - x + y
    return power(MPoly::x(), 3) - MPoly::x() + MPoly::y();
}
MPoly sextic_polynomial() {  // x⁶ + y⁶ + z⁶ - 1
    return power(MPoly::x(), 6) + power(MPoly::y(), 6) + power(MPoly::z(), 6) - MPoly::constant(1);
}
MPoly sphere_polynomial() {
    return MPoly::x() * MPoly::x() + MPoly::y() * MPoly::y() + MPoly::z() * MPoly::z() - MPoly::constant(1);
}

Transform turned_and_moved() {
    Transform t = rotate_transform({90, 0, 0});
    chain_transform(t, translate_transform({1, 2, 3}));
    return t;
}

struct Surface {
    const char* name;
    std::function<std::unique_ptr<Poly>()> make;
    MPoly world;  // the polynomial in world space
};

Surface torus() {
    return {"torus R 2 r 0.5", [] { return create_torus(2, 0.5); }, torus_polynomial(2, 0.5)};
}
Surface cubic() {
    return {"cubic x³ - x + y", [] { return poly_of(cubic_polynomial(), 3); }, cubic_polynomial()};
}
Surface sextic() {
    return {"x⁶ + y⁶ + z⁶ = 1", [] { return poly_of(sextic_polynomial(), 6); }, sextic_polynomial()};
}
Surface sphere() {
    return {"unit sphere as a poly", [] { return poly_of(sphere_polynomial(), 2); }, sphere_polynomial()};
}
Surface moved_torus() {
    return {"torus turned upright and moved",
            [] {
                auto t = create_torus(2, 0.5);
                t->rotate({90, 0, 0});
                t->translate({1, 2, 3});
                return t;
            },
            moved(torus_polynomial(2, 0.5), turned_and_moved())};
}
Surface scaled_sphere() {
    return {"unit sphere as a poly, scaled by 2",
            [] {
                auto s = poly_of(sphere_polynomial(), 2);
                s->scale({2, 2, 2});
                return s;
            },
            moved(sphere_polynomial(), scale_transform({2, 2, 2}))};
}
Surface stretched_sextic() {
    return {"order-6 surface stretched and turned",
            [] {
                auto s = poly_of(sextic_polynomial(), 6);
                s->scale({1, 2, 0.5});
                s->rotate({0, 30, 0});
                return s;
            },
            [] {
                Transform t = scale_transform({1, 2, 0.5});
                chain_transform(t, rotate_transform({0, 30, 0}));
                return moved(sextic_polynomial(), t);
            }()};
}

const double kRing = std::sqrt(6.25 - 2.25 * 2.25);           // z where x = 2.25 meets the tube's outside
const double kSexticX = std::pow(1.0 - 1.0 / 64.0, 1.0 / 6);  // x⁶ + 0.5⁶ = 1
const double kSexticDiagonal = std::pow(3.0, -1.0 / 6);       // 3 s⁶ = 1

struct RayCase {
    const char* what;
    Surface (*surface)();
    Vector3 origin, dir;
    std::vector<double> depths;  // sorted; ignored when numeric
    bool numeric = false;        // the depths are the polynomial's crossings, found numerically
};

const RayCase kRays[] = {
    {"torus across both tubes", torus, {-5, 0, 0}, {1, 0, 0}, {2.5, 3.5, 6.5, 7.5}},
    {"torus through the hole", torus, {0, 5, 0}, {0, -1, 0}, {}},
    {"torus down through one tube", torus, {2, 5, 0}, {0, -1, 0}, {4.5, 5.5}},
    {"torus from the middle of the hole", torus, {0, 0, 0}, {1, 0, 0}, {1.5, 2.5}},
    {"torus from inside the tube", torus, {2, 0, 0}, {1, 0, 0}, {0.5}},
    {"torus met on the outside of one tube only", torus, {2.25, 0, -5}, {0, 0, 1}, {5 - kRing, 5 + kRing}},
    {"torus behind the ray", torus, {5, 0, 0}, {1, 0, 0}, {}},
    {"torus slantwise", torus, {-4, 1, -3}, normalize(Vector3{6, -1.2, 4}), {}, true},
    {"cubic along x: three crossings", cubic, {-5, 0, 0}, {1, 0, 0}, {4, 5, 6}},
    {"cubic along y: only the linear term is left", cubic, {0.5, -5, 0}, {0, 1, 0}, {5.375}},
    {"cubic off the axis", cubic, {-5, 0.2, 1}, {1, 0, 0}, {}, true},
    {"cubic slantwise", cubic, {-3, -2, 0}, normalize(Vector3{1, 0.7, 0.3}), {}, true},
    {"order 6 along x", sextic, {-5, 0, 0}, {1, 0, 0}, {4, 6}},
    {"order 6 off the axis", sextic, {-5, 0.5, 0}, {1, 0, 0}, {5 - kSexticX, 5 + kSexticX}},
    {"order 6 along the diagonal",
     sextic,
     {-3, -3, -3},
     normalize(Vector3{1, 1, 1}),
     {std::sqrt(3.0) * (3 - kSexticDiagonal), std::sqrt(3.0) * (3 + kSexticDiagonal)}},
    {"order 6 missed", sextic, {-5, 1.5, 0}, {1, 0, 0}, {}},
    {"sphere poly through the centre", sphere, {0, 0, -5}, {0, 0, 1}, {4, 6}},
    {"sphere poly touched: the double root gives one hit", sphere, {1, 0, -5}, {0, 0, 1}, {5}},
    {"sphere poly from its surface: the root at 0 is dropped", sphere, {0, 0, -1}, {0, 0, 1}, {2}},
    {"sphere poly scaled by 2: depths in world space", scaled_sphere, {0, 0, -5}, {0, 0, 1}, {3, 7}},
    {"moved torus: its axis is now z, through (1, 2, 3)", moved_torus, {3, 2, -5}, {0, 0, 1}, {7.5, 8.5}},
    {"moved torus: through its hole", moved_torus, {1, 2, -5}, {0, 0, 1}, {}},
    {"moved torus across", moved_torus, {-5, 2.1, 3.2}, {1, 0, 0}, {}, true},
    {"stretched order-6 surface", stretched_sextic, {-4, 0.3, -3}, normalize(Vector3{1, 0.1, 0.8}), {}, true},
};

}  // namespace

TEST(Poly, RaysHitWhereThePolynomialVanishesWithAndWithoutSturm) {
    for (const RayCase& c : kRays) {
        const Surface s = c.surface();
        const Field f = [&](const Vector3& p) { return s.world(p); };
        const std::vector<double> want = c.numeric ? crossings(f, c.origin, c.dir, 1e-4, 20) : c.depths;
        if (c.numeric) {
            ASSERT_FALSE(want.empty()) << c.what << ": the fixture ray misses";
        }
        for (bool use_sturm : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (use_sturm ? ", sturm" : ", closed form"));
            auto poly = s.make();
            poly->sturm = use_sturm;
            const auto hits = all_hits(*poly, make_ray(c.origin, c.dir));
            expect_depths(sorted_depths(hits), want, c.what, 1e-6);
            for (const Intersection& h : hits) {
                EXPECT_EQ(h.object, poly.get());
                expect_vec(h.point, c.origin + h.depth * c.dir, "point on the ray", 1e-9);
                // The normal is the polynomial's gradient, pointing where f grows.
                const Vector3 g = normalize(numeric_gradient(f, h.point));
                const Vector3 n = poly->normal(h.point);
                EXPECT_NEAR(length(n), 1.0, 1e-12);
                EXPECT_GT(dot(n, g), 1 - 1e-6) << "normal " << n.x << " " << n.y << " " << n.z;
            }
        }
    }
}

TEST(Poly, ShapesFarFromTheRayOriginAreHitWhereTheyAre) {
    // About the ray's origin the torus's ray polynomial would run from t⁴ to about d⁴, too far
    // apart for the quartic solver, which would clear t⁴ and report a crossing near d / 2.
    for (double d : {100.0, 1100.0, 5000.0, 20000.0}) {
        for (bool use_sturm : {false, true}) {
            auto t = create_torus(2, 0.5);
            t->sturm = use_sturm;
            const double eps = 1e-6;
            expect_depths(sorted_depths(all_hits(*t, make_ray({-d, 0, 0}, {1, 0, 0}))),
                          {d - 2.5, d - 1.5, d + 1.5, d + 2.5}, use_sturm ? "far torus, sturm" : "far torus",
                          eps);
        }
        // Surfaces given by their coefficients, moved far along the ray: a cubic, a quartic (the
        // torus written out) and the same quartic seen across its tube, so that crossings lie
        // before the ray's point nearest the surface's centre as well as beyond it.
        auto c = poly_of(cubic_polynomial(), 3);
        c->translate({d, 0, 0});
        expect_depths(sorted_depths(all_hits(*c, make_ray({0, 0, 0}, {1, 0, 0}))), {d - 1, d, d + 1},
                      "far cubic", 1e-6);
        auto q = poly_of(torus_polynomial(2, 0.5), 4);
        q->translate({d, 0, 0});
        expect_depths(sorted_depths(all_hits(*q, make_ray({0, 0, 0}, {1, 0, 0}))),
                      {d - 2.5, d - 1.5, d + 1.5, d + 2.5}, "far quartic", 1e-6);
        expect_depths(sorted_depths(all_hits(*q, make_ray({d - 2, 0, -d}, {0, 0, 1}))), {d - 1.5, d + 1.5},
                      "far quartic from the side", 1e-6);
        // A slanting ray, whose nearest point to the centre is no round number.
        const Vector3 dir = normalize(Vector3{0.3, 0.05, 1});
        const Vector3 from = Vector3{d - 1.8, 0.1, 0} - d * dir;
        const Field f = [&](const Vector3& p) { return torus_polynomial(2, 0.5)(p - Vector3{d, 0, 0}); };
        const std::vector<double> want = crossings(f, from, dir, d - 4, d + 4);
        ASSERT_EQ(want.size(), 2u);
        expect_depths(sorted_depths(all_hits(*q, make_ray(from, dir))), want, "far quartic, slanting", 1e-6);
    }
}

TEST(Poly, MovedShapesHitLikeTheSameSurfacesBuiltInPlace) {
    struct Case {
        const char* what;
        Surface (*surface)();
    };
    const Case cases[] = {{"torus", moved_torus}, {"sphere", scaled_sphere}, {"order 6", stretched_sextic}};
    for (const Case& c : cases) {
        const Surface s = c.surface();
        auto moved_shape = s.make();
        auto in_place = poly_of(s.world, moved_shape->order);
        ASSERT_FALSE(in_place->trans.has_value());
        int hits = 0;
        for (int i = 0; i < 9; ++i) {
            for (int j = 0; j < 9; ++j) {
                const Ray ray =
                    make_ray({-1 + 0.45 * i, 0.2 + 0.45 * j, -8}, normalize(Vector3{0.05 * i, -0.03 * j, 1}));
                const auto a = sorted_depths(all_hits(*moved_shape, ray));
                const auto b = sorted_depths(all_hits(*in_place, ray));
                expect_depths(a, b, c.what, 1e-6);
                hits += static_cast<int>(a.size());
                // Inside agrees too, a little before and beyond each hit.
                for (double d : a) {
                    for (double e : {-0.01, 0.01}) {
                        const Vector3 p = ray.origin + (d + e) * ray.direction;
                        EXPECT_EQ(moved_shape->inside(p), in_place->inside(p)) << c.what;
                    }
                }
            }
        }
        EXPECT_GT(hits, 20) << c.what << ": the fan of rays should meet the surface";
    }
}

TEST(Poly, InsideIsWhereThePolynomialIsBelowOneThousandth) {
    for (Surface (*make)() : {torus, cubic, sextic, moved_torus, stretched_sextic}) {
        const Surface s = make();
        auto poly = s.make();
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                for (int k = 0; k < 12; ++k) {
                    const Vector3 p{-3 + 0.53 * i, -1.3 + 0.41 * j, -2.9 + 0.57 * k};
                    const double f = s.world(p);
                    if (std::fabs(f - 0.001) < 1e-9) continue;  // too close to the line to call
                    EXPECT_EQ(poly->inside(p), f < 0.001)
                        << s.name << " at " << p.x << " " << p.y << " " << p.z;
                }
        poly->invert();
        EXPECT_TRUE(poly->inverted_flag());
        EXPECT_EQ(poly->inside({2, 0, 0}), !(s.world({2, 0, 0}) < 0.001)) << s.name;
    }
    // f = x: exactly 0.001 is outside, and inside once inverted.
    MPoly x = MPoly::x();
    auto plane = poly_of(x, 2);
    EXPECT_EQ(plane->coeffs[3], 1.0) << "x is the fourth term of order 2";
    EXPECT_FALSE(plane->inside({0.001, 5, 5}));
    EXPECT_TRUE(plane->inside({0.000999, 5, 5}));
    plane->invert();
    EXPECT_TRUE(plane->inside({0.001, 5, 5}));
    EXPECT_FALSE(plane->inside({0.000999, 5, 5}));
}

TEST(Poly, NormalWhereTheGradientVanishesIsTheXAxis) {
    auto s = poly_of(sphere_polynomial(), 2);
    expect_vec(s->normal({0, 0, 0}), {1, 0, 0});
    // Inversion leaves the normal alone.
    const Vector3 before = s->normal({0.6, 0.8, 0});
    s->invert();
    expect_vec(s->normal({0.6, 0.8, 0}), before);
    expect_vec(before, {0.6, 0.8, 0}, "", 1e-12);
}

TEST(Poly, TermOrderAndCounts) {
    EXPECT_EQ(poly_term_count(2), 10);
    EXPECT_EQ(poly_term_count(3), 20);
    EXPECT_EQ(poly_term_count(4), 35);
    EXPECT_EQ(poly_term_count(15), 816);
    auto p = new_poly(15);
    EXPECT_EQ(p->type(), ObjectType::POLY);
    EXPECT_EQ(p->kind, OBJ_STURM_ALLOWED);
    EXPECT_EQ(p->coeffs.size(), 816u);
    for (double c : p->coeffs) EXPECT_EQ(c, 0.0);
    EXPECT_FALSE(p->sturm);
    EXPECT_FALSE(p->trans.has_value());
    EXPECT_EQ(p->bbox.lengths.x, 1e30);
    // The torus terms land where the order-4 table puts them.
    const auto torus = create_torus(2, 0.5);
    const struct {
        std::size_t index;
        double value;
    } torus_terms[] = {{0, 1},  {4, 2},    {7, 2},  {9, -8.5},  {20, 1},
                       {23, 2}, {25, 7.5}, {30, 1}, {32, -8.5}, {34, 3.75 * 3.75}};
    double sum = 0;
    for (const auto& t : torus_terms) {
        EXPECT_EQ(torus->coeffs[t.index], t.value) << t.index;
        sum += std::fabs(torus->coeffs[t.index]);
    }
    double all = 0;
    for (double c : torus->coeffs) all += std::fabs(c);
    EXPECT_EQ(sum, all) << "no other coefficient is set";
    // The binomial coefficients, against the product formula.
    for (int n = 0; n <= 15; ++n) {
        double c = 1;
        for (int k = 0; k <= n; ++k) {
            EXPECT_EQ(binomial(n, k), static_cast<long>(std::llround(c))) << n << " " << k;
            c = c * (n - k) / (k + 1);
        }
        EXPECT_EQ(binomial(n, -1), 0);
        EXPECT_EQ(binomial(n, n + 1), 0);
    }
}

TEST(Poly, CountersCountEveryTestAndEverySolveWithRoots) {
    HitContext context(64);
    auto t = create_torus(2, 0.5);
    all_hits(*t, make_ray({-5, 0, 0}, {1, 0, 0}), context);  // hits
    all_hits(*t, make_ray({0, 5, 0}, {0, -1, 0}), context);  // no real root
    // Behind the ray: the closed form finds the roots, which are all dropped; the test still
    // counts as succeeded. The Sturm solver looks only ahead and finds none.
    all_hits(*t, make_ray({5, 0, 0}, {1, 0, 0}), context);
    EXPECT_EQ(context.stats.poly_tests, 3);
    EXPECT_EQ(context.stats.poly_tests_succeeded, 2);
    t->sturm = true;
    all_hits(*t, make_ray({5, 0, 0}, {1, 0, 0}), context);
    EXPECT_EQ(context.stats.poly_tests, 4);
    EXPECT_EQ(context.stats.poly_tests_succeeded, 2);
    // A direction of zero length is no test at all.
    EXPECT_TRUE(all_hits(*t, make_ray({-5, 0, 0}, {0, 0, 0}), context).empty());
    EXPECT_EQ(context.stats.poly_tests, 4);
}

TEST(Poly, ClippedHitsAreDropped) {
    auto t = create_torus(2, 0.5);
    auto clip = new_plane();
    clip->plane_normal = {1, 0, 0};  // x <= 0
    t->set_clip(std::move(clip));
    HitContext context(64);
    expect_depths(sorted_depths(all_hits(*t, make_ray({-5, 0, 0}, {1, 0, 0}), context)), {2.5, 3.5},
                  "clipped");
    EXPECT_EQ(context.stats.clip_tests, 4);
}

TEST(Poly, TorusBoxHoldsTheWholeSurface) {
    struct Case {
        double big, small;
        Vector3 lower, lengths;
    };
    const Case cases[] = {
        {2, 0.5, {-2.5, -2, -2.5}, {5, 4, 5}},
        // A tube wider than the ring reaches r above and below it, more than R.
        {0.5, 2, {-2.5, -2, -2.5}, {5, 4, 5}},
        {-2, 0.5, {-2.5, -2, -2.5}, {5, 4, 5}},  // the radii's signs do not matter
    };
    for (const Case& c : cases) {
        const auto t = create_torus(c.big, c.small);
        expect_vec(t->bbox.lower_left, c.lower, "lower");
        expect_vec(t->bbox.lengths, c.lengths, "lengths");
        // Every hit of a fan of rays lies in the box.
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const Vector3 o{-3 + 0.3 * i, 6, -3 + 0.3 * j};
                for (const Intersection& h : all_hits(*t, make_ray(o, normalize(Vector3{0.1, -1, 0.05})))) {
                    const Vector3 rel = h.point - t->bbox.lower_left;
                    EXPECT_TRUE(rel.x >= -1e-9 && rel.y >= -1e-9 && rel.z >= -1e-9 &&
                                rel.x <= c.lengths.x + 1e-9 && rel.y <= c.lengths.y + 1e-9 &&
                                rel.z <= c.lengths.z + 1e-9)
                        << c.big << " " << c.small << ": " << h.point.x << " " << h.point.y << " "
                        << h.point.z;
                }
            }
        }
    }
    // Moves carry the box along.
    auto t = create_torus(2, 0.5);
    t->translate({1, 2, 3});
    expect_vec(t->bbox.lower_left, {-1.5, 0, 0.5});
    t->rotate({90, 0, 0});  // y goes to z, z to -y
    expect_vec(t->bbox.lower_left, {-1.5, -5.5, 0}, "turned", 1e-9);
    expect_vec(t->bbox.lengths, {5, 5, 4}, "turned", 1e-9);
}

TEST(Poly, CopiesOwnTheirCoefficientsAndTransform) {
    auto t = create_torus(2, 0.5);
    t->translate({0, 0, 1});
    t->sturm = true;
    t->invert();
    auto copy = t->copy();
    auto& c = static_cast<Poly&>(*copy);
    EXPECT_EQ(c.order, 4);
    EXPECT_TRUE(c.sturm);
    EXPECT_TRUE(c.inverted);
    EXPECT_EQ(c.coeffs, t->coeffs);
    const Ray ray = make_ray({-5, 0, 1}, {1, 0, 0});
    expect_depths(sorted_depths(all_hits(c, ray)), {2.5, 3.5, 6.5, 7.5}, "copy");
    c.translate({0, 0, 10});
    c.coeffs[34] = 0;
    EXPECT_EQ(t->coeffs[34], 3.75 * 3.75);
    expect_depths(sorted_depths(all_hits(*t, ray)), {2.5, 3.5, 6.5, 7.5},
                  "the original after moving the copy");
}

}  // namespace zeltra
