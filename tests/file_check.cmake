# Tests of the structural file check.

# Both programs also write swath, grid and point files with HDF-EOS2 when
# it is there (found in tests/CMakeLists.txt).
function(quorvel_file_check_with_hdfeos target)
    if(QUORVEL_HDFEOS_LIBRARY AND QUORVEL_GCTP_LIBRARY AND QUORVEL_HDFEOS_INCLUDE_DIR)
        target_link_libraries(${target} PRIVATE
            ${QUORVEL_HDFEOS_LIBRARY} ${QUORVEL_GCTP_LIBRARY} m)
        target_include_directories(${target} PRIVATE ${QUORVEL_HDFEOS_INCLUDE_DIR})
        target_compile_definitions(${target} PRIVATE QUORVEL_WITH_HDFEOS)
    endif()
endfunction()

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
quorvel_file_check_with_hdfeos(quorvel_file_check_tests)

# Damaged variants walked by HDF4 in child processes: every crash must be
# refused first.  HDF4's crashes must reach the parent as signals, not as
# sanitizer reports; not for valgrind (it forks hundreds of HDF4 walks of
# damaged files, whose overruns are its subject).
quorvel_test_program(quorvel_file_check_sweep SOURCES test_file_check_sweep.cpp
    LIBS quorvel HDF4::HDF4
    PROPERTIES TIMEOUT 120 LABELS no_valgrind ENVIRONMENT
    "ASAN_OPTIONS=allocator_may_return_null=1:abort_on_error=1:handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0")
quorvel_file_check_with_hdfeos(quorvel_file_check_sweep)

# The walker of a corpus run (scripts/corpus_run.py): the check's verdict,
# then HDF4's walk of the file, twice.
add_executable(quorvel_check_and_walk corpus/check_and_walk.cpp ${quorvel_test_support})
target_include_directories(quorvel_check_and_walk PRIVATE support)
target_link_libraries(quorvel_check_and_walk PRIVATE quorvel HDF4::HDF4 quorvel_warnings)

# Patterns of real files HDF4 reads cleanly beside their damaged twins,
# walked by HDF4 in child processes (crashes must reach the parent as
# signals); not for valgrind, as the sweep.
quorvel_test_program(quorvel_file_check_patterns SOURCES test_file_check_patterns.cpp
    LIBS quorvel HDF4::HDF4
    PROPERTIES TIMEOUT 120 LABELS no_valgrind ENVIRONMENT
    "ASAN_OPTIONS=allocator_may_return_null=1:abort_on_error=1:handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0")
