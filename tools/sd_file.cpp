// The listing's way to the HDF file under an SD interface (sd_hdf_file.h of
// the library holds the how), in a source file of its own so that
// local_nc.h reaches no other.
#include "sd_file.h"

// The test build of the tool (QUORVEL_LIST_TEST_HOOKS) takes the other way,
// so that the tests see both give the same listing.
#if defined(QUORVEL_LIST_SD_FILE) && !defined(QUORVEL_LIST_TEST_HOOKS)
#define QUORVEL_SD_FILE 1
#endif
#include "sd_hdf_file.h"

namespace qvlist {

int32 sd_file_id(int32 sd_id, const char *path) {
    return quorvel::hdf_file_under_sd(sd_id, path);
}

}  // namespace qvlist
