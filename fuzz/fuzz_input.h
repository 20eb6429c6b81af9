// Reading typed pieces off the front of a fuzz input.
#ifndef QUORVEL_FUZZ_INPUT_H
#define QUORVEL_FUZZ_INPUT_H

#include <hntdefs.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvfuzz {

class Input {
  public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    // The next sizeof(T) bytes as a T, zero-filled when the input runs out.
    template <typename T>
    T take() {
        T value{};
        const std::size_t n = size_ < sizeof value ? size_ : sizeof value;
        if (n > 0) std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    // Up to `most` bytes (fewer when the input runs out).
    const std::uint8_t *take_bytes(std::size_t most, std::size_t *got) {
        *got = size_ < most ? size_ : most;
        const std::uint8_t *start = data_;
        data_ += *got;
        size_ -= *got;
        return start;
    }

    const std::uint8_t *rest() const { return data_; }
    std::size_t remaining() const { return size_; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
};

// Mostly the codes the library knows, with a few it must refuse or flag.
inline std::int32_t number_type(std::uint8_t selector, std::int32_t raw) {
    constexpr std::array<std::int32_t, 16> codes{
        DFNT_UCHAR8, DFNT_CHAR8,    DFNT_FLOAT32, DFNT_FLOAT64,
        DFNT_INT8,   DFNT_UINT8,    DFNT_INT16,   DFNT_UINT16,
        DFNT_INT32,  DFNT_UINT32,   DFNT_INT64,   DFNT_UINT64,
        DFNT_NINT32, DFNT_FLOAT128, DFNT_NONE,    -1};
    return selector < 240 ? codes[selector % codes.size()] : raw;
}

}  // namespace qvfuzz

#endif
