// CreateSDS's valid-range conversion over arbitrary doubles (NaN, infinities,
// out-of-range values) and type codes, into exactly 16 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <hntdefs.h>

#include "fuzz_input.h"
#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qvfuzz::Input in(data, size);
    const auto selector = in.take<std::uint8_t>();
    const int32_t type = qvfuzz::number_type(selector, in.take<int32_t>());
    const auto low = in.take<double>();
    const auto high = in.take<double>();

    auto *out = static_cast<unsigned char *>(std::malloc(16));
    if (out == nullptr) return 0;
    const std::size_t written = quorvel::encode_valid_range(type, low, high, out);
    const bool encodable = type == DFNT_FLOAT32 || (type >= DFNT_INT8 && type <= DFNT_UINT32);
    if (encodable ? written == 0 || written > 16 : written != 0) std::abort();
    std::free(out);
    return 0;
}
