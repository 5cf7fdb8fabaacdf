// Tiny scenes built in code for the tracer and light tests: a fixture that gives every test its
// own empty scene, trace settings, slabs and render context, and helpers that put spheres, planes
// and lights into that scene with textures built record by record. The helpers and the tracing
// calls below act on the scene of the test that is running.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "accel/slabs.h"
#include "base/options.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "render/render_context.h"
#include "render/trace.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"
#include "textures/random.h"
#include "textures/texture.h"

namespace zeltra::test {

// What one test traces with. The render context is made on first use, after the test has built
// its scene (it sizes its buffers by the scene's lights); the generator starts at state 1.
struct TraceBench {
    Frame scene;
    SlabTree slabs;
    bool use_slabs = false;
    TraceSettings settings;
    std::optional<RenderContext> render_context;

    RenderContext& context() {
        if (!render_context) render_context.emplace(scene, false);
        return *render_context;
    }
    Tracer tracer() const { return Tracer(scene, use_slabs ? &slabs : nullptr, settings); }
};

// The bench of the running SceneTest.
inline TraceBench*& current_bench() {
    static TraceBench* bench = nullptr;
    return bench;
}
inline TraceBench& bench() {
    return *current_bench();
}
inline Frame& scene() {
    return bench().scene;
}
inline TraceSettings& settings() {
    return bench().settings;
}
inline RenderContext& context() {
    return bench().context();
}
inline Stats& counters() {
    return context().stats;
}

// One plain layer with a single-colour pigment (the quick colour given separately, so tests can
// tell which of the two was used) and a finish the caller fills in.
inline std::unique_ptr<Texture> plain_layer(const Colour& colour, const Finish& finish,
                                            const Colour& quick = {0.5, 0.5, 0.5, 0.0}) {
    std::unique_ptr<Texture> t = new_texture();
    t->pigment = new_pigment();
    t->pigment->kind = PIGMENT_COLOUR;
    t->pigment->colour = std::make_unique<Colour>(colour);
    t->pigment->quick_colour = quick;
    t->finish = std::make_unique<Finish>(finish);
    return t;
}

// A finish with nothing switched on; tests turn on what they measure.
inline Finish dark_finish() {
    Finish f;
    f.ambient = 0.0;
    f.diffuse = 0.0;
    return f;
}

// Puts an object at the front of the scene's object list and returns it.
template <typename T>
T* add_object(std::unique_ptr<T> object, std::unique_ptr<Texture> texture = nullptr) {
    T* raw = object.get();
    if (texture) raw->set_texture(texture.release());
    raw->next = std::move(scene().objects);
    scene().objects = std::move(object);
    return raw;
}

inline Sphere* add_sphere(const Vector3& centre, double radius, std::unique_ptr<Texture> texture) {
    std::unique_ptr<Sphere> s = new_sphere();
    s->set_geometry(centre, radius);
    return add_object(std::move(s), std::move(texture));
}

// The plane normal . P + offset = 0 (the half-space on the side away from the normal).
inline Plane* add_plane(const Vector3& normal, double offset, std::unique_ptr<Texture> texture) {
    std::unique_ptr<Plane> p = new_plane();
    p->plane_normal = normal;
    p->offset = offset;
    return add_object(std::move(p), std::move(texture));
}

// A point light in both the object list and the light list, as the scene reader links it.
inline LightSource* add_light(const Vector3& location, const Colour& colour = {1, 1, 1, 0}) {
    std::unique_ptr<LightSource> light = new_light_source();
    light->location = location;
    light->colour = colour;
    LightSource* raw = add_object(std::move(light));
    raw->next_light_source = scene().light_sources;
    scene().light_sources = raw;
    return raw;
}

// Every test starts from an empty scene, default settings, no slabs and a fresh context.
class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { current_bench() = nullptr; }
    // Starts again from an empty scene within a test.
    void clear() {
        bench_ = std::make_unique<TraceBench>();
        current_bench() = bench_.get();
    }

  private:
    std::unique_ptr<TraceBench> bench_;
};

// Builds the bounding slabs over the scene as it stands, however small, and searches them.
// Returns the number of entries of the hierarchy.
inline std::size_t use_slabs_now() {
    const std::size_t entries = build_slab_tree(bench().slabs, scene().objects.get());
    bench().use_slabs = true;
    return entries;
}

// The tracer's operations on the running test's scene and context.
inline void trace(Ray& ray, Colour& colour) {
    bench().tracer().trace(context(), ray, colour);
}
inline bool find_nearest_hit(const Ray& ray, Intersection& hit) {
    return bench().tracer().find_nearest_hit(context(), ray, hit);
}
inline void determine_apparent_colour(const Intersection& hit, Colour& colour, const Ray& ray) {
    bench().tracer().determine_apparent_colour(context(), hit, colour, ray);
}
inline void compute_lighting(const Finish& finish, const Vector3& point, const Ray& ray,
                             const Vector3& normal, const Colour& surface, Colour& local, double weight,
                             const Object& object) {
    bench().tracer().compute_lighting(context(), finish, point, ray, normal, surface, local, weight, object);
}
inline void refract_or_transmit(const Texture& top, const Vector3& point, const Ray& ray,
                                const Vector3* normal, Colour& colour) {
    bench().tracer().refract_or_transmit(context(), top, point, ray, normal, colour);
}
inline void test_shadow(const LightSource& light, double distance, Ray& light_ray, Colour& light_colour) {
    bench().tracer().test_shadow(context(), light, distance, light_ray, light_colour);
}
inline bool filter_shadow_hit(const Intersection& entry, Colour& light_colour, IntersectionStack& stack) {
    return bench().tracer().filter_shadow_hit(context(), entry, light_colour, stack);
}
inline void filter_light_through(const Intersection& hit, Colour& light_colour) {
    bench().tracer().filter_light_through(context(), hit, light_colour);
}
inline void sample_area_light(const LightSource& light, const Vector3& point, Colour& light_colour) {
    const Tracer tracer = bench().tracer();
    zeltra::sample_area_light(tracer, context(), light, point, light_colour);
}

inline void expect_colour(const Colour& got, double r, double g, double b, double tolerance = 1e-9) {
    EXPECT_NEAR(got.red, r, tolerance);
    EXPECT_NEAR(got.green, g, tolerance);
    EXPECT_NEAR(got.blue, b, tolerance);
}

}  // namespace zeltra::test
