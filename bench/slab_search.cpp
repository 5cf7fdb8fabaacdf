// Speed of the nearest-hit search through the bounding slabs, and of the walk over the object
// list it replaces, on generated scenes. Each benchmark has its own hit context (counters and
// intersection stacks of 64 entries, the scene default) and its own queue, as a render thread has.
// Scene: a square grid of n spheres (radius 0.8, 2 apart, resting on the plane y = 0) over that
// plane, n = 1,000, 10,000 and 100,000; the list walk only at 1,000. Rays: a 256 x 256 pinhole
// view from above one edge of the grid towards its centre, so every ray crosses the grid the way
// a camera ray of the comparison scenes does. Reported: rays per second ("rays/s"), slab tests
// and sphere tests per ray, and allocations per ray counted by a replaced operator new (0 once
// the queue and the stack pool are warm).
// Run: ./build/bench/zeltra_bench_slab_search
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "accel/slabs.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"

namespace {
std::atomic<long> g_allocations{0};
}

namespace {
// Out of line so that the compiler does not pair the inlined malloc and free with new and delete.
[[gnu::noinline]] void release(void* p) noexcept {
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace zeltra {
namespace {

constexpr int VIEW = 256;

struct GridScene {
    std::unique_ptr<Object> objects;
    SlabTree tree;
    std::vector<Ray> rays;
};

GridScene make_grid(int count) {
    GridScene scene;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double half = side - 1.0;  // the grid spans [-half, half] on x and z
    int made = 0;
    for (int i = 0; i < side && made < count; ++i)
        for (int j = 0; j < side && made < count; ++j, ++made) {
            auto s = new_sphere();
            s->set_geometry({2.0 * i - half, 0.8, 2.0 * j - half}, 0.8);
            s->next = std::move(scene.objects);
            scene.objects = std::move(s);
        }
    auto floor = new_plane();  // y <= 0
    floor->next = std::move(scene.objects);
    scene.objects = std::move(floor);
    build_slab_tree(scene.tree, scene.objects.get());

    const Vector3 eye{0, 0.6 * side, -1.3 * side};
    const Vector3 look = normalize(Vector3{0, 0, 0} - eye);
    const Vector3 right = normalize(cross(Vector3{0, 1, 0}, look));
    const Vector3 up = cross(look, right);
    for (int row = 0; row < VIEW; ++row)
        for (int col = 0; col < VIEW; ++col) {
            Ray r;
            r.origin = eye;
            const double u = (col + 0.5) / VIEW - 0.5, v = 0.5 - (row + 0.5) / VIEW;
            r.direction = normalize(look + 0.8 * u * right + 0.8 * v * up);
            scene.rays.push_back(r);
        }
    return scene;
}

template <typename Search>
void run(benchmark::State& state, const GridScene& scene, HitContext& context, Search search) {
    std::size_t i = 0;
    long rays = 0;
    // One pass outside the timing warms the queue and the stack pool.
    for (const Ray& r : scene.rays) search(r);
    context.stats = Stats{};
    const long allocations_before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(search(scene.rays[i]));
        i = i + 1 == scene.rays.size() ? 0 : i + 1;
        ++rays;
    }
    const double n = static_cast<double>(rays);
    state.counters["rays/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["slab_tests/ray"] = static_cast<double>(context.stats.slab_tests) / n;
    state.counters["sphere_tests/ray"] = static_cast<double>(context.stats.sphere_tests) / n;
    state.counters["allocs/ray"] = static_cast<double>(g_allocations.load() - allocations_before) / n;
}

void BM_slab_search(benchmark::State& state) {
    GridScene scene = make_grid(static_cast<int>(state.range(0)));
    HitContext context(64);
    PriorityQueue queue;
    run(state, scene, context, [&](const Ray& r) {
        Intersection best;
        best.depth = 1e30;
        const Object* hit = nullptr;
        return intersect_slabs(scene.tree, r, best, hit, context, queue);
    });
}

void BM_object_list_walk(benchmark::State& state) {
    GridScene scene = make_grid(static_cast<int>(state.range(0)));
    HitContext context(64);
    run(state, scene, context, [&](const Ray& r) {
        Intersection best;
        best.depth = 1e30;
        const Object* hit = nullptr;
        return object_list_nearest_hit(scene.objects.get(), r, best, hit, context);
    });
}

BENCHMARK(BM_slab_search)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_object_list_walk)->Arg(1000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace zeltra

BENCHMARK_MAIN();
