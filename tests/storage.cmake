# Tests of storage choices and scaling conventions.
