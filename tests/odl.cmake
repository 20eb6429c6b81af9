# Tests of the metadata reader (quorvel_odl_*).
quorvel_test_program(quorvel_odl_tests SOURCES test_odl_reader.cpp LIBS quorvel HDF4::HDF4)
