// Intersection speed of the shapes and of a nearest-hit search through CSG.
// Scene: a unit sphere at (0, 0, 5); the same sphere scaled (1, 2, 3) (an ellipsoid); the plane
// y = -1; a difference of two spheres nested in a union with a third; a cube of side 2 at
// (0, 0, 5), plain and rotated (20, 30, 40); quadrics at (0, 0, 5): a unit sphere, a cylinder of
// radius 1 along y and the plane y = -1 written as a quadric; a closed cone (radius 1 at z = 4 to 0.5 at z =
// 6) and a closed cylinder (radius 1 from z = 4 to z = 6); a disc of radius 1.5 with a hole of 0.5 at (0, 0,
// 5) facing the camera; a triangle and a smooth triangle spanning (-1.5, -1, 5), (1.5, -1, 5), (0, 1.5, 5.5).
// Rays: 4096 directions from (0, 0, -2) towards +z, over a square of +-45 degrees for the sphere, ellipsoid,
// plane and CSG, and of +-11 degrees (x, y up to 0.2 z) for the other shapes, so that a fair
// share of them hits; the "hit%" counter says how many did. Every test writes one hit context, as
// a rendering thread's does.
// Counters report millions of intersection tests per second ("Mtests/s").
// Run: ./build/bench/zeltra_bench_shapes_intersect
#include <benchmark/benchmark.h>

#include <vector>

#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/plane.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {
namespace {

// spread: the largest |x| and |y| of a direction whose z is 1.
constexpr double WIDE = 1.0;
constexpr double NARROW = 0.2;

std::vector<Ray> make_rays(double spread) {
    std::vector<Ray> rays;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            Ray r;
            r.origin = {0, 0, -2};
            r.direction = normalize(Vector3{spread * (i - 32) / 32.0, spread * (j - 32) / 32.0, 1.0});
            rays.push_back(r);
        }
    return rays;
}

std::unique_ptr<Sphere> sphere_at(const Vector3& c, double r) {
    auto s = new_sphere();
    s->set_geometry(c, r);
    return s;
}

// The figures both intersection loops print: tests per second and the share that hit.
void report_counters(benchmark::State& state, long hits) {
    state.counters["Mtests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void run_intersect(benchmark::State& state, const Object& object, double spread = NARROW) {
    std::vector<Ray> rays = make_rays(spread);
    HitContext context(64);
    OpenStack stack(context.stacks);
    std::size_t i = 0;
    long hits = 0;
    for (auto _ : state) {
        stack->top = 0;
        // Each ray is a new ray to the quadric's product cache, as it is when tracing.
        rays[i].quadric_terms_valid = false;
        const bool hit = object.intersect_all(rays[i], *stack, context);
        benchmark::DoNotOptimize(hit);
        hits += hit ? 1 : 0;
        i = (i + 1) & (rays.size() - 1);
    }
    report_counters(state, hits);
}

void BM_sphere(benchmark::State& state) {
    auto s = sphere_at({0, 0, 5}, 1);
    run_intersect(state, *s, WIDE);
}

void BM_ellipsoid(benchmark::State& state) {
    auto s = sphere_at({0, 0, 0}, 1);
    s->scale({1, 2, 3});
    s->translate({0, 0, 5});
    run_intersect(state, *s, WIDE);
}

void BM_plane(benchmark::State& state) {
    auto p = new_plane();
    p->offset = 1;  // y = -1
    run_intersect(state, *p, WIDE);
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

    const std::vector<Ray> rays = make_rays(WIDE);
    HitContext context(64);
    std::size_t i = 0;
    for (auto _ : state) {
        Intersection hit;
        benchmark::DoNotOptimize(object_nearest_hit(hit, *scene, rays[i], context));
        i = (i + 1) & (rays.size() - 1);
    }
    state.counters["Mtests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_box(benchmark::State& state) {
    auto b = create_box({-1, -1, 4}, {1, 1, 6});
    run_intersect(state, *b);
}

void BM_box_rotated(benchmark::State& state) {
    auto b = create_box({-1, -1, -1}, {1, 1, 1});
    b->rotate({20, 30, 40});
    b->translate({0, 0, 5});
    run_intersect(state, *b);
}

std::unique_ptr<Quadric> quadric_sphere() {
    auto q = create_quadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1);
    q->translate({0, 0, 5});
    return q;
}

std::unique_ptr<Quadric> quadric_cylinder() {
    auto q = create_quadric({1, 0, 1}, {0, 0, 0}, {0, 0, 0}, -1);
    q->translate({0, 0, 5});
    return q;
}

void BM_quadric_sphere(benchmark::State& state) {
    auto q = quadric_sphere();
    run_intersect(state, *q);
}

void BM_quadric_cylinder(benchmark::State& state) {
    auto q = quadric_cylinder();
    run_intersect(state, *q);
}

void BM_quadric_plane(benchmark::State& state) {
    auto q = create_quadric({0, 0, 0}, {0, 0, 0}, {0, -1, 0}, -1);  // -y - 1 <= 0, above y = -1
    run_intersect(state, *q);
}

void BM_cone(benchmark::State& state) {
    auto c = create_cone({0, 0, 4}, 1, {0, 0, 6}, 0.5, false);
    run_intersect(state, *c);
}

void BM_cylinder(benchmark::State& state) {
    auto c = create_cylinder({0, 0, 4}, {0, 0, 6}, 1, false);
    run_intersect(state, *c);
}

void BM_disc(benchmark::State& state) {
    auto d = create_disc({0, 0, 5}, {0, 0, -1}, 1.5, 0.5);
    run_intersect(state, *d);
}

void BM_triangle(benchmark::State& state) {
    auto t = create_triangle({-1.5, -1, 5}, {1.5, -1, 5}, {0, 1.5, 5.5});
    run_intersect(state, *t);
}

void BM_smooth_triangle(benchmark::State& state) {
    auto t = create_smooth_triangle({-1.5, -1, 5}, {-1, 0, -1}, {1.5, -1, 5}, {1, 0, -1}, {0, 1.5, 5.5},
                                    {0, 1, -1});
    run_intersect(state, *t);
}

BENCHMARK(BM_sphere);
BENCHMARK(BM_ellipsoid);
BENCHMARK(BM_plane);
BENCHMARK(BM_csg_nearest_hit);
BENCHMARK(BM_box);
BENCHMARK(BM_box_rotated);
BENCHMARK(BM_quadric_sphere);
BENCHMARK(BM_quadric_cylinder);
BENCHMARK(BM_quadric_plane);
BENCHMARK(BM_cone);
BENCHMARK(BM_cylinder);
BENCHMARK(BM_disc);
BENCHMARK(BM_triangle);
BENCHMARK(BM_smooth_triangle);

}  // namespace
}  // namespace zeltra

BENCHMARK_MAIN();
