// Tracing allocates nothing once the stack pool is warm. This program replaces the global
// allocation functions with counting ones (they still allocate normally), so it lives in a
// test folder of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "render/ray.h"
#include "shapes/csg.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"

namespace {
std::atomic<long> g_allocations{0};
}

// The replacement pair is malloc and free underneath; GCC cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace zeltra {

namespace {

std::unique_ptr<Sphere> sphere_at(const Vector3& c, double r) {
    auto s = new_sphere();
    s->set_geometry(c, r);
    return s;
}

// A scene list holding every shape of this unit and each CSG path that opens stacks: a plain
// sphere, a bounded ellipsoid, a plane, a clipped union, and an intersection nested in a merge.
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
    add(std::move(clipped));
    add(std::move(plane));
    add(std::move(ellipsoid));
    add(std::move(sphere));
    return list;
}

// Primary rays across a small picture, each tested against every object.
int trace_picture(Object* scene) {
    int hits = 0;
    Ray& ray = primary_ray();
    ray.origin = {0, 0, -2};
    for (int row = 0; row < 40; ++row) {
        for (int col = 0; col < 40; ++col) {
            ray.direction = normalize(Vector3{(col - 20) / 40.0, (row - 20) / 40.0, 1});
            ray.quadric_terms_valid = false;
            for (Object* o = scene; o != nullptr; o = o->next.get()) {
                Intersection hit;
                if (object_nearest_hit(hit, *o, ray)) ++hits;
            }
            // A secondary ray from the same point takes the uncached paths.
            Ray other;
            other.origin = ray.origin + Vector3{0.01, 0, 0};
            other.direction = ray.direction;
            for (Object* o = scene; o != nullptr; o = o->next.get()) {
                Intersection hit;
                if (object_nearest_hit(hit, *o, other)) ++hits;
            }
        }
    }
    return hits;
}

}  // namespace

TEST(NoAllocation, TracingAllocatesNothingOnceThePoolIsWarm) {
    auto scene = build_scene();
    const int first = trace_picture(scene.get());  // warms the pool
    ASSERT_GT(first, 1000);
    const long before = g_allocations.load();
    const int second = trace_picture(scene.get());
    const long during = g_allocations.load() - before;
    EXPECT_EQ(second, first);
    EXPECT_EQ(during, 0);
    // The counter does see allocations, so a zero above means something.
    auto probe = std::make_unique<int>(1);
    EXPECT_GT(g_allocations.load(), before);
}

}  // namespace zeltra
