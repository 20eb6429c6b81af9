// Rows appended to an unlimited dataset, one call per row, by wall time;
// each run grows a new file, whose size is reported.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

std::int64_t appended_size = 0;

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
    for (const int rows : {10, small() ? 200 : 50000}) {
        Case c;
        c.name = "append_" + std::to_string(rows) + "_rows";
        c.lib = {[] {}, [rows] { append_rows(true, rows); }};
        c.raw = {[] {}, [rows] { append_rows(false, rows); }};
        c.measure = Measure::wall_time;
        c.bytes = std::int64_t{rows} * 4000;
        c.single_run = true;
        c.file_bytes = [] { return static_cast<double>(appended_size); };
        cases().push_back(std::move(c));
    }
}

const Family family(add_append_cases);

}  // namespace
