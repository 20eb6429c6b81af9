// The harness: the case list, the family registration, the Google Benchmark
// registration of every pair, and the callgrind count mode.
//
//   quorvel_bench [Google Benchmark flags]   wall time of every pair
//   quorvel_bench --list-cases               name, measure and count runs of each case
//   quorvel_bench --count=<case>/<lib|raw> [--iterations=N]
//       runs one side N times with callgrind's collection toggled on around
//       the loop only (run it under valgrind --tool=callgrind
//       --collect-atstart=no): instruction counts, exact on a noisy machine.
//
// QUORVEL_BENCH_SMALL=1 shrinks every size, for a quick check that all run.
#include "harness.h"

#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace qvbench {

bool small() {
    static const bool is_small = std::getenv("QUORVEL_BENCH_SMALL") != nullptr;
    return is_small;
}

qvtest::TempDir &folder() {
    static qvtest::TempDir f(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "");
    return f;
}

void check(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(2);
}

std::vector<Case> &cases() {
    static std::vector<Case> c;
    return c;
}

namespace {

std::vector<void (*)()> &families() {
    static std::vector<void (*)()> f;
    return f;
}

std::vector<int32> &open_interfaces() {
    static std::vector<int32> ids;
    return ids;
}

}  // namespace

Family::Family(void (*add)()) {
    families().push_back(add);
}

int32 open_sd(const std::string &path, int32 access) {
    const int32 sd = SDstart(path.c_str(), access);
    check(sd != FAIL, path.c_str());
    open_interfaces().push_back(sd);
    return sd;
}

namespace {

void register_side(const Case &c, const Side &side, const char *label) {
    auto *b = benchmark::RegisterBenchmark(
        (c.name + "/" + label).c_str(), [&side, &c](benchmark::State &state) {
            side.setup();
            for (auto _ : state) side.run();
            if (c.bytes > 0) state.SetBytesProcessed(state.iterations() * c.bytes);
            if (c.file_bytes) state.counters["file_bytes"] = c.file_bytes();
        });
    b->Unit(benchmark::kMicrosecond);
    if (c.single_run) b->Iterations(1);
}

// Runs one side under callgrind: collection on only around the loop.
int count_side(const std::string &which, int iterations) {
    for (const Case &c : cases()) {
        for (const auto &[label, side] : {std::pair{"lib", &c.lib}, std::pair{"raw", &c.raw}}) {
            if (which != c.name + "/" + label) continue;
            side->setup();
            side->run();  // warms caches and first-use allocations
            const int n = iterations > 0 ? iterations : c.count_iterations;
            CALLGRIND_TOGGLE_COLLECT;
            for (int i = 0; i < n; ++i) side->run();
            CALLGRIND_TOGGLE_COLLECT;
            std::printf("%s %d\n", which.c_str(), n);
            return 0;
        }
    }
    std::fprintf(stderr, "no case %s\n", which.c_str());
    return 2;
}

void end_interfaces() {
    for (const int32 sd : open_interfaces()) SDend(sd);
}

}  // namespace

}  // namespace qvbench

int main(int argc, char **argv) {
    using namespace qvbench;
    // malloc keeps its default behaviour, as in the programs that use HDF4:
    // a 64 MiB buffer is fresh zeroed pages on every call.
    for (void (*add)() : families()) add();

    std::string count;
    int iterations = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--count=", 0) == 0) count = arg.substr(8);
        if (arg.rfind("--iterations=", 0) == 0) iterations = std::atoi(arg.c_str() + 13);
        if (arg == "--list-cases") {
            for (const Case &c : cases())
                std::printf("%s %s %d\n", c.name.c_str(),
                            c.measure == Measure::wall_time ? "time" : "instructions",
                            c.count_iterations);
            return 0;
        }
    }
    if (!count.empty()) {
        const int status = count_side(count, iterations);
        end_interfaces();
        return status;
    }

    for (const Case &c : cases()) {
        register_side(c, c.lib, "lib");
        register_side(c, c.raw, "raw");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    end_interfaces();
    return 0;
}
