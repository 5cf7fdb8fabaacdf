// Tiny scenes built in code for the tracer and light tests: a fixture that starts every test
// from an empty frame, default options and a fresh trace context, and helpers that put
// spheres, planes and lights into the frame with textures built record by record.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "accel/slabs.h"
#include "driver/options.h"
#include "base/stats.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "render/trace_context.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"
#include "textures/random.h"
#include "textures/texture.h"

namespace zeltra::test {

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

// Puts an object at the front of the frame's object list and returns it.
template <typename T>
T* add_object(std::unique_ptr<T> object, std::unique_ptr<Texture> texture = nullptr) {
    T* raw = object.get();
    if (texture) raw->set_texture(texture.release());
    raw->next = std::move(frame().objects);
    frame().objects = std::move(object);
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
    raw->next_light_source = frame().light_sources;
    frame().light_sources = raw;
    return raw;
}

// Every test starts from an empty scene, default settings and counters, and trace level 0.
class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        frame() = Frame{};
        options() = Options{};
        options().use_slabs = 0;
        stats() = Stats{};
        trace_context().reset();
        slab_tree() = SlabTree{};
        random_seed(1);
    }
};

// Builds the bounding slabs over the frame as it stands, however small, and searches them.
inline void use_slabs_now() {
    options().use_slabs = 1;
    options().slab_threshold = 1;
    build_slabs();
}

inline void expect_colour(const Colour& got, double r, double g, double b, double tolerance = 1e-9) {
    EXPECT_NEAR(got.red, r, tolerance);
    EXPECT_NEAR(got.green, g, tolerance);
    EXPECT_NEAR(got.blue, b, tolerance);
}

}  // namespace zeltra::test
