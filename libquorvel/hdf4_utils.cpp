// Records, listing, type names and value text, open-failure reporters and
// the ODL metadata lookup.
#include "quorvel.h"

#include <mfhdf.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "number_types.h"
#include "report.h"

namespace quorvel {

void report_located(std::FILE *out, const char *file, int line, const char *detail, ...) {
    std::fprintf(out, "-E- %s line %d: ", file, line);
    va_list args;
    va_start(args, detail);
    std::vfprintf(out, detail, args);
    va_end(args);
}

}  // namespace quorvel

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
    std::memcpy(&value, static_cast<const unsigned char *>(data) +
                            static_cast<std::ptrdiff_t>(index) * std::ptrdiff_t{sizeof(T)},
                sizeof value);
    return value;
}

// snprintf's contract: writes at most `size` bytes, returns the full length.
int format_value(char *out, std::size_t size, const void *data, std::int32_t index,
                 ValueKind kind) {
    switch (kind) {
        case ValueKind::uchar8:
            return std::snprintf(out, size, "%d", element<unsigned char>(data, index));
        case ValueKind::char8:
            return std::snprintf(out, size, "%c", element<char>(data, index));
        case ValueKind::float32:
            return std::snprintf(out, size, "%f",
                                 static_cast<double>(element<float>(data, index)));
        case ValueKind::float64:
            return std::snprintf(out, size, "%f", element<double>(data, index));
        case ValueKind::int8:
            return std::snprintf(out, size, "%d", element<std::int8_t>(data, index));
        case ValueKind::uint8:
            return std::snprintf(out, size, "%u", element<std::uint8_t>(data, index));
        case ValueKind::int16:
            return std::snprintf(out, size, "%d", element<std::int16_t>(data, index));
        case ValueKind::uint16:
            return std::snprintf(out, size, "%u", element<std::uint16_t>(data, index));
        case ValueKind::int32:
            return std::snprintf(out, size, "%ld",
                                 static_cast<long>(element<std::int32_t>(data, index)));
        case ValueKind::uint32:
            return std::snprintf(
                out, size, "%lu",
                static_cast<unsigned long>(element<std::uint32_t>(data, index)));
        case ValueKind::int64:
            return std::snprintf(out, size, "%lld",
                                 static_cast<long long>(element<std::int64_t>(data, index)));
        case ValueKind::uint64:
            return std::snprintf(
                out, size, "%llu",
                static_cast<unsigned long long>(element<std::uint64_t>(data, index)));
    }
    return 0;
}

}  // namespace

extern "C" {

void fopen_warn(const char *path, const char *src_file, int32_t src_line) {
    std::fprintf(stderr, "-W- %s:%d: Cannot open file: %s\n", src_file, src_line, path);
}

void fopen_err(const char *path, const char *src_file, int32_t src_line) {
    std::fprintf(stderr, "-E- %s:%d: Cannot open file: %s\n", src_file, src_line, path);
    std::exit(1);
}

const char *hdf_typename(int32_t number_type) {
    const auto slot = static_cast<std::uint32_t>(number_type);
    if (slot > quorvel::max_base_code) return "unknown";
    return typenames[slot];
}

char *fmt_hdf_val(const void *data, int32_t index, int32_t number_type) {
    auto *text = static_cast<char *>(std::calloc(value_text_size, 1));
    if (text == nullptr || data == nullptr) return text;

    const NumberType *type = quorvel::find_number_type(number_type);
    if (type == nullptr) {
        std::fprintf(stderr, "Unknown type code: %d\n", number_type);
        return text;
    }
    const int length = format_value(text, value_text_size, data, index, type->kind);
    if (length < 0 || static_cast<std::size_t>(length) < value_text_size) return text;

    // A float of large magnitude: never cut it, give it the room it needs.
    std::free(text);
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    text = static_cast<char *>(std::calloc(size, 1));
    if (text != nullptr) format_value(text, size, data, index, type->kind);
    return text;
}

}  // extern "C"

// ODL metadata lookup.

namespace {

// Room for the ODL attributes HDF-EOS writes (32,000 bytes) and a zero byte.
constexpr std::size_t odl_stack_size = 32768;

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

int32_t lookup_in_attribute(int32 sd_id, int32 attr_index, const char *attr_name, char *text,
                            const char *item_name, char *value) {
    if (SDreadattr(sd_id, attr_index, text) != 0) {
        std::printf("Error reading attribute %s\n", attr_name);
        return FAIL;
    }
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
    std::array<char, odl_stack_size> buffer{};
    const int32 attr_index = SDfindattr(sd_id, attr_name);
    std::array<char, H4_MAX_NC_NAME> name{};
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sd_id, attr_index, name.data(), &type, &count) == FAIL || DFKNTsize(type) <= 0) {
        std::printf("Error reading attribute %s\n", attr_name);
        return FAIL;
    }
    const auto size = static_cast<std::size_t>(count) * static_cast<std::size_t>(DFKNTsize(type));
    if (size < buffer.size()) {
        return lookup_in_attribute(sd_id, attr_index, attr_name, buffer.data(), item_name, value);
    }
    // Too long for the stack buffer and its zero byte: read it whole.
    const std::unique_ptr<char, FreeText> text(static_cast<char *>(std::malloc(size + 1)));
    if (text == nullptr) return FAIL;
    text.get()[size] = '\0';
    return lookup_in_attribute(sd_id, attr_index, attr_name, text.get(), item_name, value);
}

}  // extern "C"
