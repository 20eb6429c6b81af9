// fmt_hdf_val over arbitrary bytes and type codes.  The data is exactly
// as long as element `index` of the type needs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "quorvel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qvfuzz::Input in(data, size);
    const auto selector = in.take<std::uint8_t>();
    const int32_t type = qvfuzz::number_type(selector, in.take<int32_t>());
    const int32_t index = in.take<std::uint8_t>() % 8;
    const bool null_data = (selector & 0x80) != 0 && selector >= 240;

    const std::size_t element = static_cast<std::size_t>(hdf_sizeof(type));
    std::vector<std::uint8_t> values(element * static_cast<std::size_t>(index + 1));
    const std::size_t given = std::min(values.size(), in.remaining());
    if (given > 0) std::memcpy(values.data(), in.rest(), given);
    // An unknown type reads nothing: give it no bytes at all.
    const void *p = null_data ? nullptr : (values.empty() ? data : values.data());

    char *text = fmt_hdf_val(p, index, type);
    if (text == nullptr) std::abort();
    if (std::strlen(text) > 400) std::abort();  // no value of these types is longer
    std::free(text);
    return 0;
}
