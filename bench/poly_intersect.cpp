// Intersection speed of the polynomial shapes, each with the closed-form solvers and with sturm.
// Scene, all about (0, 0, 5): a torus with radii 1 and 0.3 turned to face the rays (rotate
// <90, 0, 0>); the quartic x⁴ + y⁴ + z⁴ = 1; the order-6 surface x⁶ + y⁶ + z⁶ = 1 (order 6 is
// always solved with the Sturm solver; it is listed once); a blob of three components (strength
// 1, radius 1, at x = -0.5, 0 and 0.5, threshold 0.5); and a blob of 24 such components in a ring
// of radius 1.
// Rays: 4096 directions from (0, 0, -2) towards +z, over a square of +-11 degrees (x, y up to
// 0.2 z), as for the other shapes of zeltra_bench_shapes_intersect; "hit%" says how many hit.
// Every test writes one hit context, as a rendering thread's does.
// Counters report millions of intersection tests per second ("Mtests/s").
// Run: ./build/bench/zeltra_bench_poly_intersect
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/ray.h"
#include "shapes/blob.h"
#include "shapes/poly.h"

namespace zeltra {
namespace {

std::vector<Ray> make_rays() {
    std::vector<Ray> rays;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            Ray r;
            r.origin = {0, 0, -2};
            r.direction = normalize(Vector3{0.2 * (i - 32) / 32.0, 0.2 * (j - 32) / 32.0, 1.0});
            rays.push_back(r);
        }
    return rays;
}

void run_intersect(benchmark::State& state, const Object& object) {
    const std::vector<Ray> rays = make_rays();
    HitContext context(64);
    OpenStack stack(context.stacks);
    std::size_t i = 0;
    long hits = 0;
    for (auto _ : state) {
        stack->top = 0;
        const bool hit = object.intersect_all(rays[i], *stack, context);
        benchmark::DoNotOptimize(hit);
        hits += hit ? 1 : 0;
        i = (i + 1) & (rays.size() - 1);
    }
    state.counters["Mtests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// x^n + y^n + z^n - 1 for an even n: the first term, the first without x, the first without x
// and y, and the constant.
std::unique_ptr<Poly> rounded_cube(int order) {
    auto p = new_poly(order);
    const int count = poly_term_count(order);
    const int without_x = count - (order + 1) * (order + 2) / 2;
    const int without_xy = count - (order + 1);
    p->coeffs[0] = p->coeffs[static_cast<std::size_t>(without_x)] =
        p->coeffs[static_cast<std::size_t>(without_xy)] = 1;
    p->coeffs[static_cast<std::size_t>(count - 1)] = -1;
    p->translate({0, 0, 5});
    return p;
}

std::unique_ptr<Blob> blob_of(int components, bool sturm) {
    std::vector<BlobElement> elements;
    for (int i = 0; i < components; ++i) {
        if (components == 3) {
            elements.push_back({1.0, 1.0, {-0.5 + 0.5 * i, 0, 0}});
        } else {
            const double a = 2 * M_PI * i / components;
            elements.push_back({1.0, 1.0, {std::cos(a), std::sin(a), 0}});
        }
    }
    auto b = new_blob();
    make_blob(*b, 0.5, elements, sturm);
    b->translate({0, 0, 5});
    return b;
}

void BM_torus(benchmark::State& state) {
    auto t = create_torus(1, 0.3);
    t->sturm = state.range(0) != 0;
    t->rotate({90, 0, 0});
    t->translate({0, 0, 5});
    run_intersect(state, *t);
}

void BM_quartic(benchmark::State& state) {
    auto p = rounded_cube(4);
    p->sturm = state.range(0) != 0;
    run_intersect(state, *p);
}

void BM_poly6(benchmark::State& state) {
    run_intersect(state, *rounded_cube(6));
}

void BM_blob3(benchmark::State& state) {
    run_intersect(state, *blob_of(3, state.range(0) != 0));
}

void BM_blob24(benchmark::State& state) {
    run_intersect(state, *blob_of(24, state.range(0) != 0));
}

// The argument is 1 with sturm, 0 with the closed forms.
BENCHMARK(BM_torus)->Arg(0)->Arg(1);
BENCHMARK(BM_quartic)->Arg(0)->Arg(1);
BENCHMARK(BM_poly6);
BENCHMARK(BM_blob3)->Arg(0)->Arg(1);
BENCHMARK(BM_blob24)->Arg(0)->Arg(1);

}  // namespace
}  // namespace zeltra

BENCHMARK_MAIN();
