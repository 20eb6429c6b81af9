# Tests of the metadata reader (quorvel_odl_*).
quorvel_test_program(quorvel_odl_tests SOURCES test_odl_reader.cpp LIBS quorvel HDF4::HDF4)

# GDAL's HDF4 driver reads the same values from the MODIS sample.
if(QUORVEL_PYTHON3 AND TARGET quorvel_meta)
    add_test(NAME independent.gdal_agrees_on_odl
        COMMAND ${QUORVEL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tool/check_odl_gdal.py
                $<TARGET_FILE:quorvel_meta> ${QUORVEL_SAMPLE_DIR})
    # no_valgrind: the command is the Python interpreter.
    set_tests_properties(independent.gdal_agrees_on_odl PROPERTIES SKIP_RETURN_CODE 77
        LABELS no_valgrind)
endif()

# HDF-EOS2's own inquiry calls against the tree of StructMetadata (linked
# as tests/CMakeLists.txt explains for quorvel_hdfeos_tests).
if(TARGET quorvel_hdfeos_tests)
    quorvel_test_program(quorvel_odl_hdfeos_tests SOURCES test_odl_hdfeos.cpp
        LIBS quorvel ${QUORVEL_HDFEOS_LIBRARY} ${QUORVEL_GCTP_LIBRARY} HDF4::HDF4 m)
    target_include_directories(quorvel_odl_hdfeos_tests PRIVATE ${QUORVEL_HDFEOS_INCLUDE_DIR})
endif()
