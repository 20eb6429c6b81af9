# Tests of the structural file check.

# Undamaged files of every writer pass; damaged samples and paths that are
# not files are refused with their reasons.
quorvel_test_program(quorvel_file_check_tests SOURCES test_file_check.cpp
    LIBS quorvel HDF4::HDF4)
target_compile_definitions(quorvel_file_check_tests PRIVATE
    QUORVEL_PYHDF_WRITER="${CMAKE_CURRENT_SOURCE_DIR}/independent/write_pyhdf_file.py")
if(QUORVEL_PYTHON3)
    target_compile_definitions(quorvel_file_check_tests PRIVATE QUORVEL_PYTHON3="${QUORVEL_PYTHON3}")
endif()
find_program(QUORVEL_GDAL_TRANSLATE NAMES gdal_translate)
find_program(QUORVEL_GDAL_CREATE NAMES gdal_create)
if(QUORVEL_GDAL_TRANSLATE AND QUORVEL_GDAL_CREATE)
    target_compile_definitions(quorvel_file_check_tests PRIVATE
        QUORVEL_GDAL_TRANSLATE="${QUORVEL_GDAL_TRANSLATE}" QUORVEL_GDAL_CREATE="${QUORVEL_GDAL_CREATE}")
endif()
if(QUORVEL_HDFEOS_LIBRARY AND QUORVEL_GCTP_LIBRARY AND QUORVEL_HDFEOS_INCLUDE_DIR)
    target_link_libraries(quorvel_file_check_tests PRIVATE
        ${QUORVEL_HDFEOS_LIBRARY} ${QUORVEL_GCTP_LIBRARY} m)
    target_include_directories(quorvel_file_check_tests PRIVATE ${QUORVEL_HDFEOS_INCLUDE_DIR})
    target_compile_definitions(quorvel_file_check_tests PRIVATE QUORVEL_WITH_HDFEOS)
endif()
