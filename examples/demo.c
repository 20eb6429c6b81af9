/* Demo host: writes a sample HDF4 file with datasets of several ranks and
 * types (one with an unlimited first dimension), fills them, reads a slab
 * back and prints it.
 *
 * Usage: quorvel_demo [path]   (default: quorvel-demo.hdf)
 */
#include <mfhdf.h>
#include <stdio.h>

#include "quorvel.h"

enum { ROWS = 4, COLS = 6, LEVELS = 2, BINS = 5, SAMPLES = 3 };

static int write_sample(int32 sd_id) {
    float temperature[ROWS][COLS];
    int16 histogram[BINS] = {12, 40, 97, 31, 5};
    uint8 mask[LEVELS][ROWS][COLS];
    float sample[SAMPLES];
    int i, j, k, t;

    for (i = 0; i < ROWS; ++i)
        for (j = 0; j < COLS; ++j) temperature[i][j] = 270.0f + (float)i + 0.25f * (float)j;
    for (k = 0; k < LEVELS; ++k)
        for (i = 0; i < ROWS; ++i)
            for (j = 0; j < COLS; ++j) mask[k][i][j] = (uint8)((i + j + k) % 2);

    /* Each call creates the dataset, names its dimensions and writes its
     * attributes; any non-zero status has already been reported. */
    if (CreateSDS(sd_id, "temperature", "surface air temperature", "air_temperature", "K", 180.0,
                  340.0, 1.0f, 0.0f, DFNT_FLOAT32, 2, ROWS, COLS, 0, "lat", "lon", NULL) != 0 ||
        CreateSDS(sd_id, "histogram", "counts per bin", NULL, "1", 0.0, 1000.0, 1.0f, 0.0f,
                  DFNT_INT16, 1, BINS, 0, 0, "bin", NULL, NULL) != 0 ||
        CreateSDS(sd_id, "cloud_mask", "cloud mask by level", NULL, NULL, 0.0, 1.0, 1.0f, 0.0f,
                  DFNT_UINT8, 3, LEVELS, ROWS, COLS, "level", "lat", "lon") != 0 ||
        CreateSDS(sd_id, "radiance", "radiance time series", NULL, "W m-2 sr-1", 0.0, 500.0, 0.01f,
                  0.0f, DFNT_FLOAT32, 2, 0, SAMPLES, 0, NULL, NULL, NULL) != 0)
        return -1;

    if (sd_writedata(sd_id, "temperature", temperature, 0, 0, 0, ROWS, COLS, 0) != 0 ||
        sd_writedata(sd_id, "histogram", histogram, 0, 0, 0, BINS, 0, 0) != 0 ||
        sd_writedata(sd_id, "cloud_mask", mask, 0, 0, 0, LEVELS, ROWS, COLS) != 0)
        return -1;
    /* The unlimited dataset grows one record at a time. */
    for (t = 0; t < 10; ++t) {
        for (j = 0; j < SAMPLES; ++j) sample[j] = 100.0f + (float)(t * SAMPLES + j);
        if (sd_writedata(sd_id, "radiance", sample, t, 0, 0, 1, SAMPLES, 0) != 0) return -1;
    }
    return 0;
}

static int print_slab(int32 sd_id) {
    float slab[2][3];
    int i, j;
    /* Rows 1-2, columns 2-4 of the temperature grid. */
    if (sd_readdata(sd_id, "temperature", slab, 1, 2, 0, 2, 3, 0) != 0) return -1;
    printf("temperature[1:3, 2:5]:\n");
    for (i = 0; i < 2; ++i) {
        for (j = 0; j < 3; ++j) printf(" %8.2f", slab[i][j]);
        printf("\n");
    }
    return 0;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "quorvel-demo.hdf";
    int32 sd_id = SDstart(path, DFACC_CREATE);
    int failed;

    if (sd_id == FAIL) {
        fopen_warn(path, __FILE__, __LINE__);
        return 1;
    }
    failed = write_sample(sd_id) != 0;
    if (SDend(sd_id) == FAIL) failed = 1;
    if (failed) {
        fprintf(stderr, "\ndemo: could not write %s\n", path);
        return 1;
    }
    printf(
        "wrote %s: temperature (float32 4x6), histogram (int16 5), "
        "cloud_mask (uint8 2x4x6), radiance (float32 unlimited x3, 10 records)\n",
        path);

    sd_id = SDstart(path, DFACC_READ);
    if (sd_id == FAIL) {
        fopen_warn(path, __FILE__, __LINE__);
        return 1;
    }
    failed = print_slab(sd_id) != 0;
    SDend(sd_id);
    return failed ? 1 : 0;
}
