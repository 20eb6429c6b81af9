// One file of a corpus run (scripts/corpus_run.py): the check's verdict,
// then HDF4's own walk of the file, twice, as the sweep walks its variants.
// The verdict is written and flushed before HDF4 opens the file, so it
// survives a crash of the walk; the parent reads the way the child ended.
//
//   quorvel_check_and_walk [--payloads] FILE
//
// --payloads checks with QUORVEL_CHECK_PAYLOADS.
// Standard output: "check ok" or "check refused: REASON", then "walk N"
// (the calls of both walks that failed).  Exit status 0, or 2 for a wrong
// command line.
#include <cstdio>
#include <cstring>

#include "hdf4_walk.h"
#include "quorvel.h"

int main(int argc, char **argv) {
    const bool payloads = argc == 3 && std::strcmp(argv[1], "--payloads") == 0;
    if (argc != 2 && !payloads) {
        std::fprintf(stderr, "usage: %s [--payloads] FILE\n", argv[0]);
        return 2;
    }
    const char *path = argv[argc - 1];
    char reason[512] = "";
    const int32_t status = quorvel_check_file_flags(path, payloads ? QUORVEL_CHECK_PAYLOADS : 0,
                                                    reason, sizeof reason);
    if (status == QUORVEL_OK)
        std::printf("check ok\n");
    else
        std::printf("check refused: %s\n", reason);
    std::fflush(stdout);
    // The second walk meets what a failed first one left behind.
    const int failed = qvwalk::walk(path) + qvwalk::walk(path);
    std::printf("walk %d\n", failed);
    return 0;
}
