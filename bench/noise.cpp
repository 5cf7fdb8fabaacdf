// Noise, six-octave turbulence and a marble pigment evaluated at a stream of points.
// Points walk a fixed diagonal track (no randomness, so reruns compare); nothing allocates in
// the timed loops. Run: ./build/bench/zeltra_bench_noise
// The figure to read is items_per_second: calls per second (divide by 1e6 for millions).
#include "textures/noise.h"

#include <benchmark/benchmark.h>

#include "base/stats.h"
#include "geometry/colour.h"
#include "textures/pattern_context.h"
#include "textures/pigment.h"

namespace {

using zeltra::Vector3;

// A step that is not a multiple of the lattice, so successive points fall in different cells.
constexpr Vector3 STEP{0.0137, 0.0071, 0.0093};

void BM_Noise(benchmark::State& state) {
    zeltra::Stats counters;
    zeltra::initialize_noise(counters);
    Vector3 p{0.1, 0.2, 0.3};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zeltra::Noise(p, counters));
        p += STEP;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Noise);

void BM_Turbulence6(benchmark::State& state) {
    zeltra::Stats counters;
    zeltra::initialize_noise(counters);
    Vector3 p{0.1, 0.2, 0.3};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zeltra::Turbulence(p, 0.5, 2.0, 6, counters));
        p += STEP;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Turbulence6);

void BM_MarblePigment(benchmark::State& state) {
    zeltra::Stats counters;
    zeltra::initialize_noise(counters);
    zeltra::PatternContext patterns{counters, false};
    // marble with turbulence 0.5 and the default six octaves, prepared as for rendering
    auto marble = zeltra::new_pigment();
    marble->kind = zeltra::PIGMENT_MARBLE;
    marble->turbulence = {0.5, 0.5, 0.5};
    marble->flags |= zeltra::PATTERN_TURBULENCE;
    zeltra::prepare_pigment(marble.get());
    Vector3 p{0.1, 0.2, 0.3};
    for (auto _ : state) {
        zeltra::Colour c;
        zeltra::evaluate_pigment(c, *marble, p, patterns);
        benchmark::DoNotOptimize(c);
        p += STEP;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarblePigment);

}  // namespace

BENCHMARK_MAIN();
