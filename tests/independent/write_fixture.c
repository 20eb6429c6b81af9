/* Writes a file with CreateSDS and sd_writedata for an independent reader
 * to check.  Usage: quorvel_write_fixture <path> */
#include <mfhdf.h>
#include <stdio.h>

#include "quorvel.h"

int main(int argc, char **argv) {
    float temperature[3][4];
    int16 counts[5] = {-3, 0, 7, 300, -1};
    uint8 cube[2][3][4];
    uint32 series[2][3] = {{1, 2, 3}, {4000000000u, 5, 6}};
    int32 sd_id;
    int i, j, k, status = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s <path>\n", argv[0]);
        return 2;
    }
    for (i = 0; i < 3; ++i)
        for (j = 0; j < 4; ++j) temperature[i][j] = 0.5f + (float)(i * 4 + j);
    for (i = 0; i < 2; ++i)
        for (j = 0; j < 3; ++j)
            for (k = 0; k < 4; ++k) cube[i][j][k] = (uint8)(i * 100 + j * 10 + k);

    sd_id = SDstart(argv[1], DFACC_CREATE);
    if (sd_id == FAIL) return 1;
    status |= CreateSDS(sd_id, "temperature", "air temperature", "air_temperature", "K", 200.0,
                        330.0, 0.5f, 10.0f, DFNT_FLOAT32, 2, 3, 4, 0, "lat", "lon", NULL);
    status |= CreateSDS(sd_id, "counts", "photon counts", NULL, "1", -1.7, 300.9, 1.0f, 0.0f,
                        DFNT_INT16, 1, 5, 0, 0, "bin", NULL, NULL);
    status |= CreateSDS(sd_id, "cube", "a cube", "", NULL, -1.0, 1.0, 1.0f, 0.0f, DFNT_UINT8, 3, 2,
                        3, 4, "t", "y", "x");
    status |= CreateSDS(sd_id, "series", "appended rows", NULL, NULL, 0.0, 4294967295.0, 1.0f, 0.0f,
                        DFNT_UINT32, 2, 0, 3, 0, NULL, NULL, NULL);
    status |= sd_writedata(sd_id, "temperature", temperature, 0, 0, 0, 3, 4, 0);
    status |= sd_writedata(sd_id, "counts", counts, 0, 0, 0, 5, 0, 0);
    status |= sd_writedata(sd_id, "cube", cube, 0, 0, 0, 2, 3, 4);
    status |= sd_writedata(sd_id, "series", series[0], 0, 0, 0, 1, 3, 0);
    status |= sd_writedata(sd_id, "series", series[1], 1, 0, 0, 1, 3, 0);
    if (SDend(sd_id) == FAIL) status = 1;
    return status == 0 ? 0 : 1;
}
