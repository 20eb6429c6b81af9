/* A C99 host built against the installed package with nothing but
 * `pkg-config --cflags --libs quorvel`.  Writes a dataset, reads it back. */
#include <mfhdf.h>
#include <quorvel.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    int16 values[4] = {3, -1, 4, 1};
    int16 back[4] = {0, 0, 0, 0};
    char *text;
    int32 sd_id;
    int i;

    if (argc != 2) return 2;
    sd_id = SDstart(argv[1], DFACC_CREATE);
    if (sd_id == FAIL) return 1;
    if (CreateSDS(sd_id, "values", "four values", NULL, "1", -10.0, 10.0, 1.0f, 0.0f, DFNT_INT16, 1,
                  4, 0, 0, "n", NULL, NULL) != 0 ||
        sd_writedata(sd_id, "values", values, 0, 0, 0, 4, 0, 0) != 0 ||
        sd_readdata(sd_id, "values", back, 0, 0, 0, 4, 0, 0) != 0)
        return 1;
    SDend(sd_id);
    printf("c host: %s", hdf_typename(DFNT_INT16));
    for (i = 0; i < 4; ++i) {
        text = fmt_hdf_val(back, i, DFNT_INT16);
        printf(" %s", text);
        free(text);
    }
    printf("\n");
    return back[2] == 4 ? 0 : 1;
}
