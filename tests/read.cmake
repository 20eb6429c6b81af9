# Tests of strided reads and of writes in pieces, with the HDF4 transfers
# counted on their way through.
quorvel_test_program(quorvel_read_tests SOURCES test_read.cpp
    LIBS quorvel HDF4::HDF4 ${CMAKE_DL_LIBS})

# Direct reads of chunked datasets, with the HDF4 transfers counted.
quorvel_test_program(quorvel_read_chunked_tests SOURCES test_read_chunked.cpp
    LIBS quorvel HDF4::HDF4 ${CMAKE_DL_LIBS})
