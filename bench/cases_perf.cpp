// Second round: attribute records, writes in pieces, strided reads and
// direct reads, each against the plain HDF4 calls a C programmer writes.
#define DATAINFO_MASTER  // declares SDgetdatainfo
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
        std::string p = folder().file("attributes.hdf");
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

// ---- Writes of a 64 MiB slab

const int32 slab_rows = is_small ? 64 : 4096;
const int32 slab_cols = is_small ? 256 : 4096;
const std::size_t slab_values = static_cast<std::size_t>(slab_rows) * slab_cols;
const std::int64_t slab_bytes = static_cast<std::int64_t>(slab_values * sizeof(float));

const std::vector<float> &slab() {
    static const std::vector<float> v = [] {
        std::vector<float> values(slab_values);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i % 65521) * 0.5F;
        return values;
    }();
    return v;
}

// A new file with a new dataset, the slab written and the file ended: the
// whole job of a program that writes one field.
void write_new_file(bool lib, bool fill) {
    const std::string p = folder().file(lib ? "new_lib.hdf" : "new_raw.hdf");
    const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
    if (!fill) SDsetfillmode(sd, SD_NOFILL);
    int32 dims[2] = {slab_rows, slab_cols};
    SDendaccess(SDcreate(sd, "field", DFNT_FLOAT32, 2, dims));
    if (lib) {
        sd_writedata(sd, "field", slab().data(), 0, 0, 0, slab_rows, slab_cols, 1);
    } else {
        const int32 id = SDselect(sd, SDnametoindex(sd, "field"));
        int32 start[2] = {0, 0};
        SDwritedata(id, start, nullptr, dims, const_cast<float *>(slab().data()));
        SDendaccess(id);
    }
    SDend(sd);
}

void add_write_cases() {
    // HDF4's default fill mode writes fill values around the first write of
    // a new dataset: the first piece fills the rest of the dataset.
    for (const bool fill : {true, false}) {
        cases().push_back({fill ? "write_new_dataset" : "write_new_dataset_nofill",
                           {[] {}, [fill] { write_new_file(true, fill); }},
                           {[] {}, [fill] { write_new_file(false, fill); }},
                           Measure::wall_time,
                           slab_bytes,
                           1});
    }
}

// ---- Strided reads

struct Grid {
    const char *name;
    int32 number_type;
    std::vector<int32> dims;
    std::vector<int32> stride;
};

const std::vector<Grid> &grids() {
    static const std::vector<Grid> g{
        {"int16_4096x4096", DFNT_INT16, {is_small ? 256 : 4096, is_small ? 256 : 4096}, {2, 2}},
        {"int16_4096x4096", DFNT_INT16, {is_small ? 256 : 4096, is_small ? 256 : 4096}, {4, 4}},
        {"float32_64x512x512",
         DFNT_FLOAT32,
         {is_small ? 4 : 64, is_small ? 64 : 512, 512},
         {1, 3, 3}},
    };
    return g;
}

const std::string &grid_file() {
    static const std::string path = [] {
        std::string p = folder().file("grids.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
            const Grid &g = grids()[i];
            std::vector<int32> dims = g.dims;
            const int32 id =
                SDcreate(sd, g.name, g.number_type, static_cast<int32>(dims.size()), dims.data());
            std::size_t bytes = static_cast<std::size_t>(DFKNTsize(g.number_type));
            for (const int32 d : dims) bytes *= static_cast<std::size_t>(d);
            std::vector<unsigned char> values(bytes);
            for (std::size_t b = 0; b < bytes; ++b) values[b] = static_cast<unsigned char>(b % 61);
            std::vector<int32> start(dims.size(), 0);
            check(SDwritedata(id, start.data(), nullptr, dims.data(), values.data()) == 0, g.name);
            SDendaccess(id);
        }
        SDend(sd);
        return p;
    }();
    return path;
}

int32 grid_sd = FAIL;

void open_grids() {
    if (grid_sd == FAIL) grid_sd = open_sd(grid_file(), DFACC_READ);
}

std::vector<unsigned char> &strided_buffer() {
    static std::vector<unsigned char> b(std::size_t{16} << 20);
    return b;
}

void add_strided_cases() {
    for (const Grid &g : grids()) {
        std::string label = std::string("strided_") + g.name + "_";
        std::vector<int32> edge(g.dims.size());
        std::int64_t bytes = DFKNTsize(g.number_type);
        for (std::size_t i = 0; i < g.dims.size(); ++i) {
            label += std::to_string(g.stride[i]) + (i + 1 < g.dims.size() ? "x" : "");
            edge[i] = (g.dims[i] + g.stride[i] - 1) / g.stride[i];
            bytes *= edge[i];
        }
        cases().push_back({label,
                           {open_grids,
                            [g, edge] {
                                std::vector<int32> start(g.dims.size(), 0);
                                quorvel_read(grid_sd, g.name, start.data(), g.stride.data(),
                                             edge.data(), strided_buffer().data());
                            }},
                           {open_grids,
                            [g, edge] {
                                const int32 id = SDselect(grid_sd, SDnametoindex(grid_sd, g.name));
                                std::vector<int32> start(g.dims.size(), 0);
                                std::vector<int32> stride = g.stride;
                                std::vector<int32> count = edge;
                                SDreaddata(id, start.data(), stride.data(), count.data(),
                                           strided_buffer().data());
                                SDendaccess(id);
                            }},
                           Measure::wall_time,
                           bytes,
                           1});
    }
}

// ---- Direct reads: the slab of a file open for reading only, against one
// pread of the dataset's bytes and against HDF4's own read.

const std::string &plain_file() {
    static const std::string path = [] {
        std::string p = folder().file("plain.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        int32 dims[2] = {slab_rows, slab_cols};
        const int32 id = SDcreate(sd, "plain", DFNT_FLOAT32, 2, dims);
        int32 start[2] = {0, 0};
        check(SDwritedata(id, start, nullptr, dims, const_cast<float *>(slab().data())) == 0,
              "plain");
        SDendaccess(id);
        SDend(sd);
        return p;
    }();
    return path;
}

int32 plain_sd = FAIL;
off_t plain_offset = 0;

void open_plain() {
    if (plain_sd != FAIL) return;
    plain_sd = open_sd(plain_file(), DFACC_READ);
    const int32 id = SDselect(plain_sd, SDnametoindex(plain_sd, "plain"));
    int32 offset = 0, length = 0;
    check(SDgetdatainfo(id, nullptr, 0, 1, &offset, &length) == 1, "plain block");
    plain_offset = offset;
    SDendaccess(id);
}

std::vector<float> &plain_buffer() {
    static std::vector<float> v(slab_values);
    return v;
}

void add_direct_cases() {
    const Side lib{open_plain, [] {
                       sd_readdata(plain_sd, "plain", plain_buffer().data(), 0, 0, 0, slab_rows,
                                   slab_cols, 1);
                   }};
    cases().push_back({"read_direct_vs_pread",
                       lib,
                       {open_plain,
                        [] {
                            const int fd = open(plain_file().c_str(), O_RDONLY);
                            benchmark::DoNotOptimize(pread(fd, plain_buffer().data(),
                                                           static_cast<std::size_t>(slab_bytes),
                                                           plain_offset));
                            close(fd);
                        }},
                       Measure::wall_time,
                       slab_bytes,
                       1});
    cases().push_back({"read_direct_vs_SDreaddata",
                       lib,
                       {open_plain,
                        [] {
                            const int32 id = SDselect(plain_sd, SDnametoindex(plain_sd, "plain"));
                            int32 start[2] = {0, 0};
                            int32 edge[2] = {slab_rows, slab_cols};
                            SDreaddata(id, start, nullptr, edge, plain_buffer().data());
                            SDendaccess(id);
                        }},
                       Measure::wall_time,
                       slab_bytes,
                       1});
}

// readall_sds of the slab on the file open for reading only: the record
// and its fresh buffer, read from the file itself.  Both raw sides allocate
// a fresh buffer too, so each pays the same page faults.
void add_readall_cases() {
    const Side lib{open_plain, [] {
                       sds_record r{};
                       init_sds_byname(plain_sd, "plain", &r);
                       readall_sds(&r);
                       benchmark::DoNotOptimize(r.data);
                       free_sds(&r);
                   }};
    cases().push_back({"readall_sds_vs_SDreaddata",
                       lib,
                       {open_plain,
                        [] {
                            const int32 id = SDselect(plain_sd, SDnametoindex(plain_sd, "plain"));
                            char name[H4_MAX_NC_NAME];
                            int32 rank, dims[H4_MAX_VAR_DIMS], type, natts;
                            SDgetinfo(id, name, &rank, dims, &type, &natts);
                            void *data = std::malloc(static_cast<std::size_t>(slab_bytes));
                            int32 start[2] = {0, 0};
                            SDreaddata(id, start, nullptr, dims, data);
                            benchmark::DoNotOptimize(data);
                            std::free(data);
                            SDendaccess(id);
                        }},
                       Measure::wall_time,
                       slab_bytes,
                       1});
    cases().push_back({"readall_sds_vs_pread",
                       lib,
                       {open_plain,
                        [] {
                            void *data = std::malloc(static_cast<std::size_t>(slab_bytes));
                            const int fd = open(plain_file().c_str(), O_RDONLY);
                            benchmark::DoNotOptimize(pread(
                                fd, data, static_cast<std::size_t>(slab_bytes), plain_offset));
                            close(fd);
                            benchmark::DoNotOptimize(data);
                            std::free(data);
                        }},
                       Measure::wall_time,
                       slab_bytes,
                       1});
}

void add_perf_cases() {
    add_direct_cases();
    add_readall_cases();
    add_record_cases();
    add_write_cases();
    add_strided_cases();
}

const Family family(add_perf_cases);

}  // namespace
