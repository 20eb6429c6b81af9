// A C++ host: writes a 2 x 3 float32 grid, reads one row back.
#include <mfhdf.h>
#include <quorvel.h>

#include <array>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const int32 sd_id = SDstart(argv[1], DFACC_CREATE);
    if (sd_id == FAIL) return 1;
    const std::array<float, 6> grid{1.5F, 2.5F, 3.5F, 4.5F, 5.5F, 6.5F};
    std::array<float, 3> row{};
    const bool ok = CreateSDS(sd_id, "grid", "a grid", "", "K", 0.0, 10.0, 1.0F, 0.0F, DFNT_FLOAT32,
                              2, 2, 3, 0, "y", "x", nullptr) == 0 &&
                    sd_writedata(sd_id, "grid", grid.data(), 0, 0, 0, 2, 3, 0) == 0 &&
                    sd_readdata(sd_id, "grid", row.data(), 1, 0, 0, 1, 3, 0) == 0;
    SDend(sd_id);
    std::printf("c++ host: %s row 1 = %g %g %g\n", hdf_typename(DFNT_FLOAT32), row[0], row[1],
                row[2]);
    return ok && row[0] == 4.5F ? 0 : 1;
}
