// Records, listing, type names and value text, open-failure reporters and
// the ODL metadata lookup.
#include "quorvel.h"

#include <mfhdf.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "alloc.h"
#include "internal.h"
#include "io.h"
#include "number_types.h"
#include "report.h"

namespace {

using quorvel::NumberType;
using quorvel::ValueKind;

// Name slots by code; codes without a type have no name.
constexpr std::array<const char *, quorvel::max_base_code + 1> make_typenames() {
    std::array<const char *, quorvel::max_base_code + 1> slots{};
    for (const NumberType &t : quorvel::number_types) slots[t.code] = t.name;
    return slots;
}

constexpr std::array<const char *, quorvel::max_base_code + 1> typenames = make_typenames();
static_assert(typenames[10] == nullptr && typenames[3] != nullptr);

// Room fmt_hdf_val always allocates; longer values get a larger text.
constexpr std::size_t value_text_size = 40;

template <typename T>
T element(const void *data, std::int32_t index) {
    T value;
    std::memcpy(&value,
                static_cast<const unsigned char *>(data) +
                    static_cast<std::ptrdiff_t>(index) * std::ptrdiff_t{sizeof(T)},
                sizeof value);
    return value;
}

// Room for the longest value text: "%f" of -DBL_MAX is 317 characters, and
// a locale's decimal point may take a few bytes more.
constexpr std::size_t max_value_text = 384;
using ValueBuffer = std::array<char, max_value_text>;

// to_chars gives "%f"'s digits only where the decimal point is '.'; under
// another locale floats keep printf's text.  Checked once per call.
bool decimal_point_is_dot() {
    const char *point = std::localeconv()->decimal_point;
    return point[0] == '.' && point[1] == '\0';
}

template <typename T>
std::size_t integer_text(char *out, T value) {
    return static_cast<std::size_t>(std::to_chars(out, out + max_value_text, value).ptr - out);
}

std::size_t float_text(char *out, double value, bool dot) {
    if (!dot) {
        const int length = std::snprintf(out, max_value_text, "%f", value);
        return length > 0 ? static_cast<std::size_t>(length) : 0;
    }
    const auto result =
        std::to_chars(out, out + max_value_text, value, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(result.ptr - out);
}

// The text printf's conversion for the type gives ("%d", "%c", "%f", "%lu"
// …), not terminated; returns its length.  A zero character is an empty
// text, as "%s" shows it.
template <typename T>
std::size_t element_text(char *out, const void *data, std::int32_t index, bool dot) {
    const T value = element<T>(data, index);
    if constexpr (std::is_floating_point_v<T>) {
        return float_text(out, static_cast<double>(value), dot);
    } else if constexpr (std::is_same_v<T, char>) {
        out[0] = value;
        return value != '\0' ? 1 : 0;
    } else {
        return integer_text(out, value);
    }
}

// Indexed by ValueKind, in the order of its values.
using ElementText = std::size_t (*)(char *, const void *, std::int32_t, bool);
constexpr std::array<ElementText, 12> element_texts{
    element_text<unsigned char>, element_text<char>,          element_text<float>,
    element_text<double>,        element_text<std::int8_t>,   element_text<std::uint8_t>,
    element_text<std::int16_t>,  element_text<std::uint16_t>, element_text<std::int32_t>,
    element_text<std::uint32_t>, element_text<std::int64_t>,  element_text<std::uint64_t>,
};
static_assert(static_cast<std::size_t>(ValueKind::uint64) + 1 == element_texts.size());

std::size_t format_value(char *out, const void *data, std::int32_t index, ValueKind kind,
                         bool dot) {
    return element_texts[static_cast<std::size_t>(kind)](out, data, index, dot);
}

// The table entry of a value's type, or nullptr after the report that
// fmt_hdf_val gives for an unknown type.
const NumberType *value_type(std::int32_t number_type) {
    const NumberType *type = quorvel::find_number_type(number_type);
    if (type == nullptr) quorvel::report_unknown_type(number_type);
    return type;
}

// ---- Dataset and attribute records, listing

// HDF4 accepts names of 256 characters (H4_MAX_NC_NAME) and writes them with
// their zero byte, one byte more than a record's name field holds.  load_att
// lets SDattrinfo write into the record itself: that byte lands on the first
// byte of count, which is stored after the call.
static_assert(offsetof(att_record, count) == offsetof(att_record, name) + QUORVEL_NAME_SIZE &&
              QUORVEL_NAME_SIZE == H4_MAX_NC_NAME &&
              sizeof(att_record) - offsetof(att_record, name) > H4_MAX_NC_NAME);

// init_attlist leaves the records to load_att, which writes every field (the
// name up to its zero byte): there are no padding bytes to clear.
static_assert(sizeof(att_record) == offsetof(att_record, data) + sizeof(void *));

// DFKNTsize's results for the base codes, so that the common types need no
// call into HDF4; 0 where there is no type, and for the 64-bit integers,
// which HDF4 4.2.15 gives no size (asked, they stay refused).
constexpr std::array<std::int32_t, quorvel::max_base_code + 1> make_base_sizes() {
    std::array<std::int32_t, quorvel::max_base_code + 1> sizes{};
    for (const NumberType &t : quorvel::number_types) {
        if (t.kind != ValueKind::int64 && t.kind != ValueKind::uint64) sizes[t.code] = t.size;
    }
    return sizes;
}

constexpr std::array<std::int32_t, quorvel::max_base_code + 1> base_sizes = make_base_sizes();

// DFKNTsize(number_type): -1 for an unknown type.
int32 type_size(int32_t number_type) {
    const auto slot = static_cast<std::uint32_t>(number_type);
    if (slot <= quorvel::max_base_code && base_sizes[slot] != 0) return base_sizes[slot];
    return DFKNTsize(number_type);  // flagged codes and codes without a table entry
}

// Never asks malloc for 0 bytes, so that nullptr always means no memory.
void *allocate(std::size_t bytes) {
    return quorvel::heap_malloc(std::max<std::size_t>(bytes, 1));
}

// Bytes that HDF4 writes for `count` values of `number_type` in memory, or
// false when the type is unknown or the product is negative or does not fit.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): count, then type, as in HDF4
bool value_bytes(int32_t count, int32_t number_type, std::size_t *bytes) {
    const int32 size = type_size(number_type);
    return count >= 0 && size > 0 && !__builtin_mul_overflow(count, size, bytes);
}

// load_att's work, inlined into init_attlist's loop.
inline int32_t load_attribute(int32_t obj_id, int32_t attr_index, att_record *attribute) {
    attribute->obj_id = obj_id;
    attribute->attr_index = attr_index;
    attribute->data = nullptr;

    // The name field and the count after it, as bytes: SDattrinfo writes the
    // name and its zero byte, 257 bytes at most, and refuses a call before
    // writing anything, which leaves the empty text.  A nonzero mark in the
    // byte after the field tells whether the zero byte went there.
    char *name = reinterpret_cast<char *>(attribute) + offsetof(att_record, name);
    name[0] = '\0';
    name[QUORVEL_NAME_SIZE] = '\1';
    int32 number_type = 0;
    int32 count = 0;
    const int32_t status = SDattrinfo(obj_id, attr_index, name, &number_type, &count);
    // A 256-character name keeps its first 255; the bytes past a shorter
    // name's zero byte are left as they are.
    if (name[QUORVEL_NAME_SIZE] == '\0') name[QUORVEL_NAME_SIZE - 1] = '\0';
    attribute->count = count;
    attribute->number_type = number_type;
    if (status != 0) return status;
    if (count <= 0) return 0;

    std::size_t bytes = 0;
    if (!value_bytes(count, number_type, &bytes)) return FAIL;
    attribute->data = allocate(bytes);
    if (attribute->data == nullptr) return FAIL;
    return SDreadattr(obj_id, attr_index, attribute->data);
}

// Product of the used sizes (1 for rank 0), or false when a size is negative,
// the rank is beyond the dims field, or the product does not fit an int32.
bool value_count(const sds_record &record, int32_t *nvalues) {
    if (record.rank > QUORVEL_MAX_DIMS) return false;
    int32_t product = 1;
    for (int32_t i = 0; i < record.rank; ++i) {
        if (record.dims[i] < 0 || __builtin_mul_overflow(product, record.dims[i], &product))
            return false;
    }
    *nvalues = product;
    return true;
}

// The 10-column type field must never receive a null text.
const char *type_label(int32_t number_type) {
    const char *name = hdf_typename(number_type);
    return name != nullptr ? name : "unknown";
}

// Name fields are printed with a precision so that a hand-made record
// without its zero byte is never read past its field.
constexpr const char *padded_name = "%-22.255s";

// Value texts for standard output, gathered into one buffer instead of a
// text per value; what reaches the stream is the same.
class ValueWriter {
  public:
    ValueWriter() : dot_(decimal_point_is_dot()) {}
    ValueWriter(const ValueWriter &) = delete;
    ValueWriter &operator=(const ValueWriter &) = delete;
    ~ValueWriter() { flush(); }

    void text(const char *text, std::size_t length) {
        if (used_ + length > buffer_.size()) flush();
        std::memcpy(buffer_.data() + used_, text, length);
        used_ += length;
    }
    void value(const void *data, int32_t index, int32_t number_type) {
        const NumberType *type = quorvel::find_number_type(number_type);
        if (type == nullptr) {
            flush();  // keeps its place among the earlier output
            value_type(number_type);
            return;
        }
        if (used_ + max_value_text > buffer_.size()) flush();
        used_ += format_value(buffer_.data() + used_, data, index, type->kind, dot_);
    }
    void flush() {
        std::fwrite(buffer_.data(), 1, used_, stdout);
        used_ = 0;
    }

  private:
    std::array<char, 16384> buffer_;
    std::size_t used_ = 0;
    bool dot_;
};

void print_value(const void *data, int32_t index, int32_t number_type) {
    ValueWriter().value(data, index, number_type);
}

// Records that init_sdslist hands to nobody: released, and their accesses
// ended, when the list goes.
class RecordList {
  public:
    explicit RecordList(int32_t count)
        : records_(static_cast<sds_record *>(
              quorvel::heap_calloc(static_cast<std::size_t>(count), sizeof(sds_record)))),
          count_(records_ != nullptr ? count : 0) {}
    RecordList(const RecordList &) = delete;
    RecordList &operator=(const RecordList &) = delete;
    ~RecordList() {
        for (int32_t i = 0; i < count_; ++i) free_sds(&records_[i]);
        std::free(records_);
    }
    int32_t size() const { return count_; }
    sds_record &operator[](int32_t i) { return records_[i]; }

  private:
    sds_record *records_;
    int32_t count_;
};

// Asks for transparent huge pages under a fresh buffer that pread fills at
// once: one fault per 2 MiB instead of per 4 KiB.  Only advice: where the
// kernel declines, nothing changes.
void prefer_huge_pages(void *data, std::size_t bytes) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::size_t skip = (huge - at % huge) % huge;  // to the first whole huge page
    if (bytes < skip + huge) return;
    const std::size_t length = (bytes - skip) / huge * huge;
    madvise(static_cast<unsigned char *>(data) + skip, length, MADV_HUGEPAGE);
}

}  // namespace

extern "C" {

void fopen_warn(const char *path, const char *src_file, int32_t src_line) {
    quorvel::report_open_failure('W', path, src_file, src_line);
}

void fopen_err(const char *path, const char *src_file, int32_t src_line) {
    quorvel::report_open_failure('E', path, src_file, src_line);
    std::exit(1);
}

const char *hdf_typename(int32_t number_type) {
    const auto slot = static_cast<std::uint32_t>(number_type);
    if (slot > quorvel::max_base_code) return "unknown";
    return typenames[slot];
}

char *fmt_hdf_val(const void *data, int32_t index, int32_t number_type) {
    auto *text = static_cast<char *>(quorvel::heap_calloc(value_text_size, 1));
    if (text == nullptr || data == nullptr) return text;
    const NumberType *type = value_type(number_type);
    if (type == nullptr) return text;

    ValueBuffer buffer;
    const std::size_t length =
        format_value(buffer.data(), data, index, type->kind, decimal_point_is_dot());
    if (length >= value_text_size) {
        // A float of large magnitude: never cut it, give it the room it needs.
        std::free(text);
        text = static_cast<char *>(quorvel::heap_calloc(length + 1, 1));
        if (text == nullptr) return nullptr;
    }
    std::memcpy(text, buffer.data(), length);
    return text;
}

// ---- Dataset and attribute records

int32_t init_sds_byname(int32_t sd_id, const char *sds_name, sds_record *record) {
    *record = sds_record{};
    // The cleared field already ends the name.
    std::memcpy(record->name, sds_name, strnlen(sds_name, sizeof record->name - 1));
    record->sds_id = quorvel::select_by_name(sd_id, sds_name).sds_id;
    // The access stays open until free_sds.
    return SDgetinfo(record->sds_id, nullptr, &record->rank, record->dims, &record->number_type,
                     &record->natts);
}

int32_t readall_sds(sds_record *record) {
    if (record->sds_id == FAIL) return FAIL;

    int32_t nvalues = 0;
    if (!value_count(*record, &nvalues)) return FAIL;
    std::size_t bytes = 0;
    if (!value_bytes(nvalues, record->number_type, &bytes)) return FAIL;
    // Unused edges stay 0, so HDF4 never writes more than the product above.
    std::array<int32, H4_MAX_VAR_DIMS> start{};
    std::array<int32, H4_MAX_VAR_DIMS> edge{};
    std::copy_n(record->dims, std::max(record->rank, 0), edge.begin());
    record->nvalues = nvalues;

    // Replaces an earlier buffer, not freed.  A large plain dataset is read
    // from the file itself, which writes every byte.  What HDF4 reads goes
    // into zeroed memory: it can report success without writing the buffer
    // (a netCDF file read through its netCDF layer), and then the values
    // read are zeros, never stale memory.  Large buffers are fresh zeroed
    // pages, so calloc makes no second pass.
    const bool large = bytes > quorvel::transfer_piece_bytes;
    const int32_t sd_id = large ? quorvel::file_of_access(record->sds_id) : FAIL;
    record->data = nullptr;
    if (sd_id != FAIL) {
        void *data = quorvel::heap_malloc(bytes);
        if (data == nullptr) return FAIL;
        prefer_huge_pages(data, bytes);
        if (quorvel::read_direct(sd_id, record->sds_id, start.data(), edge.data(), data)) {
            record->data = data;
            return SUCCEED;
        }
        std::free(data);
    }
    record->data = quorvel::heap_calloc(std::max<std::size_t>(bytes, 1), 1);
    if (record->data == nullptr) return FAIL;
    if (large) prefer_huge_pages(record->data, bytes);
    return quorvel::read_in_pieces(record->sds_id, start.data(), edge.data(), record->data);
}

int32_t init_attlist(sds_record *record) {
    const int32_t natts = record->natts;
    if (natts < 0) return FAIL;
    // Replaces an earlier array without freeing it.  load_att writes every
    // field of every record; the one record of an empty list is zeroed.
    record->atts = static_cast<att_record *>(
        natts == 0 ? quorvel::heap_calloc(1, sizeof(att_record))
                   : quorvel::heap_malloc(static_cast<std::size_t>(natts) * sizeof(att_record)));
    if (record->atts == nullptr || natts == 0) return FAIL;

    int32_t status = 0;
    for (int32_t i = 0; i < natts; ++i) {
        const int32_t loaded = load_attribute(record->sds_id, i, &record->atts[i]);
        if (status == 0) status = loaded;
    }
    return status;
}

int32_t free_sds(sds_record *record) {
    std::free(record->data);
    record->data = nullptr;
    if (record->atts != nullptr) {
        // The array goes too: its data fields need not be cleared.
        for (int32_t i = 0; i < record->natts; ++i) std::free(record->atts[i].data);
        std::free(record->atts);
        record->atts = nullptr;
    }
    const int32_t status = SDendaccess(record->sds_id);
    record->sds_id = FAIL;
    return status;
}

int32_t load_att(int32_t obj_id, int32_t attr_index, att_record *attribute) {
    return load_attribute(obj_id, attr_index, attribute);
}

int32_t load_att_byname(int32_t obj_id, const char *attr_name, att_record *attribute) {
    return load_att(obj_id, SDfindattr(obj_id, attr_name), attribute);
}

// ---- Listing

void print_sds_info(sds_record record) {
    std::printf("%4s", "");
    std::printf(padded_name, record.name);
    if (record.sds_id == FAIL) {
        std::putchar('\n');
        return;
    }
    std::printf("%10s [", type_label(record.number_type));
    const int32_t rank = std::min(record.rank, QUORVEL_MAX_DIMS);
    for (int32_t i = 0; i < rank; ++i)
        std::printf("%d%c", record.dims[i], i + 1 < rank ? ',' : ']');
    std::putchar('\n');
}

int32_t init_sdslist(int32_t sd_id, const char *const *names) {
    if (names[0] == nullptr) return 0;
    int32_t count = 0;
    while (names[count] != nullptr) ++count;

    RecordList records(count);
    if (records.size() == 0) return count;  // no memory: nothing to list
    for (int32_t i = 0; i < count; ++i) init_sds_byname(sd_id, names[i], &records[i]);
    for (int32_t i = 0; i < count; ++i) print_sds_info(records[i]);
    return count;
}

void print_att_info(att_record record) {
    if (record.data == nullptr) return;
    std::printf("%8s", "");
    std::printf(padded_name, record.name);
    std::printf("  %10s [%d]", type_label(record.number_type), record.count);
    if (record.count == 1) {
        std::printf(" = ");
        print_value(record.data, 0, record.number_type);
    }
    std::putchar('\n');
}

void print_att_vals(att_record record) {
    std::printf(padded_name, record.name);
    std::printf(" = ");
    if (record.data == nullptr) return;  // the line stays open
    if (record.number_type == DFNT_CHAR8) {
        // At most count characters, fewer when a zero byte comes first.
        std::printf("\"%.*s\"\n", std::max(record.count, 0),
                    static_cast<const char *>(record.data));
        return;
    }
    if (record.count == 1) {
        print_value(record.data, 0, record.number_type);
        std::putchar('\n');
        return;
    }
    ValueWriter out;
    out.text("[", 1);
    for (int32_t i = 0; i < record.count; ++i) {
        if (i > 0) out.text(", ", 2);
        out.value(record.data, i, record.number_type);
    }
    if (record.count > 0)
        out.text("]\n", 2);
    else
        out.text("\n", 1);
}

}  // extern "C"

// ODL metadata lookup.

namespace {

// Room for the ODL attributes HDF-EOS writes (32,000 bytes) and a zero byte.
constexpr std::size_t odl_stack_size = 32768;

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

// `text` has room for the attribute's `size` bytes and a zero byte.
int32_t lookup_in_attribute(int32 sd_id, int32 attr_index, const char *attr_name, char *text,
                            std::size_t size, const char *item_name, char *value) {
    if (SDreadattr(sd_id, attr_index, text) != 0) {
        quorvel::report_unreadable_attribute(attr_name);
        return FAIL;
    }
    text[size] = '\0';
    return parse_odl(text, item_name, value) != 0 ? 0 : FAIL;
}

}  // namespace

extern "C" {

int32_t parse_odl(const char *odl_text, const char *item_name, char *value) {
    const char *item = std::strstr(odl_text, item_name);
    if (item == nullptr) return 0;
    const char *keyword = std::strstr(item, "VALUE");
    if (keyword == nullptr) return 0;
    const char *equals = std::strchr(keyword, '=');
    if (equals == nullptr) return 0;

    const char *start = equals + 1;
    while (*start == ' ') ++start;
    const char *end = std::strchr(start, *start == '(' ? ')' : '\n');
    if (end == nullptr) return 0;
    while (*start == '(' || *start == '"') ++start;

    char *out = value;
    for (const char *p = start; p < end && *p != '\0'; ++p) {
        if (*p == '"' || *p == '\n') continue;
        *out++ = *p;
        if (*p == ' ') {
            while (p[1] == ' ') ++p;
        }
    }
    *out = '\0';
    return 1;
}

int32_t get_hdfeos_meta(int32_t sd_id, const char *attr_name, const char *item_name, char *value) {
    // Not cleared: only the attribute's bytes and the zero byte after them are read.
    std::array<char, odl_stack_size> buffer;
    const int32 attr_index = SDfindattr(sd_id, attr_name);
    std::array<char, H4_MAX_NC_NAME> name{};
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sd_id, attr_index, name.data(), &type, &count) == FAIL || count < 0 ||
        DFKNTsize(type) <= 0) {
        quorvel::report_unreadable_attribute(attr_name);
        return FAIL;
    }
    const auto size = static_cast<std::size_t>(count) * static_cast<std::size_t>(DFKNTsize(type));
    if (size < buffer.size()) {
        return lookup_in_attribute(sd_id, attr_index, attr_name, buffer.data(), size, item_name,
                                   value);
    }
    // Too long for the stack buffer and its zero byte: read it whole.
    const std::unique_ptr<char, FreeText> text(static_cast<char *>(quorvel::heap_malloc(size + 1)));
    if (text == nullptr) return FAIL;
    return lookup_in_attribute(sd_id, attr_index, attr_name, text.get(), size, item_name, value);
}

}  // extern "C"
