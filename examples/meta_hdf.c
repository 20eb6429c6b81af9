/* quorvel_meta: prints an HDF-EOS ODL metadata value or the description of
 * an HDF4 file.
 *
 *   quorvel_meta FILE ATTRIBUTE ITEM   value of ITEM in file attribute ATTRIBUTE
 *                                      (e.g. CoreMetadata.0 RANGEBEGINNINGDATE)
 *   quorvel_meta --description FILE    the file description
 *
 * Exits with 1 when the file, the attribute, the item or the description is
 * missing, and with 2 for a wrong command line.
 */
#include <mfhdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quorvel.h"

static const char *program = "quorvel_meta";

static int usage(void) {
    fprintf(stderr,
            "usage: %s FILE ATTRIBUTE ITEM\n"
            "       %s --description FILE\n",
            program, program);
    return 2;
}

static int print_description(const char *path) {
    const char *text;
    if (access(path, R_OK) != 0) {
        fprintf(stderr, "%s: %s: cannot read the file\n", program, path);
        return 1;
    }
    text = GetFileDesc(path);
    if (text == NULL) {
        fprintf(stderr, "%s: %s: no file description\n", program, path);
        return 1;
    }
    printf("%s\n", text); /* the library keeps the text: not freed */
    return 0;
}

static int print_item(const char *path, const char *attribute, const char *item) {
    char name[H4_MAX_NC_NAME];
    int32 sd_id, index, type, count;
    char *value;
    int status = 1;

    sd_id = SDstart(path, DFACC_READ);
    if (sd_id == FAIL) {
        fprintf(stderr, "%s: %s: not an HDF4 file, or it cannot be read\n", program, path);
        return 1;
    }
    index = SDfindattr(sd_id, attribute);
    if (index == FAIL || SDattrinfo(sd_id, index, name, &type, &count) == FAIL) {
        fprintf(stderr, "%s: %s: no file attribute %s\n", program, path, attribute);
        SDend(sd_id);
        return 1;
    }
    /* A value is never longer than the attribute's text. */
    value = calloc((size_t)count * (size_t)DFKNTsize(type) + 1, 1);
    if (value == NULL) {
        fprintf(stderr, "%s: out of memory\n", program);
    } else if (get_hdfeos_meta(sd_id, attribute, item, value) != 0) {
        fprintf(stderr, "%s: %s: no item %s in %s\n", program, path, item, attribute);
    } else {
        printf("%s\n", value);
        status = 0;
    }
    free(value);
    SDend(sd_id);
    return status;
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--description") == 0) return print_description(argv[2]);
    if (argc == 4 && argv[1][0] != '-') return print_item(argv[1], argv[2], argv[3]);
    return usage();
}
