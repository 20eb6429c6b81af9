// The one table of HDF4 number types the library knows, shared by the size,
// name and formatting routines.
#ifndef QUORVEL_NUMBER_TYPES_H
#define QUORVEL_NUMBER_TYPES_H

#include <array>
#include <cstdint>

namespace quorvel {

// How one element is read and printed.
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
    {3, "uchar8", 1, ValueKind::uchar8},
    {4, "char8", 1, ValueKind::char8},
    {5, "float32", 4, ValueKind::float32},
    {6, "float64", 8, ValueKind::float64},
    {20, "int8", 1, ValueKind::int8},
    {21, "uint8", 1, ValueKind::uint8},
    {22, "int16", 2, ValueKind::int16},
    {23, "uint16", 2, ValueKind::uint16},
    {24, "int32", 4, ValueKind::int32},
    {25, "uint32", 4, ValueKind::uint32},
    {26, "int64", 8, ValueKind::int64},
    {27, "uint64", 8, ValueKind::uint64},
}};

// Base codes run from 0 to this bound; the name slots are indexed by code.
inline constexpr std::int32_t max_base_code = 27;

// HDF4's flag bits for native and little-endian byte order.
inline constexpr std::int32_t native_flag = 0x1000;
inline constexpr std::int32_t litend_flag = 0x4000;

// The table entry of a base code, or nullptr.
constexpr const NumberType *find_number_type(std::int32_t code) {
    for (const NumberType &t : number_types) {
        if (t.code == code) return &t;
    }
    return nullptr;
}

static_assert(find_number_type(4)->kind == ValueKind::char8);
static_assert(find_number_type(27)->size == 8);
static_assert(find_number_type(7) == nullptr);
static_assert(number_types.back().code == max_base_code);

}  // namespace quorvel

#endif
