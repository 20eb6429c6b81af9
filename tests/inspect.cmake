# Tests of the inspection tool, quorvel_list: its text and JSON against hdp,
# pyhdf and raw HDF4 on the samples and on a file holding every kind of
# object; damaged, missing and special files between good ones; a hung walk
# (through the test-only hook of quorvel_list_hooks), a closed pipe and the
# command line.  Every JSON output is validated against the committed schema.
if(TARGET quorvel_list AND QUORVEL_PYTHON3)
    add_executable(quorvel_inspect_fixture tool/write_inspect_fixture.cpp ${quorvel_test_support})
    target_link_libraries(quorvel_inspect_fixture PRIVATE HDF4::HDF4 quorvel_warnings)

    # The same tool with a hook that makes one named file's walk hang.
    quorvel_add_listing(quorvel_listing_hooks)
    target_compile_definitions(quorvel_listing_hooks PRIVATE QUORVEL_LIST_TEST_HOOKS)
    quorvel_add_list_tool(quorvel_list_hooks quorvel_listing_hooks)
    target_compile_definitions(quorvel_list_hooks PRIVATE QUORVEL_LIST_TEST_HOOKS)

    foreach(mode samples written failures)
        add_test(NAME inspect.${mode}
            COMMAND ${QUORVEL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tool/check_inspect.py ${mode}
                    $<TARGET_FILE:quorvel_list> $<TARGET_FILE:quorvel_list_hooks>
                    $<TARGET_FILE:quorvel_inspect_fixture> ${QUORVEL_SAMPLE_DIR}
                    ${PROJECT_SOURCE_DIR}/tools/quorvel_list.schema.json)
        # HDF4's own crashes must reach the tool as signals, not as
        # sanitizer reports.  no_valgrind: the command is the Python
        # interpreter; inspect.samples_json below runs the tool itself.
        set_tests_properties(inspect.${mode} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
            ENVIRONMENT "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0"
            LABELS no_valgrind)
    endforeach()
endif()

# The Python face: quorvel.inspect gives the tool's document of each file.
if(TARGET quorvel_list AND TARGET quorvel_python AND QUORVEL_PYTHON3)
    add_test(NAME python.inspect
        COMMAND ${QUORVEL_PYTHON3} -m pytest -q -p no:cacheprovider
                ${PROJECT_SOURCE_DIR}/python/tests/test_inspect.py)
    # no_valgrind: the command is the Python interpreter.
    set_tests_properties(python.inspect PROPERTIES LABELS "python;no_valgrind" TIMEOUT 600
        SKIP_RETURN_CODE 5
        ENVIRONMENT "${QUORVEL_PYTEST_ENV};QUORVEL_LIST_TOOL=$<TARGET_FILE:quorvel_list>;QUORVEL_INSPECT_FIXTURE=$<TARGET_FILE:quorvel_inspect_fixture>")
endif()

# The tool itself on every sample, everything listed: under valgrind
# (scripts/valgrind.sh) memcheck follows its children through fork.
file(GLOB quorvel_inspect_samples ${QUORVEL_SAMPLE_DIR}/*.hdf)
if(TARGET quorvel_list AND quorvel_inspect_samples)
    add_test(NAME inspect.samples_json
        COMMAND quorvel_list --json --all --values --data 5 -j 2 ${quorvel_inspect_samples})
endif()
