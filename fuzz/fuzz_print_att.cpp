// print_att_vals and print_att_info over hand-made records: any name bytes
// (a zero byte or not), any type code, a count that fits the values given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "quorvel.h"

// The listing goes nowhere; standard error stays for the findings.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qvfuzz::Input in(data, size);
    att_record record{};
    const auto selector = in.take<std::uint8_t>();
    record.number_type = qvfuzz::number_type(selector, in.take<int32_t>());
    const auto wanted = in.take<std::int16_t>();
    std::size_t name_length = 0;
    const std::uint8_t *name = in.take_bytes(in.take<std::uint8_t>() + 1U, &name_length);
    std::memcpy(record.name, name, std::min(name_length, sizeof record.name));

    // An unknown type is listed by name only: no element is ever read.
    const auto element = static_cast<std::size_t>(std::max(hdf_sizeof(record.number_type), 1));
    const auto fits =
        static_cast<std::int32_t>(std::min<std::size_t>(in.remaining() / element, 4096));
    record.count = wanted < 0 ? wanted : std::min<std::int32_t>(wanted, fits);
    const std::size_t bytes = static_cast<std::size_t>(std::max(record.count, 0)) * element;
    std::vector<std::uint8_t> values(in.rest(), in.rest() + bytes);
    record.data = (selector & 1) != 0 && selector >= 250 ? nullptr : values.data();
    if (values.empty() && record.data != nullptr) record.data = &record;  // never read

    print_att_vals(record);
    print_att_info(record);
    std::fflush(stdout);
    return 0;
}
