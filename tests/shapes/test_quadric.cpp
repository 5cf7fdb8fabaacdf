#include <gtest/gtest.h>

#include <cmath>

#include "base/stats.h"
#include "geometry/matrix.h"
#include "shape_support.h"
#include "shapes/quadric.h"

namespace zeltra {

using namespace test;

namespace {

// The unit sphere x² + y² + z² - 1.
std::unique_ptr<Quadric> unit_sphere() {
    return create_quadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1);
}

// f at a point, written out term by term (independently of the shape's own inside test).
double f_at(const Quadric& q, const Vector3& p) {
    return q.sq_terms.x * p.x * p.x + q.sq_terms.y * p.y * p.y + q.sq_terms.z * p.z * p.z +
           q.mixed_terms.x * p.x * p.y + q.mixed_terms.y * p.x * p.z + q.mixed_terms.z * p.y * p.z +
           q.lin_terms.x * p.x + q.lin_terms.y * p.y + q.lin_terms.z * p.z + q.const_term;
}

struct RayCase {
    const char* what;
    Vector3 squares, mixed, linear;
    double constant;
    Vector3 origin, dir;
    std::vector<double> pushed;  // depths in push order
};

const RayCase kQuadricRays[] = {
    {"sphere through the centre", {1, 1, 1}, {}, {}, -1, {0, 0, -5}, {0, 0, 1}, {6, 4}},
    {"sphere from inside", {1, 1, 1}, {}, {}, -1, {0, 0, 0}, {0, 0, 1}, {1}},
    {"sphere touched tangentially", {1, 1, 1}, {}, {}, -1, {1, 0, -5}, {0, 0, 1}, {5}},
    {"sphere missed", {1, 1, 1}, {}, {}, -1, {2, 0, -5}, {0, 0, 1}, {}},
    {"sphere behind the ray", {1, 1, 1}, {}, {}, -1, {0, 0, 5}, {0, 0, 1}, {}},
    {"sphere beyond 1e7", {1, 1, 1}, {}, {}, -1, {0, 0, -2e7}, {0, 0, 1}, {}},
    {"sphere root nearer than 0.001", {1, 1, 1}, {}, {}, -1, {0, 0, -1.0005}, {0, 0, 1}, {2.0005}},
    {"plane y = 2 from above", {}, {}, {0, 1, 0}, -2, {0, 7, 0}, {0, -1, 0}, {5}},
    {"plane y = 2 from below", {}, {}, {0, 1, 0}, -2, {0, -1, 0}, {0, 1, 0}, {3}},
    {"plane y = 2, ray along it", {}, {}, {0, 1, 0}, -2, {0, 7, 0}, {1, 0, 0}, {}},
    {"cylinder x² + y² = 1 across", {1, 1, 0}, {}, {}, -1, {-5, 0, 3}, {1, 0, 0}, {6, 4}},
    {"cylinder x² + y² = 1 along its axis", {1, 1, 0}, {}, {}, -1, {0, 0, -5}, {0, 0, 1}, {}},
    // xy = 1: the ray y = 2 meets it once, at x = 0.5.
    {"hyperbolic cylinder xy = 1", {}, {1, 0, 0}, {}, -1, {-5, 2, 0}, {1, 0, 0}, {5.5}},
    // Cone x² + y² = z² from off the apex, across both nappes.
    {"double cone", {1, 1, -1}, {}, {}, 0, {-5, 0, 1}, {1, 0, 0}, {6, 4}},
};

}  // namespace

TEST(Quadric, NewQuadricAndTheStatementsFields) {
    auto q = new_quadric();
    EXPECT_EQ(q->type(), ObjectType::QUADRIC);
    EXPECT_EQ(q->kind, 0u);
    EXPECT_EQ(q->sq_terms, (Vector3{1, 1, 1}));
    EXPECT_EQ(q->const_term, 1.0);
    EXPECT_FALSE(q->has_quadratic);
    EXPECT_EQ(q->bbox.lengths.x, 1e30);

    auto c = create_quadric({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 10);
    EXPECT_EQ(c->sq_terms, (Vector3{1, 2, 3}));
    EXPECT_EQ(c->mixed_terms, (Vector3{4, 5, 6}));
    EXPECT_EQ(c->lin_terms, (Vector3{7, 8, 9}));
    EXPECT_EQ(c->const_term, 10);
    EXPECT_TRUE(c->has_quadratic);
    // Any one second-order coefficient is enough; linear ones are not.
    EXPECT_TRUE(create_quadric({0, 0, 0}, {0, 0, 1e-300}, {0, 0, 0}, 0)->has_quadratic);
    EXPECT_TRUE(create_quadric({0, -1, 0}, {0, 0, 0}, {0, 0, 0}, 0)->has_quadratic);
    EXPECT_FALSE(create_quadric({0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 5)->has_quadratic);
}

TEST(Quadric, RayTableAndTestCounters) {
    HitContext context(64);
    int hits = 0;
    for (const RayCase& c : kQuadricRays) {
        auto q = create_quadric(c.squares, c.mixed, c.linear, c.constant);
        const auto got = all_hits(*q, make_ray(c.origin, c.dir), context);
        ASSERT_EQ(got.size(), c.pushed.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].depth, c.pushed[i], 1e-9) << c.what;
            EXPECT_NEAR(f_at(*q, got[i].point), 0.0, 1e-9) << c.what;
            EXPECT_EQ(got[i].object, q.get());
        }
        if (!got.empty()) ++hits;
    }
    EXPECT_EQ(context.stats.quadric_tests, static_cast<long>(std::size(kQuadricRays)));
    EXPECT_EQ(context.stats.quadric_tests_succeeded, hits);
}

TEST(Quadric, WithoutTheQuadraticFlagTheRayEquationIsLinear) {
    // The flag alone decides whether the t² term is formed: with it cleared, a sphere is met
    // where its tangent-free linear part vanishes, t = -qc / (2 qb).
    auto q = unit_sphere();
    q->has_quadratic = false;
    expect_depths(sorted_depths(all_hits(*q, make_ray({0, 0, -5}, {0, 0, 1}))), {2.4}, "linear only");
}

TEST(Quadric, FillsAndUsesTheRaysProductCache) {
    auto q = unit_sphere();
    Ray ray = make_ray({0, 0, -5}, {0, 0, 1});
    EXPECT_FALSE(ray.quadric_terms_valid);
    expect_depths(sorted_depths(all_hits(*q, ray)), {4, 6}, "fresh ray");
    EXPECT_TRUE(ray.quadric_terms_valid);
    EXPECT_EQ(ray.quadric_terms[2], 25.0);  // o.z²
    // A ray whose cache is marked valid is answered from the cache: moving the origin without
    // clearing the flag keeps the old answer, and clearing it gives the new one.
    ray.origin = {0, 0, -10};
    expect_depths(sorted_depths(all_hits(*q, ray)), {4, 6}, "stale but marked valid");
    ray.quadric_terms_valid = false;
    expect_depths(sorted_depths(all_hits(*q, ray)), {9, 11}, "refreshed");
}

TEST(Quadric, RaysFromOneOriginGiveTheSameAnswersAndFollowAMove) {
    // The table's rays asked twice (with the ray's product cache refreshed in between) give the
    // same answers: nothing of an earlier ray is kept in the quadric.
    for (const RayCase& c : kQuadricRays) {
        auto q = create_quadric(c.squares, c.mixed, c.linear, c.constant);
        Ray ray = make_ray(c.origin, c.dir);
        const auto first = all_hits(*q, ray);
        ray.quadric_terms_valid = false;
        const auto second = all_hits(*q, ray);
        ASSERT_EQ(first.size(), c.pushed.size()) << c.what;
        ASSERT_EQ(second.size(), c.pushed.size()) << c.what;
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_NEAR(first[i].depth, c.pushed[i], 1e-9) << c.what;
            EXPECT_NEAR(second[i].depth, c.pushed[i], 1e-9) << c.what;
        }
    }
    // Rays from one eye in several directions, before and after the quadric moves: each must see
    // the surface where it is now.
    const Vector3 eye{0, 0, -5};
    const Vector3 ahead{0, 0, 1};
    const Vector3 up_and_ahead = normalize(Vector3{0, 1, 1});
    const double r50 = std::sqrt(50.0);
    struct Step {
        const char* what;
        Vector3 move;
        std::vector<double> ahead, up_and_ahead;
    };
    const Step steps[] = {
        {"at the origin", {0, 0, 0}, {4, 6}, {}},
        {"moved up by 5", {0, 5, 0}, {}, {r50 - 1, r50 + 1}},
        {"moved back and along z", {0, -5, 2}, {6, 8}, {}},
    };
    auto q = unit_sphere();
    for (const Step& step : steps) {
        q->translate(step.move);
        expect_depths(sorted_depths(all_hits(*q, make_ray(eye, ahead))), step.ahead, step.what);
        expect_depths(sorted_depths(all_hits(*q, make_ray(eye, up_and_ahead))), step.up_and_ahead, step.what);
    }
}

TEST(Quadric, InsideHasAToleranceOfOneThousandth) {
    // f = x: inside when x < 0.001.
    auto q = create_quadric({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0);
    struct Case {
        double x;
        bool inside, inside_inverted;
    };
    const Case cases[] = {
        {-0.5, true, false},  {0.0, true, true},     // on the surface: inside either way
        {0.0005, true, true},                        // within the band: inside either way
        {0.0009, true, true}, {0.001, false, true},  // f exactly 0.001 is outside
        {0.5, false, true},
    };
    for (const Case& c : cases) EXPECT_EQ(q->inside({c.x, 3, -2}), c.inside) << c.x;
    q->invert();
    EXPECT_TRUE(q->inverted_flag());
    EXPECT_EQ(q->lin_terms, (Vector3{-1, 0, 0}));
    for (const Case& c : cases) EXPECT_EQ(q->inside({c.x, 3, -2}), c.inside_inverted) << "inverted " << c.x;
    // The sphere's surface points are inside.
    auto s = unit_sphere();
    EXPECT_TRUE(s->inside({0, 1, 0}));
    EXPECT_TRUE(s->inside({0.6, 0.8, 0}));
    EXPECT_FALSE(s->inside({0, 1.001, 0}));
}

TEST(Quadric, InvertKeepsTheSurfaceAndFlipsTheNormal) {
    auto q = unit_sphere();
    q->invert();
    expect_depths(sorted_depths(all_hits(*q, make_ray({0, 0, -5}, {0, 0, 1}))), {4, 6}, "inverted sphere");
    expect_vec(q->normal({1, 0, 0}), {-1, 0, 0});
    q->invert();
    EXPECT_FALSE(q->inverted_flag());
    EXPECT_EQ(q->const_term, -1);
}

TEST(Quadric, NormalIsTheGradientAndFallsBackWhereItVanishes) {
    struct Case {
        const char* what;
        Vector3 squares, mixed, linear;
        double constant;
        Vector3 point, normal;
    };
    const double r = 1 / std::sqrt(2.0);
    const Case cases[] = {
        {"sphere", {1, 1, 1}, {}, {}, -1, {0, 0, -1}, {0, 0, -1}},
        {"sphere, unnormalised gradient", {1, 1, 1}, {}, {}, -4, {0, 2, 0}, {0, 1, 0}},
        {"xy = 1", {}, {1, 0, 0}, {}, -1, {1, 1, 0}, {r, r, 0}},
        {"linear terms", {}, {}, {0, 3, 4}, 0, {0, 0, 0}, {0, 0.6, 0.8}},
        // Gradient of xz + yz is (z, z, x + y).
        {"mixed xz and yz", {}, {0, 1, 1}, {}, 0, {1, 1, 1}, normalize(Vector3{1, 1, 2})},
        {"cone apex", {1, 1, -1}, {}, {}, 0, {0, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        auto q = create_quadric(c.squares, c.mixed, c.linear, c.constant);
        expect_vec(q->normal(c.point), c.normal, c.what);
    }
}

TEST(Quadric, TranslationRewritesTheCoefficients) {
    // A sphere of radius 2 moved to (1, 2, 3): x² + y² + z² - 2x - 4y - 6z + 10.
    auto q = create_quadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -4);
    q->translate({1, 2, 3});
    expect_vec(q->sq_terms, {1, 1, 1}, "squares");
    expect_vec(q->mixed_terms, {0, 0, 0}, "mixed");
    expect_vec(q->lin_terms, {-2, -4, -6}, "linear");
    EXPECT_NEAR(q->const_term, 10, 1e-12);
    // Scaling by (2, 1, 1) stretches the unit sphere: x²/4 + y² + z² - 1.
    auto e = unit_sphere();
    e->scale({2, 1, 1});
    expect_vec(e->sq_terms, {0.25, 1, 1}, "scaled squares");
    EXPECT_NEAR(e->const_term, -1, 1e-12);
}

TEST(Quadric, TransformedSurfaceHoldsTheTransformedPointsAndNormals) {
    const Transform t = scale_rotate_translate({1, 2, 3}, {30, 40, 50}, {1, -2, 3});
    // A hyperboloid with mixed and linear terms, so that every coefficient takes part.
    auto original = create_quadric({1, 2, -1}, {0.5, 0, 0.3}, {0.2, 0, -0.4}, -1);
    auto moved = object_copy(original.get());
    auto* m = static_cast<Quadric*>(moved.get());
    m->transform(t);
    // Points of the original surface: where rays from the origin meet it.
    for (const Vector3& dir : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, normalize(Vector3{1, 1, 0.2}),
                               normalize(Vector3{-1, 0.5, 0.1})}) {
        const auto hits = all_hits(*original, make_ray({0, 0, 0}, dir));
        ASSERT_FALSE(hits.empty());
        for (const auto& h : hits) {
            Vector3 p;
            xform_point(p, h.point, t);
            EXPECT_NEAR(f_at(*m, p), 0.0, 1e-9);
            Vector3 n;
            xform_normal(n, original->normal(h.point), t);
            expect_vec(m->normal(p), normalize(n), "normal", 1e-9);
        }
    }
    // The same by steps.
    auto by_steps = object_copy(original.get());
    by_steps->scale({1, 2, 3});
    by_steps->rotate({30, 40, 50});
    by_steps->translate({1, -2, 3});
    auto* s = static_cast<Quadric*>(by_steps.get());
    expect_vec(s->sq_terms, m->sq_terms, "squares", 1e-12);
    expect_vec(s->mixed_terms, m->mixed_terms, "mixed", 1e-12);
    expect_vec(s->lin_terms, m->lin_terms, "linear", 1e-12);
    EXPECT_NEAR(s->const_term, m->const_term, 1e-12);
    EXPECT_TRUE(m->has_quadratic);
}

TEST(Quadric, RotatedPlaneStaysLinearAndIsHitWhereExpected) {
    // y = 2, rotated 90 degrees about z: x = -2.
    auto q = create_quadric({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, -2);
    q->rotate({0, 0, 90});
    EXPECT_FALSE(q->has_quadratic);
    EXPECT_EQ(q->sq_terms, (Vector3{0, 0, 0}));
    EXPECT_EQ(q->mixed_terms, (Vector3{0, 0, 0}));
    expect_depths(sorted_depths(all_hits(*q, make_ray({5, 0.3, 0.4}, {-1, 0, 0}))), {7}, "rotated plane",
                  1e-9);
    EXPECT_TRUE(q->inside({-3, 0, 0}) != q->inside({-1, 0, 0}));
}

TEST(Quadric, BoxFollowsTransforms) {
    auto q = unit_sphere();
    q->bbox = {{-1, -1, -1}, {2, 2, 2}};  // as automatic bounding would give it
    q->translate({5, 0, 0});
    expect_vec(q->bbox.lower_left, {4, -1, -1});
    expect_vec(q->bbox.lengths, {2, 2, 2});
    q->scale({1, 3, 1});
    expect_vec(q->bbox.lower_left, {4, -3, -1});
    expect_vec(q->bbox.lengths, {2, 6, 2});
}

}  // namespace zeltra
