// GetFileDesc on a 2,000-character description against the raw annotation
// calls, by instructions.
#include <benchmark/benchmark.h>

#include <array>

#include "files.h"
#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

void raw_desc() {
    static std::array<char, 4096> text;
    const int32 file = Hopen(desc_file().c_str(), DFACC_READ, 0);
    const int32 length = DFANgetfdslen(file, 1);
    DFANgetfds(file, text.data(), length + 1, 1);
    Hclose(file);
}

void add_desc_case() {
    Case c;
    c.name = "GetFileDesc";
    c.lib = {[] { desc_file(); },
             [] { benchmark::DoNotOptimize(GetFileDesc(desc_file().c_str())); }};
    c.raw = {[] { desc_file(); }, raw_desc};
    c.measure = Measure::instructions;
    c.count_iterations = 500;
    cases().push_back(std::move(c));
}

const Family family(add_desc_case);

}  // namespace
