// One 1,000-value row of the last of 1, 100 or 1,000 datasets, by name:
// the cost of the lookup, by instructions.
#include <array>
#include <string>

#include "files.h"
#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

std::array<int32, 3> row_sd{FAIL, FAIL, FAIL};
std::array<std::string, 3> last_names;
std::array<float, 1000> row;

void add_row_cases() {
    const std::array<int, 3> counts{1, 100, 1000};
    for (std::size_t slot = 0; slot < counts.size(); ++slot) {
        const int count = counts[slot];
        const auto setup = [count, slot] {
            if (row_sd[slot] == FAIL) row_sd[slot] = open_sd(rows_file(count), DFACC_READ);
            last_names[slot] = "row_set_" + std::to_string(count - 1);
        };
        Case c;
        c.name = "row_by_name_" + std::to_string(count) + "_datasets";
        c.lib = {setup, [slot] {
                     sd_readdata(row_sd[slot], last_names[slot].c_str(), row.data(), 5, 0, 0, 1,
                                 1000, 1);
                 }};
        c.raw = {setup, [slot] {
                     const int32 sd = row_sd[slot];
                     const int32 id = SDselect(sd, SDnametoindex(sd, last_names[slot].c_str()));
                     int32 start[2] = {5, 0};
                     int32 edge[2] = {1, 1000};
                     SDreaddata(id, start, nullptr, edge, row.data());
                     SDendaccess(id);
                 }};
        c.measure = Measure::instructions;
        c.bytes = 4000;
        c.count_iterations = 2000;
        cases().push_back(std::move(c));
    }
}

const Family family(add_row_cases);

}  // namespace
