// Encoders of HDF4's coders (crle.c, cnbit.c, cskphuff.c of 4.2.15).
#include "encode.h"

#include <hdf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "alloc.h"
#include "quorvel.h"

namespace quorvel {
namespace {

// Bytes, and bits most significant first as Hbitwrite puts them, into a
// heap buffer that grows by doubling.
class Sink {
  public:
    Sink() = default;
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    ~Sink() { std::free(data_); }

    bool byte(unsigned char b) {
        if (size_ == capacity_ && !grow()) return false;
        data_[size_++] = b;
        return true;
    }
    // The low `count` bits of v (count up to 32).
    bool bits(unsigned count, std::uint32_t v) {
        for (unsigned i = count; i-- > 0;) {
            pending_ = static_cast<unsigned>((pending_ << 1U) | ((v >> i) & 1U));
            if (++pending_count_ == 8) {
                if (!byte(static_cast<unsigned char>(pending_))) return false;
                pending_ = 0;
                pending_count_ = 0;
            }
        }
        return true;
    }
    // The last bits, zero-padded to a byte as Hendbitaccess writes them.
    bool flush() {
        if (pending_count_ == 0) return true;
        const auto last = static_cast<unsigned char>(pending_ << (8 - pending_count_));
        pending_ = 0;
        pending_count_ = 0;
        return byte(last);
    }
    Encoded release() {
        Encoded e{QUORVEL_OK, data_, size_};
        data_ = nullptr;
        size_ = capacity_ = 0;
        return e;
    }

  private:
    bool grow() {
        if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) return false;
        const std::size_t wanted = capacity_ == 0 ? 256 : capacity_ * 2;
        void *grown = heap_realloc(data_, wanted);
        if (grown == nullptr) return false;
        data_ = static_cast<unsigned char *>(grown);
        capacity_ = wanted;
        return true;
    }
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    unsigned pending_ = 0;
    unsigned pending_count_ = 0;
};

constexpr Encoded no_memory{QUORVEL_NO_MEMORY, nullptr, 0};

// Packets that decode_stream reads: runs of 3 to 130 copies of a byte
// (count byte 0x80 | n - 3), literals of 1 to 128 bytes (count n - 1).
Encoded encode_rle(const unsigned char *in, std::size_t in_size) {
    constexpr std::size_t min_run = 3, max_run = 130, max_literal = 128;
    Sink out;
    const auto run_at = [&](std::size_t i) {
        std::size_t n = 1;
        while (i + n < in_size && n < max_run && in[i + n] == in[i]) ++n;
        return n;
    };
    for (std::size_t i = 0; i < in_size;) {
        const std::size_t run = run_at(i);
        if (run >= min_run) {
            if (!out.byte(static_cast<unsigned char>(0x80U | (run - min_run))) || !out.byte(in[i]))
                return no_memory;
            i += run;
            continue;
        }
        std::size_t end = i + 1;
        while (end < in_size && end - i < max_literal && run_at(end) < min_run) ++end;
        if (!out.byte(static_cast<unsigned char>(end - i - 1))) return no_memory;
        for (; i < end; ++i)
            if (!out.byte(in[i])) return no_memory;
    }
    return out.release();
}

// HCIcnbit_encode: the field's bits of each byte of each value.
Encoded encode_nbit(const Coder &coder, const unsigned char *in, std::size_t in_size) {
    std::size_t size = 0;
    std::array<NbitByte, 8> bytes{};
    if (!nbit_settings(coder, &size, &bytes)) return {QUORVEL_REFUSED, nullptr, 0};
    Sink out;
    for (std::size_t i = 0; i < in_size; ++i) {
        const NbitByte &b = bytes[i % size];
        if (b.length == 0) continue;
        if (!out.bits(b.length, (in[i] & b.mask) >> (b.offset - b.length + 1))) return no_memory;
    }
    return out.flush() ? out.release() : no_memory;
}

// HCIcskphuff_encode: each byte as the path from the root of its
// position's tree to its leaf, then the tree splayed around the leaf.
Encoded encode_skphuff(std::int32_t skip_size, const unsigned char *in, std::size_t in_size) {
    if (skip_size < 1) return {QUORVEL_REFUSED, nullptr, 0};
    const std::size_t trees = std::min(static_cast<std::size_t>(skip_size), in_size);
    if (trees > max_skphuff_trees) return {QUORVEL_REFUSED, nullptr, 0};
    auto *tree =
        static_cast<HuffTree *>(heap_malloc(std::max<std::size_t>(trees, 1) * sizeof(HuffTree)));
    if (tree == nullptr) return no_memory;
    for (std::size_t i = 0; i < trees; ++i) huff_init(tree[i]);
    Sink out;
    std::int32_t status = QUORVEL_OK;
    std::array<unsigned char, huff_twice> path{};  // leaf first
    std::size_t position = 0;
    for (std::size_t i = 0; i < in_size && status == QUORVEL_OK; ++i) {
        HuffTree &t = tree[position];
        unsigned a = in[i] + huff_succ;
        std::size_t depth = 0;
        do {
            const unsigned below = a;
            a = t.up[a];
            path[depth++] = t.right[a] == below ? 1 : 0;
        } while (a != 0 && depth < path.size());
        // A tree keeps its 511 nodes: a longer path would be a cycle.
        if (a != 0) status = QUORVEL_MALFORMED;
        while (status == QUORVEL_OK && depth > 0)
            if (!out.bits(1, path[--depth])) status = QUORVEL_NO_MEMORY;
        huff_splay(t, in[i]);
        if (++position == static_cast<std::size_t>(skip_size)) position = 0;
    }
    std::free(tree);
    if (status == QUORVEL_OK && !out.flush()) status = QUORVEL_NO_MEMORY;
    return status == QUORVEL_OK ? out.release() : Encoded{status, nullptr, 0};
}

}  // namespace

Encoded encode_stream(const Coder &coder, const unsigned char *in, std::size_t in_size) {
    switch (coder.code) {
        case COMP_CODE_RLE:
            return encode_rle(in, in_size);
        case COMP_CODE_NBIT:
            return encode_nbit(coder, in, in_size);
        case COMP_CODE_SKPHUFF:
            return encode_skphuff(coder.skip_size, in, in_size);
        default:
            return {QUORVEL_REFUSED, nullptr, 0};
    }
}

}  // namespace quorvel
