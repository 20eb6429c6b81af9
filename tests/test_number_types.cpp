// Sizes, names and value texts of HDF4 number types.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <hdf.h>

#include "capture.h"
#include "quorvel.h"

namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

TEST(HdfSizeof, BaseFlaggedAndUnknownCodes) {
    const struct {
        int32_t code;
        int32_t size;
    } cases[] = {
        {DFNT_UCHAR8, 1},
        {DFNT_CHAR8, 1},
        {DFNT_FLOAT32, 4},
        {DFNT_FLOAT64, 8},
        {DFNT_INT8, 1},
        {DFNT_UINT8, 1},
        {DFNT_INT16, 2},
        {DFNT_UINT16, 2},
        {DFNT_INT32, 4},
        {DFNT_UINT32, 4},
        {DFNT_INT64, 8},
        {DFNT_UINT64, 8},
        {DFNT_NFLOAT32, 4},
        {DFNT_NFLOAT64, 8},
        {DFNT_NINT8, 1},
        {DFNT_NUINT8, 1},
        {DFNT_NINT16, 2},
        {DFNT_NUINT16, 2},
        {DFNT_NINT32, 4},
        {DFNT_NUINT32, 4},
        {DFNT_NINT64, 8},
        {DFNT_NUINT64, 8},
        {DFNT_LFLOAT32, 4},
        {DFNT_LFLOAT64, 8},
        {DFNT_LINT8, 1},
        {DFNT_LUINT8, 1},
        {DFNT_LINT16, 2},
        {DFNT_LUINT16, 2},
        {DFNT_LINT32, 4},
        {DFNT_LUINT32, 4},
        {DFNT_LINT64, 8},
        {DFNT_LUINT64, 8},
        // Unknown: flagged character codes, gaps, flags on gaps, both flags, negatives.
        {DFNT_NUCHAR8, 0},
        {DFNT_NCHAR8, 0},
        {DFNT_LUCHAR8, 0},
        {DFNT_LCHAR8, 0},
        {DFNT_NONE, 0},
        {DFNT_FLOAT128, 0},
        {19, 0},
        {DFNT_INT128, 0},
        {DFNT_NFLOAT128, 0},
        {DFNT_LFLOAT128, 0},
        {DFNT_LITEND | DFNT_NATIVE | DFNT_FLOAT32, 0},
        {-1, 0},
        {INT32_MIN, 0},
        {INT32_MAX, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(hdf_sizeof(c.code), c.size) << "code " << c.code;
}

TEST(HdfTypename, NamesEmptySlotsAndUnknown) {
    const struct {
        int32_t code;
        const char *name;  // nullptr: no name
    } cases[] = {
        {DFNT_UCHAR8, "uchar8"},
        {DFNT_CHAR8, "char8"},
        {DFNT_FLOAT32, "float32"},
        {DFNT_FLOAT64, "float64"},
        {DFNT_INT8, "int8"},
        {DFNT_UINT8, "uint8"},
        {DFNT_INT16, "int16"},
        {DFNT_UINT16, "uint16"},
        {DFNT_INT32, "int32"},
        {DFNT_UINT32, "uint32"},
        {DFNT_INT64, "int64"},
        {DFNT_UINT64, "uint64"},
        {DFNT_NONE, nullptr},
        {2, nullptr},
        {DFNT_FLOAT128, nullptr},
        {10, nullptr},
        {19, nullptr},
        {DFNT_INT128, "unknown"},
        {-5, "unknown"},
        {DFNT_NFLOAT32, "unknown"},
        {INT32_MIN, "unknown"},
    };
    for (const auto &c : cases) {
        const char *name = hdf_typename(c.code);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << "code " << c.code;
        } else {
            ASSERT_NE(name, nullptr) << "code " << c.code;
            EXPECT_STREQ(name, c.name) << "code " << c.code;
        }
    }
}

// One array per type, with the element of interest at index 1.
template <typename T>
std::string format_second(T value, int32_t type) {
    const T array[3] = {T{}, value, T{}};
    const Text text(fmt_hdf_val(array, 1, type));
    return text ? std::string(text.get()) : std::string("<null>");
}

TEST(FmtHdfVal, EachTypeWithItsFormat) {
    EXPECT_EQ(format_second<uint8_t>(200, DFNT_UCHAR8), "200");
    EXPECT_EQ(format_second<char>('x', DFNT_CHAR8), "x");
    EXPECT_EQ(format_second<char>('\0', DFNT_CHAR8), "");
    EXPECT_EQ(format_second<float>(0.5F, DFNT_FLOAT32), "0.500000");
    EXPECT_EQ(format_second<float>(-2.25F, DFNT_FLOAT32), "-2.250000");
    EXPECT_EQ(format_second<double>(3.14159265, DFNT_FLOAT64), "3.141593");
    EXPECT_EQ(format_second<int8_t>(-128, DFNT_INT8), "-128");
    EXPECT_EQ(format_second<uint8_t>(255, DFNT_UINT8), "255");
    EXPECT_EQ(format_second<int16_t>(-2, DFNT_INT16), "-2");
    EXPECT_EQ(format_second<uint16_t>(65535, DFNT_UINT16), "65535");
    EXPECT_EQ(format_second<int32_t>(INT32_MIN, DFNT_INT32), "-2147483648");
    EXPECT_EQ(format_second<uint32_t>(UINT32_MAX, DFNT_UINT32), "4294967295");
    EXPECT_EQ(format_second<int64_t>(INT64_MIN, DFNT_INT64), "-9223372036854775808");
    EXPECT_EQ(format_second<uint64_t>(UINT64_MAX, DFNT_UINT64), "18446744073709551615");
}

TEST(FmtHdfVal, TextIsZeroFilledFortyBytes) {
    const int16_t value = 7;
    const Text text(fmt_hdf_val(&value, 0, DFNT_INT16));
    ASSERT_TRUE(text);
    for (int i = 1; i < 40; ++i) EXPECT_EQ(text.get()[i], '\0') << "byte " << i;
}

TEST(FmtHdfVal, LargeFloatsAreNeverCut) {
    char expected[512];
    std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(format_second<double>(1e300, DFNT_FLOAT64), expected);
    EXPECT_GT(std::strlen(expected), 300U);

    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(1e36F));
    EXPECT_EQ(format_second<float>(1e36F, DFNT_FLOAT32), expected);

    std::snprintf(expected, sizeof expected, "%f", -DBL_MAX);
    EXPECT_EQ(format_second<double>(-DBL_MAX, DFNT_FLOAT64), expected);

    // 39 characters are the most the first text holds; 40 need a larger one.
    for (const double edge : {5e31, 1e32}) {
        std::snprintf(expected, sizeof expected, "%f", edge);
        EXPECT_EQ(format_second<double>(edge, DFNT_FLOAT64), expected);
    }
    EXPECT_EQ(std::strlen(expected), 40U);
}

TEST(FmtHdfVal, NullDataGivesEmptyTextSilently) {
    for (const int32_t type : {DFNT_FLOAT32, DFNT_FLOAT128, DFNT_NFLOAT32}) {
        const qvtest::Output output = qvtest::capture([&] {
            const Text text(fmt_hdf_val(nullptr, 0, type));
            ASSERT_TRUE(text);
            EXPECT_STREQ(text.get(), "");
        });
        EXPECT_EQ(output.err, "") << "type " << type;
        EXPECT_EQ(output.out, "");
    }
}

TEST(FmtHdfVal, UnknownCodeIsReportedAndGivesEmptyText) {
    const int32_t value = 1;
    for (const int32_t type : {DFNT_FLOAT128, DFNT_NONE, DFNT_NFLOAT32, DFNT_LINT32, -3}) {
        const qvtest::Output output = qvtest::capture([&] {
            const Text text(fmt_hdf_val(&value, 0, type));
            ASSERT_TRUE(text);
            EXPECT_STREQ(text.get(), "");
        });
        EXPECT_EQ(output.err, "Unknown type code: " + std::to_string(type) + "\n");
        EXPECT_EQ(output.out, "");
    }
}

}  // namespace
