/* Writes, with HDF-EOS2 itself, one file holding a grid in each projection
 * the geolocation code handles and two swaths, one with dimension maps.
 * Usage: quorvel_write_eos_fixture OUTPUT.hdf
 * Each grid has one small uint8 field "Band" (value row + column) so that
 * readers see real data; the interesting part is the StructMetadata. */
#include <mfhdf.h>
/* HDF-EOS2's header after HDF4's. */
#include <HdfEosDef.h>

#include <stdio.h>
#include <string.h>

typedef struct {
    const char *name;
    int32 projection, zone, sphere;
    /* Nonzero GCTP parameters as (index, value) pairs, ended by index -1. */
    struct {
        int index;
        double value;
    } params[6];
    double upper_left[2], lower_right[2];
    int32 xdim, ydim, origin;
} grid_case;

/* Extents are real products' where one exists (MODIS tile h18v04, NSIDC
 * polar stereographic north, EASE-Grid, EASE-Grid 2.0, CONUS Albers). */
/* One grid a line reads better as a table. */
/* clang-format off */
static const grid_case grids[] = {
    {"Geographic", GCTP_GEO, 0, 0, {{-1, 0}},
     {-126030000.0, 50015000.0}, {-66045000.0, 24030000.0}, 240, 104, HDFE_GD_UL},
    {"GeographicLowerRight", GCTP_GEO, 0, 0, {{-1, 0}},
     {-180000000.0, 90000000.0}, {180000000.0, -90000000.0}, 36, 18, HDFE_GD_LR},
    {"SinusoidalModis", GCTP_SNSOID, 0, -1, {{0, 6371007.181}, {-1, 0}},
     {0.0, 5559752.598333}, {1111950.519667, 4447802.078667}, 240, 240, HDFE_GD_UL},
    {"SinusoidalSphere19", GCTP_SNSOID, 0, 19, {{-1, 0}},
     {0.0, 5559752.598333}, {1111950.519667, 4447802.078667}, 240, 240, HDFE_GD_UL},
    {"IntegerizedSinusoidal", GCTP_ISINUS, 0, -1, {{0, 6371007.181}, {8, 21600}, {10, 1}, {-1, 0}},
     {0.0, 5559752.598333}, {1111950.519667, 4447802.078667}, 120, 120, HDFE_GD_UL},
    {"PolarStereographic", GCTP_PS, 0, 12, {{4, -45000000.0}, {5, 70000000.0}, {-1, 0}},
     {-3850000.0, 5850000.0}, {3750000.0, -5350000.0}, 304, 448, HDFE_GD_UL},
    {"LambertAzimuthal", GCTP_LAMAZ, 0, 19, {{4, 0.0}, {5, 90000000.0}, {-1, 0}},
     {-9036842.762, 9036842.762}, {9036842.762, -9036842.762}, 721, 721, HDFE_GD_UL},
    {"EaseGridNorth", GCTP_LAMAZ, 0, -1, {{0, 6371228.0}, {5, 90000000.0}, {-1, 0}},
     {-9036842.762, 9036842.762}, {9036842.762, -9036842.762}, 721, 721, HDFE_GD_UL},
    {"Albers", GCTP_ALBERS, 0, 8,
     {{2, 29030000.0}, {3, 45030000.0}, {4, -96000000.0}, {5, 23000000.0}, {-1, 0}},
     {-2356095.0, 3172605.0}, {2258235.0, 276795.0}, 154, 97, HDFE_GD_UL},
    {"LambertConformal", GCTP_LAMCC, 0, 12,
     {{2, 33000000.0}, {3, 45000000.0}, {4, -97000000.0}, {5, 40000000.0}, {-1, 0}},
     {-2500000.0, 1500000.0}, {2500000.0, -1500000.0}, 100, 60, HDFE_GD_UL},
    {"Mercator", GCTP_MERCAT, 0, 12, {{4, 10030000.0}, {5, 20000000.0}, {-1, 0}},
     {-10000000.0, 8000000.0}, {10000000.0, -8000000.0}, 100, 80, HDFE_GD_UL},
    {"TransverseMercator", GCTP_TM, 0, 12, {{2, 0.9996}, {4, -75000000.0}, {6, 500000.0}, {-1, 0}},
     {200000.0, 5000000.0}, {800000.0, 4000000.0}, 60, 100, HDFE_GD_UL},
    {"UtmNorth", GCTP_UTM, 33, 12, {{-1, 0}},
     {300000.0, 5800000.0}, {700000.0, 5400000.0}, 40, 40, HDFE_GD_UL},
    {"UtmSouth", GCTP_UTM, -33, 12, {{-1, 0}},
     {300000.0, 7000000.0}, {700000.0, 6600000.0}, 40, 40, HDFE_GD_UL},
    {"Equirectangular", GCTP_EQRECT, 0, 19, {{4, 0.0}, {5, 30000000.0}, {-1, 0}},
     {-17000000.0, 9000000.0}, {17000000.0, -9000000.0}, 170, 90, HDFE_GD_UL},
    {"EaseGrid2Global", GCTP_CEA, 0, 12, {{5, 30000000.0}, {-1, 0}},
     {-17367530.445161499, 7307375.92}, {17367530.445161499, -7307375.92}, 1388, 584, HDFE_GD_UL},
    {"EaseGridGlobal", GCTP_BCEA, 0, 20, {{5, 30000000.0}, {-1, 0}},
     {-180000000.0, 86043012.0}, {180000000.0, -86043012.0}, 1383, 586, HDFE_GD_UL},
    /* No corners (zeros): the StructMetadata says DEFAULT. */
    {"DefaultPolarStereographic", GCTP_PS, 0, 12, {{4, -45000000.0}, {5, 70000000.0}, {-1, 0}},
     {0.0, 0.0}, {0.0, 0.0}, 100, 120, HDFE_GD_UL},
    {"DefaultLambertAzimuthal", GCTP_LAMAZ, 0, 19, {{4, 20000000.0}, {5, 90000000.0}, {-1, 0}},
     {0.0, 0.0}, {0.0, 0.0}, 90, 80, HDFE_GD_UL},
    {"DefaultEaseGridGlobal", GCTP_BCEA, 0, 20, {{5, 30000000.0}, {-1, 0}},
     {0.0, 0.0}, {0.0, 0.0}, 1383, 586, HDFE_GD_UL},
};
/* clang-format on */

static int fail(const char *what, const char *name) {
    fprintf(stderr, "write_eos_fixture: %s failed for %s\n", what, name);
    return 1;
}

static int write_grid(int32 file, const grid_case *g) {
    float64 params[16] = {0};
    for (int i = 0; g->params[i].index >= 0; ++i) params[g->params[i].index] = g->params[i].value;
    float64 upper_left[2] = {g->upper_left[0], g->upper_left[1]};
    float64 lower_right[2] = {g->lower_right[0], g->lower_right[1]};
    char name[64];
    snprintf(name, sizeof name, "%s", g->name);
    const int32 grid = GDcreate(file, name, g->xdim, g->ydim, upper_left, lower_right);
    if (grid == FAIL) return fail("GDcreate", g->name);
    if (GDdefproj(grid, g->projection, g->zone, g->sphere, params) != 0)
        return fail("GDdefproj", g->name);
    if (g->origin != HDFE_GD_UL && GDdeforigin(grid, g->origin) != 0)
        return fail("GDdeforigin", g->name);
    if (GDdeffield(grid, "Band", "YDim,XDim", DFNT_UINT8, HDFE_NOMERGE) != 0)
        return fail("GDdeffield", g->name);
    static uint8 band[1388 * 721];
    for (int32 r = 0; r < g->ydim; ++r)
        for (int32 c = 0; c < g->xdim; ++c) band[r * g->xdim + c] = (uint8)(r + c);
    int32 start[2] = {0, 0}, edge[2] = {g->ydim, g->xdim};
    if (GDwritefield(grid, "Band", start, NULL, edge, band) != 0)
        return fail("GDwritefield", g->name);
    return GDdetach(grid) == 0 ? 0 : fail("GDdetach", g->name);
}

/* A swath whose data share the geolocation's dimensions. */
static int write_plain_swath(int32 file) {
    enum { TRACK = 8, XTRACK = 6 };
    const int32 swath = SWcreate(file, "SwathPlain");
    if (swath == FAIL) return fail("SWcreate", "SwathPlain");
    if (SWdefdim(swath, "Track", TRACK) != 0 || SWdefdim(swath, "Xtrack", XTRACK) != 0)
        return fail("SWdefdim", "SwathPlain");
    if (SWdefgeofield(swath, "Latitude", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE) != 0 ||
        SWdefgeofield(swath, "Longitude", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE) != 0 ||
        SWdefgeofield(swath, "Time", "Track", DFNT_FLOAT64, HDFE_NOMERGE) != 0 ||
        SWdefdatafield(swath, "Radiance", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE) != 0 ||
        SWdefdatafield(swath, "Count", "Track", DFNT_INT16, HDFE_NOMERGE) != 0)
        return fail("SWdef*field", "SwathPlain");
    float32 lat[TRACK][XTRACK], lon[TRACK][XTRACK], radiance[TRACK][XTRACK];
    float64 time[TRACK];
    int16 count[TRACK];
    for (int t = 0; t < TRACK; ++t) {
        time[t] = 1000.0 + 1.5 * t;
        count[t] = (int16)(10 * t);
        for (int x = 0; x < XTRACK; ++x) {
            lat[t][x] = 40.0f + 0.25f * (float)t;
            lon[t][x] = -100.0f + 0.5f * (float)x;
            radiance[t][x] = (float)(t * XTRACK + x);
        }
    }
    int32 start[2] = {0, 0}, edge[2] = {TRACK, XTRACK};
    if (SWwritefield(swath, "Latitude", start, NULL, edge, lat) != 0 ||
        SWwritefield(swath, "Longitude", start, NULL, edge, lon) != 0 ||
        SWwritefield(swath, "Radiance", start, NULL, edge, radiance) != 0 ||
        SWwritefield(swath, "Time", start, NULL, edge, time) != 0 ||
        SWwritefield(swath, "Count", start, NULL, edge, count) != 0)
        return fail("SWwritefield", "SwathPlain");
    return SWdetach(swath) == 0 ? 0 : fail("SWdetach", "SwathPlain");
}

/* Geolocation at half the data's resolution along and across track (one
 * map with an offset), a data dimension coarser than its geolocation (a
 * negative increment), and an index map: the data row of each of a few
 * sample rows. */
static int write_mapped_swath(int32 file) {
    enum {
        GEO_TRACK = 5,
        GEO_XTRACK = 4,
        DATA_TRACK = 10,
        DATA_XTRACK = 8,
        COARSE = 2,
        SAMPLES = 3
    };
    const int32 swath = SWcreate(file, "SwathMapped");
    if (swath == FAIL) return fail("SWcreate", "SwathMapped");
    if (SWdefdim(swath, "GeoTrack", GEO_TRACK) != 0 ||
        SWdefdim(swath, "GeoXtrack", GEO_XTRACK) != 0 ||
        SWdefdim(swath, "DataTrack", DATA_TRACK) != 0 ||
        SWdefdim(swath, "DataXtrack", DATA_XTRACK) != 0 || SWdefdim(swath, "Coarse", COARSE) != 0 ||
        SWdefdim(swath, "SampleTrack", SAMPLES) != 0)
        return fail("SWdefdim", "SwathMapped");
    int32 sample_rows[SAMPLES] = {0, 4, 9};
    if (SWdefidxmap(swath, "SampleTrack", "DataTrack", sample_rows) != 0)
        return fail("SWdefidxmap", "SwathMapped");
    if (SWdefdimmap(swath, "GeoTrack", "DataTrack", 0, 2) != 0 ||
        SWdefdimmap(swath, "GeoXtrack", "DataXtrack", 1, 2) != 0 ||
        SWdefdimmap(swath, "GeoXtrack", "Coarse", 0, -2) != 0)
        return fail("SWdefdimmap", "SwathMapped");
    if (SWdefgeofield(swath, "Latitude", "GeoTrack,GeoXtrack", DFNT_FLOAT32, HDFE_NOMERGE) != 0 ||
        SWdefgeofield(swath, "Longitude", "GeoTrack,GeoXtrack", DFNT_FLOAT32, HDFE_NOMERGE) != 0 ||
        SWdefdatafield(swath, "Pressure", "DataTrack,DataXtrack", DFNT_FLOAT64, HDFE_NOMERGE) !=
            0 ||
        SWdefdatafield(swath, "Summary", "GeoTrack,Coarse", DFNT_FLOAT32, HDFE_NOMERGE) != 0)
        return fail("SWdef*field", "SwathMapped");
    float32 lat[GEO_TRACK][GEO_XTRACK], lon[GEO_TRACK][GEO_XTRACK], summary[GEO_TRACK][COARSE];
    float64 pressure[DATA_TRACK][DATA_XTRACK];
    for (int t = 0; t < GEO_TRACK; ++t) {
        for (int x = 0; x < GEO_XTRACK; ++x) {
            lat[t][x] = -10.0f + 2.0f * (float)t;
            lon[t][x] = 150.0f + 3.0f * (float)x;
        }
        for (int c = 0; c < COARSE; ++c) summary[t][c] = (float)(t + 100 * c);
    }
    for (int t = 0; t < DATA_TRACK; ++t)
        for (int x = 0; x < DATA_XTRACK; ++x) pressure[t][x] = 1000.0 - t - 0.1 * x;
    int32 start[2] = {0, 0}, geo_edge[2] = {GEO_TRACK, GEO_XTRACK};
    int32 data_edge[2] = {DATA_TRACK, DATA_XTRACK}, summary_edge[2] = {GEO_TRACK, COARSE};
    if (SWwritefield(swath, "Latitude", start, NULL, geo_edge, lat) != 0 ||
        SWwritefield(swath, "Longitude", start, NULL, geo_edge, lon) != 0 ||
        SWwritefield(swath, "Pressure", start, NULL, data_edge, pressure) != 0 ||
        SWwritefield(swath, "Summary", start, NULL, summary_edge, summary) != 0)
        return fail("SWwritefield", "SwathMapped");
    return SWdetach(swath) == 0 ? 0 : fail("SWdetach", "SwathMapped");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.hdf\n", argv[0]);
        return 2;
    }
    int status = 0;
    const int32 grid_file = GDopen(argv[1], DFACC_CREATE);
    if (grid_file == FAIL) return fail("GDopen", argv[1]);
    for (size_t i = 0; i < sizeof grids / sizeof grids[0] && status == 0; ++i)
        status = write_grid(grid_file, &grids[i]);
    if (GDclose(grid_file) != 0) return fail("GDclose", argv[1]);
    if (status != 0) return status;

    const int32 swath_file = SWopen(argv[1], DFACC_RDWR);
    if (swath_file == FAIL) return fail("SWopen", argv[1]);
    status = write_plain_swath(swath_file);
    if (status == 0) status = write_mapped_swath(swath_file);
    if (SWclose(swath_file) != 0) return fail("SWclose", argv[1]);
    return status;
}
