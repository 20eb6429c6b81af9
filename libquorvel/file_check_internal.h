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

// Where the bytes come from: a file descriptor or memory.  With `block`
// set (kReadAhead bytes, owned by the caller), reads from the descriptor go
// through it: the walk's many small header reads of one region then cost
// one pread of the aligned block that holds them.  A read longer than a
// block is served directly.  Without it, each read is one pread.  A page:
// headers spread through a large file (one per chunk) made a 64 KiB block
// copy 64 MiB for a grid of 1,000 chunks.
struct Source {
    static constexpr std::size_t kReadAhead = std::size_t{4} << 10;

    int fd = -1;
    const unsigned char *memory = nullptr;
    std::uint64_t size = 0;
    unsigned char *block = nullptr;
    // The bytes of the file now in `block`: [block_start, block_start + block_bytes).
    mutable std::uint64_t block_start = 0;
    mutable std::size_t block_bytes = 0;

    bool read(std::uint64_t offset, void *out, std::size_t n) const {
        if (n == 0) return true;
        if (offset > size || n > size - offset) return false;
        if (memory != nullptr) {
            std::memcpy(out, memory + offset, n);
            return true;
        }
        if (block == nullptr || n > kReadAhead) return read_fd(offset, out, n) == n;
        auto *to = static_cast<unsigned char *>(out);
        while (n > 0) {
            if (offset < block_start || offset - block_start >= block_bytes) {
                if (!fill(offset)) return false;
            }
            const std::size_t at = static_cast<std::size_t>(offset - block_start);
            const std::size_t piece = n < block_bytes - at ? n : block_bytes - at;
            std::memcpy(to, block + at, piece);
            to += piece;
            n -= piece;
            offset += piece;
        }
        return true;
    }

  private:
    // The bytes pread gives before the end of the file or an error.
    std::size_t read_fd(std::uint64_t offset, void *out, std::size_t n) const {
        auto *to = static_cast<unsigned char *>(out);
        std::size_t have = 0;
        while (have < n) {
            const ssize_t got = pread(fd, to + have, n - have, static_cast<off_t>(offset + have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        return have;
    }

    // Loads the aligned block holding `offset`, as much of it as the file
    // gives: a file cut short since its size was taken fails only the reads
    // past its new end, as unbuffered reads would.
    bool fill(std::uint64_t offset) const {
        const std::uint64_t start = offset - offset % kReadAhead;
        const std::uint64_t left = size - start;
        block_start = start;
        block_bytes =
            read_fd(start, block, left < kReadAhead ? static_cast<std::size_t>(left) : kReadAhead);
        return offset - start < block_bytes;
    }
};

// flags: the QUORVEL_CHECK_* bits of quorvel_check_file_flags.
int32_t check_file_bytes(const unsigned char *bytes, std::size_t size, char *reason,
                         std::size_t reason_size, std::uint32_t flags = 0);

}  // namespace quorvel

#endif
