// Sizes, names and value texts of HDF4 number types.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
        {3, 1},
        {4, 1},
        {5, 4},
        {6, 8},
        {20, 1},
        {21, 1},
        {22, 2},
        {23, 2},
        {24, 4},
        {25, 4},
        {26, 8},
        {27, 8},
        {4101, 4},
        {4102, 8},
        {4116, 1},
        {4117, 1},
        {4118, 2},
        {4119, 2},
        {4120, 4},
        {4121, 4},
        {4122, 8},
        {4123, 8},
        {16389, 4},
        {16390, 8},
        {16404, 1},
        {16405, 1},
        {16406, 2},
        {16407, 2},
        {16408, 4},
        {16409, 4},
        {16410, 8},
        {16411, 8},
        // Unknown: flagged character codes, gaps, flags on gaps, both flags, negatives.
        {4099, 0},
        {4100, 0},
        {16387, 0},
        {16388, 0},
        {0, 0},
        {7, 0},
        {19, 0},
        {28, 0},
        {4103, 0},
        {16391, 0},
        {20485, 0},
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
        {3, "uchar8"},          {4, "char8"},   {5, "float32"},  {6, "float64"},  {20, "int8"},
        {21, "uint8"},          {22, "int16"},  {23, "uint16"},  {24, "int32"},   {25, "uint32"},
        {26, "int64"},          {27, "uint64"}, {0, nullptr},    {2, nullptr},    {7, nullptr},
        {10, nullptr},          {19, nullptr},  {28, "unknown"}, {-5, "unknown"}, {4101, "unknown"},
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
    EXPECT_EQ(format_second<uint8_t>(200, 3), "200");
    EXPECT_EQ(format_second<char>('x', 4), "x");
    EXPECT_EQ(format_second<char>('\0', 4), "");
    EXPECT_EQ(format_second<float>(0.5F, 5), "0.500000");
    EXPECT_EQ(format_second<float>(-2.25F, 5), "-2.250000");
    EXPECT_EQ(format_second<double>(3.14159265, 6), "3.141593");
    EXPECT_EQ(format_second<int8_t>(-128, 20), "-128");
    EXPECT_EQ(format_second<uint8_t>(255, 21), "255");
    EXPECT_EQ(format_second<int16_t>(-2, 22), "-2");
    EXPECT_EQ(format_second<uint16_t>(65535, 23), "65535");
    EXPECT_EQ(format_second<int32_t>(INT32_MIN, 24), "-2147483648");
    EXPECT_EQ(format_second<uint32_t>(UINT32_MAX, 25), "4294967295");
    EXPECT_EQ(format_second<int64_t>(INT64_MIN, 26), "-9223372036854775808");
    EXPECT_EQ(format_second<uint64_t>(UINT64_MAX, 27), "18446744073709551615");
}

TEST(FmtHdfVal, TextIsZeroFilledFortyBytes) {
    const int16_t value = 7;
    const Text text(fmt_hdf_val(&value, 0, 22));
    ASSERT_TRUE(text);
    for (int i = 1; i < 40; ++i) EXPECT_EQ(text.get()[i], '\0') << "byte " << i;
}

TEST(FmtHdfVal, LargeFloatsAreNeverCut) {
    char expected[512];
    std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(format_second<double>(1e300, 6), expected);
    EXPECT_GT(std::strlen(expected), 300U);

    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(1e36F));
    EXPECT_EQ(format_second<float>(1e36F, 5), expected);

    std::snprintf(expected, sizeof expected, "%f", -DBL_MAX);
    EXPECT_EQ(format_second<double>(-DBL_MAX, 6), expected);

    // 39 characters are the most the first text holds; 40 need a larger one.
    for (const double edge : {5e31, 1e32}) {
        std::snprintf(expected, sizeof expected, "%f", edge);
        EXPECT_EQ(format_second<double>(edge, 6), expected);
    }
    EXPECT_EQ(std::strlen(expected), 40U);
}

TEST(FmtHdfVal, NullDataGivesEmptyTextSilently) {
    for (const int32_t type : {5, 7, 4101}) {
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
    for (const int32_t type : {7, 0, 4101, 16408, -3}) {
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
