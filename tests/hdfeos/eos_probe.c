/* What HDF-EOS2 itself says about a file's grids and swaths, as JSON on
 * standard output: for each grid its projection terms and GDij2ll's
 * longitude and latitude of the centres of the four corner cells and of the
 * centre cell; for each swath its dimension maps (SWinqmaps, SWmapinfo),
 * index maps and the values of its 2-D float32 geolocation fields.
 * Usage: quorvel_eos_probe FILE.hdf */
#include <mfhdf.h>
/* HDF-EOS2's header after HDF4's. */
#include <HdfEosDef.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { LIST_SIZE = 8192 };

/* The next comma-separated name of a list, or NULL at its end. */
static char *next_name(char **cursor) {
    char *name = *cursor;
    if (name == NULL || *name == '\0') return NULL;
    char *comma = strchr(name, ',');
    if (comma != NULL) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = name + strlen(name);
    }
    return name;
}

static void print_doubles(const double *values, int count) {
    putchar('[');
    for (int i = 0; i < count; ++i) printf("%s%.17g", i ? ", " : "", values[i]);
    putchar(']');
}

static int probe_grid(int32 file, char *name, int first) {
    const int32 grid = GDattach(file, name);
    if (grid == FAIL) return 1;
    int32 xdim = 0, ydim = 0, projection = 0, zone = 0, sphere = 0, origin = 0, registration = 0;
    float64 upper_left[2] = {0}, lower_right[2] = {0}, params[16] = {0};
    if (GDgridinfo(grid, &xdim, &ydim, upper_left, lower_right) != 0 ||
        GDprojinfo(grid, &projection, &zone, &sphere, params) != 0) {
        GDdetach(grid);
        return 1;
    }
    GDorigininfo(grid, &origin);
    GDpixreginfo(grid, &registration);
    int32 rows[5] = {0, 0, ydim - 1, ydim - 1, ydim / 2};
    int32 cols[5] = {0, xdim - 1, 0, xdim - 1, xdim / 2};
    float64 lon[5] = {0}, lat[5] = {0};
    /* Debian's GCTP lacks these three, and GDij2ll then calls a function
     * pointer it never set: report them as not computed (status 1). */
    const int missing = projection == GCTP_ISINUS || projection == GCTP_ISINUS1 ||
                        projection == GCTP_CEA || projection == GCTP_BCEA;
    const intn status = missing
                            ? 1
                            : GDij2ll(projection, zone, params, sphere, xdim, ydim, upper_left,
                                      lower_right, 5, rows, cols, lon, lat, registration, origin);
    printf(
        "%s\n    \"%s\": {\"projection\": %d, \"zone\": %d, \"sphere\": %d, \"xdim\": %d, "
        "\"ydim\": %d, \"origin\": %d, \"registration\": %d,\n      \"params\": ",
        first ? "" : ",", name, (int)projection, (int)zone, (int)sphere, (int)xdim, (int)ydim,
        (int)origin, (int)registration);
    print_doubles(params, 15);
    printf(",\n      \"upper_left\": ");
    print_doubles(upper_left, 2);
    printf(", \"lower_right\": ");
    print_doubles(lower_right, 2);
    printf(
        ",\n      \"ij2ll_status\": %d, \"rows\": [%d, %d, %d, %d, %d], "
        "\"cols\": [%d, %d, %d, %d, %d],\n      \"lon\": ",
        (int)status, (int)rows[0], (int)rows[1], (int)rows[2], (int)rows[3], (int)rows[4],
        (int)cols[0], (int)cols[1], (int)cols[2], (int)cols[3], (int)cols[4]);
    print_doubles(lon, 5);
    printf(", \"lat\": ");
    print_doubles(lat, 5);
    /* Corners written as DEFAULT: the cells GDgetpixels, which takes
     * GDgetdefaults' corners, finds for some points (where Debian's GCTP
     * computes them). */
    const int defaults =
        upper_left[0] == 0 && upper_left[1] == 0 && lower_right[0] == 0 && lower_right[1] == 0;
    if (defaults && (projection == GCTP_PS || projection == GCTP_LAMAZ)) {
        float64 point_lon[6] = {-170.0, -100.0, -45.5, 10.25, 80.0, 135.0};
        float64 point_lat[6] = {12.0, 30.5, 45.0, 60.0, 75.25, 88.0};
        int32 point_row[6] = {0}, point_col[6] = {0};
        const intn found = GDgetpixels(grid, 6, point_lon, point_lat, point_row, point_col);
        printf(",\n      \"pixels\": {\"status\": %d, \"lon\": ", (int)found);
        print_doubles(point_lon, 6);
        printf(", \"lat\": ");
        print_doubles(point_lat, 6);
        printf(", \"rows\": [");
        for (int i = 0; i < 6; ++i) printf("%s%d", i ? ", " : "", (int)point_row[i]);
        printf("], \"cols\": [");
        for (int i = 0; i < 6; ++i) printf("%s%d", i ? ", " : "", (int)point_col[i]);
        printf("]}");
    }
    printf("}");
    GDdetach(grid);
    return 0;
}

/* The float32 values of a 2-D geolocation field, row after row. */
static void print_geo_field(int32 swath, const char *field) {
    int32 rank = 0, dims[8] = {0}, type = 0;
    char dimlist[LIST_SIZE] = "";
    if (SWfieldinfo(swath, field, &rank, dims, &type, dimlist) != 0 || rank != 2 ||
        type != DFNT_FLOAT32) {
        printf("null");
        return;
    }
    float32 *values = malloc(sizeof(float32) * (size_t)(dims[0] * dims[1]));
    int32 start[2] = {0, 0};
    if (values == NULL || SWreadfield(swath, field, start, NULL, dims, values) != 0) {
        free(values);
        printf("null");
        return;
    }
    printf("{\"dims\": \"%s\", \"values\": [", dimlist);
    for (int32 i = 0; i < dims[0] * dims[1]; ++i) printf("%s%.9g", i ? ", " : "", values[i]);
    printf("]}");
    free(values);
}

static int probe_swath(int32 file, char *name, int first) {
    const int32 swath = SWattach(file, name);
    if (swath == FAIL) return 1;
    char maps[LIST_SIZE] = "";
    int32 offsets[64] = {0}, increments[64] = {0};
    const int32 nmaps = SWinqmaps(swath, maps, offsets, increments);
    printf("%s\n    \"%s\": {\"maps\": [", first ? "" : ",", name);
    char *cursor = maps;
    for (int32 i = 0; i < nmaps; ++i) {
        char *pair = next_name(&cursor);
        if (pair == NULL) break;
        char *slash = strchr(pair, '/');
        if (slash == NULL) continue;
        *slash = '\0';
        int32 offset = 0, increment = 0;
        const intn status = SWmapinfo(swath, pair, slash + 1, &offset, &increment);
        printf(
            "%s{\"geo\": \"%s\", \"data\": \"%s\", \"offset\": %d, \"increment\": %d, "
            "\"mapinfo\": [%d, %d, %d]}",
            i ? ", " : "", pair, slash + 1, (int)offsets[i], (int)increments[i], (int)status,
            (int)offset, (int)increment);
    }
    char index_maps[LIST_SIZE] = "";
    int32 index_sizes[64] = {0};
    const int32 nindex = SWinqidxmaps(swath, index_maps, index_sizes);
    printf("], \"index_maps\": {");
    cursor = index_maps;
    for (int32 i = 0; i < nindex; ++i) {
        char *pair = next_name(&cursor);
        if (pair == NULL) break;
        char *slash = strchr(pair, '/');
        if (slash == NULL || index_sizes[i] <= 0) continue;
        *slash = '\0';
        int32 *index = calloc((size_t)index_sizes[i], sizeof *index);
        const int32 size = index ? SWidxmapinfo(swath, pair, slash + 1, index) : FAIL;
        printf("%s\"%s/%s\": [", i ? ", " : "", pair, slash + 1);
        for (int32 k = 0; k < size; ++k) printf("%s%d", k ? ", " : "", (int)index[k]);
        printf("]");
        free(index);
    }
    printf("}, \"geo\": {");
    char fields[LIST_SIZE] = "";
    int32 ranks[64] = {0}, types[64] = {0};
    const int32 nfields = SWinqgeofields(swath, fields, ranks, types);
    cursor = fields;
    for (int32 i = 0; i < nfields; ++i) {
        char *field = next_name(&cursor);
        if (field == NULL) break;
        printf("%s\"%s\": ", i ? ", " : "", field);
        print_geo_field(swath, field);
    }
    printf("}}");
    SWdetach(swath);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.hdf\n", argv[0]);
        return 2;
    }
    char names[LIST_SIZE] = "";
    int32 size = 0;
    int failed = 0;
    printf("{\n  \"grids\": {");
    const int32 ngrids = GDinqgrid(argv[1], names, &size);
    if (ngrids > 0) {
        const int32 file = GDopen(argv[1], DFACC_READ);
        if (file == FAIL) return 1;
        char *cursor = names;
        for (int first = 1;; first = 0) {
            char *name = next_name(&cursor);
            if (name == NULL) break;
            failed |= probe_grid(file, name, first);
        }
        GDclose(file);
    }
    printf("},\n  \"swaths\": {");
    names[0] = '\0';
    const int32 nswaths = SWinqswath(argv[1], names, &size);
    if (nswaths > 0) {
        const int32 file = SWopen(argv[1], DFACC_READ);
        if (file == FAIL) return 1;
        char *cursor = names;
        for (int first = 1;; first = 0) {
            char *name = next_name(&cursor);
            if (name == NULL) break;
            failed |= probe_swath(file, name, first);
        }
        SWclose(file);
    }
    printf("}\n}\n");
    return failed;
}
