// The HDF file under an SD interface, header-only, since the listing code
// outside the library includes it too.
//
// SDstart opens the HDF file and starts the V interface on it.  Walking
// vdatas and vgroups through a second Hopen + Vstart reads every vgroup and
// vdata header again (HDF4 keeps them per file id): a third of the whole
// work on a file of 1,000 datasets.  HDF4's installed local_nc.h declares
// NC_check_id and the netCDF record that holds that file id; the library is
// built with HDF defined, and so must the record be read here.  Include
// this header only from a source file of its own, compiled with
// QUORVEL_SD_FILE defined where Sun RPC's headers (local_nc.h includes
// them) are found: without it the function finds nothing.
#ifndef QUORVEL_SD_HDF_FILE_H
#define QUORVEL_SD_HDF_FILE_H

#ifdef QUORVEL_SD_FILE
#define HDF 1
#include <local_nc.h>
#endif
#include <mfhdf.h>

#include <cstring>

namespace quorvel {

// The HDF file id that SDstart opened for sd_id, with the V interface
// already started on it, or FAIL.  Owned by the SD interface: never closed
// by the caller.  The id is used only when HDF4 confirms it is open on
// `path`; otherwise the caller opens the file itself.
inline int32 hdf_file_under_sd(int32 sd_id, const char *path) {
#ifdef QUORVEL_SD_FILE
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

}  // namespace quorvel

#endif
