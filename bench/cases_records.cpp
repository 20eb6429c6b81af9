// init_sds_byname + readall_sds + init_attlist + free_sds on a dataset with
// five attributes, against the raw calls, by instructions.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "files.h"
#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

int32 record_sd = FAIL;

void open_record() {
    if (record_sd == FAIL) record_sd = open_sd(record_file(), DFACC_READ);
}

void lib_records() {
    sds_record r{};
    init_sds_byname(record_sd, "record", &r);
    readall_sds(&r);
    init_attlist(&r);
    benchmark::DoNotOptimize(r.atts);
    free_sds(&r);
}

void raw_records() {
    const int32 id = SDselect(record_sd, SDnametoindex(record_sd, "record"));
    int32 rank, dims[H4_MAX_VAR_DIMS], type, natts;
    SDgetinfo(id, nullptr, &rank, dims, &type, &natts);
    void *data = std::malloc(static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]) *
                             sizeof(float));
    int32 start[2] = {0, 0};
    SDreaddata(id, start, nullptr, dims, data);
    std::array<void *, 16> atts{};
    for (int32 i = 0; i < natts && i < 16; ++i) {
        char name[H4_MAX_NC_NAME + 1];
        int32 att_type, count;
        SDattrinfo(id, i, name, &att_type, &count);
        atts[static_cast<std::size_t>(i)] = std::malloc(
            static_cast<std::size_t>(count) * static_cast<std::size_t>(DFKNTsize(att_type)));
        SDreadattr(id, i, atts[static_cast<std::size_t>(i)]);
    }
    benchmark::DoNotOptimize(atts.data());
    for (void *a : atts) std::free(a);
    std::free(data);
    SDendaccess(id);
}

void add_record_case() {
    Case c;
    c.name = "records";
    c.lib = {open_record, lib_records};
    c.raw = {open_record, raw_records};
    c.measure = Measure::instructions;
    c.count_iterations = 2000;
    cases().push_back(std::move(c));
}

const Family family(add_record_case);

}  // namespace
