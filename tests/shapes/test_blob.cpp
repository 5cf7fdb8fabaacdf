// The blob: rays against one component and against several overlapping ones (one of them
// negative), with and without the Sturm solver, checked against the field evaluated directly;
// inside and normals against the field; moved blobs against blobs built in place; the events along
// a ray, the reports of make_blob, the counters, the box and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "algebraic_support.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "shape_support.h"
#include "shapes/blob.h"
#include "support/console_capture.h"

namespace zeltra {

using namespace test;

namespace {

struct BlobParts {
    double threshold;
    std::vector<BlobElement> elements;  // as the scene gives them
};

std::unique_ptr<Blob> build(const BlobParts& parts) {
    auto blob = new_blob();
    make_blob(*blob, parts.threshold, parts.elements, false);
    return blob;
}

// The field less the threshold, summed directly from the scene's components: positive inside.
double field(const BlobParts& parts, const Vector3& p) {
    double sum = 0.0;
    for (const BlobElement& e : parts.elements) {
        const double d_sq = dot(p - e.center, p - e.center);
        const double r_sq = e.radius * e.radius;
        if (d_sq < r_sq) sum += e.strength * (1 - d_sq / r_sq) * (1 - d_sq / r_sq);
    }
    return sum - parts.threshold;
}

const BlobParts kOne{0.5, {{1, 1, {0, 0, 0}}}};
// Two overlapping components and a negative one denting them from above.
const BlobParts kThree{0.4, {{1, 1, {-0.6, 0, 0}}, {1, 1, {0.6, 0, 0}}, {-0.5, 0.6, {0, 0.5, 0}}}};

const double kSurface = std::sqrt(1 - std::sqrt(0.5));  // where (1 - d²)² = 0.5

struct Shape {
    const char* name;
    std::function<std::unique_ptr<Blob>()> make;
    std::function<double(const Vector3&)> world;  // the field less the threshold in world space
};

Shape one() {
    return {"one component", [] { return build(kOne); }, [](const Vector3& p) { return field(kOne, p); }};
}
Shape three() {
    return {"three components", [] { return build(kThree); },
            [](const Vector3& p) { return field(kThree, p); }};
}
Transform stretch() {
    Transform t = scale_transform({1, 2, 1});
    chain_transform(t, rotate_transform({0, 0, 30}));
    chain_transform(t, translate_transform({0.5, -1, 2}));
    return t;
}
Shape stretched() {
    return {"three components stretched, turned and moved",
            [] {
                auto b = build(kThree);
                b->scale({1, 2, 1});
                b->rotate({0, 0, 30});
                b->translate({0.5, -1, 2});
                return b;
            },
            [](const Vector3& p) {
                Vector3 q;
                xform_point_inverse(q, p, stretch());
                return field(kThree, q);
            }};
}

struct RayCase {
    const char* what;
    Shape (*shape)();
    Vector3 origin, dir;
    std::vector<double> depths;  // sorted; ignored when numeric
    bool numeric = false;        // the field's crossings, found numerically
};

const RayCase kRays[] = {
    {"one component through its centre", one, {0, 0, -5}, {0, 0, 1}, {5 - kSurface, 5 + kSurface}},
    {"one component from inside its sphere, outside the surface",
     one,
     {0, 0, -0.9},
     {0, 0, 1},
     {0.9 - kSurface, 0.9 + kSurface}},
    {"one component from its centre", one, {0, 0, 0}, {0, 0, 1}, {kSurface}},
    {"one component missed", one, {0, 2, -5}, {0, 0, 1}, {}},
    {"one component grazed: the sphere counts as missed", one, {0, 1 - 1e-7, -5}, {0, 0, 1}, {}},
    {"one component behind the ray", one, {0, 0, 5}, {0, 0, 1}, {}},
    {"three components along the pair", three, {-5, 0, 0}, {1, 0, 0}, {}, true},
    {"three components through the dent", three, {0, 5, 0}, {0, -1, 0}, {}, true},
    {"three components slantwise", three, {-3, 2, -2}, normalize(Vector3{3, -2.2, 2.1}), {}, true},
    {"three components just under the dent", three, {-5, 0.2, 0.1}, {1, 0, 0}, {}, true},
    {"moved blob", stretched, {-4, -1, 2}, {1, 0, 0}, {}, true},
    {"moved blob slantwise", stretched, {0, -6, 0}, normalize(Vector3{0.1, 1, 0.4}), {}, true},
};

}  // namespace

TEST(Blob, RaysHitWhereTheFieldMeetsTheThresholdWithAndWithoutSturm) {
    for (const RayCase& c : kRays) {
        const Shape s = c.shape();
        const std::vector<double> want =
            c.numeric ? crossings(s.world, c.origin, c.dir, 0.001, 20) : c.depths;
        if (c.numeric) {
            ASSERT_FALSE(want.empty()) << c.what << ": the fixture ray misses";
        }
        for (bool use_sturm : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (use_sturm ? ", sturm" : ", closed form"));
            auto blob = s.make();
            blob->sturm = use_sturm;
            HitContext context(64);
            const auto hits = all_hits(*blob, make_ray(c.origin, c.dir), context);
            expect_depths(sorted_depths(hits), want, c.what, 1e-6);
            EXPECT_EQ(context.stats.blob_tests, 1);
            EXPECT_EQ(context.stats.blob_tests_succeeded, hits.empty() ? 0 : 1);
            for (const Intersection& h : hits) {
                EXPECT_EQ(h.object, blob.get());
                // The normal points where the field falls.
                const Vector3 g = normalize(numeric_gradient(s.world, h.point));
                const Vector3 n = blob->normal(h.point);
                EXPECT_NEAR(length(n), 1.0, 1e-12);
                EXPECT_LT(dot(n, g), -1 + 1e-6) << "normal " << n.x << " " << n.y << " " << n.z;
            }
        }
    }
}

TEST(Blob, BlobsFarFromTheRayOriginAreHitWhereTheyAre) {
    for (double d : {100.0, 1100.0, 5000.0, 20000.0}) {
        for (bool use_sturm : {false, true}) {
            auto blob = build(kOne);
            blob->sturm = use_sturm;
            expect_depths(sorted_depths(all_hits(*blob, make_ray({-d, 0, 0}, {1, 0, 0}))),
                          {d - kSurface, d + kSurface}, use_sturm ? "far blob, sturm" : "far blob", 1e-6);
            // Three components, moved far away and seen along the pair.
            auto three_far = build(kThree);
            three_far->sturm = use_sturm;
            three_far->translate({d, 0, 0});
            std::vector<double> want = crossings([](const Vector3& p) { return field(kThree, p); },
                                                 {-5, 0, 0}, {1, 0, 0}, 0.001, 10);
            for (double& w : want) w += d - 5;
            expect_depths(sorted_depths(all_hits(*three_far, make_ray({0, 0, 0}, {1, 0, 0}))), want,
                          "far three", 1e-6);
        }
    }
}

TEST(Blob, InsideIsWhereTheFieldReachesTheThreshold) {
    for (Shape (*make)() : {one, three, stretched}) {
        const Shape s = make();
        auto blob = s.make();
        auto inverted = s.make();
        inverted->invert();
        for (int i = 0; i < 15; ++i)
            for (int j = 0; j < 15; ++j)
                for (int k = 0; k < 15; ++k) {
                    const Vector3 p{-2 + 0.27 * i, -3 + 0.41 * j, -1.3 + 0.37 * k};
                    const double f = s.world(p);
                    if (std::fabs(f) < 1e-5) continue;
                    EXPECT_EQ(blob->inside(p), f > 0) << s.name << " at " << p.x << " " << p.y << " " << p.z;
                    EXPECT_EQ(inverted->inside(p), !(f > 0)) << s.name;
                }
    }
    // The field exactly at the threshold is inside: (1 - 0.75)² at squared distance 0.75.
    auto blob = build({0.0625, {{1, 1, {0, 0, 0}}}});
    EXPECT_TRUE(blob->inside({0.5, 0.5, 0.5}));
    EXPECT_FALSE(build({0.0625 + 2e-6, {{1, 1, {0, 0, 0}}}})->inside({0.5, 0.5, 0.5}));
    blob->invert();
    EXPECT_FALSE(blob->inside({0.5, 0.5, 0.5}));
}

TEST(Blob, NormalsOfAWeakFieldStillFollowItsGradient) {
    // Strength 0.001 over radius 10: the gradient at the surface is tiny but has a direction.
    const BlobParts weak{0.0005, {{0.001, 10, {0, 0, 0}}}};
    auto blob = build(weak);
    const auto hits = all_hits(*blob, make_ray({-20, 3, 0}, {1, 0, 0}));
    ASSERT_EQ(hits.size(), 2u);
    for (const Intersection& h : hits) {
        const Vector3 g =
            normalize(numeric_gradient([&](const Vector3& p) { return field(weak, p); }, h.point, 1e-4));
        EXPECT_LT(dot(blob->normal(h.point), g), -1 + 1e-6);
    }
    // Where the gradient vanishes (the centre) the normal is the x axis.
    expect_vec(build(kOne)->normal({0, 0, 0}), {1, 0, 0});
}

TEST(Blob, MovedBlobsHitLikeBlobsBuiltInPlace) {
    // A move and a uniform scale can be written into the components themselves: centres moved and
    // scaled, radii scaled, strengths kept.
    auto moved_blob = build(kThree);
    moved_blob->scale({1.5, 1.5, 1.5});
    moved_blob->translate({1, -2, 0.5});
    BlobParts parts = kThree;
    for (BlobElement& e : parts.elements) {
        e.center = 1.5 * e.center + Vector3{1, -2, 0.5};
        e.radius *= 1.5;
    }
    auto in_place = build(parts);
    int hits = 0;
    for (int i = 0; i < 11; ++i) {
        for (int j = 0; j < 11; ++j) {
            const Ray ray =
                make_ray({-2 + 0.3 * i, -3.5 + 0.3 * j, -6}, normalize(Vector3{0.02 * i, 0.01 * j, 1}));
            const auto a = sorted_depths(all_hits(*moved_blob, ray));
            expect_depths(a, sorted_depths(all_hits(*in_place, ray)), "moved against in place", 1e-7);
            hits += static_cast<int>(a.size());
            for (double d : a) {
                const Vector3 p = ray.origin + d * ray.direction;
                expect_vec(moved_blob->normal(p), in_place->normal(p), "normal", 1e-7);
                for (double e : {-0.01, 0.01}) {
                    const Vector3 q = p + e * ray.direction;
                    EXPECT_EQ(moved_blob->inside(q), in_place->inside(q));
                }
            }
        }
    }
    EXPECT_GT(hits, 40);
    // The box follows as well.
    expect_vec(moved_blob->bbox.lower_left, in_place->bbox.lower_left, "box", 1e-12);
    expect_vec(moved_blob->bbox.lengths, in_place->bbox.lengths, "box", 1e-12);
}

TEST(Blob, EventsAreSortedAndANewEventGoesBeforeEqualOnes) {
    // Two components on one sphere, one ahead: the later-stored component's events come first
    // among equals, and each leaving follows its entering.
    auto blob = build({0.5, {{1, 1, {0, 0, 5}}, {2, 1, {0, 0, 5}}, {1, 0.5, {0, 0, 8}}}});
    // Stored reversed: index 0 is the sphere at z = 8, 1 the second and 2 the first given.
    ASSERT_EQ(blob->components.size(), 3u);
    EXPECT_EQ(blob->components[0].center.z, 8);
    EXPECT_EQ(blob->components[1].coef0, 2);
    EXPECT_EQ(blob->components[2].coef0, 1);
    LineVector<RayEvent> events;
    const int n = blob_events({0, 0, 0}, {0, 0, 1}, *blob, 0.01, events);
    ASSERT_EQ(n, 6);
    const struct {
        double depth;
        int index;
        bool leaving;
    } want[] = {{4, 2, false}, {4, 1, false}, {6, 2, true}, {6, 1, true}, {7.5, 0, false}, {8.5, 0, true}};
    for (int i = 0; i < n; ++i) {
        const RayEvent& e = events[static_cast<std::size_t>(i)];
        EXPECT_NEAR(e.depth, want[i].depth, 1e-12) << i;
        EXPECT_EQ(e.index, want[i].index) << i;
        EXPECT_EQ(e.leaving, want[i].leaving) << i;
    }
    // From inside the first sphere its entering depth is 0; a sphere wholly behind gives nothing.
    const int m = blob_events({0, 0, 5.5}, {0, 0, 1}, *blob, 0.01, events);
    ASSERT_EQ(m, 6);
    EXPECT_EQ(events[0].depth, 0.0);
    EXPECT_EQ(blob_events({0, 0, 20}, {0, 0, 1}, *blob, 0.01, events), 0);
}

TEST(Blob, MakeBlobReportsDegenerateComponentsAndNeedsOne) {
    ConsoleCapture console;
    auto blob = new_blob();
    make_blob(*blob, 0.5,
              std::vector<BlobElement>{{1, 1, {0, 0, 0}}, {0, 1, {3, 0, 0}}, {1, 0.000001, {0, 5, 0}}},
              false);
    EXPECT_EQ(console.err(), "Degenerate blob element\nDegenerate blob element\n");
    EXPECT_EQ(blob->components.size(), 3u) << "degenerate components stay";
    // The strength-0 component adds nothing: the field there is only the other's.
    const auto hits = all_hits(*blob, make_ray({3, 0, -5}, {0, 0, 1}));
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(blob->threshold, 0.5);
    EXPECT_EQ(blob->type(), ObjectType::BLOB);
    EXPECT_EQ(blob->kind, OBJ_STURM_ALLOWED);

    auto empty = new_blob();
    EXPECT_EQ(scene_error_of([&] { make_blob(*empty, 1.0, {}, false); }),
              std::optional<std::string>("Need at least one component in a blob."));
}

TEST(Blob, BoxHoldsEveryComponentSphere) {
    ConsoleCapture console;
    auto blob = build({0.5, {{1, 1, {0, 0, 0}}, {1, 2, {3, 1, -1}}, {1, -0.5, {-2, 0, 0}}}});
    EXPECT_EQ(console.err(), "Degenerate blob element\n") << "a radius below 1e-5 is reported, sign and all";
    // A negative radius is the same sphere: its box is not turned inside out.
    expect_vec(blob->bbox.lower_left, {-2.5, -1, -3});
    expect_vec(blob->bbox.lengths, {7.5, 4, 4});
}

TEST(Blob, CountersAndAVanishingDirection) {
    auto blob = build(kOne);
    HitContext context(64);
    all_hits(*blob, make_ray({0, 0, -5}, {0, 0, 1}), context);
    all_hits(*blob, make_ray({0, 3, -5}, {0, 0, 1}), context);     // no event
    all_hits(*blob, make_ray({0, 0.95, -5}, {0, 0, 1}), context);  // meets the sphere, not the surface
    all_hits(*blob, make_ray({0, 0, -5}, {0, 0, 0}), context);     // counted, then nothing
    EXPECT_EQ(context.stats.blob_tests, 4);
    EXPECT_EQ(context.stats.blob_tests_succeeded, 1);
}

TEST(Blob, CopiesAreIndependent) {
    auto blob = build(kThree);
    blob->translate({0, 0, 1});
    blob->sturm = true;
    auto copy = blob->copy();
    auto& c = static_cast<Blob&>(*copy);
    EXPECT_TRUE(c.sturm);
    EXPECT_EQ(c.components.size(), 3u);
    const Ray ray = make_ray({-5, 0, 1}, {1, 0, 0});
    const auto before = sorted_depths(all_hits(*blob, ray));
    ASSERT_FALSE(before.empty());
    expect_depths(sorted_depths(all_hits(c, ray)), before, "copy");
    c.translate({0, 5, 0});
    c.components[0].coef0 = 0;
    expect_depths(sorted_depths(all_hits(*blob, ray)), before, "the original after changing the copy");
}

}  // namespace zeltra
