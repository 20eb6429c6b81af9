// Whole-slab reads and writes of the 64 MiB slab, by wall time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "files.h"
#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

int32 shared_sd = FAIL;

void open_slab() {
    if (shared_sd == FAIL) shared_sd = open_sd(slab_file(), DFACC_RDWR);
}

void raw_read_slab() {
    const int32 id = SDselect(shared_sd, SDnametoindex(shared_sd, "slab"));
    int32 start[2] = {0, 0};
    int32 edge[2] = {slab_rows(), slab_cols()};
    SDreaddata(id, start, nullptr, edge, read_buffer().data());
    SDendaccess(id);
}

// A pair timed over the whole slab.
void add_slab_case(std::string name, Side lib, Side raw, int count_iterations) {
    Case c;
    c.name = std::move(name);
    c.lib = std::move(lib);
    c.raw = std::move(raw);
    c.measure = Measure::wall_time;
    c.bytes = slab_bytes();
    c.count_iterations = count_iterations;
    cases().push_back(std::move(c));
}

void add_slab_cases() {
    const Side raw_read{open_slab, raw_read_slab};
    add_slab_case("read_sd_readdata",
                  {open_slab,
                   [] {
                       sd_readdata(shared_sd, "slab", read_buffer().data(), 0, 0, 0, slab_rows(),
                                   slab_cols(), 1);
                   }},
                  raw_read, 3);
    add_slab_case("read_read_SDS",
                  {open_slab, [] { read_SDS(shared_sd, "slab", read_buffer().data()); }}, raw_read,
                  3);
    add_slab_case("read_rdSDS",
                  {open_slab, [] { rdSDS(shared_sd, "slab", 0, 0, 0, 0, read_buffer().data()); }},
                  raw_read, 3);
    // readall_sds allocates its buffer: the raw side allocates one too.
    add_slab_case("read_readall_sds",
                  {open_slab,
                   [] {
                       sds_record r{};
                       init_sds_byname(shared_sd, "slab", &r);
                       readall_sds(&r);
                       benchmark::DoNotOptimize(r.data);
                       free_sds(&r);
                   }},
                  {open_slab,
                   [] {
                       const int32 id = SDselect(shared_sd, SDnametoindex(shared_sd, "slab"));
                       char name[H4_MAX_NC_NAME];
                       int32 rank, dims[H4_MAX_VAR_DIMS], type, natts;
                       SDgetinfo(id, name, &rank, dims, &type, &natts);
                       void *data = std::malloc(static_cast<std::size_t>(dims[0]) *
                                                static_cast<std::size_t>(dims[1]) * sizeof(float));
                       int32 start[2] = {0, 0};
                       SDreaddata(id, start, nullptr, dims, data);
                       benchmark::DoNotOptimize(data);
                       std::free(data);
                       SDendaccess(id);
                   }},
                  3);
    // The floor: what converting the slab costs without HDF4.
    add_slab_case("read_byteswap_copy",
                  {[] { slab_file(); },
                   [] {
                       const float *in = slab_values_buffer().data();
                       float *out = read_buffer().data();
                       // Hoisted: a call per element (defined in files.cpp) keeps the
                       // loop from being vectorised.
                       const std::size_t n = slab_values();
                       for (std::size_t i = 0; i < n; ++i) {
                           std::uint32_t bits;
                           std::memcpy(&bits, in + i, sizeof bits);
                           bits = __builtin_bswap32(bits);
                           std::memcpy(out + i, &bits, sizeof bits);
                       }
                       benchmark::ClobberMemory();
                   }},
                  raw_read, 1);
    add_slab_case("write_sd_writedata",
                  {open_slab,
                   [] {
                       sd_writedata(shared_sd, "slab", slab_values_buffer().data(), 0, 0, 0,
                                    slab_rows(), slab_cols(), 1);
                   }},
                  {open_slab,
                   [] {
                       const int32 id = SDselect(shared_sd, SDnametoindex(shared_sd, "slab"));
                       int32 start[2] = {0, 0};
                       int32 edge[2] = {slab_rows(), slab_cols()};
                       SDwritedata(id, start, nullptr, edge, slab_values_buffer().data());
                       SDendaccess(id);
                   }},
                  3);
}

const Family family(add_slab_cases);

}  // namespace
