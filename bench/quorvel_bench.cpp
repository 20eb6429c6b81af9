// The library's routines against the raw HDF4 call sequences they stand
// for, on the same files in the same run.  Every case is a pair named
// <case>/lib and <case>/raw; scripts/bench.sh prints their ratios.
//
//   quorvel_bench [Google Benchmark flags]   wall time of every pair
//   quorvel_bench --count=<case>/<lib|raw> [--iterations=N]
//       runs one side N times with callgrind's collection toggled on around
//       the loop only (run it under valgrind --tool=callgrind
//       --collect-atstart=no): instruction counts, exact on a noisy machine.
//
// QUORVEL_BENCH_SMALL=1 shrinks every size, for a quick check that all run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "quorvel.h"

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

}  // namespace qvbench

namespace {

using namespace qvbench;

const bool small = qvbench::small();

// The whole-slab cases: 4096 x 4096 float32 (64 MiB), or 64 x 256 when small.
const int32 slab_rows = small ? 64 : 4096;
const int32 slab_cols = small ? 256 : 4096;
const std::size_t slab_values = static_cast<std::size_t>(slab_rows) * slab_cols;

std::vector<float> &slab_values_buffer() {
    static std::vector<float> v = [] {
        std::vector<float> values(slab_values);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i % 65521) * 0.25F;
        return values;
    }();
    return v;
}

const std::string &slab_file() {
    static const std::string path = [] {
        const std::string p = folder().file("slab.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        int32 dims[2] = {slab_rows, slab_cols};
        const int32 id = SDcreate(sd, "slab", DFNT_FLOAT32, 2, dims);
        int32 start[2] = {0, 0};
        check(SDwritedata(id, start, nullptr, dims, slab_values_buffer().data()) == 0, "slab");
        SDendaccess(id);
        SDend(sd);
        return p;
    }();
    return path;
}

std::vector<float> &read_buffer() {
    static std::vector<float> v(slab_values);
    return v;
}

// Files of `count` datasets of 10 rows of 1,000 float32 values.
std::string rows_file(int count) {
    const std::string p = folder().file("rows" + std::to_string(count) + ".hdf");
    if (std::filesystem::exists(p)) return p;
    const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
    std::vector<float> values(10 * 1000, 1.5F);
    for (int i = 0; i < count; ++i) {
        int32 dims[2] = {10, 1000};
        const int32 id =
            SDcreate(sd, ("row_set_" + std::to_string(i)).c_str(), DFNT_FLOAT32, 2, dims);
        int32 start[2] = {0, 0};
        SDwritedata(id, start, nullptr, dims, values.data());
        SDendaccess(id);
    }
    SDend(sd);
    return p;
}

// One dataset of 100 x 100 float32 with five attributes, for the records.
const std::string &record_file() {
    static const std::string path = [] {
        const std::string p = folder().file("record.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        int32 dims[2] = {100, 100};
        const int32 id = SDcreate(sd, "record", DFNT_FLOAT32, 2, dims);
        std::vector<float> values(100 * 100, 2.0F);
        int32 start[2] = {0, 0};
        SDwritedata(id, start, nullptr, dims, values.data());
        SDsetattr(id, "long_name", DFNT_CHAR8, 12, "sea surface");
        SDsetattr(id, "units", DFNT_CHAR8, 2, "K");
        const std::array<float, 2> range{0.0F, 400.0F};
        SDsetattr(id, "valid_range", DFNT_FLOAT32, 2, range.data());
        const float slope = 0.01F, intercept = 273.0F;
        SDsetattr(id, "slope", DFNT_FLOAT32, 1, &slope);
        SDsetattr(id, "intercept", DFNT_FLOAT32, 1, &intercept);
        SDendaccess(id);
        SDend(sd);
        return p;
    }();
    return path;
}

// A 32 KiB ODL text whose looked-up item comes last, also stored as a file
// attribute for get_hdfeos_meta.
const std::string &odl_text() {
    static const std::string text = [] {
        std::string t;
        int n = 0;
        while (t.size() < 32000 - 200) {
            t += "  OBJECT                 = ITEM_" + std::to_string(n) +
                 "\n    NUM_VAL              = 1\n    VALUE                = \"filler\"\n  "
                 "END_OBJECT             = ITEM_" +
                 std::to_string(n) + "\n";
            ++n;
        }
        t += "  OBJECT                 = LASTITEM\n    VALUE                = \"found it\"\n  "
             "END_OBJECT             = LASTITEM\nEND\n";
        return t;
    }();
    return text;
}

const std::string &odl_file() {
    static const std::string path = [] {
        const std::string p = folder().file("odl.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(odl_text().size()),
                  odl_text().data());
        SDend(sd);
        return p;
    }();
    return path;
}

const std::string &desc_file() {
    static const std::string path = [] {
        const std::string p = folder().file("desc.hdf");
        const int32 file = Hopen(p.c_str(), DFACC_CREATE, 0);
        std::string text(2000, 'd');
        DFANaddfds(file, text.data(), static_cast<int32>(text.size()));
        Hclose(file);
        return p;
    }();
    return path;
}

// Standard output sent to /dev/null while a listing runs.
class NullStdout {
  public:
    NullStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~NullStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

// ---- The cases

int32 shared_sd = FAIL;

void raw_read_slab() {
    const int32 id = SDselect(shared_sd, SDnametoindex(shared_sd, "slab"));
    int32 start[2] = {0, 0};
    int32 edge[2] = {slab_rows, slab_cols};
    SDreaddata(id, start, nullptr, edge, read_buffer().data());
    SDendaccess(id);
}

void open_slab() {
    if (shared_sd == FAIL) shared_sd = open_sd(slab_file(), DFACC_RDWR);
}

const int64_t slab_bytes = static_cast<int64_t>(slab_values * sizeof(float));

void add_read_cases() {
    const Side raw{open_slab, raw_read_slab};
    cases().push_back({"read_sd_readdata",
                       {open_slab,
                        [] {
                            sd_readdata(shared_sd, "slab", read_buffer().data(), 0, 0, 0, slab_rows,
                                        slab_cols, 1);
                        }},
                       raw,
                       Measure::wall_time,
                       slab_bytes,
                       3});
    cases().push_back({"read_read_SDS",
                       {open_slab, [] { read_SDS(shared_sd, "slab", read_buffer().data()); }},
                       raw,
                       Measure::wall_time,
                       slab_bytes,
                       3});
    cases().push_back(
        {"read_rdSDS",
         {open_slab, [] { rdSDS(shared_sd, "slab", 0, 0, 0, 0, read_buffer().data()); }},
         raw,
         Measure::wall_time,
         slab_bytes,
         3});
    // readall_sds allocates its buffer: the raw side allocates one too.
    cases().push_back({"read_readall_sds",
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
                            void *data = std::malloc(static_cast<std::size_t>(dims[0]) * dims[1] *
                                                     sizeof(float));
                            int32 start[2] = {0, 0};
                            SDreaddata(id, start, nullptr, dims, data);
                            benchmark::DoNotOptimize(data);
                            std::free(data);
                            SDendaccess(id);
                        }},
                       Measure::wall_time,
                       slab_bytes,
                       3});
    // The floor: what converting the slab costs without HDF4.
    cases().push_back({"read_byteswap_copy",
                       {slab_file,
                        [] {
                            const float *in = slab_values_buffer().data();
                            float *out = read_buffer().data();
                            for (std::size_t i = 0; i < slab_values; ++i) {
                                std::uint32_t bits;
                                std::memcpy(&bits, in + i, sizeof bits);
                                bits = __builtin_bswap32(bits);
                                std::memcpy(out + i, &bits, sizeof bits);
                            }
                            benchmark::ClobberMemory();
                        }},
                       raw,
                       Measure::wall_time,
                       slab_bytes,
                       1});
    cases().push_back({"write_sd_writedata",
                       {open_slab,
                        [] {
                            sd_writedata(shared_sd, "slab", slab_values_buffer().data(), 0, 0, 0,
                                         slab_rows, slab_cols, 1);
                        }},
                       {open_slab,
                        [] {
                            const int32 id = SDselect(shared_sd, SDnametoindex(shared_sd, "slab"));
                            int32 start[2] = {0, 0};
                            int32 edge[2] = {slab_rows, slab_cols};
                            SDwritedata(id, start, nullptr, edge, slab_values_buffer().data());
                            SDendaccess(id);
                        }},
                       Measure::wall_time,
                       slab_bytes,
                       3});
}

// One 1,000-value row of the last dataset, by name.
void add_row_cases() {
    for (const int count : {1, 100, 1000}) {
        static std::array<int32, 3> sds{FAIL, FAIL, FAIL};
        static std::array<std::string, 3> names;
        const std::size_t slot = count == 1 ? 0 : count == 100 ? 1 : 2;
        const auto setup = [count, slot] {
            if (sds[slot] == FAIL) sds[slot] = open_sd(rows_file(count), DFACC_READ);
            names[slot] = "row_set_" + std::to_string(count - 1);
        };
        static std::array<float, 1000> row;
        cases().push_back(
            {"row_by_name_" + std::to_string(count) + "_datasets",
             {setup,
              [slot] {
                  sd_readdata(sds[slot], names[slot].c_str(), row.data(), 5, 0, 0, 1, 1000, 1);
              }},
             {setup,
              [slot] {
                  const int32 id =
                      SDselect(sds[slot], SDnametoindex(sds[slot], names[slot].c_str()));
                  int32 start[2] = {5, 0};
                  int32 edge[2] = {1, 1000};
                  SDreaddata(id, start, nullptr, edge, row.data());
                  SDendaccess(id);
              }},
             Measure::instructions,
             4000,
             2000});
    }
}

// 1,000 datasets with every attribute and two dimension names.
const int create_count = small ? 20 : 1000;

void raw_create(int32 sd, const char *name) {
    int32 dims[2] = {180, 360};
    const int32 id = SDcreate(sd, name, DFNT_FLOAT32, 2, dims);
    SDsetdimname(SDgetdimid(id, 0), "lat");
    SDsetdimname(SDgetdimid(id, 1), "lon");
    SDsetattr(id, "long_name", DFNT_CHAR8, 12, "Temperature");
    const std::array<float, 2> range{-50.0F, 50.0F};
    SDsetattr(id, "valid_range", DFNT_FLOAT32, 2, range.data());
    const float slope = 0.5F, intercept = 1.0F;
    SDsetattr(id, "slope", DFNT_FLOAT32, 1, &slope);
    SDsetattr(id, "intercept", DFNT_FLOAT32, 1, &intercept);
    SDsetattr(id, "units", DFNT_CHAR8, 2, "K");
    SDsetattr(id, "standard_name", DFNT_CHAR8, 16, "air_temperature");
    SDendaccess(id);
}

void create_file(bool lib) {
    const std::string p = folder().file(lib ? "create_lib.hdf" : "create_raw.hdf");
    const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
    for (int i = 0; i < create_count; ++i) {
        const std::string name = "t" + std::to_string(i);
        if (lib)
            CreateSDS(sd, name.c_str(), "Temperature", "air_temperature", "K", -50.0, 50.0, 0.5F,
                      1.0F, DFNT_FLOAT32, 2, 180, 360, 0, "lat", "lon", nullptr);
        else
            raw_create(sd, name.c_str());
    }
    SDend(sd);
}

void add_create_case() {
    cases().push_back({"CreateSDS_" + std::to_string(create_count) + "_datasets",
                       {[] {}, [] { create_file(true); }},
                       {[] {}, [] { create_file(false); }},
                       Measure::instructions,
                       0,
                       3});
}

// Rows appended to an unlimited dataset, one call per row.
int64_t appended_size = 0;

void append_rows(bool lib, int rows) {
    const std::string p = folder().file(lib ? "append_lib.hdf" : "append_raw.hdf");
    const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
    static const std::vector<float> row(1000, 3.0F);
    if (lib) {
        CreateSDS(sd, "rows", "appended", "", "", 0.0, 0.0, 1.0F, 0.0F, DFNT_FLOAT32, 2, 0, 1000, 0,
                  "row", "col", nullptr);
        for (int i = 0; i < rows; ++i) sd_writedata(sd, "rows", row.data(), i, 0, 0, 1, 1000, 1);
    } else {
        int32 dims[2] = {SD_UNLIMITED, 1000};
        const int32 id = SDcreate(sd, "rows", DFNT_FLOAT32, 2, dims);
        SDsetattr(id, "long_name", DFNT_CHAR8, 9, "appended");
        SDendaccess(id);
        for (int i = 0; i < rows; ++i) {
            const int32 row_id = SDselect(sd, SDnametoindex(sd, "rows"));
            int32 start[2] = {i, 0};
            int32 edge[2] = {1, 1000};
            SDwritedata(row_id, start, nullptr, edge, const_cast<float *>(row.data()));
            SDendaccess(row_id);
        }
    }
    SDend(sd);
    struct stat st {};
    stat(p.c_str(), &st);
    appended_size = st.st_size;
}

void add_append_cases() {
    for (const int rows : {10, small ? 200 : 50000}) {
        cases().push_back({"append_" + std::to_string(rows) + "_rows",
                           {[] {}, [rows] { append_rows(true, rows); }},
                           {[] {}, [rows] { append_rows(false, rows); }},
                           Measure::wall_time,
                           int64_t{rows} * 4000,
                           1,
                           true,
                           [] { return static_cast<double>(appended_size); }});
    }
}

// init_sds_byname + readall_sds + init_attlist + free_sds.
int32 record_sd = FAIL;

void open_record() {
    if (record_sd == FAIL) record_sd = open_sd(record_file(), DFACC_READ);
}

void add_record_case() {
    cases().push_back(
        {"records",
         {open_record,
          [] {
              sds_record r{};
              init_sds_byname(record_sd, "record", &r);
              readall_sds(&r);
              init_attlist(&r);
              benchmark::DoNotOptimize(r.atts);
              free_sds(&r);
          }},
         {open_record,
          [] {
              const int32 id = SDselect(record_sd, SDnametoindex(record_sd, "record"));
              int32 rank, dims[H4_MAX_VAR_DIMS], type, natts;
              SDgetinfo(id, nullptr, &rank, dims, &type, &natts);
              void *data = std::malloc(static_cast<std::size_t>(dims[0]) * dims[1] * sizeof(float));
              int32 start[2] = {0, 0};
              SDreaddata(id, start, nullptr, dims, data);
              std::array<void *, 16> atts{};
              for (int32 i = 0; i < natts && i < 16; ++i) {
                  char name[H4_MAX_NC_NAME + 1];
                  int32 att_type, count;
                  SDattrinfo(id, i, name, &att_type, &count);
                  atts[i] = std::malloc(static_cast<std::size_t>(count) * DFKNTsize(att_type));
                  SDreadattr(id, i, atts[i]);
              }
              benchmark::DoNotOptimize(atts.data());
              for (void *a : atts) std::free(a);
              std::free(data);
              SDendaccess(id);
          }},
         Measure::instructions,
         0,
         2000});
}

// Attribute listings to a null standard output.
void add_listing_cases() {
    static std::vector<std::vector<float>> values;
    values.reserve(3);  // the cases hold references to the vectors
    for (const int count : {1, 1000, small ? 10000 : 1000000}) {
        values.emplace_back(static_cast<std::size_t>(count));
        std::vector<float> &v = values.back();
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 1.37F - 500.0F;
        att_record a{};
        std::strcpy(a.name, "values");
        a.number_type = DFNT_FLOAT32;
        a.count = count;
        a.data = v.data();
        const auto printf_loop = [&v] {
            const NullStdout quiet;
            std::printf("%-22.255s = [", "values");
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i > 0) std::fputs(", ", stdout);
                std::printf("%f", static_cast<double>(v[i]));
            }
            std::fputs("]\n", stdout);
        };
        cases().push_back({"print_att_vals_" + std::to_string(count),
                           {[] {},
                            [a] {
                                const NullStdout quiet;
                                print_att_vals(a);
                            }},
                           {[] {}, printf_loop},
                           Measure::wall_time,
                           0,
                           1});
        if (count == 1) {
            cases().push_back({"print_att_info_1",
                               {[] {},
                                [a] {
                                    const NullStdout quiet;
                                    print_att_info(a);
                                }},
                               {[] {},
                                [&v] {
                                    const NullStdout quiet;
                                    std::printf("%8s%-22.255s  %10s [%d] = %f\n", "", "values",
                                                "float32", 1, static_cast<double>(v[0]));
                                }},
                               Measure::wall_time,
                               0,
                               1});
        }
    }
}

int32 odl_sd = FAIL;

void add_odl_cases() {
    static std::array<char, 4096> value;
    cases().push_back(
        {"parse_odl_32KiB",
         {[] { odl_text(); }, [] { parse_odl(odl_text().c_str(), "LASTITEM", value.data()); }},
         {[] { odl_text(); },
          [] { benchmark::DoNotOptimize(std::strstr(odl_text().c_str(), "LASTITEM")); }},
         Measure::instructions,
         0,
         200});
    const auto open_odl = [] {
        if (odl_sd == FAIL) odl_sd = open_sd(odl_file(), DFACC_READ);
    };
    cases().push_back(
        {"get_hdfeos_meta",
         {open_odl, [] { get_hdfeos_meta(odl_sd, "CoreMetadata.0", "LASTITEM", value.data()); }},
         {open_odl,
          [] {
              // Find, size, read, and one pass for the item.
              static std::array<char, 32768> text;
              const int32 index = SDfindattr(odl_sd, "CoreMetadata.0");
              char name[H4_MAX_NC_NAME];
              int32 type, count;
              SDattrinfo(odl_sd, index, name, &type, &count);
              SDreadattr(odl_sd, index, text.data());
              text[static_cast<std::size_t>(count)] = '\0';
              benchmark::DoNotOptimize(std::strstr(text.data(), "LASTITEM"));
          }},
         Measure::instructions,
         0,
         200});
}

void add_desc_case() {
    cases().push_back(
        {"GetFileDesc",
         {[] { desc_file(); }, [] { benchmark::DoNotOptimize(GetFileDesc(desc_file().c_str())); }},
         {[] { desc_file(); },
          [] {
              static std::array<char, 4096> text;
              const int32 file = Hopen(desc_file().c_str(), DFACC_READ, 0);
              const int32 length = DFANgetfdslen(file, 1);
              DFANgetfds(file, text.data(), length + 1, 1);
              Hclose(file);
          }},
         Measure::instructions,
         0,
         500});
}

void add_cases() {
    add_read_cases();
    add_row_cases();
    add_create_case();
    add_append_cases();
    add_record_case();
    add_listing_cases();
    add_odl_cases();
    add_desc_case();
    for (void (*add)() : families()) add();
}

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

}  // namespace

int main(int argc, char **argv) {
    // malloc keeps its default behaviour, as in the programs that use HDF4:
    // a 64 MiB buffer is fresh zeroed pages on every call.
    add_cases();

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
        for (const int32 sd : qvbench::open_interfaces()) SDend(sd);
        return status;
    }

    for (const Case &c : cases()) {
        register_side(c, c.lib, "lib");
        register_side(c, c.raw, "raw");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const int32 sd : qvbench::open_interfaces()) SDend(sd);
    return 0;
}
