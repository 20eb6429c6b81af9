// The structural check over bytes already in memory (the fuzz targets use
// it without a temporary file); quorvel_check_file runs the same walk over
// plain reads of a file.  The payload walk (payload.cpp) reads the file
// through the same Source and the descriptors the check has sorted.
#ifndef QUORVEL_FILE_CHECK_INTERNAL_H
#define QUORVEL_FILE_CHECK_INTERNAL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

// One data descriptor.  Offset -1 (length 0): created, never written.
struct Descriptor {
    std::uint16_t tag;
    std::uint16_t ref;
    std::int32_t offset;
    std::int32_t length;
};

// Where the bytes come from: a file descriptor or memory.
struct Source {
    int fd = -1;
    const unsigned char *memory = nullptr;
    std::uint64_t size = 0;

    bool read(std::uint64_t offset, void *out, std::size_t n) const {
        if (n == 0) return true;
        if (offset > size || n > size - offset) return false;
        if (memory != nullptr) {
            std::memcpy(out, memory + offset, n);
            return true;
        }
        auto *to = static_cast<unsigned char *>(out);
        while (n > 0) {
            const ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }
};

// flags: the QUORVEL_CHECK_* bits of quorvel_check_file_flags.
int32_t check_file_bytes(const unsigned char *bytes, std::size_t size, char *reason,
                         std::size_t reason_size, std::uint32_t flags = 0);

}  // namespace quorvel

#endif
