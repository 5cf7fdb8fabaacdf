// Tracing and shading on scenes of one or two shapes and a light, each colour worked out in the
// test from the lighting formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/options.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/shadow.h"
#include "render/trace.h"
#include "scene_builder.h"
#include "support/capture_fatal.h"
#include "textures/noise.h"

namespace zeltra {

using test::add_light;
using test::add_plane;
using test::add_sphere;
using test::context;
using test::counters;
using test::dark_finish;
using test::expect_colour;
using test::filter_shadow_hit;
using test::plain_layer;
using test::refract_or_transmit;
using test::scene;
using test::settings;
using test::trace;
using test::use_slabs_now;

namespace {

Ray ray_from(const Vector3& origin, const Vector3& towards) {
    Ray r;
    r.origin = origin;
    r.direction = normalize(towards - origin);
    return r;
}

Colour traced(Ray ray) {
    Colour c;
    trace(ray, c);
    return c;
}

Finish lit_finish(double ambient, double diffuse) {
    Finish f = dark_finish();
    f.ambient = ambient;
    f.diffuse = diffuse;
    return f;
}

// Records the rays that ask it for hits and never reports one, so tests can see where
// secondary rays go.
class RayProbe final : public Object {
  public:
    RayProbe() : Object(ObjectType::BOX) {}
    bool intersect_all(const Ray& ray, IntersectionStack&, HitContext&) const override {
        rays.push_back(ray);
        return false;
    }
    bool inside(const Vector3&) const override { return false; }
    Vector3 normal(const Vector3&) const override { return {}; }
    std::unique_ptr<Object> copy() const override { return std::make_unique<RayProbe>(); }
    void translate(const Vector3&) override {}
    void rotate(const Vector3&) override {}
    void scale(const Vector3&) override {}
    void transform(const Transform&) override {}
    void invert() override {}
    mutable std::vector<Ray> rays;
};

class TraceTest : public test::SceneTest {};

// A sphere of radius 1 at the origin seen from (0, 0, -5): the hit is (0, 0, -1) at depth 4
// with the normal (0, 0, -1) towards the viewer. A light at (0, 3, -5) is seen from the hit along
// L = (0, 0.6, -0.8), so N . L = 0.8.
class SphereScene : public TraceTest {
  protected:
    const Colour surface{1.0, 0.5, 0.25, 0.0};
    const Ray view = ray_from({0, 0, -5}, {0, 0, 0});
    const Vector3 light_at{0, 3, -5};
};

}  // namespace

struct LightingCase {
    const char* what;
    Finish finish;
    Colour light;
    Colour want;
};

TEST_F(SphereScene, AmbientDiffusePhongAndSpecularFromOneLight) {
    const Colour s = surface;
    const double n_dot_l = 0.8;
    // Phong: the mirror direction of the view ray is (0, 0, -1), so R . L = 0.8.
    const double phong_q = 0.8;
    // Specular: H = V + L = (0, 0.6, -1.8), H . N = 1.8.
    const double spec_c = 1.8 / std::sqrt(3.6);
    auto finish = [](double ambient, double diffuse, auto&& more) {
        Finish f = lit_finish(ambient, diffuse);
        more(f);
        return f;
    };
    auto none = [](Finish&) {};
    const LightingCase cases[] = {
        {"ambient only", finish(0.3, 0.0, none), {1, 1, 1, 0}, {0.3 * s.red, 0.3 * s.green, 0.3 * s.blue, 0}},
        {"ambient and diffuse",
         finish(0.2, 0.6, none),
         {1, 1, 1, 0},
         {(0.2 + 0.6 * n_dot_l) * s.red, (0.2 + 0.6 * n_dot_l) * s.green, (0.2 + 0.6 * n_dot_l) * s.blue, 0}},
        {"diffuse of a coloured light",
         finish(0.0, 0.5, none),
         {0.5, 1.0, 0.2, 0},
         {0.5 * n_dot_l * s.red * 0.5, 0.5 * n_dot_l * s.green, 0.5 * n_dot_l * s.blue * 0.2, 0}},
        {"brilliance raises N . L",
         finish(0.0, 1.0, [](Finish& f) { f.brilliance = 2.0; }),
         {1, 1, 1, 0},
         {0.64 * s.red, 0.64 * s.green, 0.64 * s.blue, 0}},
        {"phong highlight in the light's colour",
         finish(0.0, 0.0,
                [](Finish& f) {
                    f.phong = 0.5;
                    f.phong_size = 2.0;
                }),
         {1, 0.5, 1, 0},
         {0.5 * phong_q * phong_q, 0.25 * phong_q * phong_q, 0.5 * phong_q * phong_q, 0}},
        {"phong size 1 is the plain cosine",
         finish(0.0, 0.0,
                [](Finish& f) {
                    f.phong = 1.0;
                    f.phong_size = 1.0;
                }),
         {1, 1, 1, 0},
         {phong_q, phong_q, phong_q, 0}},
        {"metallic phong takes the surface colour",
         finish(0.0, 0.0,
                [](Finish& f) {
                    f.phong = 0.5;
                    f.phong_size = 2.0;
                    f.metallic = 1;
                }),
         {1, 1, 1, 0},
         {0.32 * s.red, 0.32 * s.green, 0.32 * s.blue, 0}},
        {"specular highlight",
         finish(0.0, 0.0,
                [](Finish& f) {
                    f.specular = 0.7;
                    f.roughness = 10.0;
                }),
         {1, 1, 1, 0},
         {0.7 * std::pow(spec_c, 10), 0.7 * std::pow(spec_c, 10), 0.7 * std::pow(spec_c, 10), 0}},
        {"specular exponent 1",
         finish(0.0, 0.0,
                [](Finish& f) {
                    f.specular = 1.0;
                    f.roughness = 1.0;
                }),
         {1, 1, 1, 0},
         {spec_c, spec_c, spec_c, 0}},
        {"everything together",
         finish(0.1, 0.6,
                [](Finish& f) {
                    f.phong = 1.0;
                    f.phong_size = 2.0;
                    f.specular = 0.5;
                    f.roughness = 4.0;
                }),
         {1, 1, 1, 0},
         {0.1 * s.red + 0.6 * n_dot_l * s.red + 0.64 + 0.5 * std::pow(spec_c, 4),
          0.1 * s.green + 0.6 * n_dot_l * s.green + 0.64 + 0.5 * std::pow(spec_c, 4),
          0.1 * s.blue + 0.6 * n_dot_l * s.blue + 0.64 + 0.5 * std::pow(spec_c, 4), 0}},
    };
    for (const LightingCase& c : cases) {
        clear();
        add_sphere({0, 0, 0}, 1.0, plain_layer(surface, c.finish));
        add_light(light_at, c.light);
        const Colour got = traced(view);
        SCOPED_TRACE(c.what);
        expect_colour(got, c.want.red, c.want.green, c.want.blue);
        EXPECT_EQ(got.filter, 0.0);
    }
}

TEST_F(SphereScene, LightsAddUpAndLightsBehindTheSurfaceAreSkipped) {
    add_sphere({0, 0, 0}, 1.0, plain_layer(surface, lit_finish(0.0, 1.0)));
    add_light(light_at);
    add_light({0, 0, 5});  // behind the sphere: N . L < 0, and the sphere is in the way anyway
    add_light({0, 0, -3}, {0.5, 0.5, 0.5, 0});  // straight in front: N . L = 1
    const double k = 0.8 + 0.5;
    expect_colour(traced(view), k * surface.red, k * surface.green, k * surface.blue);
}

TEST_F(SphereScene, SpotlightFallOffDimsTheDiffuseLight) {
    add_sphere({0, 0, 0}, 1.0, plain_layer(surface, lit_finish(0.0, 1.0)));
    LightSource* spot = add_light(light_at);
    spot->light_type = LIGHT_TYPE_SPOT;
    spot->point_at = {0, 3, 5};  // aims along +z; the hit is seen at q = 0.8 off that axis
    spot->tightness = 2.0;
    spot->radius = 0.0;
    const double k = 0.8 * 0.64;
    expect_colour(traced(view), k * surface.red, k * surface.green, k * surface.blue);
}

TEST_F(SphereScene, ColourVariationCanMakeTheDiffuseTermNegative) {
    Finish f = lit_finish(0.0, 0.1);
    f.crand = 50.0;
    add_sphere({0, 0, 0}, 1.0, plain_layer({1, 1, 1, 0}, f));
    add_light(light_at);
    random_seed(context().random, 99);
    const int r = random_draw(context().random) & 0x7FFF;
    random_seed(context().random, 99);
    const double s = 0.1 * 0.8 - r / 32767.0 * 50.0;
    ASSERT_LT(s, 0.0) << "choose a seed whose first draw is not tiny";
    expect_colour(traced(view), s, s, s);
}

TEST_F(TraceTest, ObjectsLitFromBehindTakeTheLightFromTheirBackFace) {
    // The plane y = 0 seen from above, a light below it. An ordinary plane is lit only by its
    // ambient; one that is lit from behind also takes the diffuse term with |N . L|.
    Plane* plane = add_plane({0, 1, 0}, 0.0, plain_layer({1, 1, 1, 0}, lit_finish(0.1, 0.5)));
    add_light({0, -4, -3});  // seen from the hit at (0, 0, 0) along (0, -0.8, -0.6)
    const Ray view = ray_from({0, 2, -2}, {0, 0, 0});
    expect_colour(traced(view), 0.1, 0.1, 0.1);
    plane->kind |= OBJ_LIT_FROM_BEHIND;
    expect_colour(traced(view), 0.1 + 0.5 * 0.8, 0.1 + 0.5 * 0.8, 0.1 + 0.5 * 0.8);
}

// The plane y = 0 lit straight from above by a light at (0, 10, 0), seen at the origin from
// (0, 1, -1); a blocker on the light ray at (0, 5, 0) can shadow the point.
class ShadowScene : public TraceTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        add_plane({0, 1, 0}, 0.0, plain_layer(floor, lit_finish(0.2, 0.6)));
        light = add_light({0, 10, 0});
    }
    Sphere* add_blocker(const Colour& colour, double refraction = 0.0, const Vector3& at = {0, 5, 0},
                        double radius = 0.5) {
        Finish f = dark_finish();
        f.refraction = refraction;
        return add_sphere(at, radius, plain_layer(colour, f));
    }
    Colour lit_with(double r, double g, double b) const {
        return {floor.red * (0.2 + 0.6 * r), floor.green * (0.2 + 0.6 * g), floor.blue * (0.2 + 0.6 * b), 0};
    }
    void expect_lit(const Colour& got, double r, double g, double b) const {
        const Colour want = lit_with(r, g, b);
        expect_colour(got, want.red, want.green, want.blue);
    }
    // The view, after the slabs are built over the scene as it now stands when the test runs
    // with them.
    Colour look() const {
        if (slabs()) test::use_slabs_now();
        return traced(view);
    }
    static bool slabs() { return GetParam(); }
    const Colour floor{0.5, 1.0, 0.25, 0.0};
    const Ray view = ray_from({0, 1, -1}, {0, 0, 0});
    LightSource* light = nullptr;
};

TEST_P(ShadowScene, AnOpaqueObjectLeavesOnlyTheAmbient) {
    expect_lit(look(), 1, 1, 1);
    add_blocker({1, 1, 1, 0});
    expect_lit(look(), 0, 0, 0);
}

TEST_P(ShadowScene, TransparentObjectsColourTheLightThatPasses) {
    // Each surface the light ray crosses lets through its colour times its transparency; a
    // sphere has two, on the way in and on the way out.
    add_blocker({1.0, 0.5, 0.0, 0.5});
    expect_lit(look(), 0.5 * 0.5, 0.25 * 0.25, 0.0);
    clear();
    SetUp();
    add_blocker({1.0, 0.5, 0.0, 0.5}, 0.8);  // a refracting surface passes its refraction share
    expect_lit(look(), 0.4 * 0.4, 0.2 * 0.2, 0.0);
    // Another sphere in a row multiplies again.
    add_blocker({1.0, 1.0, 1.0, 0.5}, 0.0, {0, 7, 0});
    expect_lit(look(), 0.16 * 0.25, 0.04 * 0.25, 0.0);
}

TEST_P(ShadowScene, WhatCannotShadowDoesNot) {
    Sphere* blocker = add_blocker({1, 1, 1, 0});
    blocker->no_shadow = NO_SHADOW_FLAG;
    expect_lit(look(), 1, 1, 1);
    clear();
    SetUp();
    add_blocker({1, 1, 1, 0}, 0.0, {0, 12, 0});  // beyond the light
    expect_lit(look(), 1, 1, 1);
    // A light's looks-like shape sits at the light and casts no shadow.
    auto bulb = new_sphere();
    bulb->set_geometry(light->location, 0.5);
    bulb->no_shadow = NO_SHADOW_FLAG;
    bulb->set_texture(plain_layer({1, 1, 1, 0}, dark_finish()).release());
    light->children = std::move(bulb);
    expect_lit(look(), 1, 1, 1);
}

TEST_P(ShadowScene, WithoutShadowsInTheQualityEveryLightReachesTheSurface) {
    add_blocker({1, 1, 1, 0});
    settings().quality_flags &= ~QUALITY_SHADOWS;
    expect_lit(look(), 1, 1, 1);
    EXPECT_EQ(counters().shadow_ray_tests, 0);
}

TEST_P(ShadowScene, TheLastBlockerIsTriedFirstNextTime) {
    Sphere* blocker = add_blocker({1, 1, 1, 0});
    // Two spheres out of the way, asked before the blocker (the list runs newest first).
    add_blocker({1, 1, 1, 0}, 0.0, {30, 0, 0});
    add_blocker({1, 1, 1, 0}, 0.0, {-30, 0, 0});
    const long objects = 5;  // plane, light, blocker and the two others
    expect_lit(look(), 0, 0, 0);
    EXPECT_EQ(context().shadow_cache_object(*light), blocker);
    EXPECT_EQ(counters().shadow_cache_hits, 0);
    const long first_tests = counters().shadow_ray_tests;
    EXPECT_EQ(first_tests, slabs() ? 1 : 3);  // the slabs find the nearest at once; the list third

    expect_lit(look(), 0, 0, 0);
    EXPECT_EQ(counters().shadow_cache_hits, 1);
    EXPECT_EQ(counters().shadow_ray_tests, first_tests + 1);  // only the cached object was asked

    // Once it no longer blocks, the whole search runs as if nothing were cached, the cached
    // object included, so that the cache never changes what a point sees.
    blocker->set_geometry({20, 5, 0}, 0.5);
    expect_lit(look(), 1, 1, 1);
    // (The slab search finds nothing more in the way in one search.)
    EXPECT_EQ(counters().shadow_ray_tests, first_tests + 1 + 1 + (slabs() ? 1 : objects));
    EXPECT_EQ(counters().shadow_cache_hits, 1);
}

TEST_P(ShadowScene, WhatTheCacheHoldsNeverChangesTheLightThatArrives) {
    // The blocker that is cached is met last by both searches once two transparent spheres stand
    // on the light ray too and it has turned transparent itself: the light that arrives is the
    // same, to the last bit, as with nothing cached (filtering it first would multiply in
    // another order); and light the cache finds blocked is exactly black.
    Sphere* cached = add_blocker({1, 1, 1, 0}, 0.0, {0, 8, 0});
    Sphere* a = add_blocker({0.9, 0.7, 0.3, 0.6}, 0.0, {30, 0, 0});
    Sphere* b = add_blocker({0.35, 0.8, 0.95, 0.7}, 0.0, {-30, 0, 0});
    if (slabs()) test::use_slabs_now();
    // The light that reaches the lit point through the scene as it now stands.
    auto light_at_point = [&](RenderContext& ctx) {
        const Tracer tracer = test::bench().tracer();
        double distance = 0.0;
        Ray light_ray;
        Colour k;
        make_light_ray(*light, distance, light_ray, {0, 0, 0}, k);
        tracer.test_shadow(ctx, *light, distance, light_ray, k);
        return k;
    };
    RenderContext warm(scene(), false);
    EXPECT_EQ(light_at_point(warm), Colour{});
    ASSERT_EQ(warm.shadow_cache_object(*light), cached);

    a->set_geometry({0, 3, 0}, 0.5);
    b->set_geometry({0, 5, 0}, 0.5);
    cached->set_texture(plain_layer({0.6, 0.51, 0.93, 0.8}, dark_finish()).release());
    if (slabs()) test::use_slabs_now();
    RenderContext fresh(scene(), false);
    const Colour without_cache = light_at_point(fresh);
    EXPECT_GT(without_cache.red, 0.0);
    EXPECT_EQ(light_at_point(warm), without_cache);
}

TEST_P(ShadowScene, ABlockerBehindAFilterIsNotCached) {
    // The frame list runs newest first: the transparent sphere (nearer the point) is asked
    // first and only filters; the opaque one then blocks, but not on its own merit.
    add_blocker({1, 1, 1, 0}, 0.0, {0, 7, 0});
    add_blocker({1, 1, 1, 0.5});
    expect_lit(look(), 0, 0, 0);
    EXPECT_EQ(context().shadow_cache_object(*light), nullptr);
}

TEST_P(ShadowScene, FilterShadowHitEmptiesTheStackWhenTheLightIsGone) {
    Sphere* blocker = add_blocker({1, 1, 1, 0.5});
    OpenStack stack(context().stacks);
    Intersection entry;
    entry.object = blocker;
    entry.point = {0, 4.5, 0};
    stack->push_hit(1.0, entry.point, blocker);
    stack->push_hit(2.0, entry.point, blocker);
    Colour k{1, 1, 1, 0};
    EXPECT_FALSE(filter_shadow_hit(entry, k, *stack));
    expect_colour(k, 0.5, 0.5, 0.5);
    EXPECT_EQ(stack->top, 2);
    blocker->set_texture(plain_layer({1, 1, 1, 0.004}, dark_finish()).release());
    // 0.5 x 0.004 = 0.002 is left: below 0.003 it counts as black, so the light is blocked.
    EXPECT_TRUE(filter_shadow_hit(entry, k, *stack));
    expect_colour(k, 0.002, 0.002, 0.002, 1e-12);
    EXPECT_EQ(stack->top, 0);
    EXPECT_EQ(counters().shadow_rays_succeeded, 2);
}

TEST_P(ShadowScene, AreaLightsAreSampledOnlyWithAreaLightQuality) {
    // A 2 x 2 light whose (+2, 10, +2) end is hidden by a small blocker near the floor.
    set_area_light(*light, {4, 0, 0}, {0, 0, 4}, 2, 2);
    add_blocker({1, 1, 1, 0}, 0.0, {0.4, 2, 0.4}, 0.1);
    expect_lit(look(), 0.75, 0.75, 0.75);
    settings().quality_flags &= ~QUALITY_AREA_LIGHTS;  // one test towards the centre, which is clear
    expect_lit(look(), 1, 1, 1);
}

INSTANTIATE_TEST_SUITE_P(BothSearches, ShadowScene, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Slabs" : "ObjectList";
                         });

TEST_F(TraceTest, SlabsAndTheObjectListShowTheSamePicture) {
    // A reflecting floor, a glass ball around an opaque one, a row of balls that shadow each
    // other, and two lights: every pixel of a small picture must come out the same either way.
    Finish floor_finish = lit_finish(0.1, 0.6);
    floor_finish.reflection = 0.3;
    add_plane({0, 1, 0}, 1.0, plain_layer({0.8, 0.7, 0.6, 0}, floor_finish));
    Finish glass = lit_finish(0.05, 0.1);
    glass.refraction = 0.9;
    glass.ior = 1.5;
    glass.phong = 0.8;
    add_sphere({0, 0, 4}, 1.0, plain_layer({1, 1, 1, 0.8}, glass));
    add_sphere({0, 0, 4}, 0.3, plain_layer({1, 0, 0, 0}, lit_finish(0.2, 0.7)));
    for (int i = 0; i < 6; ++i)
        add_sphere({-3.0 + 1.2 * i, -0.5, 7.0 + i}, 0.5,
                   plain_layer({0.2, 0.4, 1, 0.3 * (i % 2)}, lit_finish(0.1, 0.8)));
    add_light({-5, 5, -2});
    add_light({4, 8, 10}, {0.6, 0.6, 0.4, 0});
    scene().background_colour = {0.1, 0.1, 0.3, 0};

    auto picture = [] {
        std::vector<Colour> pixels;
        for (int row = 0; row < 24; ++row)
            for (int col = 0; col < 32; ++col)
                pixels.push_back(traced(ray_from({0, 0.5, -3}, {(col - 16) / 8.0, (12 - row) / 8.0, 1})));
        return pixels;
    };
    const std::vector<Colour> by_list = picture();
    ASSERT_GT(test::use_slabs_now(), 0u);
    const long slab_tests = counters().slab_tests;
    const std::vector<Colour> by_slabs = picture();
    EXPECT_GT(counters().slab_tests, slab_tests);  // the slabs were searched
    ASSERT_EQ(by_list.size(), by_slabs.size());
    int differing = 0;
    for (std::size_t i = 0; i < by_list.size(); ++i)
        if (colour_diff(by_list[i], by_slabs[i]) > 1e-9) ++differing;
    EXPECT_EQ(differing, 0);
}

// A mirror z = 0 seen head-on from (0, 0, -5); behind the viewer a red sphere at (0, 0, -10)
// is seen in it.
class MirrorScene : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        Finish mirror = dark_finish();
        mirror.ambient = 0.1;
        mirror.reflection = 0.8;
        add_plane({0, 0, 1}, 0.0, plain_layer({0, 0, 1, 0}, mirror));
        Finish glow = dark_finish();
        glow.ambient = 1.0;
        add_sphere({0, 0, -10}, 1.0, plain_layer({1, 0, 0, 0}, glow));
        scene().background_colour = {0, 1, 0, 0};
    }
    const Ray view = ray_from({0, 0, -5}, {0, 0, 0});
};

TEST_F(MirrorScene, TheReflectionIsAddedByTheReflectionAmount) {
    expect_colour(traced(view), 0.8, 0.0, 0.1);
    EXPECT_EQ(counters().reflected_rays_traced, 1);
    EXPECT_EQ(counters().number_of_rays, 2);
    EXPECT_EQ(context().trace_level, 0);
    settings().quality_flags &= ~QUALITY_REFLECT;
    expect_colour(traced(view), 0.0, 0.0, 0.1);
}

TEST_F(MirrorScene, BeyondTheMaximumTraceLevelRaysAreBlackNotBackground) {
    scene().max_trace_level = 0.0;  // the reflected ray is one level too deep
    expect_colour(traced(view), 0.0, 0.0, 0.1);
    const Ray up = ray_from({0, 0, -5}, {0, 1, -5});
    scene().max_trace_level = 5.9;  // counts as 5
    context().trace_level = 5;
    expect_colour(traced(up), 0, 1, 0);
    context().trace_level = 6;
    const long searches = counters().sphere_tests;
    expect_colour(traced(up), 0, 0, 0);
    EXPECT_EQ(counters().sphere_tests, searches);  // not even searched
}

TEST_F(TraceTest, TwoFacingMirrorsStopAtTheMaximumLevel) {
    // Mirrors z = 0 and z = -10 that reflect everything, with an ambient of 0.1 in blue. A ray
    // between them is seen 1 + 5 times at the default maximum of 5; the seventh is black.
    Finish mirror = dark_finish();
    mirror.ambient = 0.1;
    mirror.reflection = 1.0;
    add_plane({0, 0, 1}, 0.0, plain_layer({0, 0, 1, 0}, mirror));
    add_plane({0, 0, 1}, 10.0, plain_layer({0, 0, 1, 0}, mirror));
    scene().background_colour = {1, 1, 1, 0};
    expect_colour(traced(ray_from({0, 0, -5}, {0, 0, 0})), 0, 0, 0.6);
    EXPECT_EQ(counters().reflected_rays_traced, 6);
}

TEST_F(TraceTest, MissedRaysSeeTheBackgroundOrTheFog) {
    scene().background_colour = {0.1, 0.2, 0.3, 0.4};
    scene().fog_colour = {0.5, 0.6, 0.7, 0.8};
    const Ray ray = ray_from({0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(traced(ray), (Colour{0.1, 0.2, 0.3, 0.4}));
    scene().fog_distance = 10.0;
    EXPECT_EQ(traced(ray), (Colour{0.5, 0.6, 0.7, 0.8}));
    EXPECT_EQ(counters().number_of_rays, 2);
}

TEST_F(SphereScene, FogBlendsTheSurfaceTowardsTheFogColourWithDistance) {
    Finish f = dark_finish();
    f.ambient = 1.0;
    add_sphere({0, 0, 0}, 1.0, plain_layer(surface, f));
    scene().fog_distance = 2.0;
    scene().fog_colour = {0.0, 0.0, 1.0, 0.7};
    const double k = std::exp(-4.0 / 2.0);  // the hit is 4 away
    const Colour got = traced(view);
    expect_colour(got, k * surface.red, k * surface.green, k * surface.blue + (1 - k));
    EXPECT_EQ(got.filter, 0.0);
}

TEST_F(SphereScene, AFilterLayerOverAnotherLayer) {
    // Top layer: colour (1, 0.5, 1) letting 0.6 through; below: an opaque layer. Each layer adds
    // its ambient by its own opaque share; what the top lets through weights the layer below.
    Finish top_finish = dark_finish();
    top_finish.ambient = 0.5;
    Finish under_finish = dark_finish();
    under_finish.ambient = 1.0;
    std::unique_ptr<Texture> top = plain_layer({1.0, 0.5, 1.0, 0.6}, top_finish);
    top->next_layer = plain_layer({0.2, 0.4, 0.8, 0.0}, under_finish);
    add_sphere({0, 0, 0}, 1.0, std::move(top));
    const double w1 = 0.4, w2 = 0.6;
    expect_colour(traced(view), w1 * 0.5 * 1.0 + w2 * 0.2, w1 * 0.5 * 0.5 + w2 * 0.4,
                  w1 * 0.5 * 1.0 + w2 * 0.8);
    EXPECT_EQ(counters().transmitted_rays_traced, 0);  // nothing is seen through the opaque layer
}

TEST_F(SphereScene, AClearTopLayerAddsNoLightOfItsOwnAndTintsWhatIsSeenThrough) {
    Finish f = lit_finish(0.5, 0.5);
    std::unique_ptr<Texture> top = plain_layer({1.0, 0.5, 0.0, 1.0}, f);
    top->next_layer = plain_layer({1.0, 1.0, 1.0, 0.5}, dark_finish());
    add_sphere({0, 0, 0}, 1.0, std::move(top));
    add_light(light_at);
    scene().background_colour = {1, 1, 1, 0};
    // Layer 1 has weight 0; layer 2 is dark. The transmitted background is multiplied by both
    // layers' colours and the transparency 1 x 0.5, twice (in and out of the sphere).
    const double through = 0.5 * 0.5;
    expect_colour(traced(view), through, 0.25 * through, 0.0);
    EXPECT_EQ(counters().transmitted_rays_traced, 2);
}

TEST_F(SphereScene, ATransparentSphereRefractsTwiceOnTheWayThrough) {
    // Colour (1, 0.5, 0.25) letting 0.8 through, ambient 0.1, refraction 0.9, index 1.5. Along
    // the axis the ray goes straight through: the near surface adds its ambient a and passes
    // F x A x 0.9 of what the far surface shows, which in turn passes F x A x 0.9 of the
    // background.
    Finish f = dark_finish();
    f.ambient = 0.1;
    f.refraction = 0.9;
    f.ior = 1.5;
    add_sphere({0, 0, 0}, 1.0, plain_layer({1.0, 0.5, 0.25, 0.8}, f));
    scene().background_colour = {0.5, 1.0, 0.5, 0};
    const double amb = 0.2 * 0.1, pass = 0.8 * 0.9;
    const Colour c{1.0, 0.5, 0.25, 0};
    auto channel = [&](double cs, double bg) { return amb * cs + cs * pass * (amb * cs + cs * pass * bg); };
    expect_colour(traced(view), channel(c.red, 0.5), channel(c.green, 1.0), channel(c.blue, 0.5));
    EXPECT_EQ(counters().refracted_rays_traced, 2);
    EXPECT_EQ(counters().transmitted_rays_traced, 0);
}

// refract_or_transmit on its own: the rays it sends are seen by a probe in the frame.
class RefractTest : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        Finish f = dark_finish();
        f.ior = 1.5;
        f.refraction = 1.0;
        glass = plain_layer({1, 1, 1, 1}, f);
        probe = test::add_object(std::make_unique<RayProbe>());
    }
    std::unique_ptr<Texture> glass;
    RayProbe* probe = nullptr;
};

TEST_F(RefractTest, EnteringBendsByTheRatioOfIndicesAndRecordsTheContainer) {
    // 45 degrees onto a surface with normal (0, 0, -1), from outside: sin t = sin 45 / 1.5.
    Ray in = ray_from({-1, 0, -1}, {0, 0, 0});
    const Vector3 normal{0, 0, -1};
    Colour c;
    refract_or_transmit(*glass, {0, 0, 0}, in, &normal, c);
    ASSERT_EQ(probe->rays.size(), 1u);
    const Ray& out = probe->rays[0];
    const double sin_t = std::sqrt(0.5) / 1.5;
    EXPECT_NEAR(out.direction.x, sin_t, 1e-12);
    EXPECT_NEAR(out.direction.y, 0.0, 1e-12);
    EXPECT_NEAR(out.direction.z, std::sqrt(1 - sin_t * sin_t), 1e-12);
    EXPECT_EQ(out.origin, (Vector3{0, 0, 0}));
    EXPECT_EQ(out.containing_index, 0);
    EXPECT_EQ(out.containing_textures[0], glass.get());
    EXPECT_EQ(out.containing_iors[0], 1.5);
    EXPECT_FALSE(out.quadric_terms_valid);
    EXPECT_EQ(in.containing_index, -1);  // the incoming ray is left as it was
    EXPECT_EQ(context().trace_level, 0);
}

TEST_F(RefractTest, LeavingTheOnlyContainerUsesTheSurroundingIndex) {
    scene().surrounding_ior = 1.2;
    Ray in = ray_from({0, 0, 0}, {0.3, 0, 1});
    enter_container(in, glass.get(), 1.5);
    const Vector3 normal{0, 0, 1};  // outward; the ray leaves through it
    Colour c;
    refract_or_transmit(*glass, {0, 0, 0}, in, &normal, c);
    ASSERT_EQ(probe->rays.size(), 1u);
    const Ray& out = probe->rays[0];
    const double sin_i = in.direction.x;
    EXPECT_NEAR(out.direction.x, sin_i * 1.5 / 1.2, 1e-12);
    EXPECT_EQ(out.containing_index, -1);
}

TEST_F(RefractTest, EnteringASecondObjectUsesTheInnerIndex) {
    Finish water_finish = dark_finish();
    water_finish.ior = 1.33;
    water_finish.refraction = 1.0;
    std::unique_ptr<Texture> water = plain_layer({1, 1, 1, 1}, water_finish);
    Ray in = ray_from({0, 0, 0}, {0.3, 0, 1});
    enter_container(in, glass.get(), 1.5);
    const Vector3 normal{0, 0, -1};
    Colour c;
    refract_or_transmit(*water, {0, 0, 0}, in, &normal, c);
    ASSERT_EQ(probe->rays.size(), 1u);
    EXPECT_NEAR(probe->rays[0].direction.x, in.direction.x * 1.5 / 1.33, 1e-12);
    EXPECT_EQ(probe->rays[0].containing_index, 1);
    EXPECT_EQ(probe->rays[0].containing_textures[1], water.get());
}

TEST_F(RefractTest, TotalInternalReflectionSendsBackWhatTheFinishDoesNotReflect) {
    scene().background_colour = {1, 0.5, 0.25, 0};
    Ray in = ray_from({0, 0, 0}, {1, 0, 1});  // 45 degrees from inside glass: beyond the critical angle
    enter_container(in, glass.get(), 1.5);
    const Vector3 normal{0, 0, 1};
    glass->finish->reflection = 0.25;
    Colour c;
    refract_or_transmit(*glass, {0, 0, 0}, in, &normal, c);
    ASSERT_EQ(probe->rays.size(), 1u);
    const Ray& back = probe->rays[0];
    const double h = std::sqrt(0.5);
    EXPECT_NEAR(back.direction.x, h, 1e-12);
    EXPECT_NEAR(back.direction.z, -h, 1e-12);
    EXPECT_NEAR(back.origin.x, 0.002 * h, 1e-12);
    EXPECT_EQ(back.containing_index, 0);  // still inside the glass
    expect_colour(c, 0.75, 0.375, 0.1875);
    EXPECT_EQ(counters().reflected_rays_traced, 1);

    glass->finish->reflection = 1.0;  // all of it is reflected already: nothing more is traced
    Colour none;
    refract_or_transmit(*glass, {0, 0, 0}, in, &normal, none);
    EXPECT_EQ(probe->rays.size(), 1u);
    EXPECT_EQ(none, Colour{});
}

TEST_F(RefractTest, PlainTransparencyGoesStraightOn) {
    Ray in = ray_from({0, 0, -1}, {0.2, 0.1, 0});
    Colour c;
    refract_or_transmit(*glass, {0.2, 0.1, 0}, in, nullptr, c);
    ASSERT_EQ(probe->rays.size(), 1u);
    EXPECT_EQ(probe->rays[0].direction, in.direction);
    EXPECT_EQ(probe->rays[0].origin, (Vector3{0.2, 0.1, 0}));
    EXPECT_EQ(counters().transmitted_rays_traced, 1);
    EXPECT_EQ(counters().refracted_rays_traced, 0);
}

TEST_F(RefractTest, TheEleventhNestedObjectStopsTheProgram) {
    Ray in = ray_from({0, 0, 0}, {0, 0, 1});
    std::vector<std::unique_ptr<Texture>> shells;
    for (int i = 0; i < 10; ++i) {
        shells.push_back(plain_layer({1, 1, 1, 1}, dark_finish()));
        enter_container(in, shells.back().get(), 1.1);
    }
    const Vector3 normal{0, 0, -1};
    const auto stopped = test::capture_fatal([&] {
        Colour c;
        refract_or_transmit(*glass, {0, 0, 0}, in, &normal, c);
    });
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "Too many nested refracting objects\n");
}

// The floor of the shadow scene, with a reflection, a quick colour apart from its pigment, and
// a light hidden by a blocker. Each quality level computes a different part of the picture.
struct QualityCase {
    int quality;
    Colour want;
};

TEST_F(TraceTest, QualityLevelsChooseWhatIsComputed) {
    const Colour c{1.0, 0.5, 0.5, 0};   // the pigment
    const Colour q{0.5, 1.0, 0.5, 0};   // its quick colour
    const Colour bg{0.1, 0.2, 0.3, 0};  // seen in the reflection
    auto mix = [](const Colour& a, double ka, const Colour& b, double kb) {
        return Colour{ka * a.red + kb * b.red, ka * a.green + kb * b.green, ka * a.blue + kb * b.blue, 0};
    };
    const QualityCase cases[] = {
        {0, q},  // colour only, unlit
        {1, q},
        {2, mix(q, 0.8, bg, 0)},  // lit, no shadows, quick colour
        {3, mix(q, 0.8, bg, 0)},
        {4, mix(q, 0.2, bg, 0)},  // shadows
        {5, mix(q, 0.2, bg, 0)},
        {6, mix(c, 0.2, bg, 0)},  // the pigment itself
        {7, mix(c, 0.2, bg, 0)},
        {8, mix(c, 0.2, bg, 0.5)},  // reflection
        {9, mix(c, 0.2, bg, 0.5)},
    };
    for (const QualityCase& k : cases) {
        clear();
        settings().quality_flags = QUALITY_TABLE[static_cast<std::size_t>(k.quality)];
        Finish f = lit_finish(0.2, 0.6);
        f.reflection = 0.5;
        add_plane({0, 1, 0}, 0.0, plain_layer(c, f, q));
        add_light({0, 10, 0});
        add_sphere({0, 5, 0}, 0.5, plain_layer({0, 0, 0, 0}, dark_finish(), {0, 0, 0, 0}));
        scene().background_colour = bg;
        SCOPED_TRACE(k.quality);
        expect_colour(traced(ray_from({0, 1, -1}, {0, 0, 0})), k.want.red, k.want.green, k.want.blue);
    }
}

TEST_F(SphereScene, AtTheLowestQualitiesNothingIsTransparent) {
    // A glass sphere whose quick colour lets half through shows that colour alone.
    settings().quality_flags = QUALITY_TABLE[0];
    Finish f = lit_finish(0.1, 0.6);
    f.refraction = 1.0;
    add_sphere({0, 0, 0}, 1.0, plain_layer({1, 1, 1, 1}, f, {0.2, 0.4, 0.6, 0.5}));
    add_light(light_at);
    scene().background_colour = {1, 1, 1, 0};
    expect_colour(traced(view), 0.2, 0.4, 0.6);
    EXPECT_EQ(counters().refracted_rays_traced + counters().transmitted_rays_traced, 0);
    EXPECT_EQ(counters().shadow_ray_tests, 0);
}

TEST_F(SphereScene, NormalPerturbationOnlyWithNormalQuality) {
    std::unique_ptr<Texture> t = plain_layer(surface, lit_finish(0.0, 1.0));
    t->normal = new_normal();
    t->normal->kind = NORMAL_BUMPS;
    t->normal->amount = 1.0;
    initialize_noise(counters());
    add_sphere({0, 0, 0}, 1.0, std::move(t));
    add_light(light_at);
    settings().quality_flags = QUALITY_TABLE[9] & ~QUALITY_NORMALS;
    const double k = 0.8;  // the smooth sphere's N . L
    expect_colour(traced(view), k * surface.red, k * surface.green, k * surface.blue);
    settings().quality_flags = QUALITY_TABLE[9];
    const Colour bumpy = traced(view);
    EXPECT_GT(std::fabs(bumpy.red - k * surface.red), 1e-3);
}

}  // namespace zeltra
