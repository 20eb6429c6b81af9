// place_semicolon (GetFileDesc's last step) over arbitrary bytes, in a
// buffer of exactly length + 2 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto *text = static_cast<char *>(std::malloc(size + 2));
    if (text == nullptr) return 0;
    if (size > 0) std::memcpy(text, data, size);
    const std::size_t length = quorvel::place_semicolon(text, size);

    const auto blank = [](std::uint8_t c) { return c <= ' '; };
    std::size_t last = size;
    while (last > 0 && blank(data[last - 1])) --last;
    // At most one byte longer, zero-terminated, and the bytes before the
    // last non-blank one are the caller's.
    if (length > size + 1 || text[length] != '\0') std::abort();
    if (last > 0 &&
        (std::memcmp(text, data, last) != 0 || text[last - 1 + (data[last - 1] != ';')] != ';'))
        std::abort();
    if (last == 0 && length != size) std::abort();
    std::free(text);
    return 0;
}
