# Installation, the pkg-config file, the CMake package and Debian packages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quorvel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quorvel)

install(TARGETS quorvel EXPORT quorvelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES libquorvel/quorvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)

# pkg-config, relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH quorvel_pc_to_prefix
    "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" quorvel_pc_to_prefix "${quorvel_pc_to_prefix}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(quorvel_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
    set(quorvel_pc_libdir "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(quorvel_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(quorvel_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(quorvel_pc_hdf4_dirs "")
set(quorvel_pc_hdf4_names "")
foreach(lib IN LISTS HDF4_LIBRARIES)
    get_filename_component(dir "${lib}" DIRECTORY)
    get_filename_component(name "${lib}" NAME_WE)
    string(REGEX REPLACE "^lib" "" name "${name}")
    list(APPEND quorvel_pc_hdf4_dirs "${dir}")
    string(APPEND quorvel_pc_hdf4_names " -l${name}")
endforeach()
list(REMOVE_DUPLICATES quorvel_pc_hdf4_dirs)
set(quorvel_pc_hdf4_libs "")
foreach(dir IN LISTS quorvel_pc_hdf4_dirs)
    string(APPEND quorvel_pc_hdf4_libs " -L${dir}")
endforeach()
string(APPEND quorvel_pc_hdf4_libs "${quorvel_pc_hdf4_names}")
string(STRIP "${quorvel_pc_hdf4_libs}" quorvel_pc_hdf4_libs)
configure_file(cmake/quorvel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quorvel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvel.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# CMake package, with the HDF4 finder the consumer needs
install(EXPORT quorvelTargets NAMESPACE quorvel:: DESTINATION ${quorvel_cmake_dir}
    COMPONENT development)
configure_package_config_file(cmake/quorvelConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/quorvelConfig.cmake INSTALL_DESTINATION ${quorvel_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorvelConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/quorvelConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/quorvelConfigVersion.cmake
    cmake/FindHDF4.cmake
    DESTINATION ${quorvel_cmake_dir} COMPONENT development)

# Debian packages: libquorvel (the library), libquorvel-dev, quorvel-tools
# (quorvel_list, quorvel_refs, quorvel_meta and their man pages; installed
# by tools/CMakeLists.txt) and, when the Python module is built,
# python3-quorvel (installed by python/CMakeLists.txt).
set(CPACK_PACKAGE_NAME libquorvel)
set(CPACK_PACKAGE_VENDOR "libquorvel developers")
set(CPACK_PACKAGE_CONTACT "libquorvel developers <maintainers@quorvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convenience routines over the HDF4 scientific data library")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(QUORVEL_BUILD_EXAMPLES)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorvel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libhdf4-0, libjpeg62-turbo, zlib1g, libc6, libstdc++6")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorvel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libquorvel (= ${PROJECT_VERSION}), libhdf4-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quorvel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libquorvel (= ${PROJECT_VERSION}), libhdf4-0, libc6")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "quorvel_list, quorvel_refs and quorvel_meta: inspection, byte-range references for Zarr readers and ODL metadata of HDF4 files")
if(TARGET quorvel_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvel)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "libquorvel (= ${PROJECT_VERSION}), python3 (>= 3.11), python3 (<< 3.12), python3-numpy, libhdf4-0, libc6, libstdc++6")
    # quorvel.hdfeos gives CRSs through pyproj.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-pyproj)
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "Python 3 package quorvel: HDF4 and HDF-EOS files from numpy over libquorvel")
endif()
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "libquorvel.so, convenience routines over HDF4")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Header, pkg-config file and CMake package of libquorvel")
include(CPack)
