// Writing a 640 x 480 picture through the output handles, row by row as a render does: Targa
// and PNG, each with every row flushed to disk (the default) and with a 64 KB buffer (+B64). The
// rows are a smooth gradient with a sharp stripe every 16 columns, so that PNG's filters and
// compression have work of the kind a rendered picture gives them. Files go to /dev/shm when it
// is there, so that the figures are the formats' and not the disk's.
// Run: ./build/bench/zeltra_bench_picture_write
// The figure to read is items_per_second: rows per second (a picture is 480 rows).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/report.h"
#include "geometry/colour.h"
#include "imagefiles/file_handle.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

std::vector<std::vector<zeltra::Colour>> picture() {
    std::vector<std::vector<zeltra::Colour>> rows(HEIGHT, std::vector<zeltra::Colour>(WIDTH));
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            rows[y][x] = x % 16 == 0 ? zeltra::Colour{1, 1, 1, 0}
                                     : zeltra::Colour{x / double(WIDTH), y / double(HEIGHT), 0.5, 0};
    return rows;
}

std::string scratch_file(const char* name) {
    const std::filesystem::path shm = "/dev/shm";
    return ((std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) / name)
        .string();
}

void write_picture(benchmark::State& state, char type, int buffer) {
    const auto rows = picture();
    const std::string file = scratch_file(type == 'p' ? "zeltra-bench.png" : "zeltra-bench.tga");
    for (auto _ : state) {
        std::unique_ptr<zeltra::FileHandle> handle = zeltra::create_output_handle(type);
        int w = WIDTH, h = HEIGHT;
        if (handle->open_file(file, w, h, buffer, zeltra::FILE_MODE_WRITE) != 1) {
            state.SkipWithError("cannot open the file");
            return;
        }
        for (int y = 0; y < HEIGHT; ++y) handle->write_line(rows[y], y);
        if (handle->finish_file() != 0) state.SkipWithError("cannot write the file");
    }
    state.SetItemsProcessed(state.iterations() * HEIGHT);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove(file);
}

void BM_TargaFlushed(benchmark::State& state) {
    write_picture(state, 't', 0);
}
void BM_TargaBuffered(benchmark::State& state) {
    write_picture(state, 't', 65536);
}
void BM_PngFlushed(benchmark::State& state) {
    write_picture(state, 'p', 0);
}
void BM_PngBuffered(benchmark::State& state) {
    write_picture(state, 'p', 65536);
}
BENCHMARK(BM_TargaFlushed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TargaBuffered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngFlushed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngBuffered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
