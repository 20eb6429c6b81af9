// The one table of HDF4 number types the library knows, shared by the size,
// name and formatting routines.
#ifndef QUORVEL_NUMBER_TYPES_H
#define QUORVEL_NUMBER_TYPES_H

#include <hntdefs.h>

#include <array>
#include <cstdint>

namespace quorvel {

// How one element is read and printed.  The order indexes the formatters of
// hdf4_utils.cpp (element_texts).
enum class ValueKind : std::uint8_t {
    uchar8,   // unsigned 8-bit, "%d"
    char8,    // one character, "%c"
    float32,  // widened to double, "%f"
    float64,  // "%f"
    int8,
    uint8,
    int16,
    uint16,
    int32,   // widened to long, "%ld"
    uint32,  // widened to unsigned long, "%lu"
    int64,
    uint64,
};

struct NumberType {
    std::int32_t code;  // HDF4 DFNT_ base code
    const char *name;
    std::int32_t size;  // bytes per element
    ValueKind kind;
};

inline constexpr std::array<NumberType, 12> number_types{{
    {DFNT_UCHAR8, "uchar8", 1, ValueKind::uchar8},
    {DFNT_CHAR8, "char8", 1, ValueKind::char8},
    {DFNT_FLOAT32, "float32", 4, ValueKind::float32},
    {DFNT_FLOAT64, "float64", 8, ValueKind::float64},
    {DFNT_INT8, "int8", 1, ValueKind::int8},
    {DFNT_UINT8, "uint8", 1, ValueKind::uint8},
    {DFNT_INT16, "int16", 2, ValueKind::int16},
    {DFNT_UINT16, "uint16", 2, ValueKind::uint16},
    {DFNT_INT32, "int32", 4, ValueKind::int32},
    {DFNT_UINT32, "uint32", 4, ValueKind::uint32},
    {DFNT_INT64, "int64", 8, ValueKind::int64},
    {DFNT_UINT64, "uint64", 8, ValueKind::uint64},
}};

// Base codes run from 0 to this bound; the name slots are indexed by code.
inline constexpr std::int32_t max_base_code = DFNT_UINT64;

// HDF4's flag bits for native and little-endian byte order.
inline constexpr std::int32_t native_flag = DFNT_NATIVE;
inline constexpr std::int32_t litend_flag = DFNT_LITEND;

// The table entry of a base code, or nullptr.
constexpr const NumberType *find_number_type(std::int32_t code) {
    for (const NumberType &t : number_types) {
        if (t.code == code) return &t;
    }
    return nullptr;
}

// A code without HDF4's byte-order flags.
constexpr std::int32_t base_code(std::int32_t code) {
    return code & ~(native_flag | litend_flag);
}

// Calls f with a value of the C++ type that holds one element of `kind`
// (char8 as char), for code written once for every type.
template <typename F>
void visit_kind(ValueKind kind, F &&f) {
    switch (kind) {
        case ValueKind::uchar8:
        case ValueKind::uint8:
            f(std::uint8_t{});
            return;
        case ValueKind::char8:
            f(char{});
            return;
        case ValueKind::float32:
            f(float{});
            return;
        case ValueKind::float64:
            f(double{});
            return;
        case ValueKind::int8:
            f(std::int8_t{});
            return;
        case ValueKind::int16:
            f(std::int16_t{});
            return;
        case ValueKind::uint16:
            f(std::uint16_t{});
            return;
        case ValueKind::int32:
            f(std::int32_t{});
            return;
        case ValueKind::uint32:
            f(std::uint32_t{});
            return;
        case ValueKind::int64:
            f(std::int64_t{});
            return;
        case ValueKind::uint64:
            f(std::uint64_t{});
            return;
    }
}

static_assert(find_number_type(DFNT_CHAR8)->kind == ValueKind::char8);
static_assert(find_number_type(DFNT_UINT64)->size == 8);
static_assert(find_number_type(DFNT_FLOAT128) == nullptr);
static_assert(number_types.back().code == max_base_code);

}  // namespace quorvel

#endif
