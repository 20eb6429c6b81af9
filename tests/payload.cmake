# Tests of the payload check and the decoders.

# Streams HDF4 wrote decode to SDreaddata's bytes; undamaged files pass.
quorvel_test_program(quorvel_payload_tests SOURCES test_payload.cpp LIBS quorvel HDF4::HDF4)
