// Bounded decoders of HDF4's own coders, over bytes in memory, and the
// payload walk of the file check.  Not exported (quorvel_decode is).
#ifndef QUORVEL_PAYLOAD_H
#define QUORVEL_PAYLOAD_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "file_check_internal.h"

namespace quorvel {

// The settings of one coded stream, as HDF4's compression header holds them.
struct Coder {
    std::int32_t code = 0;       // COMP_CODE_RLE, _NBIT, _SKPHUFF
    std::int32_t skip_size = 0;  // SKPHUFF
    std::int32_t nbit_type = 0;  // NBIT: the values' DFNT_ type
    bool nbit_sign_ext = false;
    bool nbit_fill_one = false;
    std::int32_t nbit_start_bit = 0;
    std::int32_t nbit_bit_len = 0;
};

// Skipping Huffman: one semi-splay tree per byte position of a value
// (HCIcskphuff_init, _splay).  Internal nodes 0-255, leaves 256-511
// standing for the bytes; the root is 0.
constexpr unsigned huff_succ = 256;
constexpr unsigned huff_twice = 2 * huff_succ + 1;
struct HuffTree {
    std::uint16_t left[huff_succ];
    std::uint16_t right[huff_succ];
    std::uint8_t up[huff_twice];
};
void huff_init(HuffTree &t);
// Semi-splays the tree around the leaf of `plain`, after each byte coded.
void huff_splay(HuffTree &t, unsigned plain);

// N-bit: per byte of a value, where the field's bits lie (HCIcnbit_init's
// mask table): `length` bits ending at bit `offset`, `mask` of them.
struct NbitByte {
    unsigned offset = 0;
    unsigned length = 0;
    unsigned mask = 0;
};
// The table and the value size for the coder's settings; false for
// settings HDF4 refuses.
bool nbit_settings(const Coder &c, std::size_t *size, std::array<NbitByte, 8> *bytes);

// How far a decode got: bytes written (or counted) and bytes of input used.
struct Decoded {
    std::int32_t status;  // QUORVEL_OK, _MALFORMED (input ended first), _REFUSED, _NO_MEMORY
    std::size_t written;
    std::size_t consumed;
};

// Decodes until out_size bytes are produced or the input ends, never
// reading past in + in_size nor writing past out + out_size.  out may be
// NULL: the bytes are then counted, not kept.  Settings outside what HDF4
// accepts are QUORVEL_REFUSED.
Decoded decode_stream(const Coder &coder, const unsigned char *in, std::size_t in_size,
                      unsigned char *out, std::size_t out_size);

// The run-length coding of old-style raster images (DFCIunrle): out_size
// bytes from in, counted only.
Decoded decode_raster_rle(const unsigned char *in, std::size_t in_size, std::size_t out_size);

// The payload walk behind QUORVEL_CHECK_PAYLOADS, over a file whose
// structure the check has passed: `dds` are its descriptors sorted by tag
// and ref.  QUORVEL_OK, or QUORVEL_MALFORMED / _NO_MEMORY with the reason.
std::int32_t check_payloads(const Source &source, const Descriptor *dds, std::size_t count,
                            char *reason, std::size_t reason_size);

}  // namespace quorvel

#endif
