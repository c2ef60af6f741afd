// Reading a large .env: comment lines alone, and the same after one quote
// left open at the top (every later line is then searched for its closing
// quote). Both should grow with the file's size, not with its square. The
// lines set nothing: the C library's setenv is linear in the number of
// variables, which a real .env keeps small.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/settings.hpp"

namespace {

namespace fs = std::filesystem;

fs::path write_env(bool open_quote, int lines) {
    const fs::path path =
        fs::temp_directory_path() / ("settings-bench-" + std::to_string(::getpid()) + ".env");
    std::ofstream out(path, std::ios::binary);
    if (open_quote) out << "BENCH_OPEN=\"never closed\n";
    for (int i = 0; i < lines; ++i) out << "# comment line number " << i << "\n";
    return path;
}

void load(benchmark::State& state, bool open_quote) {
    const int lines = static_cast<int>(state.range(0));
    const fs::path path = write_env(open_quote, lines);
    for (auto _ : state) {
        std::size_t warnings = 0;
        common::load_env_file(path, [&](const common::Warning&) { ++warnings; });
        benchmark::DoNotOptimize(warnings);
    }
    state.SetItemsProcessed(state.iterations() * lines);
    fs::remove(path);
}

void comments(benchmark::State& state) { load(state, false); }
void one_open_quote(benchmark::State& state) { load(state, true); }

BENCHMARK(comments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(one_open_quote)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
