// The HDF file under an SD interface for the library's own walks (the
// reference set's vdatas), in a source file of its own so that local_nc.h
// reaches no other.
#include "sd_hdf_file.h"

#include "internal.h"

namespace quorvel {

int32_t sd_hdf_file(int32_t sd_id, const char *path) {
    return hdf_file_under_sd(sd_id, path);
}

}  // namespace quorvel
