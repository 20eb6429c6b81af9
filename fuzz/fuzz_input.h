// Reading typed pieces off the front of a fuzz input.
#ifndef QUORVEL_FUZZ_INPUT_H
#define QUORVEL_FUZZ_INPUT_H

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
    constexpr std::array<std::int32_t, 16> codes{3,  4,  5,  6,  20,          21, 22, 23,
                                                 24, 25, 26, 27, 0x1000 + 24, 7,  0,  -1};
    return selector < 240 ? codes[selector % codes.size()] : raw;
}

}  // namespace qvfuzz

#endif
