# Storage maps of every storage choice, rebuilt from the file's bytes.
find_package(ZLIB REQUIRED)
quorvel_test_program(quorvel_map_tests SOURCES test_map.cpp LIBS quorvel HDF4::HDF4 ZLIB::ZLIB)
