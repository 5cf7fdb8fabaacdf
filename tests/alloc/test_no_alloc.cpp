// Tracing allocates nothing once the stack pool is warm. This program replaces the global
// allocation functions with counting ones (they still allocate normally), so it lives in a
// test folder of its own.
#include <gtest/gtest.h>

#include <vector>

#include "counting_new.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "render/render_context.h"
#include "render/trace.h"
#include "shapes/bicubic_patch.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/height_field.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"
#include "support/rays_and_spheres.h"
#include "textures/image.h"
#include "textures/texture.h"

namespace zeltra {

using test::sphere_at;

namespace {

// A scene list holding every shape and each CSG path that opens stacks: a plain sphere, a
// bounded ellipsoid, a plane, the other primitives (a height field and patches among them), a
// clipped union, and an intersection nested in a merge.
std::unique_ptr<Object> build_scene() {
    auto sphere = sphere_at({0, 0, 5}, 1);
    auto ellipsoid = sphere_at({0, 0, 0}, 1);
    ellipsoid->scale({1, 2, 3});
    ellipsoid->translate({2, 0, 6});
    ellipsoid->bound = sphere_at({2, 0, 6}, 3.5);
    auto plane = new_plane();
    plane->offset = 3;  // y <= -3

    auto clipped = new_union();
    clipped->add_member(sphere_at({-2, 0, 6}, 1));
    clipped->add_member(sphere_at({-2, 1, 6}, 1));
    auto clip = new_plane();
    clip->plane_normal = {0, 0, 1};
    clip->offset = -6;  // z <= 6
    clipped->set_clip(std::move(clip));

    auto merge = new_merge();
    auto lens = new_intersection();
    lens->add_member(sphere_at({0, 2, 6}, 1));
    lens->add_member(sphere_at({0, 2.5, 6}, 1));
    merge->add_member(std::move(lens));
    merge->add_member(sphere_at({0.5, 2.2, 6}, 0.8));

    std::unique_ptr<Object> list = std::move(merge);
    auto add = [&](std::unique_ptr<Object> o) {
        o->next = std::move(list);
        list = std::move(o);
    };
    // One of each further shape, some moved so that their transformed paths run too.
    auto box = create_box({-3, -3, 7}, {-2, -2, 8});
    auto turned_box = create_box({2, 2, 7}, {3, 3, 8});
    turned_box->rotate({10, 20, 30});
    auto quadric = create_quadric({1, 1, 0}, {0, 0, 0}, {0, 0, 0}, -0.25);  // a cylinder along z
    quadric->translate({-1, -1, 0});
    auto cone = create_cone({1, -1, 5}, 1, {1, -1, 8}, 0.5, false);
    auto cylinder = create_cylinder({-1, 1, 5}, {-1, 1, 8}, 0.5, true);
    auto disc = create_disc({0, -1.5, 6}, {0, 1, 1}, 1, 0.3);
    auto triangle = create_triangle({-1, 0, 4}, {1, 0, 4}, {0, 1.5, 5});
    auto smooth =
        create_smooth_triangle({-1, 0, 4.5}, {0, 0, -1}, {1, -1.5, 4.5}, {0, 1, -1}, {1, 1, 5}, {1, 0, -1});
    // A small smooth terrain below the view's centre, and patches of both kinds beside it.
    Image picture;
    picture.file_type = IMAGE_FILE_GIF;
    picture.iwidth = picture.iheight = 8;
    picture.colour_map_size = 256;
    for (int row = 0; row < 8; ++row) {
        picture.map_lines.emplace_back();
        for (int col = 0; col < 8; ++col)
            picture.map_lines.back().push_back(static_cast<std::uint8_t>(40 * ((row + col) % 5)));
    }
    auto terrain = new_height_field();
    setup_height_field(*terrain, picture);
    terrain->smooth = true;
    terrain->scale({2, 1, 2});
    terrain->translate({1, -2.5, 5});
    build_height_grid(*terrain, picture);
    add(std::move(terrain));
    for (int type : {0, 1}) {
        auto patch = new_patch();
        patch->type = type;
        patch->flatness = 0.05;
        patch->u_steps = patch->v_steps = 3;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                patch->control_points[i][j] = {-3 + i * 0.5, -2 + j * 0.5 + type, 6 - ((i + j) % 3) * 0.3};
        patch->precompute();
        add(std::move(patch));
    }
    add(std::move(box));
    add(std::move(turned_box));
    add(std::move(quadric));
    add(std::move(cone));
    add(std::move(cylinder));
    add(std::move(disc));
    add(std::move(triangle));
    add(std::move(smooth));
    add(std::move(clipped));
    add(std::move(plane));
    add(std::move(ellipsoid));
    add(std::move(sphere));
    return list;
}

// Primary rays across a small picture, each tested against every object. When given, per_object
// counts the hits of each object of the list, in list order.
int trace_picture(const Object* scene, HitContext& context, std::vector<int>* per_object = nullptr) {
    int hits = 0;
    Ray ray;
    ray.origin = {0, 0, -2};
    for (int row = 0; row < 40; ++row) {
        for (int col = 0; col < 40; ++col) {
            ray.direction = normalize(Vector3{(col - 20) / 40.0, (row - 20) / 40.0, 1});
            ray.quadric_terms_valid = false;
            std::size_t index = 0;
            for (const Object* o = scene; o != nullptr; o = o->next.get(), ++index) {
                Intersection hit;
                if (!object_nearest_hit(hit, *o, ray, context)) continue;
                ++hits;
                if (per_object) {
                    if (per_object->size() <= index) per_object->resize(index + 1);
                    ++(*per_object)[index];
                }
            }
            // A second ray from a point beside it, as a secondary ray would start.
            Ray other;
            other.origin = ray.origin + Vector3{0.01, 0, 0};
            other.direction = ray.direction;
            for (const Object* o = scene; o != nullptr; o = o->next.get()) {
                Intersection hit;
                if (object_nearest_hit(hit, *o, other, context)) ++hits;
            }
        }
    }
    return hits;
}

}  // namespace

TEST(NoAllocation, TracingAllocatesNothingOnceThePoolIsWarm) {
    auto scene = build_scene();
    HitContext context(64);
    std::vector<int> per_object;
    const int first = trace_picture(scene.get(), context, &per_object);  // warms the pool
    ASSERT_GT(first, 1000);
    // Every object's intersection path really ran with hits.
    int objects = 0;
    for (Object* o = scene.get(); o != nullptr; o = o->next.get()) ++objects;
    ASSERT_EQ(per_object.size(), static_cast<std::size_t>(objects));
    for (std::size_t i = 0; i < per_object.size(); ++i) EXPECT_GT(per_object[i], 0) << "object " << i;
    const long before = zeltra::test::allocations_so_far();
    const int second = trace_picture(scene.get(), context);
    const long during = zeltra::test::allocations_so_far() - before;
    EXPECT_EQ(second, first);
    EXPECT_EQ(during, 0);
    // The counter does see allocations, so a zero above means something.
    auto probe = std::make_unique<int>(1);
    EXPECT_GT(zeltra::test::allocations_so_far(), before);
}

namespace {

Texture* layer(const Colour& colour, double reflection, double refraction) {
    std::unique_ptr<Texture> t = new_texture();
    t->pigment = new_pigment();
    t->pigment->kind = PIGMENT_COLOUR;
    t->pigment->colour = std::make_unique<Colour>(colour);
    t->finish = new_finish();
    t->finish->reflection = reflection;
    t->finish->refraction = refraction;
    t->finish->ior = 1.5;
    t->finish->phong = 0.5;
    t->finish->specular = 0.3;
    return t.release();
}

// A reflecting floor, a glass ball with an opaque ball inside it, a point light and a jittered
// area light, in fog: every path of the shading.
void build_lit_scene(Frame& f) {
    f.fog_distance = 50.0;
    auto add = [&](std::unique_ptr<Object> o) {
        o->next = std::move(f.objects);
        f.objects = std::move(o);
    };
    auto floor = new_plane();
    floor->offset = 1.0;  // y = -1
    floor->set_texture(layer({0.8, 0.8, 0.8, 0}, 0.3, 0.0));
    add(std::move(floor));
    auto glass = sphere_at({0, 0, 4}, 1.0);
    glass->set_texture(layer({1, 1, 1, 0.8}, 0.1, 0.9));
    add(std::move(glass));
    auto core = sphere_at({0, 0, 4}, 0.3);
    core->set_texture(layer({1, 0, 0, 0}, 0.0, 0.0));
    add(std::move(core));
    for (int i = 0; i < 2; ++i) {
        auto light = new_light_source();
        light->location = {i == 0 ? -5.0 : 5.0, 5, -2};
        if (i == 1) {
            set_area_light(*light, {2, 0, 0}, {0, 2, 0}, 3, 3);
            light->jitter = true;
        }
        light->next_light_source = f.light_sources;
        f.light_sources = light.get();
        add(std::move(light));
    }
}

Colour shade_picture(const Tracer& tracer, RenderContext& context) {
    Colour sum;
    Ray ray;
    ray.origin = {0, 0, -2};
    for (int row = 0; row < 20; ++row) {
        for (int col = 0; col < 20; ++col) {
            ray.direction = normalize(Vector3{(col - 10) / 20.0, (row - 10) / 20.0, 1});
            ray.quadric_terms_valid = false;
            init_containers(ray);
            Colour c;
            tracer.trace(context, ray, c);
            sum = colour_add(sum, c);
        }
    }
    return sum;
}

}  // namespace

TEST(NoAllocation, ShadingAllocatesNothingOnceWarm) {
    Frame scene;
    build_lit_scene(scene);
    const Tracer tracer(scene, nullptr, TraceSettings{});
    RenderContext context(scene, false);
    const Colour first = shade_picture(tracer, context);  // warms the stack pool and the shadow caches
    ASSERT_GT(first.red, 1.0);
    const long before = zeltra::test::allocations_so_far();
    shade_picture(tracer, context);
    EXPECT_EQ(zeltra::test::allocations_so_far() - before, 0);
}

}  // namespace zeltra
