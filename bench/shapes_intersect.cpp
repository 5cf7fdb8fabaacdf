// Intersection speed of the basic shapes and of a nearest-hit search through CSG.
// Scene: a unit sphere at (0, 0, 5); the same sphere scaled (1, 2, 3) (an ellipsoid); the plane
// y = -1; and a difference of two spheres nested in a union with a third. Rays: 4096 directions
// from (0, 0, -2) spread over a 90-degree cone towards +z, so roughly half hit each shape.
// Counters report millions of intersection tests per second ("Mtests/s").
// Run: ./build/bench/zeltra_bench_shapes_intersect
#include <benchmark/benchmark.h>

#include <vector>

#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "render/ray.h"
#include "shapes/csg.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"

namespace zeltra {
namespace {

std::vector<Ray> make_rays() {
    std::vector<Ray> rays;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            Ray r;
            r.origin = {0, 0, -2};
            r.direction = normalize(Vector3{(i - 32) / 32.0, (j - 32) / 32.0, 1.0});
            rays.push_back(r);
        }
    return rays;
}

std::unique_ptr<Sphere> sphere_at(const Vector3& c, double r) {
    auto s = new_sphere();
    s->set_geometry(c, r);
    return s;
}

void run_intersect(benchmark::State& state, Object& object) {
    const std::vector<Ray> rays = make_rays();
    OpenStack stack;
    std::size_t i = 0;
    for (auto _ : state) {
        stack->top = 0;
        benchmark::DoNotOptimize(object.intersect_all(rays[i], *stack));
        i = (i + 1) & (rays.size() - 1);
    }
    state.counters["Mtests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_sphere(benchmark::State& state) {
    auto s = sphere_at({0, 0, 5}, 1);
    run_intersect(state, *s);
}

void BM_sphere_camera_ray(benchmark::State& state) {
    // The primary-ray record: the centre-to-eye vector comes from the cache.
    auto s = sphere_at({0, 0, 5}, 1);
    const std::vector<Ray> rays = make_rays();
    OpenStack stack;
    Ray& ray = primary_ray();
    ray = rays[0];
    std::size_t i = 0;
    for (auto _ : state) {
        ray.direction = rays[i].direction;
        stack->top = 0;
        benchmark::DoNotOptimize(s->intersect_all(ray, *stack));
        i = (i + 1) & (rays.size() - 1);
    }
    state.counters["Mtests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ellipsoid(benchmark::State& state) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->scale({1, 2, 3});
    s->translate({0, 0, 5});
    run_intersect(state, *s);
}

void BM_plane(benchmark::State& state) {
    auto p = new_plane();
    p->offset = 1;  // y = -1
    run_intersect(state, *p);
}

void BM_csg_nearest_hit(benchmark::State& state) {
    auto difference = new_intersection();
    difference->add_member(sphere_at({0, 0, 5}, 1.5));
    auto hole = sphere_at({0.8, 0, 4}, 1);
    hole->invert();
    difference->add_member(std::move(hole));
    compute_csg_bbox(*difference);
    auto scene = new_union();
    scene->add_member(std::move(difference));
    scene->add_member(sphere_at({-2, 1, 6}, 1));
    compute_csg_bbox(*scene);

    const std::vector<Ray> rays = make_rays();
    std::size_t i = 0;
    for (auto _ : state) {
        Intersection hit;
        benchmark::DoNotOptimize(object_nearest_hit(hit, *scene, rays[i]));
        i = (i + 1) & (rays.size() - 1);
    }
    state.counters["Mtests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_sphere);
BENCHMARK(BM_sphere_camera_ray);
BENCHMARK(BM_ellipsoid);
BENCHMARK(BM_plane);
BENCHMARK(BM_csg_nearest_hit);

}  // namespace
}  // namespace zeltra

BENCHMARK_MAIN();
