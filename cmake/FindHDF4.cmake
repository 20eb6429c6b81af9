# Finds HDF4's C libraries (mfhdf and df) and headers.  Debian's libhdf4-dev
# ships neither a CMake package nor a pkg-config file.
#
# Defines HDF4_FOUND, HDF4_INCLUDE_DIR, HDF4_LIBRARIES and the imported
# target HDF4::HDF4.

find_path(HDF4_INCLUDE_DIR NAMES mfhdf.h PATH_SUFFIXES hdf HINTS /usr/include/hdf)
find_library(HDF4_MFHDF_LIBRARY NAMES mfhdf)
find_library(HDF4_DF_LIBRARY NAMES df)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(HDF4
    REQUIRED_VARS HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY HDF4_INCLUDE_DIR
    FAIL_MESSAGE "HDF4 (mfhdf.h, libmfhdf, libdf) not found: install Debian's libhdf4-dev (apt-get install libhdf4-dev)")

if(HDF4_FOUND)
    set(HDF4_LIBRARIES ${HDF4_MFHDF_LIBRARY} ${HDF4_DF_LIBRARY})
    if(NOT TARGET HDF4::HDF4)
        add_library(HDF4::HDF4 INTERFACE IMPORTED)
        set_target_properties(HDF4::HDF4 PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${HDF4_INCLUDE_DIR}"
            INTERFACE_LINK_LIBRARIES "${HDF4_LIBRARIES}")
    endif()
endif()
mark_as_advanced(HDF4_INCLUDE_DIR HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY)
