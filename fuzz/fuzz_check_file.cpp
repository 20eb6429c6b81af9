// The structural file check over arbitrary bytes, held in memory.  It must
// end with OK or MALFORMED and a terminated reason, whatever the bytes, and
// say the same with a reason buffer too small or absent.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file_check_internal.h"
#include "quorvel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    char reason[160];
    std::memset(reason, 0x7f, sizeof reason);
    const int32_t status = quorvel::check_file_bytes(data, size, reason, sizeof reason);
    if (status != QUORVEL_OK && status != QUORVEL_MALFORMED) std::abort();
    if (std::memchr(reason, '\0', sizeof reason) == nullptr) std::abort();
    if ((status == QUORVEL_OK) != (reason[0] == '\0')) std::abort();
    char small[5];
    if (quorvel::check_file_bytes(data, size, small, sizeof small) != status) std::abort();
    if (std::strncmp(small, reason, sizeof small - 1) != 0) std::abort();
    if (quorvel::check_file_bytes(data, size, nullptr, 0) != status) std::abort();
    return 0;
}
