// The payload decoders and the payload check over arbitrary bytes.  Input
// that starts with HDF4's magic number is a file, checked in memory with
// QUORVEL_CHECK_PAYLOADS: the check must end with a known status and a
// terminated reason, and never pass what the structural check refuses.
// Other input is a coded stream behind six bytes of settings (coder, skip
// size or number type, start bit, bit length, sign and fill flags, decoded
// length): each decoder must stay inside its buffers (the sanitizers
// watch), write at most the decoded length, and say the same whether it
// keeps the bytes or only counts them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_check_internal.h"
#include "fuzz_input.h"
#include "payload.h"
#include "quorvel.h"

namespace {

void check_file(const std::uint8_t *data, std::size_t size) {
    char reason[160];
    std::memset(reason, 0x7f, sizeof reason);
    const int32_t status =
        quorvel::check_file_bytes(data, size, reason, sizeof reason, QUORVEL_CHECK_PAYLOADS);
    if (status != QUORVEL_OK && status != QUORVEL_MALFORMED && status != QUORVEL_NO_MEMORY)
        std::abort();
    if (std::memchr(reason, '\0', sizeof reason) == nullptr) std::abort();
    if ((status == QUORVEL_OK) != (reason[0] == '\0')) std::abort();
    const int32_t structure = quorvel::check_file_bytes(data, size, nullptr, 0);
    if (structure != QUORVEL_OK && status != structure) std::abort();
}

void decode(const std::uint8_t *data, std::size_t size) {
    qvfuzz::Input input(data, size);
    const auto which = input.take<std::uint8_t>();
    const auto setting = input.take<std::uint8_t>();
    const auto start_bit = input.take<std::uint8_t>();
    const auto bit_len = input.take<std::uint8_t>();
    const auto flags = input.take<std::uint8_t>();
    const auto out_size = static_cast<std::size_t>(input.take<std::uint16_t>());
    const std::uint8_t *in = input.rest();
    const std::size_t in_size = input.remaining();
    if (which % 4 == 3) {  // the raster images' run-length coding
        const quorvel::Decoded d = quorvel::decode_raster_rle(in, in_size, out_size);
        if (d.written > out_size || d.consumed > in_size) std::abort();
        return;
    }
    quorvel::Coder coder;
    coder.code = which % 4 == 0   ? QUORVEL_CODER_RLE
                 : which % 4 == 1 ? QUORVEL_CODER_NBIT
                                  : QUORVEL_CODER_SKPHUFF;
    coder.skip_size = setting % 17;  // 0 is refused
    coder.nbit_type = qvfuzz::number_type(setting, setting);
    coder.nbit_start_bit = start_bit % 70;
    coder.nbit_bit_len = bit_len % 70;
    coder.nbit_sign_ext = (flags & 1) != 0;
    coder.nbit_fill_one = (flags & 2) != 0;
    std::vector<unsigned char> out(out_size + 1, 0xa5);
    const quorvel::Decoded kept = quorvel::decode_stream(coder, in, in_size, out.data(), out_size);
    const quorvel::Decoded counted = quorvel::decode_stream(coder, in, in_size, nullptr, out_size);
    if (kept.written > out_size || kept.consumed > in_size || out[out_size] != 0xa5) std::abort();
    if (kept.status != counted.status || kept.written != counted.written ||
        kept.consumed != counted.consumed)
        std::abort();
    if (kept.status == QUORVEL_OK && kept.written != out_size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size >= 4 && data[0] == 0x0e && data[1] == 0x03 && data[2] == 0x13 && data[3] == 0x01)
        check_file(data, size);
    else
        decode(data, size);
    return 0;
}
