// Intersection speed of a large height field and of a surface of bicubic patches.
// Height field: a 512 x 512 picture of rolling hills (sums of sines, heights 0 to 65535 over the
// full 16 bits), in the unit cube as the scene statement leaves it, scaled to 10 x 2 x 10 about
// the origin; plain, smooth, with a water level at a third of its height, and walked for every
// hit (as inside a CSG object). Rays: 4096 from (0, 3, -7) towards a 64 x 64 grid of points over
// the terrain (x, z in -4 .. 4 at y = 0), so that nearly all of them meet it at a shallow angle.
// Patches: a vase-like body of revolution made of 32 patches (4 quarter turns x 8 bands, each
// band a cubic in the profile), radius about 1 to 1.6, height 3, flatness 0.02, steps 4 x 4 at
// most, type 1 (a stored tree) and type 0 (pieces made again per ray). Rays: 4096 from
// (0, 1.5, -6) towards a 64 x 64 grid over x in -2 .. 2, y in -0.5 .. 3.5; each ray tests all 32
// patches, as the tracer does without slabs.
// Counters: "Mrays/s" (millions of rays per second, each a whole intersection), "hit%".
// Run: ./build/bench/zeltra_bench_terrain_and_patches
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/report.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shapes/bicubic_patch.h"
#include "shapes/height_field.h"
#include "textures/image.h"

namespace zeltra {
namespace {

std::vector<Ray> rays_towards(const Vector3& eye, const Vector3& lo, const Vector3& hi) {
    std::vector<Ray> rays;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            const Vector3 target{lo.x + (hi.x - lo.x) * i / 63.0, lo.y + (hi.y - lo.y) * j / 63.0,
                                 lo.z + (hi.z - lo.z) * j / 63.0};
            Ray r;
            r.origin = eye;
            r.direction = normalize(target - eye);
            rays.push_back(r);
        }
    return rays;
}

Image hills(int size) {
    Image image;
    image.file_type = IMAGE_FILE_TGA;
    image.iwidth = image.iheight = size;
    image.width = image.height = size;
    image.rgb_lines.resize(static_cast<std::size_t>(size));
    for (int row = 0; row < size; ++row) {
        ImageLine& line = image.rgb_lines[static_cast<std::size_t>(row)];
        line.red.resize(static_cast<std::size_t>(size));
        line.green.resize(static_cast<std::size_t>(size));
        line.blue.resize(static_cast<std::size_t>(size));
        for (int c = 0; c < size; ++c) {
            const double x = c / 40.0, z = row / 40.0;
            const double h = 0.5 + 0.3 * std::sin(x) * std::cos(z * 1.3) +
                             0.15 * std::sin(3.1 * x + 2.3 * z) + 0.05 * std::cos(7.7 * x - 5.3 * z);
            const int v = static_cast<int>(std::fmin(1.0, std::fmax(0.0, h)) * 65535.0);
            line.red[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v >> 8);
            line.green[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v & 0xFF);
        }
    }
    return image;
}

std::unique_ptr<HeightField> terrain(bool smooth, double water, bool every_hit) {
    static const Image image = hills(512);
    auto hf = new_height_field();
    setup_height_field(*hf, image);
    hf->smooth = smooth;
    if (water > 0) hf->set_water_level(water * 65536.0);
    if (every_hit) hf->kind |= OBJ_CSG_MEMBER;
    hf->scale({10, 2, 10});
    hf->translate({-5, 0, -5});
    build_height_grid(*hf, image);
    return hf;
}

void report(benchmark::State& state, long hits) {
    state.counters["Mrays/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void run(benchmark::State& state, const std::vector<const Object*>& objects, const std::vector<Ray>& rays) {
    HitContext context(256);
    OpenStack stack(context.stacks);
    std::size_t i = 0;
    long hits = 0;
    for (auto _ : state) {
        bool hit = false;
        for (const Object* o : objects) {
            stack->top = 0;
            hit |= o->intersect_all(rays[i], *stack, context);
        }
        benchmark::DoNotOptimize(hit);
        hits += hit ? 1 : 0;
        i = (i + 1) % rays.size();
    }
    report(state, hits);
}

const std::vector<Ray>& terrain_rays() {
    static const std::vector<Ray> rays = rays_towards({0, 3, -7}, {-4, 0, -4}, {4, 0, 4});
    return rays;
}

void BM_height_field_512(benchmark::State& state) {
    auto hf = terrain(false, 0, false);
    run(state, {hf.get()}, terrain_rays());
}
BENCHMARK(BM_height_field_512);

void BM_height_field_512_smooth(benchmark::State& state) {
    auto hf = terrain(true, 0, false);
    run(state, {hf.get()}, terrain_rays());
}
BENCHMARK(BM_height_field_512_smooth);

void BM_height_field_512_water(benchmark::State& state) {
    auto hf = terrain(false, 1.0 / 3.0, false);
    run(state, {hf.get()}, terrain_rays());
}
BENCHMARK(BM_height_field_512_water);

void BM_height_field_512_every_hit(benchmark::State& state) {
    auto hf = terrain(false, 0, true);
    run(state, {hf.get()}, terrain_rays());
}
BENCHMARK(BM_height_field_512_every_hit);

// The vase's profile: radius against height, 0 .. 3.
double profile(double y) {
    return 1.0 + 0.6 * std::sin(y * 1.3) - 0.25 * std::cos(y * 2.9);
}

std::vector<std::unique_ptr<BicubicPatch>> vase(int type) {
    // A quarter circle as a cubic: the handles at 0.5523 of the radius.
    const double k = 0.5523;
    const double quarter[4][2] = {{1, 0}, {1, k}, {k, 1}, {0, 1}};
    std::vector<std::unique_ptr<BicubicPatch>> patches;
    for (int q = 0; q < 4; ++q)
        for (int band = 0; band < 8; ++band) {
            auto p = new_patch();
            p->type = type;
            p->flatness = 0.02;
            p->u_steps = 4;
            p->v_steps = 4;
            const double angle = q * M_PI / 2;
            for (int i = 0; i < 4; ++i) {
                const double cx = quarter[i][0] * std::cos(angle) - quarter[i][1] * std::sin(angle);
                const double cz = quarter[i][0] * std::sin(angle) + quarter[i][1] * std::cos(angle);
                for (int j = 0; j < 4; ++j) {
                    const double y = 3.0 * (band + j / 3.0) / 8.0;
                    const double r = profile(y);
                    p->control_points[i][j] = {r * cx, y, r * cz};
                }
            }
            p->precompute();
            patches.push_back(std::move(p));
        }
    return patches;
}

void run_vase(benchmark::State& state, int type) {
    auto patches = vase(type);
    std::vector<const Object*> objects;
    for (const auto& p : patches) objects.push_back(p.get());
    static const std::vector<Ray> rays = rays_towards({0, 1.5, -6}, {-2, -0.5, 0}, {2, 3.5, 0});
    run(state, objects, rays);
}

void BM_patches_32_tree(benchmark::State& state) {
    run_vase(state, 1);
}
BENCHMARK(BM_patches_32_tree);

void BM_patches_32_fresh(benchmark::State& state) {
    run_vase(state, 0);
}
BENCHMARK(BM_patches_32_fresh);

}  // namespace
}  // namespace zeltra

BENCHMARK_MAIN();
