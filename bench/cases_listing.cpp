// Attribute listings of 1, 1,000 and 1,000,000 float32 values to a null
// standard output, against printf loops of the same text, by wall time.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

// A timed listing pair, run with standard output closed.
void add_listing_case(std::string name, std::function<void()> lib, std::function<void()> raw) {
    Case c;
    c.name = std::move(name);
    c.lib = {[] {},
             [lib] {
                 const NullStdout quiet;
                 lib();
             }};
    c.raw = {[] {},
             [raw] {
                 const NullStdout quiet;
                 raw();
             }};
    c.measure = Measure::wall_time;
    cases().push_back(std::move(c));
}

void add_listing_cases() {
    static std::vector<std::vector<float>> values;
    values.reserve(3);  // the cases hold references to the vectors
    for (const int count : {1, 1000, small() ? 10000 : 1000000}) {
        values.emplace_back(static_cast<std::size_t>(count));
        std::vector<float> &v = values.back();
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 1.37F - 500.0F;
        att_record a{};
        std::strcpy(a.name, "values");
        a.number_type = DFNT_FLOAT32;
        a.count = count;
        a.data = v.data();
        add_listing_case(
            "print_att_vals_" + std::to_string(count), [a] { print_att_vals(a); },
            [&v] {
                std::printf("%-22.255s = [", "values");
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) std::fputs(", ", stdout);
                    std::printf("%f", static_cast<double>(v[i]));
                }
                std::fputs("]\n", stdout);
            });
        if (count == 1) {
            add_listing_case(
                "print_att_info_1", [a] { print_att_info(a); },
                [&v] {
                    std::printf("%8s%-22.255s  %10s [%d] = %f\n", "", "values", "float32", 1,
                                static_cast<double>(v[0]));
                });
        }
    }
}

const Family family(add_listing_cases);

}  // namespace
