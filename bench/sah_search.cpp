// Speed of the fast hierarchy's two searches on a generated scene, without the shading around
// them: the nearest hit of camera rays, and the search of shadow rays for a blocker. Scene: a
// random cloud of n spheres (radius 0.4 to 1.2, centres uniform in a cube of side 2 x n^(1/3) x 1.6,
// seed 7), n = 1,000, 10,000 and 100,000. Rays: a 256 x 256 pinhole view from in front of the cloud
// towards its centre; the shadow rays go from each camera ray's hit towards a light above one
// corner and stop at the first sphere they meet (the misses prove that nothing is in the way).
// Reported: rays per second ("rays/s") and box tests per ray ("box_tests/ray").
// Run: ./build/bench/zeltra_bench_sah_search
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "accel/sah_tree.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shapes/sphere.h"

namespace zeltra {
namespace {

constexpr int VIEW = 256;

struct CloudScene {
    std::unique_ptr<Object> objects;
    SahTree tree;
    std::vector<Ray> camera_rays;
    std::vector<Ray> shadow_rays;
    std::vector<double> shadow_lengths;
};

CloudScene make_cloud(int count) {
    CloudScene scene;
    const double side = 2.0 * std::cbrt(static_cast<double>(count)) * 1.6;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(-0.5 * side, 0.5 * side);
    std::uniform_real_distribution<double> radius(0.4, 1.2);
    for (int k = 0; k < count; ++k) {
        auto s = new_sphere();
        s->set_geometry({at(rng), at(rng), at(rng)}, radius(rng));
        s->next = std::move(scene.objects);
        scene.objects = std::move(s);
    }
    build_sah_tree(scene.tree, scene.objects.get());

    const Vector3 eye{0.1 * side, 0.2 * side, -1.5 * side};
    const Vector3 light{side, 2 * side, -side};
    const Vector3 look = normalize(Vector3{0, 0, 0} - eye);
    const Vector3 right = normalize(cross(Vector3{0, 1, 0}, look));
    const Vector3 up = cross(look, right);
    HitContext context(64);
    SahStack stack;
    for (int row = 0; row < VIEW; ++row)
        for (int col = 0; col < VIEW; ++col) {
            Ray r;
            r.origin = eye;
            const double u = (col + 0.5) / VIEW - 0.5, v = 0.5 - (row + 0.5) / VIEW;
            r.direction = normalize(look + 0.9 * u * right + 0.9 * v * up);
            scene.camera_rays.push_back(r);
            Intersection best;
            best.depth = 1e30;
            const Object* hit = nullptr;
            if (!intersect_sah(scene.tree, r, best, hit, context, stack)) continue;
            Ray shadow;
            shadow.origin = best.point;
            const Vector3 to_light = light - best.point;
            scene.shadow_lengths.push_back(length(to_light));
            shadow.direction = normalize(to_light);
            scene.shadow_rays.push_back(shadow);
        }
    return scene;
}

template <typename Search>
void run(benchmark::State& state, const std::vector<Ray>& rays, HitContext& context, Search search) {
    std::size_t i = 0;
    long count = 0;
    for (std::size_t k = 0; k < rays.size(); ++k) search(k);
    context.stats = Stats{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(search(i));
        i = i + 1 == rays.size() ? 0 : i + 1;
        ++count;
    }
    const double n = static_cast<double>(count);
    state.counters["rays/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["box_tests/ray"] = static_cast<double>(context.stats.slab_tests) / n;
}

void BM_sah_nearest(benchmark::State& state) {
    const CloudScene scene = make_cloud(static_cast<int>(state.range(0)));
    HitContext context(64);
    SahStack stack;
    run(state, scene.camera_rays, context, [&](std::size_t k) {
        Intersection best;
        best.depth = 1e30;
        const Object* hit = nullptr;
        return intersect_sah(scene.tree, scene.camera_rays[k], best, hit, context, stack);
    });
}

// The blocker test of a shadow ray: the first sphere the ray meets between its ends.
struct ShadowProbe {
    const Ray* ray;
    double length;
    HitContext* context;
};

bool blocks(void* user, const Object& object, const SahHits* hits) {
    auto& probe = *static_cast<ShadowProbe*>(user);
    if (hits != nullptr) {
        for (int k = 0; k < hits->count; ++k)
            if (hits->depth[static_cast<std::size_t>(k)] < probe.length) return true;
        return false;
    }
    Intersection hit;
    OpenStack open(probe.context->stacks);
    if (!object_nearest_hit_on(hit, object, *probe.ray, *open, *probe.context)) return false;
    return hit.depth < probe.length;
}

void BM_sah_shadow(benchmark::State& state) {
    const CloudScene scene = make_cloud(static_cast<int>(state.range(0)));
    HitContext context(64);
    SahStack stack;
    run(state, scene.shadow_rays, context, [&](std::size_t k) {
        ShadowProbe probe{&scene.shadow_rays[k], scene.shadow_lengths[k], &context};
        return visit_sah(scene.tree, scene.shadow_rays[k], scene.shadow_lengths[k], context, stack, blocks,
                         &probe);
    });
}

BENCHMARK(BM_sah_nearest)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_sah_shadow)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace zeltra

BENCHMARK_MAIN();
