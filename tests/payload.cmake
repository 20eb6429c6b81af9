# Tests of the payload check and the decoders.

# Streams HDF4 wrote decode to SDreaddata's bytes; undamaged files pass.
quorvel_test_program(quorvel_payload_tests SOURCES test_payload.cpp LIBS quorvel HDF4::HDF4)

# Damaged payloads read by HDF4 in child processes: every crash or hang must
# be refused with the flag.  As the structural sweep: HDF4's crashes reach
# the parent as signals, and no valgrind (hundreds of HDF4 reads of damaged
# streams, whose overruns are its subject).
quorvel_test_program(quorvel_payload_sweep SOURCES test_payload_sweep.cpp
    LIBS quorvel HDF4::HDF4
    PROPERTIES TIMEOUT 180 LABELS no_valgrind ENVIRONMENT
    "ASAN_OPTIONS=allocator_may_return_null=1:abort_on_error=1:handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigbus=0:handle_sigill=0")
