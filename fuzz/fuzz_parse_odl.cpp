// parse_odl on arbitrary ODL text and item names.  The value buffer is
// exactly strlen(text) + 1 bytes, the most the routine may write.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "quorvel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qvfuzz::Input in(data, size);
    std::size_t name_length = 0;
    const std::uint8_t *name = in.take_bytes(in.take<std::uint8_t>() % 32, &name_length);
    const std::string item(reinterpret_cast<const char *>(name), name_length);
    const std::string text(reinterpret_cast<const char *>(in.rest()), in.remaining());

    const std::size_t room = std::strlen(text.c_str()) + 1;
    auto *value = static_cast<char *>(std::malloc(room));
    if (value == nullptr) return 0;
    std::memset(value, 0x7f, room);
    const int32_t found = parse_odl(text.c_str(), item.c_str(), value);
    if (found != 0 && found != 1) std::abort();
    // A value written is terminated within its room; none written, untouched.
    if (found == 1 && std::memchr(value, '\0', room) == nullptr) std::abort();
    if (found == 0 && value[0] != 0x7f) std::abort();
    std::free(value);
    return 0;
}
