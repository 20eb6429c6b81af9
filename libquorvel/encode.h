// Encoders of HDF4's own coders over bytes in memory, the inverses of the
// decoders of payload.h.  The reference sets code their inline chunks of
// fill values with them.  Not exported.
#ifndef QUORVEL_ENCODE_H
#define QUORVEL_ENCODE_H

#include <cstddef>
#include <cstdint>

#include "payload.h"

namespace quorvel {

// A coded stream.  status QUORVEL_OK with `data`, `size` bytes from
// heap_malloc (the caller frees it with std::free; NULL when size is 0),
// QUORVEL_REFUSED for settings HDF4 refuses, QUORVEL_NO_MEMORY;
// QUORVEL_MALFORMED never (a splay tree that lost its shape).
struct Encoded {
    std::int32_t status;
    unsigned char *data;
    std::size_t size;
};

// Codes in_size bytes, in stored order, as HDF4 4.2.15 codes them with
// coder.code (COMP_CODE_RLE, _NBIT, _SKPHUFF), so that decode_stream of the
// result with the same settings gives them back.  N-bit keeps only the
// bits of the field: the decode gives back bytes whose other bits are
// what the settings say (fill with ones, sign extension).  The streams
// are those HDF4 writes, bit for bit, but for the padding bits of the last
// byte (zeros here; HDF4 leaves what its bit buffer held).  Time is linear in
// in_size; the memory is the output and skip_size trees of 1.5 KiB, at
// most max_skphuff_trees of them (QUORVEL_REFUSED for more: skip sizes
// are the bytes of a value in practice, 1 to 8).
constexpr std::size_t max_skphuff_trees = 16384;
Encoded encode_stream(const Coder &coder, const unsigned char *in, std::size_t in_size);

}  // namespace quorvel

#endif
