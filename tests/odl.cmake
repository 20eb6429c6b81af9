# Tests of the metadata reader (quorvel_odl_*).
