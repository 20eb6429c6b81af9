# The listing of one file (tools/inventory.cpp, render.cpp, listing.cpp,
# sd_file.cpp): one static, position-independent library that quorvel_list,
# quorvel_refs and the Python module link.  It uses only the library's
# exports and HDF4, and links neither: each consumer brings the library its
# own way (the objects or the shared library), so no second copy comes in.
# QUORVEL_TIRPC_INCLUDE_DIR: found by the library's CMakeLists.txt.

# A function, so that the tests can build the same sources with their
# test-only hooks.
function(quorvel_add_listing name)
    add_library(${name} STATIC
        ${PROJECT_SOURCE_DIR}/tools/inventory.cpp
        ${PROJECT_SOURCE_DIR}/tools/listing.cpp
        ${PROJECT_SOURCE_DIR}/tools/render.cpp
        ${PROJECT_SOURCE_DIR}/tools/sd_file.cpp)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tools
        ${PROJECT_SOURCE_DIR}/libquorvel)
    target_link_libraries(${name} PUBLIC HDF4::HDF4
        PRIVATE nlohmann_json::nlohmann_json quorvel_warnings)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # HDF4's local_nc.h includes Sun RPC's XDR headers (libtirpc on Debian).
    if(QUORVEL_TIRPC_INCLUDE_DIR)
        target_include_directories(${name} PRIVATE ${QUORVEL_TIRPC_INCLUDE_DIR})
        target_compile_definitions(${name} PRIVATE QUORVEL_LIST_SD_FILE)
    endif()
endfunction()

quorvel_add_listing(quorvel_listing)
