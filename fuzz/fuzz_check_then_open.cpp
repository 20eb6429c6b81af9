// The check, then, only for what it passes, HDF4 itself: the bytes written
// to a temporary file, opened with SDstart and Hopen and walked, twice: what
// HDF4 leaves behind after failing on a file (a buffer freed but kept) is
// met by the second walk, so a finding replays from its input alone.  A
// crash here is a damaged file the check let through.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/hdf4_walk.h"
#include "file_check_internal.h"
#include "quorvel.h"

// HDF4 loses memory on its own failure paths for damaged files; only the
// check's leaks are this target's business.  Weak: the sanitizer build of
// the corpus replay links the tests' own suppressions instead.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() {
    return "leak:libdf.so\nleak:libmfhdf.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    char reason[160];
    if (quorvel::check_file_bytes(data, size, reason, sizeof reason) != QUORVEL_OK) return 0;
    // A name of its own per input: HDF4 keeps the file record of some failed
    // opens, and would hand that stale record to the next open of the name.
    static const std::string stem = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/quorvel_check_then_open." +
               std::to_string(getpid()) + ".";
    }();
    static unsigned long inputs = 0;
    const std::string path = stem + std::to_string(inputs++) + ".hdf";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written) {
        std::remove(path.c_str());
        return 0;
    }
    qvwalk::walk(path.c_str());
    qvwalk::walk(path.c_str());
    std::remove(path.c_str());
    return 0;
}
