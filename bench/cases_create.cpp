// CreateSDS over 1,000 datasets with every attribute and two dimension
// names, against the raw calls it makes, by instructions.
#include <array>
#include <string>

#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

int create_count() {
    return small() ? 20 : 1000;
}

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
    for (int i = 0; i < create_count(); ++i) {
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
    Case c;
    c.name = "CreateSDS_" + std::to_string(create_count()) + "_datasets";
    c.lib = {[] {}, [] { create_file(true); }};
    c.raw = {[] {}, [] { create_file(false); }};
    c.measure = Measure::instructions;
    c.count_iterations = 3;
    cases().push_back(std::move(c));
}

const Family family(add_create_case);

}  // namespace
