// Internal routines shared with the tests and fuzz targets; not exported.
#ifndef QUORVEL_INTERNAL_H
#define QUORVEL_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Encodes the valid range {low, high} as two values of number_type into
// `out`, which has room for 16 bytes.  Returns the number of bytes written,
// or 0 when the type has no valid-range encoding.
std::size_t encode_valid_range(std::int32_t number_type, double low, double high,
                               unsigned char *out);

}  // namespace quorvel

#endif
