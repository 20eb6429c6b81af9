// Bounded decoders of HDF4's coders, and the payload walk of the file check.
//
// Each decoder reproduces HDF4 4.2.15's own (cskphuff.c, cnbit.c, crle.c,
// dfrle.c) byte for byte where the stream is sound, and stops where HDF4's
// would read past the stream.  The walk decodes only what HDF4 decodes
// unsafely; the rules it applies are listed in quorvel.h.
#include "payload.h"

#include <hdf.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "alloc.h"
#include "number_types.h"
#include "quorvel.h"

namespace quorvel {
namespace {

constexpr std::uint16_t special_bit = 0x4000;

std::uint16_t u16(const unsigned char *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t u32(const unsigned char *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
std::int32_t i32(const unsigned char *p) {
    return static_cast<std::int32_t>(u32(p));
}

// a x b, or the largest int64 when that does not fit (a, b >= 0).
std::int64_t saturated_product(std::int64_t a, std::int64_t b) {
    std::int64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::int64_t>::max() : p;
}

// Bits of a byte stream, most significant first, as Hbitread hands them
// out, through a 64-bit window refilled a byte at a time.
class BitReader {
  public:
    BitReader(const unsigned char *p, std::size_t n) : p_(p), n_(n) {}
    // False when the stream has no bit left.
    bool bit(unsigned *b) {
        if (count_ == 0 && !refill()) return false;
        *b = static_cast<unsigned>(window_ >> 63);
        window_ <<= 1;
        --count_;
        return true;
    }
    // `count` bits (1 to 8), right-aligned.
    bool bits(unsigned count, unsigned *v) {
        if (count == 0 || count > 8) return false;
        if (count_ < count && !refill()) return false;
        if (count_ < count) return false;
        *v = static_cast<unsigned>(window_ >> (64 - count));
        window_ <<= count;
        count_ -= count;
        return true;
    }
    // Whole bytes the bits taken so far come from.
    std::size_t consumed() const { return at_ - count_ / 8; }

  private:
    bool refill() {
        if (at_ == n_) return count_ > 0;
        while (count_ <= 56 && at_ < n_) {
            window_ |= std::uint64_t{p_[at_++]} << (56 - count_);
            count_ += 8;
        }
        return true;
    }
    const unsigned char *p_;
    std::size_t n_;
    std::size_t at_ = 0;
    std::uint64_t window_ = 0;
    unsigned count_ = 0;
};

// A heap array freed on every path; reserve keeps what it holds.
template <typename T>
class Array {
  public:
    Array() = default;
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
    ~Array() { std::free(data_); }
    bool reserve(std::size_t count) {
        if (count <= capacity_) return true;
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
        void *grown = heap_realloc(data_, std::max<std::size_t>(count, 1) * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = count;
        return true;
    }
    T *data() { return data_; }
    const T *data() const { return data_; }

  private:
    T *data_ = nullptr;
    std::size_t capacity_ = 0;
};
using Buffer = Array<unsigned char>;

}  // namespace

void huff_init(HuffTree &t) {
    for (unsigned i = 0; i < huff_twice; ++i) t.up[i] = static_cast<std::uint8_t>(i >> 1);
    for (unsigned j = 0; j < huff_succ; ++j) {
        t.left[j] = static_cast<std::uint16_t>(j << 1);
        t.right[j] = static_cast<std::uint16_t>((j << 1) + 1);
    }
}

void huff_splay(HuffTree &t, unsigned plain) {
    unsigned a = plain + huff_succ;
    do {
        const unsigned c = t.up[a];
        if (c != 0) {
            const unsigned d = t.up[c];
            unsigned b = t.left[d];
            if (c == b) {
                b = t.right[d];
                t.right[d] = static_cast<std::uint16_t>(a);
            } else {
                t.left[d] = static_cast<std::uint16_t>(a);
            }
            if (a == t.left[c])
                t.left[c] = static_cast<std::uint16_t>(b);
            else
                t.right[c] = static_cast<std::uint16_t>(b);
            t.up[a] = static_cast<std::uint8_t>(d);
            t.up[b] = static_cast<std::uint8_t>(c);
            a = d;
        } else {
            a = c;
        }
    } while (a != 0);
}

namespace {

Decoded decode_skphuff(std::int32_t skip_size, const unsigned char *in, std::size_t in_size,
                       unsigned char *out, std::size_t out_size) {
    Decoded d{QUORVEL_OK, 0, 0};
    if (skip_size < 1) return {QUORVEL_REFUSED, 0, 0};
    if (out_size == 0) return d;
    // Positions past the bytes decoded never get a tree of their own, and
    // each position's first byte takes at least 9 bits of a fresh tree.
    const std::size_t reachable = in_size / 9 * 8 + (in_size % 9) * 8 / 9 + 1;
    const std::size_t trees = std::min({static_cast<std::size_t>(skip_size), out_size, reachable});
    if (trees > std::numeric_limits<std::size_t>::max() / sizeof(HuffTree))
        return {QUORVEL_NO_MEMORY, 0, 0};
    auto *tree = static_cast<HuffTree *>(heap_malloc(trees * sizeof(HuffTree)));
    if (tree == nullptr) return {QUORVEL_NO_MEMORY, 0, 0};
    for (std::size_t i = 0; i < trees; ++i) huff_init(tree[i]);
    BitReader bits(in, in_size);
    std::size_t position = 0;
    for (; d.written < out_size; ++d.written) {
        if (position == trees) {  // out of reach of the stream, by the bound above
            d.status = QUORVEL_MALFORMED;
            break;
        }
        HuffTree &t = tree[position];
        unsigned a = 0;
        do {
            unsigned b = 0;
            if (!bits.bit(&b)) {
                d.status = QUORVEL_MALFORMED;
                break;
            }
            a = b == 0 ? t.left[a] : t.right[a];
        } while (a < huff_succ);
        if (d.status != QUORVEL_OK) break;
        const unsigned plain = a - huff_succ;
        huff_splay(t, plain);
        if (out != nullptr) out[d.written] = static_cast<unsigned char>(plain);
        if (++position == static_cast<std::size_t>(skip_size)) position = 0;
    }
    std::free(tree);
    d.consumed = bits.consumed();
    return d;
}

}  // namespace

bool nbit_settings(const Coder &c, std::size_t *size, std::array<NbitByte, 8> *bytes) {
    const NumberType *type = find_number_type(base_code(c.nbit_type));
    if (type == nullptr || type->size < 1 || type->size > 8) return false;
    const int bits = 8 * type->size;
    if (c.nbit_start_bit < 0 || c.nbit_start_bit >= bits || c.nbit_bit_len < 1 ||
        c.nbit_bit_len > c.nbit_start_bit + 1)
        return false;
    *size = static_cast<std::size_t>(type->size);
    const int top = c.nbit_start_bit;
    const int bottom = c.nbit_start_bit - (c.nbit_bit_len - 1);
    int top_bit = bits - 1, bot_bit = bits - 8;
    const auto low_bits = [](int n) { return (1U << static_cast<unsigned>(n)) - 1U; };
    for (std::size_t i = 0; i < *size; ++i, top_bit -= 8, bot_bit -= 8) {
        NbitByte &b = (*bytes)[i];
        if (top >= top_bit) {
            if (bottom <= bot_bit) {
                b = {7, 8, 0xffU};
            } else {
                const int n = top_bit - bottom + 1;
                b = {7, static_cast<unsigned>(n), (low_bits(n) << (8 - n)) & 0xffU};
                break;
            }
        } else if (top >= bot_bit) {
            if (bottom < bot_bit) {
                const int n = top - bot_bit + 1;
                b = {static_cast<unsigned>(top - bot_bit), static_cast<unsigned>(n), low_bits(n)};
            } else {
                const int n = top - bottom + 1;
                b = {static_cast<unsigned>(top - bot_bit), static_cast<unsigned>(n),
                     (low_bits(n) << (bottom - bot_bit)) & 0xffU};
                break;
            }
        }
    }
    return true;
}

namespace {

Decoded decode_nbit(const Coder &c, const unsigned char *in, std::size_t in_size,
                    unsigned char *out, std::size_t out_size) {
    std::size_t size = 0;
    std::array<NbitByte, 8> bytes{};
    if (!nbit_settings(c, &size, &bytes)) return {QUORVEL_REFUSED, 0, 0};
    std::array<unsigned char, 8> fill{};
    for (std::size_t i = 0; i < size; ++i)
        fill[i] = c.nbit_fill_one ? static_cast<unsigned char>(~bytes[i].mask & 0xffU) : 0;
    const unsigned low = static_cast<unsigned>(c.nbit_start_bit) % 8;
    const unsigned sign_ext_mask = ~((1U << low) - 1U) & 0xffU;
    const unsigned sign_mask = 1U << low;
    const std::size_t sign_byte = size - static_cast<std::size_t>(c.nbit_start_bit / 8 + 1);
    BitReader reader(in, in_size);
    Decoded d{QUORVEL_OK, 0, 0};
    std::array<unsigned char, 8> value{};
    while (d.written < out_size) {
        value = fill;
        unsigned sign = 0;
        for (std::size_t j = 0; j < size; ++j) {
            if (bytes[j].length == 0) continue;
            unsigned input = 0;
            if (!reader.bits(bytes[j].length, &input)) {
                d.status = QUORVEL_MALFORMED;
                d.consumed = reader.consumed();
                return d;
            }
            input <<= bytes[j].offset - bytes[j].length + 1;
            value[j] = static_cast<unsigned char>(value[j] | (bytes[j].mask & input & 0xffU));
            if (j == sign_byte) sign = (input & sign_mask) != 0 ? 1 : 0;
        }
        // Only where the sign differs from the fill does HDF4 extend it.
        if (c.nbit_sign_ext && sign != (c.nbit_fill_one ? 1U : 0U)) {
            for (std::size_t j = 0; j < sign_byte; ++j) value[j] = sign != 0 ? 0xff : 0x00;
            value[sign_byte] = static_cast<unsigned char>(
                sign != 0 ? value[sign_byte] | sign_ext_mask : value[sign_byte] & ~sign_ext_mask);
        }
        const std::size_t n = std::min(size, out_size - d.written);
        if (out != nullptr) std::memcpy(out + d.written, value.data(), n);
        d.written += n;
    }
    d.consumed = reader.consumed();
    return d;
}

// Bytes of n-bit stream a decoded length takes: HDF4 reads whole values.
std::uint64_t nbit_stream_bytes(const Coder &c, std::size_t value_size, std::uint64_t length) {
    const std::uint64_t values = (length + value_size - 1) / value_size;
    return (values * static_cast<std::uint64_t>(c.nbit_bit_len) + 7) / 8;
}

// Run-length packets: a count byte with the top bit set is a run of its
// low 7 bits + run_extra copies of the next byte, without it that many +
// mix_extra bytes as they are.  A packet is read whole, also past the end
// of what is decoded.
Decoded decode_packets(const unsigned char *in, std::size_t in_size, unsigned char *out,
                       std::size_t out_size, std::size_t run_extra, std::size_t mix_extra) {
    Decoded d{QUORVEL_OK, 0, 0};
    std::size_t at = 0;
    while (d.written < out_size) {
        if (at == in_size) {
            d.status = QUORVEL_MALFORMED;
            break;
        }
        const unsigned c = in[at++];
        const bool run = (c & 0x80U) != 0;
        const std::size_t n = (c & 0x7fU) + (run ? run_extra : mix_extra);
        const std::size_t need = run ? 1 : n;
        if (in_size - at < need) {
            d.status = QUORVEL_MALFORMED;
            break;
        }
        const std::size_t take = std::min(n, out_size - d.written);
        if (out != nullptr) {
            if (run)
                std::memset(out + d.written, in[at], take);
            else
                std::memcpy(out + d.written, in + at, take);
        }
        d.written += take;
        at += need;
    }
    d.consumed = at;
    return d;
}

}  // namespace

Decoded decode_stream(const Coder &coder, const unsigned char *in, std::size_t in_size,
                      unsigned char *out, std::size_t out_size) {
    switch (coder.code) {
        case COMP_CODE_RLE:  // HCIcrle_decode: runs of 3 or more, literals of 1 or more
            return decode_packets(in, in_size, out, out_size, 3, 1);
        case COMP_CODE_NBIT:
            return decode_nbit(coder, in, in_size, out, out_size);
        case COMP_CODE_SKPHUFF:
            return decode_skphuff(coder.skip_size, in, in_size, out, out_size);
        default:
            return {QUORVEL_REFUSED, 0, 0};
    }
}

// DFCIunrle: runs and literals of the count byte's low 7 bits.
Decoded decode_raster_rle(const unsigned char *in, std::size_t in_size, std::size_t out_size) {
    return decode_packets(in, in_size, nullptr, out_size, 0, 0);
}

namespace {

// The walk over a checked file.
class PayloadWalk {
  public:
    PayloadWalk(const Source &source, const Descriptor *dds, std::size_t count, char *reason,
                std::size_t reason_size)
        : src_(source), dds_(dds), count_(count), reason_(reason), reason_size_(reason_size) {}

    std::int32_t run();

  private:
    [[gnu::format(printf, 2, 3)]] std::int32_t fail(const char *format, ...);
    std::int32_t no_memory();
    const Descriptor *find(std::uint16_t tag, std::uint16_t ref) const;
    const Descriptor *find_any(std::uint16_t tag, std::uint16_t ref) const;
    std::int32_t load(const Descriptor &dd, Buffer &into, std::size_t *got);
    std::int32_t load_stream(std::uint16_t ref, Buffer &into, std::size_t *got, bool *unwritten);
    std::int32_t check_compressed(const Descriptor &dd);
    std::int32_t check_deflate(const Descriptor &dd, const unsigned char *in, std::size_t n,
                               std::uint64_t length);
    std::int32_t check_raster_group(const Descriptor &dd);
    std::int32_t check_raster(const Descriptor &image, std::uint16_t scheme, std::int64_t xdim,
                              std::int64_t ydim, std::int64_t pixel_bytes);
    std::int32_t check_jpeg(const Descriptor &image, std::uint16_t scheme, std::int64_t bytes);
    struct RasterImage {
        const Descriptor *image = nullptr;  // plain or special
        std::uint16_t scheme = 0;           // the old-style compression tag
        std::int64_t xdim = 0, ydim = 0, pixel_bytes = 1;
    };
    std::int32_t raster_of_group(const Descriptor &rig, RasterImage *out);
    std::int32_t push_extent(std::uint16_t tag, std::uint16_t ref, std::uint64_t bytes);
    std::int32_t collect_extents();
    std::int32_t add_extent(const Descriptor &var);
    std::int32_t dimension_size(std::uint16_t ref, std::int64_t *size, bool *dimension);
    std::int32_t type_size_of_group(std::uint16_t ndg_ref, std::int64_t *bytes);
    std::uint64_t extent_of(std::uint16_t tag, std::uint16_t ref) const;

    const Source &src_;
    const Descriptor *dds_;
    std::size_t count_;
    char *reason_;
    std::size_t reason_size_;
    Buffer header_;
    Buffer stream_;
    Buffer sink_;  // inflate's output, thrown away
    Buffer vgroup_, dimension_, vdata_;
    // Per dataset of the SD layer with data and per GR image: its data tag
    // and ref and the bytes its shape gives (SDreaddata and GRreadimage seek
    // by the shape, not by the stream).
    struct Extent {
        std::uint16_t tag;
        std::uint16_t ref;
        std::uint64_t bytes;
    };
    Array<Extent> extents_;
    std::size_t nextents_ = 0;
};

// Name and class of a vgroup or vdata header in `b` (n bytes): the class
// as a view, or empty when the header ends first.  Vgroups: count, tags,
// refs, name, class.  Vdata headers: interlace, records, record size,
// fields (8 bytes each, then their names), name, class.
std::string_view vgroup_class(const unsigned char *b, std::size_t n) {
    if (n < 2) return {};
    std::size_t at = 2 + 4 * std::size_t{u16(b)};
    if (at + 2 > n) return {};
    at += 2 + u16(b + at);
    if (at + 2 > n || at + 2 + u16(b + at) > n) return {};
    const std::string_view text(reinterpret_cast<const char *>(b + at + 2), u16(b + at));
    return text.substr(0, text.find('\0'));
}

std::string_view vdata_class(const unsigned char *b, std::size_t n) {
    if (n < 10) return {};
    const std::size_t fields = u16(b + 8);
    std::size_t at = 10 + 8 * fields;
    for (std::size_t i = 0; i <= fields; ++i) {  // the field names, then the vdata's
        if (at + 2 > n) return {};
        at += 2 + u16(b + at);
    }
    if (at + 2 > n || at + 2 + u16(b + at) > n) return {};
    const std::string_view text(reinterpret_cast<const char *>(b + at + 2), u16(b + at));
    return text.substr(0, text.find('\0'));
}

std::int32_t PayloadWalk::fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    if (reason_ != nullptr && reason_size_ > 0) std::vsnprintf(reason_, reason_size_, format, args);
    va_end(args);
    return QUORVEL_MALFORMED;
}

std::int32_t PayloadWalk::no_memory() {
    if (reason_ != nullptr && reason_size_ > 0)
        std::snprintf(reason_, reason_size_, "out of memory while checking payloads");
    return QUORVEL_NO_MEMORY;
}

const Descriptor *PayloadWalk::find(std::uint16_t tag, std::uint16_t ref) const {
    const Descriptor *end = dds_ + count_;
    const Descriptor *at = std::lower_bound(
        dds_, end, Descriptor{tag, ref, 0, 0}, [](const Descriptor &a, const Descriptor &b) {
            return a.tag != b.tag ? a.tag < b.tag : a.ref < b.ref;
        });
    return at != end && at->tag == tag && at->ref == ref ? at : nullptr;
}

const Descriptor *PayloadWalk::find_any(std::uint16_t tag, std::uint16_t ref) const {
    const Descriptor *plain = find(static_cast<std::uint16_t>(tag & ~special_bit), ref);
    return plain != nullptr ? plain : find(static_cast<std::uint16_t>(tag | special_bit), ref);
}

std::int32_t PayloadWalk::load(const Descriptor &dd, Buffer &into, std::size_t *got) {
    *got = dd.offset < 0 ? 0 : static_cast<std::size_t>(dd.length);
    if (!into.reserve(*got)) return no_memory();
    if (!src_.read(static_cast<std::uint64_t>(dd.offset), into.data(), *got))
        return fail("cannot read tag %u ref %u at offset %d", dd.tag, dd.ref, dd.offset);
    return QUORVEL_OK;
}

// The bytes of compressed data `ref` as HDF4 reads them: a plain element,
// or linked blocks (the first as long as its descriptor says, the others
// of the header's block length, a missing one as zeros), up to the linked
// element's length.  The check has followed and bounded the link tables.
std::int32_t PayloadWalk::load_stream(std::uint16_t ref, Buffer &into, std::size_t *got,
                                      bool *unwritten) {
    *got = 0;
    *unwritten = false;
    const Descriptor *dd = find_any(DFTAG_COMPRESSED, ref);
    if (dd == nullptr) return fail("compressed data %u is not in the file", ref);
    if (dd->offset < 0) {
        *unwritten = true;
        return QUORVEL_OK;
    }
    if ((dd->tag & special_bit) == 0) return load(*dd, into, got);
    unsigned char head[16];
    if (dd->length < 16 || !src_.read(static_cast<std::uint64_t>(dd->offset), head, sizeof head) ||
        u16(head) != SPECIAL_LINKED)
        return fail("compressed data (tag %u ref %u) is a special element HDF4 cannot read here",
                    dd->tag, ref);
    const auto length = static_cast<std::size_t>(i32(head + 2));
    const auto block = static_cast<std::size_t>(i32(head + 6));
    const auto per_table = static_cast<std::size_t>(i32(head + 10));
    if (!into.reserve(length)) return no_memory();
    std::memset(into.data(), 0, length);
    std::uint16_t table = u16(head + 14);
    Buffer links;
    std::size_t at = 0;
    bool first = true;
    for (int guard = 0; table != 0 && at < length && guard < 65536; ++guard) {
        const Descriptor *t = find(DFTAG_LINKED, table);
        std::size_t n = 0;
        if (t == nullptr) break;
        if (const std::int32_t status = load(*t, links, &n); status != QUORVEL_OK) return status;
        if (n < 2 + 2 * per_table) break;
        for (std::size_t i = 0; i < per_table && at < length; ++i) {
            const std::uint16_t b = u16(links.data() + 2 + 2 * i);
            const Descriptor *piece = b != 0 ? find(DFTAG_LINKED, b) : nullptr;
            std::size_t span = block;
            if (first && piece != nullptr) span = static_cast<std::size_t>(piece->length);
            first = false;
            span = std::min(span, length - at);
            if (piece != nullptr && piece->offset >= 0) {
                const std::size_t take = std::min(span, static_cast<std::size_t>(piece->length));
                if (!src_.read(static_cast<std::uint64_t>(piece->offset), into.data() + at, take))
                    return fail("cannot read tag %u ref %u", piece->tag, piece->ref);
            }
            at += span;
        }
        table = u16(links.data());
    }
    *got = length;
    return QUORVEL_OK;
}

std::int32_t PayloadWalk::run() {
    if (const std::int32_t status = collect_extents(); status != QUORVEL_OK) return status;
    for (std::size_t i = 0; i < count_; ++i) {
        const Descriptor &dd = dds_[i];
        std::int32_t status = QUORVEL_OK;
        if ((dd.tag & special_bit) != 0 && (dd.tag & 0x8000) == 0 && dd.offset >= 0)
            status = check_compressed(dd);
        else if (dd.tag == DFTAG_RIG || dd.tag == DFTAG_VG)
            status = check_raster_group(dd);
        else if ((dd.tag == DFTAG_CI8 || dd.tag == DFTAG_II8) &&
                 find(DFTAG_RIG, dd.ref) == nullptr) {
            // An 8-bit image of HDF 3, its size in the ID8 of its ref.
            const Descriptor *id8 = find(DFTAG_ID8, dd.ref);
            unsigned char dims[4];
            if (id8 != nullptr && id8->length >= 4 && id8->offset >= 0 &&
                src_.read(static_cast<std::uint64_t>(id8->offset), dims, sizeof dims))
                status = check_raster(dd, dd.tag == DFTAG_CI8 ? DFTAG_RLE : DFTAG_IMC, u16(dims),
                                      u16(dims + 2), 1);
        }
        if (status != QUORVEL_OK) return status;
    }
    return QUORVEL_OK;
}

// The size of a dimension as hdf_read_dims takes it from the dimension
// vgroup's vdata: a DimVal0.0's record count, a DimVal0.1's first value;
// -1 for an unlimited one (the records written decide), another class, or
// a vgroup that is not a dimension (*dimension false).
std::int32_t PayloadWalk::dimension_size(std::uint16_t ref, std::int64_t *size, bool *dimension) {
    *size = -1;
    *dimension = false;
    const Descriptor *vg = find(DFTAG_VG, ref);
    std::size_t got = 0;
    if (vg == nullptr || vg->offset < 0 || vg->length > (1 << 20)) return QUORVEL_OK;
    if (const std::int32_t status = load(*vg, dimension_, &got); status != QUORVEL_OK)
        return status;
    const std::string_view vgclass = vgroup_class(dimension_.data(), got);
    *dimension = vgclass == "Dim0.0" || vgclass == "UDim0.0";
    if (vgclass != "Dim0.0") return QUORVEL_OK;
    const std::size_t n = u16(dimension_.data());
    for (std::size_t i = 0; i < n; ++i) {
        if (u16(dimension_.data() + 2 + 2 * i) != DFTAG_VH) continue;
        const std::uint16_t vref = u16(dimension_.data() + 2 + 2 * (n + i));
        const Descriptor *vh = find(DFTAG_VH, vref);
        if (vh == nullptr || vh->offset < 0 || vh->length > (1 << 20)) return QUORVEL_OK;
        if (const std::int32_t status = load(*vh, vdata_, &got); status != QUORVEL_OK)
            return status;
        const std::string_view vclass = vdata_class(vdata_.data(), got);
        if (vclass == "DimVal0.0") {
            *size = std::max(i32(vdata_.data() + 2), -1);
            return QUORVEL_OK;
        }
        unsigned char first[4];
        const Descriptor *vs = find_any(DFTAG_VS, vref);
        if (vclass != "DimVal0.1" || vs == nullptr || vs->tag != DFTAG_VS || vs->length < 4)
            return QUORVEL_OK;
        if (!src_.read(static_cast<std::uint64_t>(vs->offset), first, sizeof first))
            return fail("cannot read tag %u ref %u", vs->tag, vs->ref);
        *size = std::max(i32(first), -1);
        return QUORVEL_OK;
    }
    return QUORVEL_OK;
}

// Bytes of one value of a dataset group's data: its dimension record's
// first number type; 0 when the group does not tell.
std::int32_t PayloadWalk::type_size_of_group(std::uint16_t ndg_ref, std::int64_t *bytes) {
    *bytes = 0;
    const Descriptor *ndg = find(DFTAG_NDG, ndg_ref);
    std::size_t got = 0;
    if (ndg == nullptr || ndg->offset < 0 || ndg->length > (1 << 20)) return QUORVEL_OK;
    if (const std::int32_t status = load(*ndg, vdata_, &got); status != QUORVEL_OK) return status;
    for (std::size_t at = 0; at + 4 <= got; at += 4) {
        if (u16(vdata_.data() + at) != DFTAG_SDD) continue;
        const Descriptor *sdd = find(DFTAG_SDD, u16(vdata_.data() + at + 2));
        unsigned char r[2 + 4 * 32 + 4];
        if (sdd == nullptr || sdd->offset < 0 || sdd->length < 6) return QUORVEL_OK;
        const std::size_t n = std::min(sizeof r, static_cast<std::size_t>(sdd->length));
        if (!src_.read(static_cast<std::uint64_t>(sdd->offset), r, n))
            return fail("cannot read tag %u ref %u", sdd->tag, sdd->ref);
        const auto rank = static_cast<std::size_t>(std::min<std::uint16_t>(u16(r), 32));
        if (2 + 4 * rank + 4 > n) return QUORVEL_OK;
        const Descriptor *nt = find_any(u16(r + 2 + 4 * rank), u16(r + 4 + 4 * rank));
        unsigned char t[4];
        if (nt == nullptr || nt->offset < 0 || nt->length < 4) return QUORVEL_OK;
        if (!src_.read(static_cast<std::uint64_t>(nt->offset), t, sizeof t))
            return fail("cannot read tag %u ref %u", nt->tag, nt->ref);
        const NumberType *type = find_number_type(t[1]);
        *bytes = type != nullptr ? type->size : 0;
        return QUORVEL_OK;
    }
    return QUORVEL_OK;
}

// A variable vgroup (Var0.0): its shape from its dimension vgroups, as
// SDstart gives it, times its value size, for its data element.
std::int32_t PayloadWalk::add_extent(const Descriptor &var) {
    std::size_t got = 0;
    if (const std::int32_t status = load(var, vgroup_, &got); status != QUORVEL_OK) return status;
    if (vgroup_class(vgroup_.data(), got) != "Var0.0") return QUORVEL_OK;
    const std::size_t n = u16(vgroup_.data());
    std::uint16_t data = 0, ndg = 0;
    std::uint64_t values = 1;
    int dims = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t tag = u16(vgroup_.data() + 2 + 2 * i);
        const std::uint16_t ref = u16(vgroup_.data() + 2 + 2 * (n + i));
        if (tag == DFTAG_SD) data = ref;
        if (tag == DFTAG_NDG) ndg = ref;
        if (tag != DFTAG_VG) continue;
        std::int64_t size = -1;
        bool dimension = false;
        if (const std::int32_t status = dimension_size(ref, &size, &dimension);
            status != QUORVEL_OK)
            return status;
        if (!dimension) continue;
        if (size < 0) return QUORVEL_OK;  // unlimited or unsized: no extent to hold it to
        ++dims;
        values = size == 0 || values > (std::uint64_t{1} << 40) / static_cast<std::uint64_t>(size)
                     ? 0
                     : values * static_cast<std::uint64_t>(size);
    }
    std::int64_t type_size = 0;
    if (ndg != 0) {
        if (const std::int32_t status = type_size_of_group(ndg, &type_size); status != QUORVEL_OK)
            return status;
    }
    if (data == 0 || dims == 0 || values == 0 || type_size <= 0) return QUORVEL_OK;
    return push_extent(DFTAG_SD, data, values * static_cast<std::uint64_t>(type_size));
}

std::int32_t PayloadWalk::push_extent(std::uint16_t tag, std::uint16_t ref, std::uint64_t bytes) {
    // Doubling: one copy per element in all.
    if (!extents_.reserve(std::max<std::size_t>(2 * nextents_, nextents_ + 1))) return no_memory();
    extents_.data()[nextents_++] = Extent{tag, ref, bytes};
    return QUORVEL_OK;
}

bool extent_less(std::uint16_t atag, std::uint16_t aref, std::uint16_t btag, std::uint16_t bref) {
    return atag != btag ? atag < btag : aref < bref;
}

std::int32_t PayloadWalk::collect_extents() {
    for (std::size_t i = 0; i < count_; ++i) {
        const Descriptor &dd = dds_[i];
        std::int32_t status = QUORVEL_OK;
        if (dd.tag == DFTAG_VG && dd.offset >= 0 && dd.length <= (1 << 20)) status = add_extent(dd);
        if (status == QUORVEL_OK && (dd.tag == DFTAG_RIG || dd.tag == DFTAG_VG)) {
            RasterImage r;
            status = raster_of_group(dd, &r);
            if (status == QUORVEL_OK && r.image != nullptr && (r.image->tag & special_bit) != 0 &&
                r.xdim > 0 && r.ydim > 0 && r.xdim <= (1 << 20) && r.ydim <= (1 << 20))
                status = push_extent(static_cast<std::uint16_t>(r.image->tag & ~special_bit),
                                     r.image->ref,
                                     static_cast<std::uint64_t>(r.xdim * r.ydim * r.pixel_bytes));
        }
        if (status != QUORVEL_OK) return status;
    }
    std::sort(extents_.data(), extents_.data() + nextents_, [](const Extent &a, const Extent &b) {
        return extent_less(a.tag, a.ref, b.tag, b.ref);
    });
    return QUORVEL_OK;
}

// The largest shape that names the data element, 0 for none.
std::uint64_t PayloadWalk::extent_of(std::uint16_t tag, std::uint16_t ref) const {
    std::uint64_t most = 0;
    const Extent *end = extents_.data() + nextents_;
    for (const Extent *e = std::lower_bound(extents_.data(), end, Extent{tag, ref, 0},
                                            [](const Extent &x, const Extent &y) {
                                                return extent_less(x.tag, x.ref, y.tag, y.ref);
                                            });
         e != end && e->tag == tag && e->ref == ref; ++e)
        most = std::max(most, e->bytes);
    return most;
}

// A compressed element (a dataset, a chunk, a GR image): its header, then
// the stream of the coders HDF4 decodes unsafely.
std::int32_t PayloadWalk::check_compressed(const Descriptor &dd) {
    unsigned char h[32] = {};
    const std::size_t n = std::min<std::size_t>(sizeof h, static_cast<std::size_t>(dd.length));
    if (n < 2 || !src_.read(static_cast<std::uint64_t>(dd.offset), h, n)) return QUORVEL_OK;
    if (u16(h) != SPECIAL_COMP || n < 14) return QUORVEL_OK;
    // HDF4 decodes the stated length for a whole read, and seeks by the
    // dataset's or image's shape for a slab: whichever reaches further.
    std::uint64_t length = u32(h + 4);
    length = std::max(length, extent_of(static_cast<std::uint16_t>(dd.tag & ~special_bit), dd.ref));
    const std::uint16_t ref = u16(h + 8);
    Coder coder;
    coder.code = u16(h + 12);
    const char *name = nullptr;
    switch (coder.code) {
        case COMP_CODE_SKPHUFF:
            if (n < 22) return QUORVEL_OK;
            coder.skip_size = i32(h + 14);
            name = "skipping-Huffman";
            break;
        case COMP_CODE_NBIT:
            if (n < 30) return QUORVEL_OK;
            coder.nbit_type = i32(h + 14);
            coder.nbit_sign_ext = u16(h + 18) != 0;
            coder.nbit_fill_one = u16(h + 20) != 0;
            coder.nbit_start_bit = i32(h + 22);
            coder.nbit_bit_len = i32(h + 26);
            name = "n-bit";
            break;
        case COMP_CODE_DEFLATE:
            name = "deflate";
            break;
        default:
            return QUORVEL_OK;  // RLE decodes safely; szip HDF4 cannot read here
    }
    if (length == 0) return QUORVEL_OK;
    if (coder.code == COMP_CODE_NBIT) {
        // Measured, not decoded: n-bit reads a fixed count of bits per value.
        std::size_t size = 0;
        std::array<NbitByte, 8> bytes{};
        if (!nbit_settings(coder, &size, &bytes)) return QUORVEL_OK;  // the check's rule
        const Descriptor *data = find_any(DFTAG_COMPRESSED, ref);
        if (data == nullptr || data->offset < 0) return QUORVEL_OK;
        std::uint64_t have = static_cast<std::uint64_t>(data->length);
        if ((data->tag & special_bit) != 0) {
            unsigned char head[6];
            if (data->length >= 6 &&
                src_.read(static_cast<std::uint64_t>(data->offset), head, sizeof head) &&
                u16(head) == SPECIAL_LINKED)
                have = u32(head + 2);
        }
        const std::uint64_t need = nbit_stream_bytes(coder, size, length);
        if (have < need)
            return fail(
                "n-bit data (tag %u ref %u) holds %llu bytes; its %llu bytes of %d-bit values "
                "take %llu",
                dd.tag, dd.ref, static_cast<unsigned long long>(have),
                static_cast<unsigned long long>(length), coder.nbit_bit_len,
                static_cast<unsigned long long>(need));
        return QUORVEL_OK;
    }
    std::size_t got = 0;
    bool unwritten = false;
    if (const std::int32_t status = load_stream(ref, stream_, &got, &unwritten);
        status != QUORVEL_OK)
        return status;
    if (unwritten) return QUORVEL_OK;  // Hread refuses a new element: a clean failure
    if (coder.code == COMP_CODE_DEFLATE) return check_deflate(dd, stream_.data(), got, length);
    const Decoded d = decode_stream(coder, stream_.data(), got, nullptr, length);
    if (d.status == QUORVEL_NO_MEMORY) return no_memory();
    if (d.status == QUORVEL_MALFORMED)
        return fail("%s data (tag %u ref %u) ends after %zu of %llu bytes", name, dd.tag, dd.ref,
                    d.written, static_cast<unsigned long long>(length));
    return QUORVEL_OK;
}

// HCIcdeflate_decode stops at the stream's end and HCPcdeflate_seek asks
// again for the rest, which never comes; a preset dictionary makes inflate
// return the same code forever.  A damaged stream is a clean failure.
std::int32_t PayloadWalk::check_deflate(const Descriptor &dd, const unsigned char *in,
                                        std::size_t n, std::uint64_t length) {
    constexpr std::size_t sink_bytes = std::size_t{1} << 16;
    if (!sink_.reserve(sink_bytes)) return no_memory();
    unsigned char *sink = sink_.data();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return no_memory();
    z.next_in = const_cast<unsigned char *>(in);
    std::uint64_t out = 0;
    int status = Z_OK;
    std::size_t left = n;
    while (out < length) {
        if (z.avail_in == 0) {
            if (left == 0) break;
            const auto take = static_cast<uInt>(std::min<std::size_t>(left, 1U << 30));
            z.avail_in = take;
            left -= take;
        }
        z.next_out = sink;
        z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sink_bytes, length - out));
        status = inflate(&z, Z_NO_FLUSH);
        out += static_cast<std::uint64_t>(z.next_out - sink);
        if (status != Z_OK) break;
    }
    inflateEnd(&z);
    if (status == Z_MEM_ERROR) return no_memory();
    if (out < length && (status == Z_STREAM_END || status == Z_NEED_DICT))
        return fail(
            "deflate data (tag %u ref %u) %s after %llu of %llu bytes; HDF4's seek past it "
            "loops",
            dd.tag, dd.ref, status == Z_STREAM_END ? "ends" : "asks for a dictionary",
            static_cast<unsigned long long>(out), static_cast<unsigned long long>(length));
    return QUORVEL_OK;
}

// A raster image group: its image dimension record (xdim, ydim, number
// type, components, interlace, compression tag and ref) and its image.
// The image and dimension record of a raster image group (RIG: tag and
// ref pairs) or of a GR image's vgroup (class RI0.0: tags, then refs).
std::int32_t PayloadWalk::raster_of_group(const Descriptor &group, RasterImage *out) {
    *out = RasterImage{};
    std::size_t got = 0;
    if (group.offset < 0 || group.length > (1 << 20)) return QUORVEL_OK;
    if (const std::int32_t status = load(group, header_, &got); status != QUORVEL_OK) return status;
    const Descriptor *id = nullptr;
    const Descriptor *image = nullptr;
    const auto member = [&](std::uint16_t tag, std::uint16_t ref) {
        if (tag == DFTAG_ID) id = find(tag, ref);
        if (tag == DFTAG_RI || tag == DFTAG_CI) image = find_any(tag, ref);
    };
    const unsigned char *b = header_.data();
    if (group.tag == DFTAG_RIG) {
        for (std::size_t at = 0; at + 4 <= got; at += 4) member(u16(b + at), u16(b + at + 2));
    } else {
        if (vgroup_class(b, got) != "RI0.0") return QUORVEL_OK;
        const std::size_t n = u16(b);
        for (std::size_t i = 0; i < n; ++i) member(u16(b + 2 + 2 * i), u16(b + 2 + 2 * (n + i)));
    }
    if (id == nullptr || image == nullptr || id->offset < 0 || id->length < 20) return QUORVEL_OK;
    unsigned char r[20];
    if (!src_.read(static_cast<std::uint64_t>(id->offset), r, sizeof r))
        return fail("cannot read tag %u ref %u", id->tag, id->ref);
    // Pixel bytes: components x the number type's size.
    std::int64_t type_size = 1;
    if (const Descriptor *nt = find_any(u16(r + 8), u16(r + 10));
        nt != nullptr && nt->offset >= 0 && nt->length >= 4) {
        unsigned char t[4];
        if (!src_.read(static_cast<std::uint64_t>(nt->offset), t, sizeof t))
            return fail("cannot read tag %u ref %u", nt->tag, nt->ref);
        const NumberType *type = find_number_type(t[1]);
        if (type != nullptr) type_size = type->size;
    }
    const std::int64_t components = static_cast<std::int16_t>(u16(r + 12));
    *out = RasterImage{image, u16(r + 16), i32(r), i32(r + 4),
                       std::max<std::int64_t>(components, 1) * type_size};
    return QUORVEL_OK;
}

// An old-style compressed image (the scheme in its dimension record); a
// GR image stored as a compressed element is walked as one.
std::int32_t PayloadWalk::check_raster_group(const Descriptor &dd) {
    RasterImage r;
    if (const std::int32_t status = raster_of_group(dd, &r); status != QUORVEL_OK) return status;
    if (r.image == nullptr || (r.image->tag & special_bit) != 0 || r.scheme == DFTAG_NULL)
        return QUORVEL_OK;
    return check_raster(*r.image, r.scheme, r.xdim, r.ydim, r.pixel_bytes);
}

std::int32_t PayloadWalk::check_raster(const Descriptor &image, std::uint16_t scheme,
                                       std::int64_t xdim, std::int64_t ydim,
                                       std::int64_t pixel_bytes) {
    // DFgetcomp refuses these before it decodes.
    if (xdim <= 0 || ydim <= 0 || image.offset < 0) return QUORVEL_OK;
    if (scheme == DFTAG_JPEG5 || scheme == DFTAG_GREYJPEG5 || scheme == DFTAG_JPEG ||
        scheme == DFTAG_GREYJPEG)
        return check_jpeg(image, scheme, saturated_product(xdim * ydim, pixel_bytes));
    if (scheme != DFTAG_RLE && scheme != DFTAG_IMC) return QUORVEL_OK;
    const auto have = static_cast<std::uint64_t>(image.length);
    if (scheme == DFTAG_IMC) {
        // DFCIunimcomp reads 4 bytes per 4 x 4 block, ydim / 4 rows of them.
        const std::int64_t blocks_x = (xdim + 3) / 4;
        const std::int64_t need = ydim / 4 == 0 ? 0 : (ydim / 4 - 1) * xdim + 4 * blocks_x;
        if (need > 0 && have < static_cast<std::uint64_t>(need))
            return fail(
                "IMCOMP image (tag %u ref %u) holds %llu bytes; its %lld x %lld pixels take %lld",
                image.tag, image.ref, static_cast<unsigned long long>(have),
                static_cast<long long>(xdim), static_cast<long long>(ydim),
                static_cast<long long>(need));
        if (xdim % 4 != 0 && ydim % 4 == 0)
            return fail(
                "IMCOMP image (tag %u ref %u) is %lld pixels wide, not a multiple of 4: "
                "HDF4 writes past its last row",
                image.tag, image.ref, static_cast<long long>(xdim));
        return QUORVEL_OK;
    }
    std::size_t got = 0;
    if (const std::int32_t status = load(image, stream_, &got); status != QUORVEL_OK) return status;
    // DFgetcomp decodes xdim bytes a row, whatever the pixel.
    const auto bytes = static_cast<std::uint64_t>(xdim) * static_cast<std::uint64_t>(ydim);
    const Decoded d = decode_raster_rle(stream_.data(), got, bytes);
    if (d.status != QUORVEL_OK)
        return fail("RLE image (tag %u ref %u) ends after %zu of %llu bytes", image.tag, image.ref,
                    d.written, static_cast<unsigned long long>(bytes));
    return QUORVEL_OK;
}

// libjpeg with an error manager that returns here instead of exiting.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
    // Set between setjmp and longjmp: in memory, never in a register that
    // longjmp would restore.
    unsigned char *line;
};

[[noreturn]] void jpeg_error_back(j_common_ptr info) {
    auto *e = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->back, 1);
}

void jpeg_quiet(j_common_ptr /*info*/, int /*level*/) {}

// The stream from memory, with hdf_fill_input_buffer's end: a fake EOI
// marker once the bytes are used up, after which libjpeg reads nothing more
// and can meet no error: the decode stops there.
struct JpegSource {
    jpeg_source_mgr manager;
    bool ended;
};

void jpeg_source_init(j_decompress_ptr /*info*/) {}
void jpeg_source_term(j_decompress_ptr /*info*/) {}

boolean jpeg_source_fill(j_decompress_ptr info) {
    static const JOCTET eoi[2] = {0xff, JPEG_EOI};
    auto *src = reinterpret_cast<JpegSource *>(info->src);
    src->ended = true;
    src->manager.next_input_byte = eoi;
    src->manager.bytes_in_buffer = sizeof eoi;
    return TRUE;
}

void jpeg_source_skip(j_decompress_ptr info, long bytes) {
    jpeg_source_mgr *src = info->src;
    if (bytes <= 0) return;
    while (static_cast<std::size_t>(bytes) > src->bytes_in_buffer) {
        bytes -= static_cast<long>(src->bytes_in_buffer);
        jpeg_source_fill(info);
    }
    src->next_input_byte += bytes;
    src->bytes_in_buffer -= static_cast<std::size_t>(bytes);
}

// libjpeg's memory for one image, at most: HDF4 writes sequential JPEG,
// which needs a few rows; a progressive image holds all its coefficients.
constexpr long jpeg_memory_most = 256L << 20;

// Decodes the stream whole, as DFCIunjpeg does, into one scanline.
// Returns 0, 1 (libjpeg failed: message in e), 2 (larger than `bytes`,
// sizes in *w, *h, *c) or 3 (no memory).  Plain C objects only: longjmp
// skips no destructor.
int decode_jpeg(const unsigned char *in, std::size_t n, std::int64_t bytes, JpegError *e,
                long long *w, long long *h, int *c) {
    jpeg_decompress_struct info{};
    JpegSource source{};
    source.manager.next_input_byte = in;
    source.manager.bytes_in_buffer = n;
    source.manager.init_source = jpeg_source_init;
    source.manager.fill_input_buffer = jpeg_source_fill;
    source.manager.skip_input_data = jpeg_source_skip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = jpeg_source_term;
    info.err = jpeg_std_error(&e->manager);
    e->manager.error_exit = jpeg_error_back;
    e->manager.emit_message = jpeg_quiet;
    e->line = nullptr;
    if (setjmp(e->back) != 0) {
        std::free(e->line);
        e->line = nullptr;
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = jpeg_memory_most;
    info.src = &source.manager;
    jpeg_read_header(&info, TRUE);
    jpeg_calc_output_dimensions(&info);
    *w = info.output_width;
    *h = info.output_height;
    *c = info.output_components;
    if (static_cast<std::int64_t>(*w) * *h * *c > bytes) {
        jpeg_destroy_decompress(&info);
        return 2;
    }
    jpeg_start_decompress(&info);
    e->line = static_cast<unsigned char *>(
        heap_malloc(static_cast<std::size_t>(info.output_width) * info.output_components));
    if (e->line == nullptr) {
        jpeg_destroy_decompress(&info);
        return 3;
    }
    while (info.output_scanline < info.output_height && !source.ended) {
        JSAMPROW row = e->line;
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (!source.ended) jpeg_finish_decompress(&info);
    std::free(e->line);
    e->line = nullptr;
    jpeg_destroy_decompress(&info);
    return 0;
}

// A JPEG image: the CI element (JPEG5, GREYJPEG5), or for the older form
// the header element of the scheme's tag and the CI after it.
std::int32_t PayloadWalk::check_jpeg(const Descriptor &image, std::uint16_t scheme,
                                     std::int64_t bytes) {
    std::size_t head = 0, got = 0;
    const bool old = scheme == DFTAG_JPEG || scheme == DFTAG_GREYJPEG;
    if (old) {
        const Descriptor *h = find(scheme, image.ref);
        if (h == nullptr || h->offset < 0) return QUORVEL_OK;  // Hstartaccess fails: ERREXIT
        if (const std::int32_t status = load(*h, header_, &head); status != QUORVEL_OK)
            return status;
    }
    if (!stream_.reserve(head + static_cast<std::size_t>(image.length))) return no_memory();
    if (head > 0) std::memcpy(stream_.data(), header_.data(), head);
    got = static_cast<std::size_t>(image.length);
    if (!src_.read(static_cast<std::uint64_t>(image.offset), stream_.data() + head, got))
        return fail("cannot read tag %u ref %u", image.tag, image.ref);
    JpegError e{};
    long long w = 0, h = 0;
    int c = 0;
    const int result = decode_jpeg(stream_.data(), head + got, bytes, &e, &w, &h, &c);
    if (result == 3) return no_memory();
    if (result == 1)
        return fail("JPEG image (tag %u ref %u): libjpeg: %s; HDF4's error handler exits",
                    image.tag, image.ref, e.message);
    if (result == 2)
        return fail(
            "JPEG image (tag %u ref %u) of %lld x %lld x %d bytes is larger than its %lld-byte "
            "image",
            image.tag, image.ref, w, h, c, static_cast<long long>(bytes));
    return QUORVEL_OK;
}

}  // namespace

std::int32_t check_payloads(const Source &source, const Descriptor *dds, std::size_t count,
                            char *reason, std::size_t reason_size) {
    return PayloadWalk(source, dds, count, reason, reason_size).run();
}

}  // namespace quorvel

extern "C" QUORVEL_API int32_t quorvel_decode(int32_t coder, const quorvel_coder_params *params,
                                              const void *in, size_t in_size, void *out,
                                              size_t out_size, size_t *written) {
    if (written != nullptr) *written = 0;
    if ((in == nullptr && in_size > 0) || (out == nullptr && out_size > 0)) return QUORVEL_REFUSED;
    quorvel::Coder c;
    c.code = coder;
    if (coder != QUORVEL_CODER_RLE && coder != QUORVEL_CODER_NBIT && coder != QUORVEL_CODER_SKPHUFF)
        return QUORVEL_REFUSED;
    if (coder != QUORVEL_CODER_RLE) {
        if (params == nullptr) return QUORVEL_REFUSED;
        // Members past the caller's size read as 0.
        quorvel_coder_params p;
        std::memset(&p, 0, sizeof p);
        std::memcpy(&p, params, std::min<std::size_t>(params->size, sizeof p));
        c.skip_size = p.skip_size;
        c.nbit_type = p.nbit_type;
        c.nbit_sign_ext = p.nbit_sign_ext != 0;
        c.nbit_fill_one = p.nbit_fill_one != 0;
        c.nbit_start_bit = p.nbit_start_bit;
        c.nbit_bit_len = p.nbit_bit_len;
    }
    const quorvel::Decoded d =
        quorvel::decode_stream(c, static_cast<const unsigned char *>(in), in_size,
                               static_cast<unsigned char *>(out), out_size);
    if (written != nullptr) *written = d.written;
    return d.status;
}
