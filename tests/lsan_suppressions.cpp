// Leaks LeakSanitizer should not report in the sanitizer build of the tests.
//
// GetFileDesc: every text it hands out stays valid for the life of the
//   process, so the earlier ones are never freed, by design.
// HIget_access_rec, HAregister_atom: HDF4 4.2.15 itself loses an access
//   record or an atom on some of its own failure paths (a VSread past the
//   end, an SDcreate it refuses); no caller can release them.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:GetFileDesc\n"
           "leak:HIget_access_rec\n"
           "leak:HAregister_atom\n";
}
