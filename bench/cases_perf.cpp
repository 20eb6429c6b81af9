// Second round: attribute records, writes in pieces, strided reads and
// direct reads, each against the plain HDF4 calls a C programmer writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

const bool is_small = qvbench::small();

// ---- Attribute records

// One dataset of 4 x 4 int16 with 10 small attributes of several types.
const std::string &attribute_file() {
    static const std::string path = [] {
        const std::string p = folder().file("attributes.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        int32 dims[2] = {4, 4};
        const int32 id = SDcreate(sd, "ten_attributes", DFNT_INT16, 2, dims);
        for (int i = 0; i < 10; ++i) {
            const std::string name = "attribute_number_" + std::to_string(i);
            if (i % 3 == 0) {
                SDsetattr(id, name.c_str(), DFNT_CHAR8, 14, "a text value.");
            } else if (i % 3 == 1) {
                const std::array<float, 2> pair{1.5F, 2.5F};
                SDsetattr(id, name.c_str(), DFNT_FLOAT32, 2, pair.data());
            } else {
                const int32 one = i;
                SDsetattr(id, name.c_str(), DFNT_INT32, 1, &one);
            }
        }
        SDendaccess(id);
        SDend(sd);
        return p;
    }();
    return path;
}

int32 attribute_sd = FAIL;
int32 attribute_sds = FAIL;

void open_attributes() {
    if (attribute_sd != FAIL) return;
    attribute_sd = open_sd(attribute_file(), DFACC_READ);
    attribute_sds = SDselect(attribute_sd, SDnametoindex(attribute_sd, "ten_attributes"));
}

// What a C programmer writes to load one attribute with its values.
void *raw_attribute(int32 id, int32 index) {
    char name[H4_MAX_NC_NAME + 1];
    int32 type, count;
    if (SDattrinfo(id, index, name, &type, &count) == FAIL) return nullptr;
    void *values = std::malloc(static_cast<std::size_t>(count) * DFKNTsize(type));
    SDreadattr(id, index, values);
    return values;
}

void add_record_cases() {
    cases().push_back({"attribute_inventory",
                       {open_attributes,
                        [] {
                            sds_record r;
                            init_sds_byname(attribute_sd, "ten_attributes", &r);
                            init_attlist(&r);
                            benchmark::DoNotOptimize(r.atts);
                            free_sds(&r);
                        }},
                       {open_attributes,
                        [] {
                            const int32 id = SDselect(
                                attribute_sd, SDnametoindex(attribute_sd, "ten_attributes"));
                            int32 rank, dims[H4_MAX_VAR_DIMS], type, natts;
                            SDgetinfo(id, nullptr, &rank, dims, &type, &natts);
                            std::array<void *, 16> values{};
                            for (int32 i = 0; i < natts && i < 16; ++i)
                                values[i] = raw_attribute(id, i);
                            benchmark::DoNotOptimize(values.data());
                            for (void *v : values) std::free(v);
                            SDendaccess(id);
                        }},
                       Measure::instructions,
                       0,
                       2000});
    cases().push_back({"load_att_x10",
                       {open_attributes,
                        [] {
                            std::array<att_record, 10> a;
                            for (int32 i = 0; i < 10; ++i) load_att(attribute_sds, i, &a[i]);
                            benchmark::DoNotOptimize(a.data());
                            for (att_record &r : a) std::free(r.data);
                        }},
                       {open_attributes,
                        [] {
                            std::array<void *, 10> values{};
                            for (int32 i = 0; i < 10; ++i)
                                values[i] = raw_attribute(attribute_sds, i);
                            benchmark::DoNotOptimize(values.data());
                            for (void *v : values) std::free(v);
                        }},
                       Measure::instructions,
                       0,
                       2000});
}

void add_perf_cases() {
    add_record_cases();
    (void)is_small;
}

const Family family(add_perf_cases);

}  // namespace
