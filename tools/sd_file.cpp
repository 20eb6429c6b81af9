// SDstart opens the HDF file and starts the V interface on it.  Walking
// vdatas and vgroups through a second Hopen + Vstart reads every vgroup and
// vdata header again: a third of the whole walk of a file of 1,000
// datasets.  HDF4's installed local_nc.h declares NC_check_id and the
// netCDF record that holds that file id; the library is built with HDF
// defined, and so must the record be read here.  The id found is used only
// when HDF4 confirms it is open on the same path; otherwise the caller
// opens the file itself.
#include "sd_file.h"

// The test build of the tool (QUORVEL_LIST_TEST_HOOKS) takes the other way,
// so that the tests see both give the same listing.
#if defined(QUORVEL_LIST_SD_FILE) && defined(QUORVEL_LIST_TEST_HOOKS)
#undef QUORVEL_LIST_SD_FILE
#endif

#ifdef QUORVEL_LIST_SD_FILE
#define HDF 1
#include <local_nc.h>
#include <mfhdf.h>
#endif

#include <cstring>

namespace qvlist {

int32 sd_file_id(int32 sd_id, const char *path) {
#ifdef QUORVEL_LIST_SD_FILE
    // SDstart builds an SD id with the netCDF id in its low 16 bits.
    const NC *handle = NC_check_id(static_cast<int>(sd_id & 0xffff));
    if (handle == nullptr || handle->file_type != HDF_FILE) return FAIL;
    const int32 file = handle->hdf_file;
    char *name = nullptr;
    intn access = 0, attached = 0;
    if (Hfidinquire(file, &name, &access, &attached) == FAIL || name == nullptr ||
        std::strcmp(name, path) != 0)
        return FAIL;
    return file;
#else
    (void)sd_id;
    (void)path;
    return FAIL;
#endif
}

}  // namespace qvlist
