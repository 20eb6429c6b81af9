# Tests of storage choices and scaling conventions.
quorvel_test_program(quorvel_storage_tests SOURCES test_storage.cpp test_by_index.cpp
    LIBS quorvel HDF4::HDF4)

# One dataset per storage choice, read back by pyhdf, GDAL, hdp and a
# separate read-only open.
add_executable(quorvel_write_storage independent/write_storage.cpp ${quorvel_test_support})
target_link_libraries(quorvel_write_storage PRIVATE quorvel HDF4::HDF4 quorvel_warnings)
if(QUORVEL_PYTHON3)
    add_test(NAME independent.readers_agree_on_storage
        COMMAND ${QUORVEL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/independent/check_storage.py
                $<TARGET_FILE:quorvel_write_storage> ${QUORVEL_HDP})
    # no_valgrind: the command is the Python interpreter.
    set_tests_properties(independent.readers_agree_on_storage PROPERTIES SKIP_RETURN_CODE 77
        LABELS no_valgrind)
endif()
