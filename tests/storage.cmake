# Tests of storage choices and scaling conventions.
quorvel_test_program(quorvel_storage_tests SOURCES test_storage.cpp LIBS quorvel HDF4::HDF4)
