# Tests of the structural file check.
