/* Demo host: writes a sample HDF4 file with datasets of several ranks and
 * types (one with an unlimited first dimension, one compressed and chunked
 * with a fill value and CF scaling), fills them, reads slabs back and
 * prints them.
 *
 * Usage: quorvel_demo [path]   (default: quorvel-demo.hdf)
 */
#include <mfhdf.h>
#include <stdio.h>

#include "quorvel.h"

enum { ROWS = 4, COLS = 6, LEVELS = 2, BINS = 5, SAMPLES = 3 };
enum { REF_ROWS = 8, REF_COLS = 10, REF_WRITTEN = 4, REF_SHOWN = 5 };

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

/* A compressed, chunked dataset of which only the first rows are written:
 * the rest reads back as its fill value. */
static int write_reflectance(int32 sd_id) {
    static const int16 fill = -9999;
    int16 rows[2][REF_COLS];
    quorvel_storage storage = QUORVEL_STORAGE_INIT;
    int i, j, r;

    storage.compression = QUORVEL_COMPRESS_DEFLATE;
    storage.deflate_level = 6;
    storage.chunking = QUORVEL_CHUNK_EXPLICIT;
    storage.chunk_lengths[0] = 4;
    storage.chunk_lengths[1] = 5;
    storage.fill_value = &fill;
    if (CreateSDS(sd_id, "reflectance", "surface reflectance", NULL, "1", -100.0, 16000.0, 1.0f,
                  0.0f, DFNT_INT16, 2, REF_ROWS, REF_COLS, 0, "y", "x", NULL) != 0 ||
        quorvel_set_storage(sd_id, "reflectance", &storage) != QUORVEL_OK ||
        quorvel_set_scaling(sd_id, "reflectance", QUORVEL_SCALING_CF, 0.0001, 0.0) != QUORVEL_OK)
        return -1;
    /* Two rows per call: a chunked dataset takes any number of writes. */
    for (r = 0; r < REF_WRITTEN; r += 2) {
        for (i = 0; i < 2; ++i)
            for (j = 0; j < REF_COLS; ++j) rows[i][j] = (int16)(100 + 10 * (r + i) + j);
        if (sd_writedata(sd_id, "reflectance", rows, r, 0, 0, 2, REF_COLS, 0) != 0) return -1;
    }
    return 0;
}

/* Physical values of a written and an unwritten row. */
static int print_reflectance(int32 sd_id) {
    static const int16 fill = -9999;
    static const int shown_rows[2] = {1, 5};
    int16 stored[REF_COLS];
    double physical[REF_COLS];
    int32_t convention;
    double scale, offset;
    int k, j;

    if (quorvel_get_scaling(sd_id, "reflectance", &convention, &scale, &offset) != QUORVEL_OK)
        return -1;
    printf("reflectance (int16 %dx%d, deflate, chunks 4x5, fill -9999, %s scale %g offset %g):\n",
           REF_ROWS, REF_COLS, convention == QUORVEL_SCALING_CF ? "CF" : "other", scale, offset);
    for (k = 0; k < 2; ++k) {
        if (sd_readdata(sd_id, "reflectance", stored, shown_rows[k], 0, 0, 1, REF_COLS, 0) != 0 ||
            quorvel_unpack(convention, scale, offset, DFNT_INT16, stored, REF_COLS, &fill,
                           physical) != QUORVEL_OK)
            return -1;
        printf(" row %d:", shown_rows[k]);
        for (j = 0; j < REF_SHOWN; ++j) printf(" %8.4f", physical[j]);
        printf("\n");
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
    failed = write_sample(sd_id) != 0 || write_reflectance(sd_id) != 0;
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
    failed = print_slab(sd_id) != 0 || print_reflectance(sd_id) != 0;
    SDend(sd_id);
    return failed ? 1 : 0;
}
