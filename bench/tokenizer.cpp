// Tokenizer throughput: a generated scene of 100,000 textured spheres (about 12 MB, with numbers,
// reserved words, punctuation, comments and a few identifiers) scanned to the end, repeatedly.
// Run: build/bench/zeltra_bench_tokenizer   (reports bytes_per_second)
#include "language/tokenizer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/report.h"
#include "language/parser.h"

namespace {

constexpr int SPHERES = 100000;

// The text depends only on the loop index, so each call writes the same bytes. The stream is
// flushed and closed on return, before the caller asks for the file's size.
std::filesystem::path write_scene() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "zeltra-bench-tokenizer.zel";
    std::ofstream out(path, std::ios::binary);
    out << "// generated benchmark scene\n";
    for (int i = 0; i < SPHERES; ++i) {
        // The periods 997, 613 and 101 share no factor, so the triples do not repeat within the
        // scene; i = 1000 gives 0.375, -193.5 and 10.91.
        const double a = (i % 997) * 0.125, b = (i % 613) * -0.5, c = 10.0 + (i % 101) * 0.01;
        out << "sphere { <" << a << ", " << b << ", " << c << ">, " << 0.25 + (i % 7) * 0.1 << "\n"
            << "  texture { pigment { color rgb <0." << i % 10 << ", 0." << (i / 10) % 10 << ", 0.5> } "
            << "finish { phong 0.8 ambient .1 } }  /* sphere " << i << " */\n"
            << "  translate <1, 2e1, -3> Shade_" << i % 16 << "\n}\n";
    }
    return path;
}

void BM_TokenizeScene(benchmark::State& state) {
    const std::filesystem::path scene = write_scene();
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(scene));
    std::FILE* sink = std::fopen("/dev/null", "w");
    zeltra::set_console_streams(nullptr, sink);  // the progress dots
    std::int64_t tokens = 0;
    zeltra::ParseSettings settings;
    settings.input_file_name = scene.string();
    for (auto _ : state) {
        // Each pass needs a new parser to start from the top of the file; its construction,
        // opening and closing are timed too.
        zeltra::Parser parser(settings);
        zeltra::open_scene_file(parser);
        // The end token stops the loop before it is counted.
        for (zeltra::next_token(parser); !parser.token.at_end; zeltra::next_token(parser)) ++tokens;
        zeltra::close_scene_file(parser);
    }
    // Detach the sink before closing it, or the console would keep a closed stream.
    zeltra::set_console_streams(nullptr, nullptr);
    std::fclose(sink);
    std::filesystem::remove(scene);
    state.SetBytesProcessed(bytes * state.iterations());
    state.counters["scene_MB"] = static_cast<double>(bytes) / 1e6;
    // The count runs over all passes, so dividing gives tokens per pass.
    state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens) / state.iterations());
}
BENCHMARK(BM_TokenizeScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
