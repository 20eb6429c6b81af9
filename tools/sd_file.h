// The HDF file under an SD interface.
#ifndef QUORVEL_TOOLS_SD_FILE_H
#define QUORVEL_TOOLS_SD_FILE_H

#include <hdf.h>

namespace qvlist {

// The HDF file id that SDstart opened for sd_id, with the V interface
// already started on it, or FAIL.  Owned by the SD interface: never closed
// by the caller.
int32 sd_file_id(int32 sd_id, const char *path);

}  // namespace qvlist

#endif
