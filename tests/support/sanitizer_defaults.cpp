// Sanitizer settings for the test programs, built in so that every way of
// running them (ctest, by hand, a debugger) behaves the same.

// HDF4 asks malloc for absurd sizes on some refused calls (a negative rank)
// and relies on getting null back, as it does without the sanitizer.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

// Only leaks inside HDF4 itself, never the library's.  HDF4 4.2.15 loses
// memory on some of its own failure paths, which nothing above it can
// release: SDcreate keeps the dimension list of a dataset it refuses
// (negative rank, unknown number type); HIget_access_rec and
// HAregister_atom lose an access record or an atom (a VSread past the end,
// a refused SDcreate); NC_new_var loses the variable of an SDcreate refused
// for its name (over 256 characters), reported without SDcreate in the stack;
// mcache_get loses the cache page of a chunk it cannot read (a file cut
// short under an open interface).
extern "C" const char *__lsan_default_suppressions() {
    return "leak:SDcreate\n"
           "leak:mcache_get\n"
           "leak:HIget_access_rec\n"
           "leak:HAregister_atom\n"
           "leak:NC_new_var\n";
}
