/* quorvel_meta: prints HDF-EOS ODL metadata of an HDF4 file, or its
 * description.
 *
 *   quorvel_meta FILE ATTRIBUTE PATH   the value at PATH in the metadata of
 *                                      ATTRIBUTE (CoreMetadata: the parts
 *                                      CoreMetadata.0, .1, ... joined), e.g.
 *                                      CoreMetadata
 * INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE quorvel_meta --json FILE ATTRIBUTE the whole
 * metadata as JSON quorvel_meta --substring FILE ATTRIBUTE ITEM the old lookup: the value after the
 * first occurrence of ITEM anywhere in the text quorvel_meta --description FILE    the file
 * description
 *
 * "--" before FILE lets FILE start with '-'.  Exits with 1 when the file,
 * the attribute, the item or the description is missing, when FILE is a
 * directory or a FIFO (never opened), when a path is ambiguous (the
 * candidates' paths are listed) or the metadata malformed
 * (with its line), and with 2 for a wrong command line.
 *
 * JSON: the library's document of the tree (quorvel_odl_json): groups and
 * objects are objects, statements their members, lists arrays, numbers
 * numbers where JSON can write them as they are, everything else strings,
 * in the order of the text, every key unique.
 */
#include <mfhdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvel.h"

static const char *program = "quorvel_meta";

static int usage(void) {
    fprintf(stderr,
            "usage: %s [--] FILE ATTRIBUTE PATH\n"
            "       %s --json [--] FILE ATTRIBUTE\n"
            "       %s --substring [--] FILE ATTRIBUTE ITEM\n"
            "       %s --description [--] FILE\n",
            program, program, program, program);
    return 2;
}

static const char help_text[] =
    "NAME\n"
    "    quorvel_meta - HDF-EOS ODL metadata of an HDF4 file, or its description\n"
    "\n"
    "SYNOPSIS\n"
    "    quorvel_meta [--] FILE ATTRIBUTE PATH\n"
    "    quorvel_meta --json [--] FILE ATTRIBUTE\n"
    "    quorvel_meta --substring [--] FILE ATTRIBUTE ITEM\n"
    "    quorvel_meta --description [--] FILE\n"
    "    quorvel_meta --help\n"
    "\n"
    "DESCRIPTION\n"
    "    Prints the value at PATH (groups and objects by whole name, joined by\n"
    "    '/') in the ODL metadata of file attribute ATTRIBUTE (CoreMetadata:\n"
    "    the parts CoreMetadata.0, .1, ... joined), e.g.\n"
    "    quorvel_meta FILE CoreMetadata \\\n"
    "        INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE\n"
    "\n"
    "OPTIONS\n"
    "    --json          the whole metadata as JSON\n"
    "    --substring     the old lookup: the value after the first occurrence\n"
    "                    of ITEM anywhere in the text\n"
    "    --description   the file description\n"
    "    --              end of options: FILE may then begin with '-'\n"
    "    --help          this text\n"
    "\n"
    "EXIT STATUS\n"
    "    0 when found; 1 when the file, the attribute, the item or the\n"
    "    description is missing, a path is ambiguous or the metadata\n"
    "    malformed; 2 for a wrong command line.\n";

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

/* A directory, a FIFO or a device is refused before anything opens it
 * (HDF4 would wait forever on a FIFO without a writer). */
static int is_regular_file(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return 1; /* the open that follows says why */
    if (S_ISREG(info.st_mode)) return 1;
    fprintf(stderr, "%s: %s: %s\n", program, path,
            S_ISDIR(info.st_mode) ? "a directory, not a file" : "not a regular file");
    return 0;
}

static int32 open_file(const char *path) {
    int32 sd_id = SDstart(path, DFACC_READ);
    if (sd_id == FAIL)
        fprintf(stderr, "%s: %s: not an HDF4 file, or it cannot be read\n", program, path);
    return sd_id;
}

/* The old form: get_hdfeos_meta on the one attribute named. */
static int print_substring(const char *path, const char *attribute, const char *item) {
    char name[H4_MAX_NC_NAME];
    int32 sd_id, index, type, count;
    char *value;
    int status = 1;

    sd_id = open_file(path);
    if (sd_id == FAIL) return 1;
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

/* The tree of `attribute`, or NULL after a message. */
static quorvel_odl *read_tree(const char *path, const char *attribute) {
    quorvel_odl *tree = NULL;
    quorvel_odl_error error;
    int32_t status;
    int32 sd_id = open_file(path);
    if (sd_id == FAIL) return NULL;
    status = quorvel_odl_read(sd_id, attribute, &tree, &error);
    SDend(sd_id);
    if (status == QUORVEL_OK) return tree;
    if (status == QUORVEL_NOT_FOUND) {
        fprintf(stderr, "%s: %s: no file attribute %s\n", program, path, attribute);
    } else if (status == QUORVEL_MALFORMED && error.line > 0) {
        fprintf(stderr, "%s: %s: %s line %d: %s\n", program, path, attribute, (int)error.line,
                error.message);
    } else if (status == QUORVEL_NO_MEMORY) {
        fprintf(stderr, "%s: out of memory\n", program);
    } else {
        fprintf(stderr, "%s: %s: %s\n", program, path, error.message);
    }
    return NULL;
}

/* A text from one of the library's sized outputs, malloc'd; NULL when
 * there is none or no memory. */
typedef int32_t (*text_source)(const quorvel_odl *, int32_t, char *, size_t, size_t *);

static char *node_text(const quorvel_odl *tree, int32_t node, text_source source) {
    size_t needed = 0;
    char *text;
    if (source(tree, node, NULL, 0, &needed) != QUORVEL_TRUNCATED) return NULL;
    text = malloc(needed);
    if (text != NULL && source(tree, node, text, needed, NULL) != QUORVEL_OK) {
        free(text);
        text = NULL;
    }
    return text;
}

static void list_candidates(const quorvel_odl *tree, const char *item) {
    int32_t found = 0, i;
    int32_t *nodes;
    quorvel_odl_find(tree, item, NULL, 0, &found);
    nodes = malloc((size_t)found * sizeof *nodes + 1);
    if (nodes == NULL) return;
    quorvel_odl_find(tree, item, nodes, found, &found);
    for (i = 0; i < found; ++i) {
        char *candidate = node_text(tree, nodes[i], quorvel_odl_path);
        fprintf(stderr, "  %s\n", candidate != NULL ? candidate : "?");
        free(candidate);
    }
    free(nodes);
}

static int print_item(const char *path, const char *attribute, const char *item) {
    size_t needed = 0;
    char *value = NULL;
    int32_t status;
    int result = 1;
    quorvel_odl *tree = read_tree(path, attribute);
    if (tree == NULL) return 1;
    status = quorvel_odl_get(tree, item, NULL, 0, &needed);
    if (status == QUORVEL_TRUNCATED) {
        value = malloc(needed);
        status =
            value != NULL ? quorvel_odl_get(tree, item, value, needed, NULL) : QUORVEL_NO_MEMORY;
    }
    if (status == QUORVEL_OK) {
        printf("%s\n", value);
        result = 0;
    } else if (status == QUORVEL_AMBIGUOUS) {
        fprintf(stderr, "%s: %s: %s is ambiguous in %s; it may be:\n", program, path, item,
                attribute);
        list_candidates(tree, item);
    } else if (status == QUORVEL_NO_MEMORY) {
        fprintf(stderr, "%s: out of memory\n", program);
    } else {
        fprintf(stderr, "%s: %s: no item %s in %s\n", program, path, item, attribute);
    }
    free(value);
    quorvel_odl_free(tree);
    return result;
}

/* The library writes the document; this prints it. */
static int print_json(const char *path, const char *attribute) {
    char *json = NULL;
    int32_t status;
    quorvel_odl *tree = read_tree(path, attribute);
    if (tree == NULL) return 1;
    status = quorvel_odl_json(tree, 2, &json);
    quorvel_odl_free(tree);
    if (status != QUORVEL_OK) {
        fprintf(stderr, "%s: out of memory\n", program);
        return 1;
    }
    printf("%s\n", json);
    free(json);
    return 0;
}

int main(int argc, char **argv) {
    const char *option = NULL;
    char **args = argv + 1;
    int count = argc - 1;
    if (count == 1 && strcmp(args[0], "--help") == 0) {
        fputs(help_text, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (count > 0 && strncmp(args[0], "--", 2) == 0 && args[0][2] != '\0') {
        option = args[0];
        ++args;
        --count;
    }
    if (count > 0 && strcmp(args[0], "--") == 0) {
        ++args;
        --count;
    } else if (count > 0 && args[0][0] == '-') {
        return usage();
    }
    if (option == NULL && count == 3)
        return is_regular_file(args[0]) ? print_item(args[0], args[1], args[2]) : 1;
    if (option == NULL) return usage();
    if (strcmp(option, "--json") == 0 && count == 2)
        return is_regular_file(args[0]) ? print_json(args[0], args[1]) : 1;
    if (strcmp(option, "--substring") == 0 && count == 3)
        return is_regular_file(args[0]) ? print_substring(args[0], args[1], args[2]) : 1;
    if (strcmp(option, "--description") == 0 && count == 1)
        return is_regular_file(args[0]) ? print_description(args[0]) : 1;
    return usage();
}
