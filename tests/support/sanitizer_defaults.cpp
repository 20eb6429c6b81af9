// Sanitizer settings for the test programs, built in so that every way of
// running them (ctest, by hand, a debugger) behaves the same.

// HDF4 asks malloc for absurd sizes on some refused calls (a negative rank)
// and relies on getting null back, as it does without the sanitizer.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

// Only leaks inside HDF4 itself, never the library's: SDcreate keeps the
// dimension list it allocated when it refuses a dataset (negative rank,
// unknown number type), and nothing above HDF4 can release it.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:SDcreate\n";
}
