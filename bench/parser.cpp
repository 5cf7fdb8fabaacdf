// Parser throughput: a generated scene of 100,000 objects (spheres, with every tenth a union of
// two spheres) that use 16 declared textures, 4 declared pigments and a declared finish, parsed
// into the frame, repeatedly. Reports bytes per second and the process's peak memory.
// Run: build/bench/zeltra_bench_parser
#include "language/parser.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/report.h"
#include "language/tokenizer.h"
#include "render/frame.h"

namespace {

constexpr int OBJECTS = 100000;
constexpr int TEXTURES = 16;

// The stream closes when this returns, so the caller can take the file's size at once. Each name
// is declared above the lines that use it: Shiny and the P pigments, then the T textures, then the
// objects.
std::filesystem::path write_scene() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "zeltra-bench-parser.zel";
    std::ofstream out(path, std::ios::binary);
    out << "// generated parser benchmark scene\n"
        << "camera { location <0, 5, -20> look_at <0, 0, 0> }\n"
        << "light_source { <10, 20, -30> color rgb <1, 1, 1> }\n"
        << "#declare Shiny = finish { phong 0.8 phong_size 40 ambient 0.1 }\n";
    const char* const patterns[] = {"bozo", "marble", "wood", "granite"};
    for (int i = 0; i < 4; ++i)
        out << "#declare P" << i << " = pigment { " << patterns[i]
            << " color_map { [0 color red 1] [0.5 color green 1] [1 color blue 1] } turbulence 0.3 }\n";
    // Pigment and scale repeat together every 12 textures: T5 takes P1 with scale <3, 1, 1>, and
    // T12 comes out the same as T0.
    for (int i = 0; i < TEXTURES; ++i)
        out << "#declare T" << i << " = texture { pigment { P" << i % 4 << " scale <" << 1 + i % 3
            << ", 1, 1> } finish { Shiny } }\n";
    for (int i = 0; i < OBJECTS; ++i) {
        // 997 and 613 are primes whose product exceeds OBJECTS, so no two objects share both a and
        // b. For i = 1000, a = 3 * 0.125 = 0.375 and b = 387 * -0.5 = -193.5.
        const double a = (i % 997) * 0.125, b = (i % 613) * -0.5, c = 10.0 + (i % 101) * 0.01;
        if (i % 10 == 9) {
            out << "union { sphere { <" << a << ", " << b << ", " << c << ">, 0.5 } sphere { <" << b << ", "
                << a << ", " << c << ">, 0.5 }\n  texture { T" << i % TEXTURES << " } rotate <0, " << i % 360
                << ", 0> }\n";
        } else {
            out << "sphere { <" << a << ", " << b << ", " << c << ">, " << 0.25 + (i % 7) * 0.1
                << "\n  texture { T" << i % TEXTURES << " } translate <1, 2, -3> }\n";
        }
    }
    return path;
}

// The peak never falls during the process, so it also covers writing the scene and any earlier run
// of the benchmark.
double peak_memory_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ParseScene(benchmark::State& state) {
    const std::filesystem::path scene = write_scene();
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(scene));
    std::FILE* sink = std::fopen("/dev/null", "w");
    zeltra::set_console_streams(sink, sink);  // progress dots and warnings
    int objects = 0;
    zeltra::ParseSettings settings;
    settings.input_file_name = scene.string();
    // The parser and the parsed scene are local to the loop body, so each timed pass includes
    // freeing them as well as the short count below.
    for (auto _ : state) {
        zeltra::Parser parser(settings);
        zeltra::open_scene_file(parser);
        const zeltra::ParsedScene parsed = zeltra::parse_scene(parser);
        zeltra::close_scene_file(parser);
        // Reset on each pass, so the counter reports one parse. Only the top-level list is walked:
        // a union counts once and its two spheres are left out.
        objects = 0;
        for (const zeltra::Object* o = parsed.frame->objects.get(); o; o = o->next.get()) ++objects;
    }
    // The console must let go of the sink before it is closed.
    zeltra::set_console_streams(nullptr, nullptr);
    std::fclose(sink);
    std::filesystem::remove(scene);
    state.SetBytesProcessed(bytes * state.iterations());
    // Millions of bytes here, whereas peak_MB counts units of 1024 kilobytes.
    state.counters["scene_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["frame_objects"] = objects;
    state.counters["peak_MB"] = peak_memory_mb();
}
BENCHMARK(BM_ParseScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
