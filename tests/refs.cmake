# Reference sets: quorvel_refs on a file with every storage choice, the
# samples, a GDAL-written file and damaged files, read through Debian's
# fsspec and zarr and compared with pyhdf; every set validated against the
# committed schema.
if(TARGET quorvel_refs AND QUORVEL_PYTHON3)
    add_executable(quorvel_refs_fixture tool/write_refs_fixture.cpp ${quorvel_test_support})
    target_link_libraries(quorvel_refs_fixture PRIVATE HDF4::HDF4 quorvel_warnings)
    # The script loads the library itself (ctypes): a sanitizer build's
    # runtimes must come first in the uninstrumented interpreter.
    set(quorvel_refs_env "")
    if(QUORVEL_SANITIZE)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
            OUTPUT_VARIABLE quorvel_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
            OUTPUT_VARIABLE quorvel_ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(quorvel_refs_env "LD_PRELOAD=${quorvel_asan}:${quorvel_ubsan}"
            "ASAN_OPTIONS=detect_leaks=0")
    endif()
    if(TARGET quorvel_write_eos_fixture)
        set(quorvel_refs_eos_env "QUORVEL_EOS_WRITER=$<TARGET_FILE:quorvel_write_eos_fixture>")
    else()
        set(quorvel_refs_eos_env "")
    endif()
    foreach(mode written samples failures faults)
        add_test(NAME refs.${mode}
            COMMAND ${QUORVEL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tool/check_refs_tool.py ${mode}
                    $<TARGET_FILE:quorvel_refs> $<TARGET_FILE:quorvel_refs_fixture>
                    ${QUORVEL_SAMPLE_DIR} ${PROJECT_SOURCE_DIR}/tools/quorvel_refs.schema.json
                    $<TARGET_FILE:quorvel>)
        # no_valgrind: the command is the Python interpreter (refs.samples_tool
        # below runs the tool itself).
        set_tests_properties(refs.${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
            LABELS no_valgrind ENVIRONMENT "${quorvel_refs_env};${quorvel_refs_eos_env}")
    endforeach()
endif()

# The tool itself on every sample: under valgrind memcheck follows its
# children through fork.
if(TARGET quorvel_refs AND quorvel_inspect_samples)
    add_test(NAME refs.samples_tool COMMAND quorvel_refs -j 2 ${quorvel_inspect_samples})
endif()

# The Python face: quorvel.references, the codecs and the open helpers.
if(TARGET quorvel_python AND TARGET quorvel_refs AND QUORVEL_PYTHON3)
    add_test(NAME python.references
        COMMAND ${QUORVEL_PYTHON3} -m pytest -q -p no:cacheprovider
                ${PROJECT_SOURCE_DIR}/python/tests/test_references.py)
    # no_valgrind: the command is the Python interpreter.
    set_tests_properties(python.references PROPERTIES LABELS "python;no_valgrind" TIMEOUT 600
        SKIP_RETURN_CODE 5
        ENVIRONMENT "${QUORVEL_PYTEST_ENV};QUORVEL_REFS_TOOL=$<TARGET_FILE:quorvel_refs>;QUORVEL_REFS_FIXTURE=$<TARGET_FILE:quorvel_refs_fixture>")
endif()
