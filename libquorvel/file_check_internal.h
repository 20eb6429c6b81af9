// The structural check over bytes already in memory (the fuzz targets use
// it without a temporary file); quorvel_check_file runs the same walk over
// plain reads of a file.
#ifndef QUORVEL_FILE_CHECK_INTERNAL_H
#define QUORVEL_FILE_CHECK_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace quorvel {

int32_t check_file_bytes(const unsigned char *bytes, std::size_t size, char *reason,
                         std::size_t reason_size);

}  // namespace quorvel

#endif
