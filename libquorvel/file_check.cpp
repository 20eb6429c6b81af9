// Structural check of an HDF4 file, with plain reads, before HDF4 opens it.
//
// Each rule stands for something HDF4 4.2.15 does with the bytes without
// checking them first: a fixed-size buffer it reads a whole element into, a
// count it allocates or loops by, a divisor.  The file is read through a
// Source (a descriptor or bytes in memory); nothing is mapped or read whole.
#include <fcntl.h>
#include <hdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "alloc.h"
#include "file_check_internal.h"
#include "number_types.h"
#include "payload.h"
#include "quorvel.h"

namespace quorvel {
namespace {

// Sizes HDF4 4.2.15 reads into without asking the element's length.
constexpr std::int32_t version_bytes = 92;           // LIBVER_LEN, HIread_version
constexpr std::int32_t sd_buffer_bytes = 1024;       // TBUF_SZ, hdf_read_ndgs
constexpr std::int32_t chunk_header_most = 256;      // c_sp_header[256], HMCIstaccess
constexpr std::int32_t vdata_name_most = 64;         // VSNAMELENMAX: vsname/vsclass arrays
constexpr std::int32_t sd_name_most = 256;           // H4_MAX_NC_NAME: hdf_read_dims vgname
constexpr std::int32_t sd_class_most = 128;          // H4_MAX_NC_CLASS: hdf_read_dims vgclass
constexpr std::int32_t fields_most = 256;            // VSFIELDMAX
constexpr std::int32_t ranks_most = 32;              // H4_MAX_VAR_DIMS
constexpr std::int32_t group_attributes_most = 100;  // attrs[100], hdf_read_ndgs
constexpr std::size_t header_read_most = 1 << 20;    // no header HDF4 writes comes near
constexpr std::uint16_t special_bit = 0x4000;
constexpr std::size_t dd_bytes = 12;
constexpr std::size_t block_head_bytes = 6;

std::uint16_t u16(const unsigned char *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::int16_t i16(const unsigned char *p) {
    return static_cast<std::int16_t>(u16(p));
}
std::uint32_t u32(const unsigned char *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
std::int32_t i32(const unsigned char *p) {
    return static_cast<std::int32_t>(u32(p));
}

// Bytes of one value of a number type in the file, 0 when HDF4 has no such type.
std::int32_t type_bytes(std::int32_t type) {
    const quorvel::NumberType *t = quorvel::find_number_type(quorvel::base_code(type));
    return t != nullptr ? t->size : 0;
}

// A name or class as HDF4 compares it: a C string, up to its first zero.
std::string_view c_string(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// map_from_old_types: HDF 3 vdata headers (version 2 and before) name their
// types by the codes of vconv.c, LOCAL_CHARTYPE 1 to LOCAL_DOUBLETYPE 7.
std::int32_t from_old_type(std::int32_t type) {
    constexpr std::array<std::int32_t, 8> types = {
        0,          DFNT_CHAR, DFNT_INT16, DFNT_FLOAT32,
        DFNT_INT32, DFNT_INT8, DFNT_INT16, DFNT_FLOAT64};  // 2, 6: int and short
    return type >= 1 && type <= 7 ? types[static_cast<std::size_t>(type)] : type;
}

// A heap block owned by the check.
template <typename T>
class Block {
  public:
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { std::free(data_); }
    bool reserve(std::size_t count) {
        if (count <= capacity_) return true;
        // Doubling: a table grown one entry at a time is copied O(n) times in all.
        const std::size_t want = std::max(count, 2 * capacity_);
        void *grown = heap_realloc(data_, want * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = want;
        return true;
    }
    T *data() { return data_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }

  private:
    T *data_ = nullptr;
    std::size_t capacity_ = 0;
};

using Dd = Descriptor;

bool dd_less(const Dd &a, const Dd &b) {
    return a.tag != b.tag ? a.tag < b.tag : a.ref < b.ref;
}

struct Vdata {
    std::uint16_t ref;
    std::uint16_t record_bytes;
    std::int32_t records;
    bool dim_values01;         // class DimVal0.1: hdf_read_dims reads one record into an int32
    bool chunk_table;          // class _HDF_CHK_TBL_*
    bool dim_values00;         // class DimVal0.0: its record count is the dimension's size
    bool first_known = false;  // DimVal0.1 in plain storage: its first value, the size
    std::int32_t first = 0;
};

// A bounded cursor over one element's bytes.
class Cursor {
  public:
    Cursor(const unsigned char *p, std::size_t n) : p_(p), n_(n) {}
    bool has(std::size_t k) const { return k <= n_ - at_; }
    bool skip(std::size_t k) {
        if (!has(k)) return false;
        at_ += k;
        return true;
    }
    bool take16(std::uint16_t *v) {
        if (!has(2)) return false;
        *v = u16(p_ + at_);
        at_ += 2;
        return true;
    }
    bool take32(std::uint32_t *v) {
        if (!has(4)) return false;
        *v = u32(p_ + at_);
        at_ += 4;
        return true;
    }
    const unsigned char *here() const { return p_ + at_; }
    std::size_t at() const { return at_; }

  private:
    const unsigned char *p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

// Flags of a dimension vgroup: an empty name; one that the SD vgroup HDF4
// reads makes a dimension of; class UDim0.0.
enum : std::uint8_t { unnamed = 1, made_dimension = 2, unlimited_dimension = 4 };

// What check_vgroup learnt of a vgroup for the SD layer's later reads.
enum : std::uint8_t {
    vgroup_other = 1,
    vgroup_dimension,       // Dim0.0 or UDim0.0
    vgroup_dimension_read,  // one whose vdata hdf_read_dims reaches
    vgroup_variable,        // Var0.0
    vgroup_variable_seen,   // one whose members check_sd_vgroups has read
    vgroup_sd,              // CDF0.0
};

// Vgetnext walks a vgroup's members only while they are vgroups or vdata:
// hdf_read_dims sees the leading run of those.
std::size_t leading_v_members(const unsigned char *members, std::size_t n) {
    std::size_t i = 0;
    while (i < n && (u16(members + 2 * i) == DFTAG_VG || u16(members + 2 * i) == DFTAG_VH)) ++i;
    return i;
}

class Checker {
  public:
    Checker(const Source &source, char *reason, std::size_t reason_size)
        : src_(source), reason_(reason), reason_size_(reason_size) {}

    int32_t run();
    // After run(): the descriptors, sorted by tag and ref.
    const Dd *descriptors() const { return ndds_ > 0 ? &dds_[0] : nullptr; }
    std::size_t descriptor_count() const { return ndds_; }

  private:
    [[gnu::format(printf, 2, 3)]] int32_t fail(const char *format, ...);
    int32_t no_memory();
    int32_t read_descriptors();
    int32_t check_element(const Dd &dd);
    const Dd *find(std::uint16_t tag, std::uint16_t ref) const;
    const Dd *find_any(std::uint16_t tag, std::uint16_t ref) const;
    const Vdata *find_vdata(std::uint16_t ref) const;
    const Vdata *attachable_vdata(std::uint16_t ref) const;
    // Where a descriptor stands in the sorted table, for the per-descriptor tables.
    std::size_t index_of(const Dd &dd) const { return static_cast<std::size_t>(&dd - &dds_[0]); }
    // Member i of a vgroup's n members (tags, then refs), or nullptr.
    const Dd *member(const unsigned char *members, std::size_t n, std::size_t i) const {
        return find(u16(members + 2 * i), u16(members + 2 * (n + i)));
    }
    Vdata *find_vdata(std::uint16_t ref) {
        return const_cast<Vdata *>(static_cast<const Checker *>(this)->find_vdata(ref));
    }
    std::uint8_t dimensions_made(const unsigned char *members, std::size_t n, bool unlimited);
    int32_t load(const Dd &dd, std::size_t most, std::size_t *got);
    int32_t check_sdd(const Dd &dd);
    int32_t load_v_header(const Dd &dd, const char *what, std::size_t *got, std::uint16_t *version);
    int32_t check_attribute_list(const Dd &dd, Cursor &c, const char *what, std::size_t entry_bytes,
                                 std::uint32_t attribute_flag);
    int32_t check_vdata_header(const Dd &dd);
    int32_t check_vdata_storage(const Dd &dd, std::int64_t logical);
    int32_t check_vgroup(const Dd &dd);
    int32_t check_special(const Dd &dd);
    int32_t check_linked(const Dd &dd, const unsigned char *head, std::int64_t *logical);
    int32_t check_coder(const Dd &dd, Cursor c, const char *what, std::uint64_t bytes);
    int32_t check_compressed(const Dd &dd, std::int64_t *logical);
    int32_t check_chunked(const Dd &dd);
    int32_t check_sd_vgroups();
    int32_t check_variable(const Dd &sd, const Dd &var, std::size_t n, std::size_t dimensions);
    int32_t sd_vgroup_read(bool *read);
    int32_t check_groups();
    int32_t check_group(const Dd &dd);
    int32_t check_group_sdd(const Dd &group, std::uint16_t ref);
    int32_t number_type_use(const Dd &nt, std::uint8_t *use);

    const Source &src_;
    char *reason_;
    std::size_t reason_size_;
    Block<Dd> dds_;
    std::size_t ndds_ = 0;
    Block<Vdata> vdatas_;
    std::size_t nvdatas_ = 0;
    Block<unsigned char> buffer_;
    Block<std::uint8_t> link_seen_;  // one bit per link-table ref
    Block<std::uint32_t> members_;   // tag << 16 | ref of one vgroup's members
    Block<std::uint8_t> verdicts_;   // per descriptor: SD vgroup kinds, dataset-group verdicts
    Block<std::uint8_t> dimension_vdata_;  // per descriptor: vdata_in_run of a dimension vgroup
    Block<std::uint8_t> vgroup_flags_;     // per descriptor: unnamed, made_dimension
    Block<std::uint32_t> annotated_;       // tag << 16 | ref of each group an annotation names
    std::size_t nannotated_ = 0;
};

int32_t Checker::fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // clang 14's analyzer loses track of va_start here; the list is started.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    if (reason_ != nullptr && reason_size_ > 0) std::vsnprintf(reason_, reason_size_, format, args);
    va_end(args);
    return QUORVEL_MALFORMED;
}

int32_t Checker::no_memory() {
    if (reason_ != nullptr && reason_size_ > 0)
        std::snprintf(reason_, reason_size_, "out of memory while checking");
    return QUORVEL_NO_MEMORY;
}

const Dd *Checker::find(std::uint16_t tag, std::uint16_t ref) const {
    const Dd key{tag, ref, 0, 0};
    const Dd *begin = &dds_[0];
    const Dd *end = begin + ndds_;
    const Dd *at = std::lower_bound(begin, end, key, dd_less);
    return at != end && at->tag == tag && at->ref == ref ? at : nullptr;
}

// The element of a tag in its plain or its special form.
const Dd *Checker::find_any(std::uint16_t tag, std::uint16_t ref) const {
    const Dd *plain = find(static_cast<std::uint16_t>(tag & ~special_bit), ref);
    return plain != nullptr ? plain : find(static_cast<std::uint16_t>(tag | special_bit), ref);
}

const Vdata *Checker::find_vdata(std::uint16_t ref) const {
    for (std::size_t lo = 0, hi = nvdatas_; lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (vdatas_[mid].ref == ref) return &vdatas_[mid];
        if (vdatas_[mid].ref < ref)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// A vdata VSattach can open for reading: its header, and the data element
// it starts a read on whether or not the vdata has records.
const Vdata *Checker::attachable_vdata(std::uint16_t ref) const {
    const Vdata *v = find_vdata(ref);
    return v != nullptr && find_any(DFTAG_VS, ref) != nullptr ? v : nullptr;
}

// The first `most` bytes of an element into the buffer.
int32_t Checker::load(const Dd &dd, std::size_t most, std::size_t *got) {
    *got = std::min(static_cast<std::size_t>(dd.length), most);
    if (!buffer_.reserve(std::max<std::size_t>(*got, 1))) return no_memory();
    if (!src_.read(static_cast<std::uint64_t>(dd.offset), buffer_.data(), *got))
        return fail("cannot read tag %u ref %u at offset %d", dd.tag, dd.ref, dd.offset);
    return QUORVEL_OK;
}

int32_t Checker::run() {
    unsigned char magic[4];
    if (!src_.read(0, magic, 4) || u32(magic) != 0x0e031301U) return fail("not an HDF4 file");
    if (const int32_t status = read_descriptors(); status != QUORVEL_OK) return status;
    if (ndds_ == 0) return QUORVEL_OK;
    std::sort(&dds_[0], &dds_[0] + ndds_, dd_less);
    std::size_t nheaders = 0;
    for (std::size_t i = 0; i < ndds_; ++i) {
        if (i > 0 && dds_[i].tag == dds_[i - 1].tag && dds_[i].ref == dds_[i - 1].ref)
            return fail("tag %u ref %u is described twice", dds_[i].tag, dds_[i].ref);
        if (dds_[i].tag == DFTAG_VH) ++nheaders;
    }
    if (!vdatas_.reserve(std::max<std::size_t>(nheaders, 1)) || !link_seen_.reserve(65536 / 8) ||
        !verdicts_.reserve(ndds_) || !dimension_vdata_.reserve(ndds_) ||
        !vgroup_flags_.reserve(ndds_))
        return no_memory();
    std::memset(link_seen_.data(), 0, 65536 / 8);
    std::memset(verdicts_.data(), 0, ndds_);
    std::memset(dimension_vdata_.data(), 0, ndds_);
    std::memset(vgroup_flags_.data(), 0, ndds_);
    // Sorted by tag: vdata headers come before their storage, the vgroups
    // that hold them and the special elements that name them.
    for (std::size_t i = 0; i < ndds_; ++i) {
        if (const int32_t status = check_element(dds_[i]); status != QUORVEL_OK) return status;
    }
    if (const int32_t status = check_sd_vgroups(); status != QUORVEL_OK) return status;
    bool read = false;
    if (const int32_t status = sd_vgroup_read(&read); status != QUORVEL_OK) return status;
    return read ? QUORVEL_OK : check_groups();
}

// The chain of descriptor blocks, then every descriptor against the file.
int32_t Checker::read_descriptors() {
    const std::uint64_t size = src_.size;
    // First pass: the chain alone, to size the table.  Blocks that cover
    // more bytes than the file holds overlap, which also stops a cycle.
    std::uint64_t covered = 0;
    std::size_t total = 0;
    Block<std::int64_t> block_offsets;  // with the count in the low 16 bits: offset << 16
    std::int64_t offset = 4;
    int blocks = 0;
    for (int block = 1; offset != 0; ++block) {
        unsigned char head[block_head_bytes];
        if (offset < 4 || static_cast<std::uint64_t>(offset) + block_head_bytes > size)
            return fail(
                "data descriptor block %d at offset %lld points past the end of the file "
                "(size %llu)",
                block, static_cast<long long>(offset), static_cast<unsigned long long>(size));
        if (!src_.read(static_cast<std::uint64_t>(offset), head, sizeof head))
            return fail("cannot read data descriptor block %d at offset %lld", block,
                        static_cast<long long>(offset));
        const std::int16_t count = i16(head);
        if (count <= 0)
            return fail("data descriptor block %d at offset %lld holds %d descriptors", block,
                        static_cast<long long>(offset), count);
        const std::uint64_t bytes = block_head_bytes + dd_bytes * static_cast<std::uint64_t>(count);
        if (static_cast<std::uint64_t>(offset) + bytes > size)
            return fail(
                "data descriptor block %d at offset %lld (%d descriptors) runs past the "
                "end of the file (size %llu)",
                block, static_cast<long long>(offset), count,
                static_cast<unsigned long long>(size));
        covered += bytes;
        if (covered > size) {
            // Sound blocks never overlap, so this comes within size / 18 blocks.
            for (int k = 0; k < block - 1; ++k) {
                if (block_offsets[static_cast<std::size_t>(k)] >> 16 == offset)
                    return fail(
                        "data descriptor block %d at offset %lld is block %d again (the "
                        "chain loops)",
                        block, static_cast<long long>(offset), k + 1);
            }
            return fail("data descriptor block %d at offset %lld overlaps the blocks before it",
                        block, static_cast<long long>(offset));
        }
        if (!block_offsets.reserve(static_cast<std::size_t>(block))) return no_memory();
        block_offsets[static_cast<std::size_t>(block - 1)] = offset << 16 | count;
        blocks = block;
        total += static_cast<std::size_t>(count);
        offset = i32(head + 2);
    }
    if (!dds_.reserve(std::max<std::size_t>(total, 1))) return no_memory();
    constexpr std::size_t piece = 512;
    if (!buffer_.reserve(piece * dd_bytes)) return no_memory();
    // Second pass: the descriptors of the blocks found, as counted then (a
    // file that changes under the check cannot outgrow the table).
    int number = 0;
    for (int block = 1; block <= blocks; ++block) {
        const std::int64_t entry = block_offsets[static_cast<std::size_t>(block - 1)];
        offset = entry >> 16;
        const auto count = static_cast<std::size_t>(entry & 0xffff);
        for (std::size_t first = 0; first < count; first += piece) {
            const std::size_t n = std::min(piece, count - first);
            if (!src_.read(static_cast<std::uint64_t>(offset) + block_head_bytes + first * dd_bytes,
                           buffer_.data(), n * dd_bytes))
                return fail("cannot read data descriptor block %d", block);
            for (std::size_t k = 0; k < n; ++k) {
                const unsigned char *p = buffer_.data() + k * dd_bytes;
                const Dd dd{u16(p), u16(p + 2), i32(p + 4), i32(p + 8)};
                ++number;
                if (dd.tag == DFTAG_NULL) continue;
                if (dd.tag == DFTAG_WILDCARD)
                    return fail("descriptor %d in block %d has tag 0", number, block);
                if (dd.ref == 0)
                    return fail("descriptor %d (tag %u) in block %d has reference number 0", number,
                                dd.tag, block);
                // Offset and length -1: created, nothing written yet (HDF4 does this).
                if (dd.offset == -1 && dd.length == -1) {
                    dds_[ndds_++] = Dd{dd.tag, dd.ref, -1, 0};
                    continue;
                }
                if (dd.length < 0 ||
                    (dd.length > 0 &&
                     (dd.offset < 0 || static_cast<std::uint64_t>(dd.offset) +
                                               static_cast<std::uint64_t>(dd.length) >
                                           size)))
                    return fail(
                        "descriptor %d (tag %u ref %u) at offset %d, %d bytes, points "
                        "past the end of the file (size %llu)",
                        number, dd.tag, dd.ref, dd.offset, dd.length,
                        static_cast<unsigned long long>(size));
                dds_[ndds_++] = dd;
            }
        }
    }
    return QUORVEL_OK;
}

int32_t Checker::check_element(const Dd &dd) {
    if ((dd.tag & special_bit) != 0 && (dd.tag & 0x8000) == 0) return check_special(dd);
    switch (dd.tag) {
        case DFTAG_VERSION:
            if (dd.length > version_bytes)
                return fail("version descriptor (ref %u) is %d bytes long; HDF4 reads it into %d",
                            dd.ref, dd.length, version_bytes);
            return QUORVEL_OK;
        case DFTAG_NT:
            if (dd.length != 4)
                return fail("number type record (ref %u) is %d bytes long, not 4", dd.ref,
                            dd.length);
            return QUORVEL_OK;
        case DFTAG_DIL:
        case DFTAG_DIA:
            if (dd.length < 4)
                return fail(
                    "annotation (tag %u ref %u) is %d bytes long, shorter than the "
                    "4-byte tag and ref it starts with",
                    dd.tag, dd.ref, dd.length);
            return QUORVEL_OK;
        case DFTAG_CAL:
        case DFTAG_SDM:
        case DFTAG_SDLNK:
            if (dd.length > sd_buffer_bytes)
                return fail(
                    "dataset record (tag %u ref %u) is %d bytes long; HDF4 reads it "
                    "into %d",
                    dd.tag, dd.ref, dd.length, sd_buffer_bytes);
            return QUORVEL_OK;
        case DFTAG_SDD:
            return check_sdd(dd);
        case DFTAG_VH:
            return check_vdata_header(dd);
        case DFTAG_VS:
            return check_vdata_storage(dd, dd.length);
        case DFTAG_VG:
            return check_vgroup(dd);
        default:
            return QUORVEL_OK;
    }
}

// Dimension record: rank, sizes, then rank + 1 number-type references that
// hdf_read_NT reads whole into 4 bytes on the stack.
int32_t Checker::check_sdd(const Dd &dd) {
    std::size_t got = 0;
    if (const int32_t status = load(dd, 2 + 8 * ranks_most + 4, &got); status != QUORVEL_OK)
        return status;
    if (got < 2) return fail("dimension record (ref %u) is %d bytes long", dd.ref, dd.length);
    const std::int16_t rank = i16(buffer_.data());
    if (rank < 0 || rank > ranks_most)
        return fail("dimension record (ref %u) has rank %d", dd.ref, rank);
    const auto ranks = static_cast<std::size_t>(rank);
    const std::size_t need = 2 + 4 * ranks + 4 * (ranks + 1);
    if (got < need)
        return fail("dimension record (ref %u) of rank %d is %d bytes long, not %zu", dd.ref, rank,
                    dd.length, need);
    const unsigned char *types = buffer_.data() + 2 + 4 * static_cast<std::size_t>(rank);
    for (std::size_t i = 0; i <= ranks; ++i) {
        const Dd *nt = find_any(u16(types + 4 * i), u16(types + 4 * i + 2));
        if (nt != nullptr && (nt->length > 4 || nt->tag != DFTAG_NT))
            return fail(
                "dimension record (ref %u) names tag %u ref %u, %d bytes long, as a "
                "number type (4 bytes)",
                dd.ref, nt->tag, nt->ref, nt->length);
    }
    return QUORVEL_OK;
}

// A vdata header or vgroup whole into the buffer, and the version that
// vunpackvs/vunpackvg read first, 5 bytes before its end.
int32_t Checker::load_v_header(const Dd &dd, const char *what, std::size_t *got,
                               std::uint16_t *version) {
    if (static_cast<std::size_t>(dd.length) > header_read_most || dd.length < 5)
        return fail("%s (ref %u) is %d bytes long", what, dd.ref, dd.length);
    if (const int32_t status = load(dd, header_read_most, got); status != QUORVEL_OK) return status;
    *version = u16(buffer_.data() + *got - 5);
    if (*version > VSET_NEW_VERSION)
        return fail("%s (ref %u) has version %u", what, dd.ref, *version);
    return QUORVEL_OK;
}

// Flags and attribute list of a version-4 vdata header or vgroup: HDF4
// allocates and loops by the count it reads.
int32_t Checker::check_attribute_list(const Dd &dd, Cursor &c, const char *what,
                                      std::size_t entry_bytes, std::uint32_t attribute_flag) {
    std::uint32_t flags = 0, nattrs = 0;
    if (!c.take32(&flags)) return fail("%s (ref %u) ends before its flags", what, dd.ref);
    if ((flags & attribute_flag) != 0 &&
        (!c.take32(&nattrs) || static_cast<std::int32_t>(nattrs) < 0 ||
         !c.skip(entry_bytes * std::size_t{nattrs})))
        return fail("%s (ref %u) ends inside its %d attributes", what, dd.ref,
                    static_cast<std::int32_t>(nattrs));
    return QUORVEL_OK;
}

// Vdata header, field by field as vunpackvs decodes it.
int32_t Checker::check_vdata_header(const Dd &dd) {
    std::size_t got = 0;
    std::uint16_t version = 0;
    if (const int32_t status = load_v_header(dd, "vdata header", &got, &version);
        status != QUORVEL_OK)
        return status;
    const unsigned char *b = buffer_.data();
    const std::uint16_t more = u16(b + got - 3);
    Cursor c(b, got);
    std::uint16_t interlace = 0, record = 0, nfields = 0;
    std::uint32_t records = 0;
    if (!c.take16(&interlace) || !c.take32(&records) || !c.take16(&record) || !c.take16(&nfields))
        return fail("vdata header (ref %u) ends inside its counts", dd.ref);
    if (static_cast<std::int32_t>(records) < 0)
        return fail("vdata header (ref %u) counts %d records", dd.ref,
                    static_cast<std::int32_t>(records));
    if (static_cast<std::int16_t>(nfields) < 0 || nfields > fields_most)
        return fail("vdata header (ref %u) counts %d fields", dd.ref,
                    static_cast<std::int16_t>(nfields));
    const unsigned char *arrays = c.here();
    if (!c.skip(8 * std::size_t{nfields}))
        return fail("vdata header (ref %u) of %u fields ends inside its field table", dd.ref,
                    nfields);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < nfields; ++i) {
        const std::int16_t type = i16(arrays + 2 * i);
        const std::uint16_t isize = u16(arrays + 2 * (std::size_t{nfields} + i));
        const std::uint16_t off = u16(arrays + 2 * (2 * std::size_t{nfields} + i));
        const std::uint16_t order = u16(arrays + 2 * (3 * std::size_t{nfields} + i));
        // Old headers name their types by HDF 3 codes, which HDF4 maps first;
        // either way VSread converts `order` values of the type per record.
        const std::int32_t mapped = version <= VSET_OLD_TYPES ? from_old_type(type) : type;
        const std::int32_t bytes = type_bytes(mapped);
        if (bytes == 0)
            return fail("vdata header (ref %u) field %zu has number type %d", dd.ref, i, type);
        if (static_cast<std::uint32_t>(bytes) * order != isize)
            return fail(
                "vdata header (ref %u) field %zu: %u values of type %d take %u bytes, "
                "not the %u it says",
                dd.ref, i, order, mapped, static_cast<unsigned>(bytes) * order, isize);
        if (std::uint32_t{off} + isize > record)
            return fail(
                "vdata header (ref %u) field %zu at byte %u, %u bytes, is outside the "
                "%u-byte record",
                dd.ref, i, off, isize, record);
        sum += isize;
    }
    if (sum != record)
        return fail("vdata header (ref %u): fields of %u bytes in all, record of %u", dd.ref, sum,
                    record);
    for (std::size_t i = 0; i < nfields; ++i) {
        std::uint16_t len = 0;
        if (!c.take16(&len) || static_cast<std::int16_t>(len) < 0 || !c.skip(len))
            return fail("vdata header (ref %u) ends inside the name of field %zu", dd.ref, i);
    }
    std::string_view vclass;
    for (const char *what : {"name", "class"}) {
        std::uint16_t len = 0;
        if (!c.take16(&len) || !c.has(len))
            return fail("vdata header (ref %u) ends inside its %s", dd.ref, what);
        if (static_cast<std::int16_t>(len) < 0 || len > vdata_name_most)
            return fail("vdata header (ref %u) has a %s of %d bytes; HDF4 keeps %d", dd.ref, what,
                        static_cast<std::int16_t>(len), vdata_name_most);
        if (what[0] == 'c')
            vclass = std::string_view(reinterpret_cast<const char *>(c.here()), len);
        c.skip(len);
    }
    std::uint16_t extag = 0, exref = 0, mid_version = 0, mid_more = 0;
    if (!c.take16(&extag) || !c.take16(&exref) || !c.take16(&mid_version) || !c.take16(&mid_more))
        return fail("vdata header (ref %u) ends before its version", dd.ref);
    if (mid_version != version || mid_more != more)
        return fail("vdata header (ref %u) has two different versions", dd.ref);
    if (version == VSET_NEW_VERSION) {
        if (const int32_t status = check_attribute_list(dd, c, "vdata header", 8, VS_ATTR_SET);
            status != QUORVEL_OK)
            return status;
    }
    vclass = c_string(vclass);
    const auto s = [&](const char *text) { return vclass.rfind(text, 0) == 0; };
    vdatas_[nvdatas_++] = Vdata{dd.ref,
                                record,
                                static_cast<std::int32_t>(records),
                                vclass == "DimVal0.1",
                                s("_HDF_CHK_TBL_"),
                                vclass == "DimVal0.0"};
    return QUORVEL_OK;
}

// Storage of a vdata: records x record size, as VSread will take it.
// How many dimensions hdf_read_dims can make of a dimension vgroup, at
// most (255 stands for more): one per vdata of its leading run, but one
// for all those of the same size (the size of an unlimited one is always
// the same; a DimVal0.0's is its record count, a DimVal0.1's its first
// value; another class keeps whatever size came before: counted apart).
std::uint8_t Checker::dimensions_made(const unsigned char *members, std::size_t n, bool unlimited) {
    const std::size_t run = leading_v_members(members, n);
    std::int64_t seen[2] = {0, 0};
    std::size_t distinct = 0, apart = 0;
    for (std::size_t i = 0; i < run && distinct + apart < 255; ++i) {
        if (u16(members + 2 * i) != DFTAG_VH) continue;
        const Vdata *v = find_vdata(u16(members + 2 * (n + i)));
        if (v == nullptr) continue;  // VSattach fails: so does SDstart
        std::int64_t size = -1;
        if (unlimited)
            size = 0;
        else if (v->dim_values00)
            size = v->records;
        else if (v->dim_values01 && v->first_known)
            size = v->first;
        if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) {
            ++apart;
            continue;
        }
        // Real dimension vgroups hold one or two vdata: two sizes remembered
        // are enough to tell them; a third different one is counted apart.
        if (distinct > 0 && seen[0] == size) continue;
        if (distinct > 1 && seen[1] == size) continue;
        if (distinct < 2)
            seen[distinct++] = size;
        else
            ++apart;
    }
    return static_cast<std::uint8_t>(std::min<std::size_t>(distinct + apart, 255));
}

int32_t Checker::check_vdata_storage(const Dd &dd, std::int64_t logical) {
    Vdata *v = find_vdata(dd.ref);
    if (v == nullptr) return QUORVEL_OK;
    const std::int64_t need = std::int64_t{v->records} * v->record_bytes;
    if (logical != need)
        return fail(
            "vdata storage (ref %u) holds %lld bytes; its header says %d records of %u "
            "bytes",
            dd.ref, static_cast<long long>(logical), v->records, v->record_bytes);
    unsigned char first[4];
    if (v->dim_values01 && (dd.tag & special_bit) == 0 && dd.length >= 4 &&
        src_.read(static_cast<std::uint64_t>(dd.offset), first, sizeof first)) {
        v->first_known = true;
        v->first = i32(first);
    }
    return QUORVEL_OK;
}

// Vgroup, as vunpackvg decodes it, and what the SD layer does with it.
int32_t Checker::check_vgroup(const Dd &dd) {
    std::size_t got = 0;
    std::uint16_t version = 0;
    if (const int32_t status = load_v_header(dd, "vgroup", &got, &version); status != QUORVEL_OK)
        return status;
    const unsigned char *b = buffer_.data();
    Cursor c(b, got);
    std::uint16_t n = 0;
    if (!c.take16(&n)) return fail("vgroup (ref %u) ends inside its member count", dd.ref);
    const unsigned char *members = c.here();
    if (!c.skip(4 * std::size_t{n}))
        return fail("vgroup (ref %u) of %u members is %d bytes long", dd.ref, n, dd.length);
    std::string_view name, vclass;
    for (std::string_view *text : {&name, &vclass}) {
        std::uint16_t len = 0;
        if (!c.take16(&len) || !c.has(len))
            return fail("vgroup (ref %u) ends inside its %s", dd.ref,
                        text == &name ? "name" : "class");
        *text = std::string_view(reinterpret_cast<const char *>(c.here()), len);
        c.skip(len);
    }
    std::uint16_t extag = 0, exref = 0;
    if (!c.take16(&extag) || !c.take16(&exref))
        return fail("vgroup (ref %u) ends before its extension", dd.ref);
    if (version == VSET_NEW_VERSION) {
        if (const int32_t status = check_attribute_list(dd, c, "vgroup", 4, VG_ATTR_SET);
            status != QUORVEL_OK)
            return status;
    }
    if (vclass.size() >= static_cast<std::size_t>(sd_class_most))
        return fail("vgroup (ref %u) has a class of %zu bytes; HDF4's SD layer keeps %d", dd.ref,
                    vclass.size(), sd_class_most - 1);
    const std::string_view sd_class = c_string(vclass);  // as HDF4's SD layer compares it
    const bool dimension = sd_class == "Dim0.0" || sd_class == "UDim0.0";
    if ((dimension || sd_class == "Var0.0" || sd_class == "CDF0.0") &&
        name.size() >= static_cast<std::size_t>(sd_name_most))
        return fail(
            "vgroup (ref %u) of class %.*s has a name of %zu bytes; HDF4's SD layer "
            "keeps %d",
            dd.ref, static_cast<int>(vclass.size()), vclass.data(), name.size(), sd_name_most - 1);
    // An empty name matters only where hdf_read_dims makes a dimension of
    // it (check_sd_vgroups).
    if (dimension && (name.empty() || name[0] == '\0')) vgroup_flags_[index_of(dd)] |= unnamed;
    if (sd_class == "UDim0.0") vgroup_flags_[index_of(dd)] |= unlimited_dimension;
    const std::uint8_t vdata = dimension ? dimensions_made(members, n, sd_class == "UDim0.0") : 0;
    dimension_vdata_[index_of(dd)] = vdata;
    verdicts_[index_of(dd)] = vdata > 0              ? vgroup_dimension_read
                              : dimension            ? vgroup_dimension
                              : sd_class == "Var0.0" ? vgroup_variable
                              : sd_class == "CDF0.0" ? vgroup_sd
                                                     : vgroup_other;
    if (dimension || sd_class == "CDF0.0") {
        // Vgetnext finds a member by its ref alone (vgroup or vdata) and
        // returns the one after it: a ref met again in the leading run of
        // those sends hdf_read_dims (and the SD layer's rewrite at SDend)
        // back to the first, for ever.  Variables are read by index.
        const std::size_t run = leading_v_members(members, n);
        if (!members_.reserve(std::max<std::size_t>(run, 1))) return no_memory();
        for (std::size_t i = 0; i < run; ++i) members_[i] = u16(members + 2 * (n + i));
        std::sort(members_.data(), members_.data() + run);
        const std::uint32_t *twice = std::adjacent_find(members_.data(), members_.data() + run);
        if (twice != members_.data() + run)
            return fail(
                "vgroup (ref %u) of class %.*s lists ref %u twice among its leading vgroups and "
                "vdata; HDF4's SD layer walks them for ever",
                dd.ref, static_cast<int>(vclass.size()), vclass.data(), *twice);
    }
    // A member naming an element the file does not hold is not followed by
    // any reader to harm: Vattach and VSattach fail, and a failure in the
    // SD vgroup sends SDstart to the dataset groups (check_groups).
    for (std::size_t i = 0; dimension && i < n; ++i) {
        const std::uint16_t tag = u16(members + 2 * i);
        const std::uint16_t ref = u16(members + 2 * (n + i));
        if (tag != DFTAG_VH) continue;
        const Vdata *v = find_vdata(ref);
        if (v != nullptr && (v->dim_values01 || sd_class == "UDim0.0") && v->record_bytes > 4)
            return fail(
                "dimension vgroup (ref %u) holds vdata %u of %u-byte records; HDF4 reads "
                "one into 4 bytes",
                dd.ref, ref, v->record_bytes);
    }
    return QUORVEL_OK;
}

// Headers HDF4 decodes itself.  Its writers never store one as a special
// element, and Hstartread finds the special form too, so HDF4 would read
// it through its linked, compressed or chunked code, which the checks of
// that header never see.
constexpr std::array<std::uint16_t, 19> header_tags = {
    DFTAG_VERSION, DFTAG_NT,  DFTAG_FID, DFTAG_FD,  DFTAG_DIL, DFTAG_DIA, DFTAG_SDG,
    DFTAG_SDD,     DFTAG_SDS, DFTAG_SDL, DFTAG_SDU, DFTAG_SDF, DFTAG_SDM, DFTAG_SDC,
    DFTAG_SDLNK,   DFTAG_NDG, DFTAG_CAL, DFTAG_VH,  DFTAG_VG};

int32_t Checker::check_special(const Dd &dd) {
    const auto base = static_cast<std::uint16_t>(dd.tag & ~special_bit);
    if (std::find(header_tags.begin(), header_tags.end(), base) != header_tags.end())
        return fail("header (tag %u ref %u) stored as a special element", dd.tag, dd.ref);
    unsigned char head[16] = {};
    if (dd.length < 2 || !src_.read(static_cast<std::uint64_t>(dd.offset), head,
                                    std::min<std::size_t>(sizeof head, dd.length)))
        return fail("special element (tag %u ref %u) is %d bytes long", dd.tag, dd.ref, dd.length);
    const std::int64_t unknown = -1;
    std::int64_t logical = unknown;
    int32_t status = QUORVEL_OK;
    switch (u16(head)) {
        case SPECIAL_LINKED:
            if (dd.length < 16)
                return fail("linked-block header (tag %u ref %u) is %d bytes long", dd.tag, dd.ref,
                            dd.length);
            status = check_linked(dd, head, &logical);
            break;
        case SPECIAL_EXT: {
            if (dd.length < 14)
                return fail("external-element header (tag %u ref %u) is %d bytes long", dd.tag,
                            dd.ref, dd.length);
            const std::int32_t length = i32(head + 2), offset = i32(head + 6),
                               name = i32(head + 10);
            if (length < 0 || offset < 0 || name < 0 || name > dd.length - 14)
                return fail(
                    "external-element header (tag %u ref %u) says length %d, offset %d, "
                    "name of %d bytes",
                    dd.tag, dd.ref, length, offset, name);
            logical = length;
            break;
        }
        case SPECIAL_COMP:
            status = check_compressed(dd, &logical);
            break;
        case SPECIAL_CHUNKED:
            status = check_chunked(dd);
            break;
        default:
            return fail("special element (tag %u ref %u) of unknown kind %u", dd.tag, dd.ref,
                        u16(head));
    }
    if (status != QUORVEL_OK) return status;
    if ((dd.tag & ~special_bit) == DFTAG_VS && logical != unknown)
        return check_vdata_storage(dd, logical);
    return QUORVEL_OK;
}

// Linked blocks: HLPread divides by the block length and the block count,
// and follows the link tables from one to the next.
int32_t Checker::check_linked(const Dd &dd, const unsigned char *head, std::int64_t *logical) {
    const std::int32_t length = i32(head + 2), block = i32(head + 6), count = i32(head + 10);
    std::uint16_t ref = u16(head + 14);
    if (length < 0 || block <= 0 || count <= 0)
        return fail(
            "linked-block header (tag %u ref %u) says length %d, blocks of %d bytes, %d "
            "blocks a table",
            dd.tag, dd.ref, length, block, count);
    // Reference 0 is HDF4's wildcard: it would read the file's first link
    // table, whoever's it is, and follow that chain.
    if (ref == 0)
        return fail("linked-block header (tag %u ref %u) names link table 0", dd.tag, dd.ref);
    *logical = length;
    for (int table = 1; ref != 0; ++table) {
        if ((link_seen_[ref / 8U] & (1U << (ref % 8U))) != 0)
            return fail("linked element (tag %u ref %u) reaches link table %u again", dd.tag,
                        dd.ref, ref);
        link_seen_[ref / 8U] = static_cast<std::uint8_t>(link_seen_[ref / 8U] | (1U << (ref % 8U)));
        const Dd *links = find(DFTAG_LINKED, ref);
        if (links == nullptr)
            return fail(
                "linked element (tag %u ref %u): link table %d (ref %u) is not in the "
                "file",
                dd.tag, dd.ref, table, ref);
        const std::int64_t need = 2 + 2 * std::int64_t{count};
        if (links->length < need)
            return fail(
                "linked element (tag %u ref %u): link table %u is %d bytes long, not "
                "%lld",
                dd.tag, dd.ref, ref, links->length, static_cast<long long>(need));
        std::size_t got = 0;
        if (const int32_t status = load(*links, static_cast<std::size_t>(need), &got);
            status != QUORVEL_OK)
            return status;
        const unsigned char *t = buffer_.data();
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint16_t b = u16(t + 2 + 2 * static_cast<std::size_t>(i));
            if (b != 0 && find(DFTAG_LINKED, b) == nullptr)
                return fail(
                    "linked element (tag %u ref %u): block %u of link table %u is not in "
                    "the file",
                    dd.tag, dd.ref, b, ref);
        }
        ref = u16(t);
    }
    return QUORVEL_OK;
}

// Model and coder of a compression header (HCPdecode_header), from the model type on.
int32_t Checker::check_coder(const Dd &dd, Cursor c, const char *what, std::uint64_t bytes) {
    std::uint16_t model = 0, coder = 0;
    if (!c.take16(&model) || !c.take16(&coder))
        return fail("%s (tag %u ref %u) ends before its coder", what, dd.tag, dd.ref);
    if (model != COMP_MODEL_STDIO)
        return fail("%s (tag %u ref %u) has model %u", what, dd.tag, dd.ref, model);
    std::uint32_t a = 0, b = 0;
    std::uint16_t level = 0;
    switch (coder) {
        case COMP_CODE_NONE:
        case COMP_CODE_RLE:
            return QUORVEL_OK;
        case COMP_CODE_NBIT: {
            std::uint32_t type = 0;
            std::uint16_t sign = 0, fill = 0;
            if (!c.take32(&type) || !c.take16(&sign) || !c.take16(&fill) || !c.take32(&a) ||
                !c.take32(&b))
                return fail("%s (tag %u ref %u) ends inside its n-bit settings", what, dd.tag,
                            dd.ref);
            const std::int32_t bits = 8 * type_bytes(static_cast<std::int32_t>(type));
            const auto start = static_cast<std::int32_t>(a), len = static_cast<std::int32_t>(b);
            if (bits == 0 || start < 0 || start >= bits || len <= 0 || len > start + 1)
                return fail("%s (tag %u ref %u): n-bit of type %d from bit %d, %d bits", what,
                            dd.tag, dd.ref, static_cast<std::int32_t>(type), start, len);
            return QUORVEL_OK;
        }
        case COMP_CODE_SKPHUFF:
            if (!c.take32(&a) || !c.take32(&b))
                return fail("%s (tag %u ref %u) ends inside its Huffman settings", what, dd.tag,
                            dd.ref);
            // HDF4 writes the skip size twice, and builds one code tree per
            // byte of it (HCIcskphuff_init): no more than the bytes coded,
            // or, where none are coded yet (a dataset never written), than
            // the largest value a writer codes by, 8 bytes.
            if (a == 0 || a != b || a > std::max<std::uint64_t>(bytes, 8))
                return fail("%s (tag %u ref %u): Huffman skip size %u (and %u) for %llu bytes",
                            what, dd.tag, dd.ref, a, b, static_cast<unsigned long long>(bytes));
            return QUORVEL_OK;
        case COMP_CODE_DEFLATE:
            if (!c.take16(&level))
                return fail("%s (tag %u ref %u) ends before its deflate level", what, dd.tag,
                            dd.ref);
            return QUORVEL_OK;
        case COMP_CODE_SZIP:
            if (!c.skip(12))
                return fail("%s (tag %u ref %u) ends inside its szip settings", what, dd.tag,
                            dd.ref);
            return QUORVEL_OK;
        default:
            return fail("%s (tag %u ref %u) has coder %u", what, dd.tag, dd.ref, coder);
    }
}

int32_t Checker::check_compressed(const Dd &dd, std::int64_t *logical) {
    std::size_t got = 0;
    if (const int32_t status = load(dd, 64, &got); status != QUORVEL_OK) return status;
    Cursor c(buffer_.data(), got);
    std::uint16_t code = 0, version = 0, ref = 0;
    std::uint32_t length = 0;
    if (!c.take16(&code) || !c.take16(&version) || !c.take32(&length) || !c.take16(&ref))
        return fail("compression header (tag %u ref %u) is %d bytes long", dd.tag, dd.ref,
                    dd.length);
    if (static_cast<std::int32_t>(length) < 0)
        return fail("compression header (tag %u ref %u) says %d bytes", dd.tag, dd.ref,
                    static_cast<std::int32_t>(length));
    if (find_any(DFTAG_COMPRESSED, ref) == nullptr)
        return fail(
            "compression header (tag %u ref %u) names compressed data %u, which the file "
            "does not hold",
            dd.tag, dd.ref, ref);
    *logical = static_cast<std::int32_t>(length);
    return check_coder(dd, c, "compression header", length);
}

// Chunked element: the header HMCIstaccess decodes into 256 bytes on the
// stack, its dimensions (HDF4 divides by each chunk length) and the vdata
// that lists the chunks.
int32_t Checker::check_chunked(const Dd &dd) {
    std::size_t got = 0;
    if (const int32_t status = load(dd, 6 + chunk_header_most + 6 + 64, &got); status != QUORVEL_OK)
        return status;
    const unsigned char *b = buffer_.data();
    if (got < 6)
        return fail("chunk header (tag %u ref %u) is %d bytes long", dd.tag, dd.ref, dd.length);
    const std::int32_t header = i32(b + 2);
    if (header < 0 || header > chunk_header_most || header > dd.length - 6)
        return fail(
            "chunk header (tag %u ref %u) says it is %d bytes long (HDF4 reads at most "
            "%d)",
            dd.tag, dd.ref, header, chunk_header_most);
    const unsigned char *h = b + 6;
    if (header < 29)
        return fail("chunk header (tag %u ref %u) is %d bytes long", dd.tag, dd.ref, header);
    const std::int32_t flag = i32(h + 1), chunk_size = i32(h + 9), nt_size = i32(h + 13);
    const std::uint16_t table = u16(h + 19);
    const std::int32_t ndims = i32(h + 25);
    if (ndims < 1 || ndims > ranks_most || 29 + 12 * ndims + 4 > header)
        return fail("chunk header (tag %u ref %u) of %d bytes has %d dimensions", dd.tag, dd.ref,
                    header, ndims);
    // HDF4 multiplies the two in int32 for the chunk's bytes (its cache page).
    if (chunk_size <= 0 || nt_size <= 0 ||
        std::int64_t{chunk_size} * nt_size > std::numeric_limits<std::int32_t>::max())
        return fail("chunk header (tag %u ref %u) says chunks of %d values of %d bytes", dd.tag,
                    dd.ref, chunk_size, nt_size);
    // HDF4 writes the element's length and the chunk size as these products
    // (in int32: compared modulo 2^32); a dimension changed behind them makes
    // HDF4 loop over chunks that are not there.
    std::uint32_t values = 1, chunk_values = 1;
    for (std::int32_t j = 0; j < ndims; ++j) {
        const unsigned char *d = h + 29 + 12 * static_cast<std::size_t>(j);
        values *= u32(d + 4);
        chunk_values *= u32(d + 8);
        // HDF4 divides by both (HMCPseek, calculate_seek, HMCIstaccess).
        if (i32(d + 4) <= 0 || i32(d + 8) <= 0)
            return fail("chunk header (tag %u ref %u) dimension %d: length %d in chunks of %d",
                        dd.tag, dd.ref, j, i32(d + 4), i32(d + 8));
    }
    // And the element's bytes, for Hlength.
    if (std::int64_t{i32(h + 5)} * nt_size > std::numeric_limits<std::int32_t>::max())
        return fail("chunk header (tag %u ref %u) says %d values of %d bytes", dd.tag, dd.ref,
                    i32(h + 5), nt_size);
    if (values != u32(h + 5) || chunk_values != static_cast<std::uint32_t>(chunk_size))
        return fail(
            "chunk header (tag %u ref %u) says %d values in chunks of %d; its dimensions "
            "make %u in chunks of %u",
            dd.tag, dd.ref, i32(h + 5), chunk_size, values, chunk_values);
    const std::int32_t fill = i32(h + 29 + 12 * static_cast<std::size_t>(ndims));
    // Unwritten chunks are filled by dividing the chunk bytes by this length.
    if (fill <= 0 || fill > header - (29 + 12 * ndims + 4))
        return fail("chunk header (tag %u ref %u) has a fill value of %d bytes", dd.tag, dd.ref,
                    fill);
    if ((flag & 0xff) == SPECIAL_COMP) {
        const std::size_t at = 6 + static_cast<std::size_t>(header);
        if (got < at + 6)
            return fail("chunk header (tag %u ref %u) ends before its compression header", dd.tag,
                        dd.ref);
        const std::int32_t comp = i32(b + at + 2);
        if (u16(b + at) != SPECIAL_COMP || comp < 4 ||
            static_cast<std::int64_t>(at) + 6 + comp > dd.length)
            return fail("chunk header (tag %u ref %u) has a compression header of %d bytes", dd.tag,
                        dd.ref, comp);
        const std::size_t left = got - at - 6;
        if (const int32_t status = check_coder(
                dd, Cursor(b + at + 6, std::min(left, static_cast<std::size_t>(comp))),
                "chunk compression header",
                static_cast<std::uint64_t>(chunk_size) * static_cast<std::uint64_t>(nt_size));
            status != QUORVEL_OK)
            return status;
    }
    const Vdata *v = find_vdata(table);
    if (v == nullptr || !v->chunk_table)
        return fail(
            "chunk header (tag %u ref %u) names vdata %u as its chunk table, which is "
            "not one",
            dd.tag, dd.ref, table);
    if (v->record_bytes < 4 * ndims + 4)
        return fail("chunk table %u of %d dimensions has %u-byte records, not %d", table, ndims,
                    v->record_bytes, 4 * ndims + 4);
    return QUORVEL_OK;
}

// The SD vgroups (CDF0.0) as SDstart reads them.  hdf_read_dims keeps one
// dimension per vdata it reaches (fewer when names and sizes repeat) in a
// table of one entry per member; a dimension of empty name has no text,
// which the next dimension's compare (and SDgetdimstrs) reads through.
int32_t Checker::check_sd_vgroups() {
    const Dd key{DFTAG_VG, 0, 0, 0};
    const Dd *begin = std::lower_bound(&dds_[0], &dds_[0] + ndds_, key, dd_less);
    for (const Dd *sd = begin; sd != &dds_[0] + ndds_ && sd->tag == DFTAG_VG; ++sd) {
        if (verdicts_[index_of(*sd)] != vgroup_sd) continue;
        std::size_t got = 0;
        if (const int32_t status = load(*sd, header_read_most, &got); status != QUORVEL_OK)
            return status;
        // The vgroup's own check has bounded the count by its bytes.
        const std::size_t n = u16(buffer_.data());
        const unsigned char *members = buffer_.data() + 2;
        std::size_t dimensions = 0;
        for (std::size_t i = 0, run = leading_v_members(members, n); i < run; ++i) {
            const Dd *vg = member(members, n, i);
            if (vg == nullptr || vg->tag != DFTAG_VG) continue;
            const std::uint8_t made = dimension_vdata_[index_of(*vg)];
            if (made > 0 && (vgroup_flags_[index_of(*vg)] & unnamed) != 0)
                return fail(
                    "SD vgroup (ref %u) makes a dimension of dimension vgroup %u, which has an "
                    "empty name",
                    sd->ref, vg->ref);
            dimensions += made;
        }
        if (dimensions > n)
            return fail(
                "SD vgroup (ref %u) of %zu members names dimension vgroups that make %zu "
                "dimensions; HDF4 keeps at most one per member",
                sd->ref, n, dimensions);
        if (!members_.reserve(std::max<std::size_t>(n, 1))) return no_memory();
        std::size_t variables = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Dd *vg = member(members, n, i);
            if (vg != nullptr && vg->tag == DFTAG_VG && verdicts_[index_of(*vg)] == vgroup_variable)
                members_[variables++] = vg->ref;
        }
        for (std::size_t v = 0; v < variables; ++v) {
            const Dd *var = find(DFTAG_VG, static_cast<std::uint16_t>(members_[v]));
            if (const int32_t status = check_variable(*sd, *var, n, dimensions);
                status != QUORVEL_OK)
                return status;
        }
    }
    return QUORVEL_OK;
}

// A variable vgroup of an SD vgroup of n members, as hdf_read_vars reads
// it, member by member: each dimension vgroup it names takes one entry of
// a table of n (the SD vgroup's count) and SDgetinfo hands the caller one
// size per entry, for arrays of 32.  It takes the data's type from a
// number-type member, and reads stored data even without one.  Without a
// dimension in the SD vgroup,
// the table of dimensions stays NULL and NC_dimid reads through it.  Each
// variable is read once, however many SD vgroups list it.
int32_t Checker::check_variable(const Dd &sd, const Dd &var, std::size_t n,
                                std::size_t dimensions) {
    std::uint8_t &kind_of_var = verdicts_[index_of(var)];
    if (kind_of_var != vgroup_variable) return QUORVEL_OK;
    kind_of_var = vgroup_variable_seen;
    std::size_t got = 0;
    if (const int32_t status = load(var, header_read_most, &got); status != QUORVEL_OK)
        return status;
    const std::size_t k = u16(buffer_.data());
    const unsigned char *of_var = buffer_.data() + 2;
    std::size_t named = 0;
    bool typed = false, data = false;
    for (std::size_t i = 0; i < k; ++i) {
        typed = typed || u16(of_var + 2 * i) == DFTAG_NT;
        data = data || u16(of_var + 2 * i) == DFTAG_SD;
        const Dd *dim = member(of_var, k, i);
        if (dim == nullptr || dim->tag != DFTAG_VG) continue;
        const std::uint8_t kind = verdicts_[index_of(*dim)];
        if (kind != vgroup_dimension && kind != vgroup_dimension_read) continue;
        if (dimensions == 0)
            return fail(
                "SD vgroup (ref %u) holds no dimension HDF4 reads, but its variable "
                "vgroup %u names dimension vgroup %u",
                sd.ref, var.ref, dim->ref);
        ++named;
    }
    if (named > std::min<std::size_t>(n, ranks_most))
        return fail(
            "SD vgroup (ref %u) of %zu members: its variable vgroup %u names %zu dimension "
            "vgroups; HDF4 keeps at most %d, and no more than the SD vgroup's members",
            sd.ref, n, var.ref, named, ranks_most);
    // Without a type, HDF4 reads stored data as values of none (HLPread
    // crashes); a variable never written reads as fill.
    if (data && !typed)
        return fail("SD vgroup (ref %u): its variable vgroup %u names its data but no number type",
                    sd.ref, var.ref);
    return QUORVEL_OK;
}

// Whether SDstart surely reads its datasets from the SD vgroup, and never
// from the dataset groups: hdf_read_xdr_cdf takes the first vgroup of class
// CDF0.0 (by ref), and falls back to hdf_read_ndgs when a member it follows
// fails: a vdata of a dimension or variable vgroup it cannot attach (one
// without its data element), a dimension vdata whose first record a
// DimVal0.1 or unlimited one cannot read; a variable's vgroup,
// vdata or number type missing, a type it cannot map, a dimension vgroup
// that made no dimension, or data with an unlimited dimension after the
// first.
int32_t Checker::sd_vgroup_read(bool *read) {
    *read = false;
    const Dd key{DFTAG_VG, 0, 0, 0};
    const Dd *end = &dds_[0] + ndds_;
    const Dd *sd = std::lower_bound(static_cast<const Dd *>(&dds_[0]), end, key, dd_less);
    while (sd != end && sd->tag == DFTAG_VG && verdicts_[index_of(*sd)] != vgroup_sd) ++sd;
    if (sd == end || sd->tag != DFTAG_VG) return QUORVEL_OK;
    std::size_t got = 0;
    if (const int32_t status = load(*sd, header_read_most, &got); status != QUORVEL_OK)
        return status;
    const std::size_t n = u16(buffer_.data());
    if (!members_.reserve(std::max<std::size_t>(n, 1))) return no_memory();
    const std::size_t run = leading_v_members(buffer_.data() + 2, n);
    std::size_t vgroups = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Dd *vg = member(buffer_.data() + 2, n, i);
        if (vg != nullptr && vg->tag == DFTAG_VG)
            members_[vgroups++] = std::uint32_t{i < run} << 16 | vg->ref;
    }
    // Dimension vgroups of the leading run first: their vdata, and which
    // dimensions they make.
    for (std::size_t m = 0; m < vgroups; ++m) {
        const Dd *vg = find(DFTAG_VG, static_cast<std::uint16_t>(members_[m]));
        const std::uint8_t kind = verdicts_[index_of(*vg)];
        if ((members_[m] >> 16) == 0 || (kind != vgroup_dimension && kind != vgroup_dimension_read))
            continue;
        if (const int32_t status = load(*vg, header_read_most, &got); status != QUORVEL_OK)
            return status;
        const std::size_t k = u16(buffer_.data());
        const unsigned char *of_dim = buffer_.data() + 2;
        const bool unlimited = (vgroup_flags_[index_of(*vg)] & unlimited_dimension) != 0;
        for (std::size_t i = 0, in_run = leading_v_members(of_dim, k); i < in_run; ++i) {
            if (u16(of_dim + 2 * i) != DFTAG_VH) continue;
            const Vdata *v = attachable_vdata(u16(of_dim + 2 * (k + i)));
            if (v == nullptr) return QUORVEL_OK;  // VSattach fails
            if ((v->dim_values01 || unlimited) && v->records < 1)
                return QUORVEL_OK;  // VSread of its first record fails
        }
        if (dimension_vdata_[index_of(*vg)] > 0) vgroup_flags_[index_of(*vg)] |= made_dimension;
    }
    for (std::size_t m = 0; m < vgroups; ++m) {
        const Dd *vg = find(DFTAG_VG, static_cast<std::uint16_t>(members_[m]));
        const std::uint8_t kind = verdicts_[index_of(*vg)];
        if (kind != vgroup_variable && kind != vgroup_variable_seen) continue;
        if (const int32_t status = load(*vg, header_read_most, &got); status != QUORVEL_OK)
            return status;
        const std::size_t k = u16(buffer_.data());
        // NC_var_shape of a variable with data and an unlimited dimension
        // fails unless that dimension comes first.
        std::size_t dimensions = 0;
        bool later_unlimited = false, data = false;
        for (std::size_t i = 0; i < k; ++i) {
            const std::uint16_t tag = u16(buffer_.data() + 2 + 2 * i);
            const std::uint16_t ref = u16(buffer_.data() + 2 + 2 * (k + i));
            const Dd *element = find_any(tag, ref);
            data = data || tag == DFTAG_SD;
            if (tag == DFTAG_VG) {
                if (element == nullptr) return QUORVEL_OK;
                const std::uint8_t sub = verdicts_[index_of(*element)];
                if (sub != vgroup_dimension && sub != vgroup_dimension_read) continue;
                const std::uint8_t flags = vgroup_flags_[index_of(*element)];
                if ((flags & made_dimension) == 0) return QUORVEL_OK;  // NC_dimid may fail
                later_unlimited =
                    later_unlimited || (dimensions > 0 && (flags & unlimited_dimension) != 0);
                ++dimensions;
            } else if (tag == DFTAG_VH) {
                if (attachable_vdata(ref) == nullptr) return QUORVEL_OK;
            } else if (tag == DFTAG_NT) {
                if (element == nullptr || element->tag != DFTAG_NT) return QUORVEL_OK;
                std::uint8_t use = 0;
                if (const int32_t status = number_type_use(*element, &use); status != QUORVEL_OK)
                    return status;
                if ((use & 8) == 0) return QUORVEL_OK;  // hdf_unmap_type fails
            }
        }
        if (data && later_unlimited) return QUORVEL_OK;
    }
    *read = true;
    return QUORVEL_OK;
}

// Dataset groups (NDG, SDG) come last, when every element they name has
// been checked.  SDstart reads them when a file has no SD vgroup it can
// read, in hdf_read_ndgs, which trusts them twice over: a member it cannot
// read makes it free its shared 1 KiB buffer and keep the pointer, so the
// next such open in the process frees it again; and it collects a group's
// attributes in an array of 100 without counting.
int32_t Checker::check_groups() {
    std::size_t annotations = 0;
    bool groups = false;
    for (std::size_t i = 0; i < ndds_; ++i) {
        const std::uint16_t tag = dds_[i].tag;
        if (tag == DFTAG_DIL || tag == DFTAG_DIA) ++annotations;
        if (tag == DFTAG_NDG || tag == DFTAG_SDG) groups = true;
    }
    if (!groups) return QUORVEL_OK;
    if (!annotated_.reserve(std::max<std::size_t>(annotations, 1))) return no_memory();
    // Each data label and description of a group is one more attribute.
    for (std::size_t i = 0; i < ndds_; ++i) {
        const Dd &dd = dds_[i];
        if (dd.tag != DFTAG_DIL && dd.tag != DFTAG_DIA) continue;
        unsigned char target[4];  // at least 4 bytes: checked with the element
        if (!src_.read(static_cast<std::uint64_t>(dd.offset), target, sizeof target))
            return fail("cannot read tag %u ref %u at offset %d", dd.tag, dd.ref, dd.offset);
        if (u16(target) == DFTAG_NDG || u16(target) == DFTAG_SDG)
            annotated_[nannotated_++] = u32(target);
    }
    std::sort(annotated_.data(), annotated_.data() + nannotated_);
    for (std::size_t i = 0; i < ndds_; ++i) {
        if (dds_[i].tag != DFTAG_NDG && dds_[i].tag != DFTAG_SDG) continue;
        if (const int32_t status = check_group(dds_[i]); status != QUORVEL_OK) return status;
    }
    return QUORVEL_OK;
}

int32_t Checker::check_group(const Dd &dd) {
    if (dd.length > static_cast<std::int32_t>(header_read_most))
        return fail("dataset group (tag %u ref %u) is %d bytes long", dd.tag, dd.ref, dd.length);
    std::size_t got = 0;
    if (const int32_t status = load(dd, header_read_most, &got); status != QUORVEL_OK)
        return status;
    const std::uint32_t key = std::uint32_t{dd.tag} << 16 | dd.ref;
    const auto [first, last] =
        std::equal_range(annotated_.data(), annotated_.data() + nannotated_, key);
    // Label, unit and format, then the annotations.
    std::int64_t attributes = 3 + (last - first);
    bool dimensions = false;
    for (std::size_t at = 0; at + 4 <= got; at += 4) {
        const std::uint16_t tag = u16(buffer_.data() + at);
        const std::uint16_t ref = u16(buffer_.data() + at + 2);
        int per_member = 0;
        switch (tag) {
            case DFTAG_SDD:
                if (const int32_t status = check_group_sdd(dd, ref); status != QUORVEL_OK)
                    return status;
                dimensions = true;
                continue;
            case DFTAG_SDLNK:
                if (dd.tag == DFTAG_SDG) continue;  // SDGs skip their links
                break;
            case DFTAG_SDL:
            case DFTAG_SDU:
            case DFTAG_SDF:
            case DFTAG_SDS:
                break;  // read for each dimension: a missing one is a null pointer
            case DFTAG_SDC:
                per_member = 1;  // coordsys
                break;
            case DFTAG_SDM:
                per_member = 2;  // valid_max, valid_min
                break;
            case DFTAG_CAL:
                per_member = 5;  // scale_factor, add_offset, their errors, calibrated_nt
                break;
            default:
                continue;
        }
        if (find_any(tag, ref) == nullptr)
            return fail(
                "dataset group (tag %u ref %u) names tag %u ref %u, which is not in the file",
                dd.tag, dd.ref, tag, ref);
        attributes += per_member;
    }
    // Without one, HDF4 walks the rank and sizes of the group before (freed).
    if (!dimensions)
        return fail("dataset group (tag %u ref %u) names no dimension record", dd.tag, dd.ref);
    if (attributes > group_attributes_most)
        return fail(
            "dataset group (tag %u ref %u) makes more than %d attributes, the most HDF4 keeps "
            "for one",
            dd.tag, dd.ref, group_attributes_most);
    return QUORVEL_OK;
}

// A group's dimension record as hdf_read_ndgs reads it: a rank above 0,
// no negative size, and number types it can use, each of them in the file.
int32_t Checker::check_group_sdd(const Dd &group, std::uint16_t ref) {
    const Dd *sdd = find_any(DFTAG_SDD, ref);
    if (sdd == nullptr || sdd->tag != DFTAG_SDD)
        return fail(
            "dataset group (tag %u ref %u) names dimension record %u, which is not in the file",
            group.tag, group.ref, ref);
    std::uint8_t &checked = verdicts_[index_of(*sdd)];
    if (checked != 0) return QUORVEL_OK;
    // The record's own check has bounded the rank and the length.
    unsigned char record[2 + 8 * ranks_most + 4];
    const std::size_t bytes = std::min(sizeof record, static_cast<std::size_t>(sdd->length));
    if (!src_.read(static_cast<std::uint64_t>(sdd->offset), record, bytes))
        return fail("cannot read tag %u ref %u at offset %d", sdd->tag, sdd->ref, sdd->offset);
    const std::int16_t rank = i16(record);
    if (rank <= 0)
        return fail("dataset group (tag %u ref %u): dimension record %u has rank %d", group.tag,
                    group.ref, ref, rank);
    const auto ranks = static_cast<std::size_t>(rank);
    for (std::size_t d = 0; d < ranks; ++d) {
        if (const std::int32_t size = i32(record + 2 + 4 * d); size < 0)
            return fail(
                "dataset group (tag %u ref %u): dimension record %u gives dimension %zu size %d",
                group.tag, group.ref, ref, d, size);
    }
    const unsigned char *types = record + 2 + 4 * ranks;
    for (std::size_t i = 0; i <= ranks; ++i) {
        const std::uint16_t nt_tag = u16(types + 4 * i);
        const std::uint16_t nt_ref = u16(types + 4 * i + 2);
        const Dd *nt = find_any(nt_tag, nt_ref);
        if (nt == nullptr)
            return fail(
                "dataset group (tag %u ref %u): dimension record %u names number type tag %u ref "
                "%u, which is not in the file",
                group.tag, group.ref, ref, nt_tag, nt_ref);
        std::uint8_t use = 0;
        if (const int32_t status = number_type_use(*nt, &use); status != QUORVEL_OK) return status;
        // The first is the data's: HDF4 must also map it to a netCDF type.
        if ((use & (i == 0 ? 4 : 2)) == 0)
            return fail(
                "dataset group (tag %u ref %u): dimension record %u names number type %u, "
                "which HDF4 cannot read %s",
                group.tag, group.ref, ref, nt_ref, i == 0 ? "as a dataset's" : "as a scale's");
    }
    checked = 1;
    return QUORVEL_OK;
}

// What hdf_read_ndgs can do with a number-type record, worked out once per
// record: 2 set, hdf_check_nt accepts it (version 1 with no or the IEEE
// format, the little-endian format, or the machine's own: DFMT_LINUX64 on
// the machines this is built for); 4 set, hdf_unmap_type too (no 64-bit
// integers); 8 set, hdf_unmap_type alone.
int32_t Checker::number_type_use(const Dd &nt, std::uint8_t *use) {
    std::uint8_t &verdict = verdicts_[index_of(nt)];
    if (verdict == 0) {
        unsigned char bytes[4];  // 4 bytes long: checked with the element
        if (!src_.read(static_cast<std::uint64_t>(nt.offset), bytes, sizeof bytes))
            return fail("cannot read tag %u ref %u at offset %d", nt.tag, nt.ref, nt.offset);
        const std::uint8_t version = bytes[0], type = bytes[1], format = bytes[3];
        const bool character = type == DFNT_CHAR8 || type == DFNT_UCHAR8;
        const bool checked =
            (version == DFNT_VERSION && (format == DFNTF_NONE || format == DFNTF_IEEE)) ||
            format == DFNTF_PC || (character && format == DFNTF_IEEE);
        const bool maps = character || type == DFNT_INT8 || type == DFNT_UINT8 ||
                          type == DFNT_INT16 || type == DFNT_UINT16 || type == DFNT_INT32 ||
                          type == DFNT_UINT32 || type == DFNT_FLOAT32 || type == DFNT_FLOAT64;
        verdict = static_cast<std::uint8_t>(1 | (checked ? 2 : 0) | (checked && maps ? 4 : 0) |
                                            (maps ? 8 : 0));
    }
    *use = verdict;
    return QUORVEL_OK;
}

// The structure, then, when asked, the payloads over the same descriptors.
int32_t check_source(const Source &source, std::uint32_t flags, char *reason,
                     std::size_t reason_size) {
    Checker checker(source, reason, reason_size);
    int32_t status = checker.run();
    if (status == QUORVEL_OK && (flags & QUORVEL_CHECK_PAYLOADS) != 0)
        status = check_payloads(source, checker.descriptors(), checker.descriptor_count(), reason,
                                reason_size);
    return status;
}

}  // namespace

int32_t check_file_bytes(const unsigned char *bytes, std::size_t size, char *reason,
                         std::size_t reason_size, std::uint32_t flags) {
    if (reason != nullptr && reason_size > 0) reason[0] = '\0';
    Source source;
    source.memory = bytes;
    source.size = bytes == nullptr ? 0 : size;
    return check_source(source, flags, reason, reason_size);
}

}  // namespace quorvel

extern "C" QUORVEL_API int32_t quorvel_check_file_flags(const char *path, uint32_t flags,
                                                        char *reason, size_t size) {
    if (reason != nullptr && size > 0) reason[0] = '\0';
    const auto say = [&](const char *text) {
        if (reason != nullptr && size > 0) std::snprintf(reason, size, "%s", text);
    };
    if ((flags & ~std::uint32_t{QUORVEL_CHECK_PAYLOADS}) != 0) {
        if (reason != nullptr && size > 0)
            std::snprintf(reason, size, "unknown check flags 0x%x",
                          flags & ~std::uint32_t{QUORVEL_CHECK_PAYLOADS});
        return QUORVEL_REFUSED;
    }
    if (path == nullptr) {
        say("no file named");
        return QUORVEL_NOT_FOUND;
    }
    // O_NONBLOCK: a FIFO must not hold the check up; it is refused below.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say(std::strerror(errno));
        return QUORVEL_NOT_FOUND;
    }
    struct stat info {};
    int32_t status = QUORVEL_MALFORMED;
    if (fstat(fd, &info) != 0) {
        say(std::strerror(errno));
        status = QUORVEL_NOT_FOUND;
    } else if (!S_ISREG(info.st_mode)) {
        say(S_ISDIR(info.st_mode) ? "a directory, not a file" : "not a regular file");
    } else {
        quorvel::Source source;
        source.fd = fd;
        source.size = static_cast<std::uint64_t>(info.st_size);
        // Without its read-ahead block the check reads unbuffered: slower,
        // same verdict.
        source.block =
            static_cast<unsigned char *>(quorvel::heap_malloc(quorvel::Source::kReadAhead));
        status = quorvel::check_source(source, flags, reason, size);
        std::free(source.block);
    }
    close(fd);
    return status;
}

extern "C" QUORVEL_API int32_t quorvel_check_file(const char *path, char *reason, size_t size) {
    return quorvel_check_file_flags(path, 0, reason, size);
}
