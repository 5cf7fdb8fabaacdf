#include <gtest/gtest.h>

#include <cmath>

#include "accel/light_buffer.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"
#include "render/light_source.h"
#include "render/shadow.h"
#include "scene_builder.h"
#include "shapes/sphere.h"

namespace zeltra {

using test::add_sphere;
using test::context;
using test::counters;
using test::expect_colour;
using test::plain_layer;
using test::sample_area_light;
using test::scene;
using test::test_shadow;

namespace {

class LightTest : public test::SceneTest {};

// An opaque sphere that blocks every light ray through it.
Sphere* add_blocker(const Vector3& centre, double radius) {
    return add_sphere(centre, radius, plain_layer({0.2, 0.2, 0.2, 0.0}, test::dark_finish()));
}

void expect_vec(const Vector3& a, const Vector3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.z, b.z, 1e-9);
}

}  // namespace

TEST_F(LightTest, NewLightHasItsDefaultsAndCastsNoShadow) {
    const std::unique_ptr<LightSource> light = new_light_source();
    EXPECT_EQ(light->type(), ObjectType::LIGHT_SOURCE);
    EXPECT_EQ(light->kind, 37u);
    EXPECT_EQ(light->no_shadow, NO_SHADOW_FLAG);
    EXPECT_EQ(light->bbox.lower_left.x, -1e30);
    EXPECT_EQ(light->bbox.lengths.z, 1e30);
    EXPECT_EQ(light->colour, (Colour{1, 1, 1, 0}));
    expect_vec(light->point_at, {0, 0, 1});
    expect_vec(light->area_axis1, {0, 0, 1});
    expect_vec(light->area_axis2, {0, 1, 0});
    EXPECT_EQ(light->tightness, 10.0);
    EXPECT_EQ(light->radius, 0.35);
    EXPECT_EQ(light->falloff, 0.35);
    EXPECT_EQ(light->light_type, LIGHT_TYPE_POINT);
    EXPECT_FALSE(light->area_light);
    EXPECT_EQ(light->adaptive_level, 100);
    EXPECT_EQ(light->looks_like(), nullptr);
}

struct SpotCase {
    const char* what;
    int type;
    double tightness, radius, falloff;
    double q;  // cosine between the spot axis and the direction from the light to the point
    double want;
};

const SpotCase kSpotCases[] = {
    {"point light ignores the spot settings", LIGHT_TYPE_POINT, 3.0, 0.9, 0.8, 0.1, 1.0},
    {"inside the default cone: q to the tightness", LIGHT_TYPE_SPOT, 10.0, 0.35, 0.35, 0.8,
     std::pow(0.8, 10)},
    {"on the default cone's edge: nothing", LIGHT_TYPE_SPOT, 10.0, 0.35, 0.35, 0.35, 0.0},
    {"outside the default cone", LIGHT_TYPE_SPOT, 10.0, 0.35, 0.35, 0.2, 0.0},
    {"behind the light", LIGHT_TYPE_SPOT, 1.0, 0.0, 0.0, -0.5, 0.0},
    {"no radius: the power alone", LIGHT_TYPE_SPOT, 2.0, 0.0, 0.5, 0.2, 0.04},
    {"half way through the fade", LIGHT_TYPE_SPOT, 0.0, 0.9, 0.5, 0.7, 0.5},
    {"a quarter into the fade", LIGHT_TYPE_SPOT, 0.0, 0.9, 0.5, 0.6, 0.15625},
    {"inside the full-intensity cone", LIGHT_TYPE_SPOT, 1.0, 0.9, 0.5, 0.95, 0.95},
};

TEST_F(LightTest, SpotlightAttenuationByAngle) {
    for (const SpotCase& c : kSpotCases) {
        LightSource light;
        light.light_type = c.type;
        light.location = {1, 2, 3};
        light.point_at = {1, 2, 13};  // aims along +z
        light.tightness = c.tightness;
        light.radius = c.radius;
        light.falloff = c.falloff;
        // The point lies at angle acos(q) off the axis; the light ray runs from it to the light.
        const double s = std::sqrt(1.0 - c.q * c.q);
        const Vector3 point = light.location + 5.0 * Vector3{s, 0, c.q};
        Ray ray;
        ray.direction = normalize(light.location - point);
        EXPECT_NEAR(spotlight_attenuation(light, ray), c.want, 1e-12) << c.what;
    }
}

TEST_F(LightTest, SpotlightAimedAtItselfGivesNothing) {
    LightSource light;
    light.light_type = LIGHT_TYPE_SPOT;
    light.point_at = light.location;
    Ray ray;
    ray.direction = {0, 0, -1};
    EXPECT_EQ(spotlight_attenuation(light, ray), 0.0);
}

TEST_F(LightTest, LightRayRunsFromThePointToTheLight) {
    LightSource light;
    light.light_type = LIGHT_TYPE_SPOT;
    light.tightness = 2.0;
    light.radius = 0.0;
    light.colour = {1.0, 0.5, 0.25, 0.125};
    light.location = {0, 0, 0};
    light.point_at = {0, 0, 1};
    Ray ray;
    ray.quadric_terms_valid = true;
    double distance = 0.0;
    Colour k;
    make_light_ray(light, distance, ray, {3, 0, 4}, k);
    EXPECT_DOUBLE_EQ(distance, 5.0);
    expect_vec(ray.origin, {3, 0, 4});
    expect_vec(ray.direction, {-0.6, 0, -0.8});
    EXPECT_FALSE(ray.quadric_terms_valid);
    // q = 0.8, so the factor is 0.64 on red, green and blue; the filter is left.
    expect_colour(k, 0.64, 0.32, 0.16);
    EXPECT_EQ(k.filter, 0.125);

    // A point at the light itself: no direction, rather than a division by zero.
    light.light_type = LIGHT_TYPE_POINT;
    make_light_ray(light, distance, ray, light.location, k);
    EXPECT_EQ(distance, 0.0);
    expect_vec(ray.direction, {0, 0, 0});
    EXPECT_FALSE(std::isnan(k.red));
}

TEST_F(LightTest, OperationsMoveTheLightAndItsLooksLike) {
    LightSource light;
    light.location = {1, 0, 0};
    light.point_at = {1, 0, 5};
    light.area_axis1 = {1, 0, 0};
    light.area_axis2 = {0, 1, 0};
    std::unique_ptr<Sphere> bulb = new_sphere();
    bulb->set_geometry({1, 0, 0}, 0.5);
    light.children = std::move(bulb);
    auto* looks = static_cast<Sphere*>(light.looks_like());

    object_translate(&light, {0, 2, 0});
    expect_vec(light.location, {1, 2, 0});
    expect_vec(light.point_at, {1, 2, 5});
    expect_vec(light.area_axis1, {1, 0, 0});  // extents do not move
    expect_vec(looks->center, {1, 2, 0});

    object_rotate(&light, {0, 0, 90});
    expect_vec(light.location, {-2, 1, 0});
    expect_vec(light.area_axis1, {0, 1, 0});
    expect_vec(light.area_axis2, {-1, 0, 0});
    expect_vec(looks->center, {-2, 1, 0});
    EXPECT_FALSE(looks->is_ellipsoid());

    object_scale(&light, {2, 2, 2});
    expect_vec(light.location, {-4, 2, 0});
    expect_vec(light.area_axis1, {0, 2, 0});
    EXPECT_DOUBLE_EQ(looks->radius, 1.0);

    // A general transform with a translation moves the points but not the axes.
    Transform t;
    make_translate_transform(t, {0, 0, 3});
    object_transform(&light, t);
    expect_vec(light.location, {-4, 2, 3});
    expect_vec(light.point_at, {-4, 2, 13});
    expect_vec(light.area_axis1, {0, 2, 0});
    expect_vec(light.area_axis2, {-2, 0, 0});
    EXPECT_TRUE(looks->inside({-4, 2, 3}));

    object_invert(&light);
    EXPECT_TRUE(looks->inverted_flag());
}

TEST_F(LightTest, ItIsHitOnlyThroughItsLooksLikeObject) {
    LightSource light;
    Ray ray;
    ray.origin = {0, 0, -5};
    ray.direction = {0, 0, 1};
    OpenStack stack(context().stacks);
    EXPECT_FALSE(light.intersect_all(ray, *stack, context()));
    EXPECT_FALSE(light.inside({0, 0, 0}));

    std::unique_ptr<Sphere> bulb = new_sphere();
    bulb->set_geometry({0, 0, 0}, 1.0);
    light.children = std::move(bulb);
    ASSERT_TRUE(light.intersect_all(ray, *stack, context()));
    EXPECT_EQ(stack->top, 2);
    EXPECT_EQ(stack->pop().object, light.looks_like());
    stack->top = 0;
    EXPECT_TRUE(light.inside({0, 0, 0.5}));
    expect_vec(light.normal({0, 0, -1}), {0, 0, -1});

    // The looks-like object's bounds are honoured.
    std::unique_ptr<Sphere> bound = new_sphere();
    bound->set_geometry({10, 0, 0}, 1.0);
    light.children->bound = std::move(bound);
    EXPECT_FALSE(light.intersect_all(ray, *stack, context()));
}

TEST_F(LightTest, CopyIsDeepAndStartsOutOfEveryList) {
    LightSource other;
    LightSource light;
    light.colour = {0.3, 0.4, 0.5, 0};
    light.location = {1, 2, 3};
    light.light_type = LIGHT_TYPE_SPOT;
    light.next_light_source = &other;
    set_area_light(light, {2, 0, 0}, {0, 2, 0}, 3, 4);
    const LightBuffer buffer;
    light.light_buffer = &buffer;
    std::unique_ptr<Sphere> bulb = new_sphere();
    bulb->set_geometry({1, 2, 3}, 0.5);
    light.children = std::move(bulb);
    Sphere blocker;
    context().set_shadow_cache_object(light, &blocker);

    const std::unique_ptr<Object> made = object_copy(&light);
    auto* copy = static_cast<LightSource*>(made.get());
    EXPECT_EQ(copy->type(), ObjectType::LIGHT_SOURCE);
    EXPECT_EQ(copy->colour, light.colour);
    expect_vec(copy->location, {1, 2, 3});
    EXPECT_EQ(copy->light_type, LIGHT_TYPE_SPOT);
    EXPECT_TRUE(copy->area_light);
    EXPECT_EQ(copy->area_size1, 3);
    EXPECT_EQ(copy->area_size2, 4);
    EXPECT_EQ(copy->light_buffer, &buffer);
    EXPECT_EQ(copy->next_light_source, nullptr);
    EXPECT_EQ(context().shadow_cache_object(*copy), nullptr);
    ASSERT_NE(copy->looks_like(), nullptr);
    EXPECT_NE(copy->looks_like(), light.looks_like());
    // The copy's shape is its own: moving it leaves the original alone.
    object_translate(copy, {1, 0, 0});
    expect_vec(static_cast<Sphere*>(light.looks_like())->center, {1, 2, 3});
    expect_vec(static_cast<Sphere*>(copy->looks_like())->center, {2, 2, 3});
}

// The area light stands 10 above the lit point at the origin; its axes span 4 along x and y.
class AreaLightTest : public LightTest {
  protected:
    void SetUp() override {
        LightTest::SetUp();
        light.location = {0, 0, 10};
    }
    Colour sample(int size1, int size2) {
        set_area_light(light, {4, 0, 0}, {0, 4, 0}, size1, size2);
        Colour k;
        sample_area_light(light, {0, 0, 0}, k);
        return k;
    }
    LightSource light;
};

TEST_F(AreaLightTest, OneByOneSamplesOnlyTheCentre) {
    add_blocker({1, 1, 5}, 0.3);  // would hide the (+2, +2) end of the light
    expect_colour(sample(1, 1), 1, 1, 1);
    add_blocker({0, 0, 5}, 0.3);
    expect_colour(sample(1, 1), 0, 0, 0);
}

TEST_F(AreaLightTest, TwoByTwoSamplesTheEndsOfBothAxes) {
    add_blocker({1, 1, 5}, 0.3);  // hides the sample at (+2, +2, 10) only
    expect_colour(sample(2, 2), 0.75, 0.75, 0.75);
    add_blocker({-1, 1, 5}, 0.3);  // and (-2, +2, 10)
    expect_colour(sample(2, 2), 0.5, 0.5, 0.5);
}

TEST_F(AreaLightTest, SizesBelowOneSampleLikeOne) {
    add_blocker({0, 0, 5}, 0.3);
    expect_colour(sample(0, -3), 0, 0, 0);
}

struct AdaptiveCase {
    const char* what;
    int size;
    int adaptive_level;
    long shadow_tests;
};

const AdaptiveCase kAdaptiveCases[] = {
    {"default level: every cell of 3 x 3", 3, 100, 9},
    {"default level: every cell of 5 x 5", 5, 100, 25},
    {"level 0, corners agree: four samples", 5, 0, 4},
    {"level 1 subdivides once before it may stop", 5, 1, 9},
};

TEST_F(AreaLightTest, AdaptiveLevelDecidesHowManyCellsAreSampled) {
    add_blocker({100, 100, 100}, 1.0);  // one object, so each sample is one shadow test
    for (const AdaptiveCase& c : kAdaptiveCases) {
        counters().shadow_ray_tests = 0;
        light.adaptive_level = c.adaptive_level;
        expect_colour(sample(c.size, c.size), 1, 1, 1);
        EXPECT_EQ(counters().shadow_ray_tests, c.shadow_tests) << c.what;
    }
}

TEST_F(AreaLightTest, DisagreeingCornersAreSubdividedAndAveragedByRectangle) {
    // 3 x 3 cells at -2, 0, +2 on each axis; only the cell at (+2, +2) is hidden. The corners
    // disagree, so the grid splits into four 2 x 2 rectangles, one of which is three-quarters lit:
    // the average is of the rectangles, 0.25 x (1 + 1 + 1 + 0.75), not of the nine cells.
    add_blocker({1, 1, 5}, 0.3);
    light.adaptive_level = 0;
    expect_colour(sample(3, 3), 0.9375, 0.9375, 0.9375);
}

TEST_F(AreaLightTest, JitterDrawsTwoNumbersPerSample) {
    light.jitter = true;
    random_seed(context().random, 7);
    expect_colour(sample(2, 2), 1, 1, 1);
    const std::uint32_t after = context().random.state;
    random_seed(context().random, 7);
    for (int i = 0; i < 8; ++i) random_draw(context().random);
    EXPECT_EQ(after, context().random.state);
}

TEST_F(AreaLightTest, SpotAreaLightAttenuatesEachSampleFromItsOwnPosition) {
    // A spotlight with tightness 1 and no fade: the factor is the cosine q itself. Its 2 x 1
    // samples stand at (-2, 0, 10) and (+2, 0, 10); each sample's axis runs from the sample,
    // not from the centre, to the aim point.
    light.light_type = LIGHT_TYPE_SPOT;
    light.tightness = 1.0;
    light.radius = 0.0;
    light.point_at = {0, 0, 0};  // every sample's axis passes through the lit point: q = 1
    expect_colour(sample(2, 1), 1.0, 1.0, 1.0, 1e-12);
    // Aimed at (0, 0, -10): axis (-+2, 0, -20), light ray (+-2, 0, 10) normalised. Measured from
    // the centre the cosine would be 10 / sqrt(104) instead.
    light.point_at = {0, 0, -10};
    const double q = 204.0 / (std::sqrt(104.0) * std::sqrt(404.0));
    expect_colour(sample(2, 1), q, q, q, 1e-12);
}

}  // namespace zeltra
