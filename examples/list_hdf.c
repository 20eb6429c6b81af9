/* Lists the datasets of HDF4 files with their attributes, then the file
 * attributes, with the library's listing routines.
 *
 * Usage: quorvel_list [--values] file.hdf...
 *
 * Without --values each attribute is summarised (type, count, and the value
 * when there is just one); with it every value is printed.  Each file is
 * read in a child process: HDF4 itself crashes on some damaged files, and
 * that must not stop the listing of the others.  Exit status 1 when any
 * file could not be listed.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <mfhdf.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvel.h"

static const char *program = "quorvel_list";

/* Attributes sit under what holds them, indented as print_att_info does. */
static void list_attribute(const att_record *att, int values) {
    if (!values) {
        print_att_info(*att);
        return;
    }
    printf("        ");
    print_att_vals(*att);
    if (att->data == NULL) printf("(no values)\n"); /* print_att_vals leaves the line open */
}

/* Returns 0, or 1 when some attribute could not be read. */
static int list_dataset(int32 sd_id, int32 index, int values) {
    /* HDF4 accepts names of 256 characters and writes them with a zero byte. */
    char name[H4_MAX_NC_NAME + 1];
    int32 rank, dims[H4_MAX_VAR_DIMS], type, natts;
    sds_record record;
    int32 i, failed = 0;
    int32 sds_id = SDselect(sd_id, index);

    if (sds_id == FAIL || SDgetinfo(sds_id, name, &rank, dims, &type, &natts) == FAIL) {
        fprintf(stderr, "%s: dataset %d: cannot read its description\n", program, (int)index);
        SDendaccess(sds_id);
        return 1;
    }
    SDendaccess(sds_id);

    /* The records work by name: of several datasets with one name, only the
     * first can be reached. */
    init_sds_byname(sd_id, name, &record);
    print_sds_info(record);
    if (SDnametoindex(sd_id, name) != index)
        printf("        (an earlier dataset has the same name; shown again)\n");
    else if (record.natts > 0 && init_attlist(&record) != 0)
        failed = 1;
    for (i = 0; record.atts != NULL && i < record.natts; ++i)
        list_attribute(&record.atts[i], values);
    free_sds(&record);
    return failed;
}

/* Lists one file; runs in the child process.  Returns its exit status. */
static int list_file(const char *path, int values) {
    int32 sd_id, ndatasets, nattrs, i;
    struct stat info;
    int failed = 0;

    if (stat(path, &info) != 0) {
        fprintf(stderr, "%s: %s: %s\n", program, path, strerror(errno));
        return 1;
    }
    if (!Hishdf(path)) {
        fprintf(stderr, "%s: %s: not an HDF4 file\n", program, path);
        return 1;
    }
    sd_id = SDstart(path, DFACC_READ);
    if (sd_id == FAIL || SDfileinfo(sd_id, &ndatasets, &nattrs) == FAIL) {
        fprintf(stderr, "%s: %s: HDF4 cannot read the file\n", program, path);
        if (sd_id != FAIL) SDend(sd_id);
        return 1;
    }

    printf("== %s: datasets %d, file attributes %d\n", path, (int)ndatasets, (int)nattrs);
    for (i = 0; i < ndatasets; ++i) failed |= list_dataset(sd_id, i, values);

    if (nattrs > 0) printf("    file attributes:\n");
    for (i = 0; i < nattrs; ++i) {
        att_record att;
        if (load_att(sd_id, i, &att) != 0) failed = 1;
        list_attribute(&att, values);
        free(att.data); /* records loaded on their own are ours to release */
    }
    SDend(sd_id);
    if (failed) fprintf(stderr, "%s: %s: some attributes could not be read\n", program, path);
    return failed;
}

/* Lists one file in a child process, so that a crash inside HDF4 ends only
 * the child.  Returns 0 when the file was listed. */
static int list_in_child(const char *path, int values) {
    int status;
    pid_t child;

    fflush(stdout); /* nothing buffered may be written twice */
    child = fork();
    if (child < 0) {
        fprintf(stderr, "%s: %s: cannot fork: %s\n", program, path, strerror(errno));
        return 1;
    }
    if (child == 0) {
        /* The parent flushed before forking, so exit() writes nothing twice. */
        exit(list_file(path, values));
    }
    if (waitpid(child, &status, 0) != child) {
        fprintf(stderr, "%s: %s: cannot wait for the reader: %s\n", program, path, strerror(errno));
        return 1;
    }
    if (WIFSIGNALED(status)) {
        fflush(stdout); /* what the child printed before the crash comes first */
        fprintf(stderr, "%s: %s: HDF4 crashed reading the file (signal %d, %s)\n", program, path,
                WTERMSIG(status), strsignal(WTERMSIG(status)));
        return 1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    int values = 0, first = 1, failed = 0, i;

    if (argc > 1 && strcmp(argv[1], "--values") == 0) {
        values = 1;
        first = 2;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: %s [--values] file.hdf...\n", program);
        return 2;
    }
    for (i = first; i < argc; ++i) failed |= list_in_child(argv[i], values);
    return failed ? 1 : 0;
}
