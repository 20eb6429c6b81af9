// The benchmark harness shared by every case file: a case is a pair of
// sides, the library's routine and the raw HDF4 sequence it stands for, run
// on the same files in the same process.  scripts/bench.sh prints ratios.
// harness.cpp implements it (main, registration, callgrind count mode);
// files.h has the legacy cases' files; each family's cases live in a
// cases_<family>.cpp listed in bench/CMakeLists.txt.  A case sets its
// fields by name:
//   qvbench::Case c;
//   c.name = "my_case";
//   c.lib = {setup, [] { /* the library's call */ }};
//   c.raw = {setup, [] { /* the raw HDF4 calls */ }};
//   c.measure = qvbench::Measure::wall_time;
//   qvbench::cases().push_back(std::move(c));
#ifndef QUORVEL_BENCH_HARNESS_H
#define QUORVEL_BENCH_HARNESS_H

#include <mfhdf.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace qvbench {

// How a pair is judged: wall-time medians for whole-slab work, callgrind
// instruction counts for per-call work.
enum class Measure { wall_time, instructions };

struct Side {
    std::function<void()> setup;  // once, outside any measurement
    std::function<void()> run;    // one measured call sequence
};

struct Case {
    std::string name;
    Side lib;
    Side raw;
    Measure measure = Measure::instructions;
    std::int64_t bytes = 0;    // per run, for a throughput column
    int count_iterations = 1;  // runs counted under callgrind
    bool single_run = false;   // one run per repetition (cases that grow a file)
    std::function<double()> file_bytes = nullptr;  // reported as a counter when set
};

std::vector<Case> &cases();

// A case file adds its cases through one static Family object:
//   static const qvbench::Family family(add_my_cases);
// Every family is added before the cases are listed or registered.
struct Family {
    explicit Family(void (*add)());
};

// True under QUORVEL_BENCH_SMALL=1: every size shrinks for a quick check.
bool small();

// Files in memory where the machine has a tmpfs, so that reads measure
// HDF4 and the library, not a disk.
qvtest::TempDir &folder();

// Ends the run with status 2 when a setup step failed.
void check(bool ok, const char *what);

// An SD interface open for the whole run, ended at its end.
int32 open_sd(const std::string &path, int32 access);

}  // namespace qvbench

#endif
