// Value texts must be printf's own, byte for byte: fmt_hdf_val and the
// attribute listing against snprintf over values where formatters differ
// (rounding ties, denormals, huge magnitudes, NaN signs, integer extremes),
// and under a locale whose decimal point is not '.'.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using qvtest::capture;

template <typename... Args>
std::string printf_text(const char *format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

std::string value_text(const void *data, int32 index, int32 type) {
    char *text = fmt_hdf_val(data, index, type);
    std::string result = text != nullptr ? text : "(null)";
    std::free(text);
    return result;
}

std::vector<double> special_doubles() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> v{0.0,
                          -0.0,
                          nan,
                          -nan,
                          HUGE_VAL,
                          -HUGE_VAL,
                          DBL_MAX,
                          -DBL_MAX,
                          FLT_MAX,
                          -FLT_MAX,
                          DBL_MIN,
                          DBL_TRUE_MIN,
                          -DBL_TRUE_MIN,
                          FLT_MIN,
                          FLT_TRUE_MIN,
                          1e-7,
                          5e-7,
                          -5e-7,
                          4.9999999e-7,
                          5.0000001e-7,
                          0.0078125,  // ties at the sixth digit: round to even
                          0.0234375,
                          -0.0390625,
                          2.5,
                          0.1,
                          1.0 / 3.0,
                          123456789.123456789,
                          9007199254740993.0,
                          1e15,
                          1e22,
                          1e23,
                          1e300,
                          4294967295.5};
    // Every ulp step around a few rounding boundaries.
    for (double x : {0.0000005, 0.9999995, 999999.9999995}) {
        double y = x;
        for (int i = 0; i < 8; ++i) y = std::nextafter(y, 0.0);
        for (int i = 0; i < 16; ++i, y = std::nextafter(y, 2.0 * x + 1)) v.push_back(y);
    }
    return v;
}

TEST(ValueText, FloatsAreTheTextOfPrintf) {
    std::mt19937_64 random(20240607);
    std::vector<double> doubles = special_doubles();
    std::vector<float> floats;
    for (const double d : doubles) floats.push_back(static_cast<float>(d));
    floats.push_back(std::nextafter(0.0F, 1.0F));
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double d = 0;
        float f = 0;
        std::memcpy(&d, &bits, sizeof d);
        const auto low = static_cast<std::uint32_t>(bits);
        std::memcpy(&f, &low, sizeof f);
        doubles.push_back(d);
        floats.push_back(f);
        // Values of ordinary magnitude, where the six decimals matter.
        doubles.push_back(
            std::ldexp(static_cast<double>(bits >> 11), -53 + static_cast<int>(bits % 40)));
    }
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        const std::string expected = printf_text("%f", doubles[i]);
        ASSERT_EQ(value_text(&doubles[i], 0, DFNT_FLOAT64), expected) << "double " << i;
    }
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const std::string expected = printf_text("%f", static_cast<double>(floats[i]));
        ASSERT_EQ(value_text(&floats[i], 0, DFNT_FLOAT32), expected) << "float " << i;
    }
}

template <typename T>
void expect_extremes(int32 type, const char *format) {
    SCOPED_TRACE(format);
    for (const T value : {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{0}, T{1},
                          static_cast<T>(-1), static_cast<T>(std::numeric_limits<T>::max() / 10)}) {
        std::string expected;
        if constexpr (sizeof(T) == 8 && std::is_signed_v<T>)
            expected = printf_text(format, static_cast<long long>(value));
        else if constexpr (sizeof(T) == 8)
            expected = printf_text(format, static_cast<unsigned long long>(value));
        else if constexpr (sizeof(T) == 4 && std::is_signed_v<T>)
            expected = printf_text(format, static_cast<long>(value));
        else if constexpr (sizeof(T) == 4)
            expected = printf_text(format, static_cast<unsigned long>(value));
        else
            expected = printf_text(format, static_cast<int>(value));
        EXPECT_EQ(value_text(&value, 0, type), expected);
    }
}

TEST(ValueText, IntegersAreTheTextOfPrintf) {
    expect_extremes<unsigned char>(DFNT_UCHAR8, "%d");
    expect_extremes<std::int8_t>(DFNT_INT8, "%d");
    expect_extremes<std::uint8_t>(DFNT_UINT8, "%u");
    expect_extremes<std::int16_t>(DFNT_INT16, "%d");
    expect_extremes<std::uint16_t>(DFNT_UINT16, "%u");
    expect_extremes<std::int32_t>(DFNT_INT32, "%ld");
    expect_extremes<std::uint32_t>(DFNT_UINT32, "%lu");
    expect_extremes<std::int64_t>(DFNT_INT64, "%lld");
    expect_extremes<std::uint64_t>(DFNT_UINT64, "%llu");
}

// What print_att_vals wrote before it kept its own buffer: a printf per value.
std::string printf_listing(const char *name, const std::vector<float> &values) {
    std::string text = printf_text("%-22.255s", name) + " = [";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += printf_text("%f", static_cast<double>(values[i]));
    }
    return text + "]\n";
}

std::vector<float> listing_values(std::size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-1e6F, 1e6F);
    std::vector<float> values(count);
    for (float &v : values) v = spread(random);
    values[count / 2] = FLT_MAX;  // one long text among short ones
    values[count / 3] = -std::numeric_limits<float>::quiet_NaN();
    return values;
}

TEST(ValueText, LongListingIsThePrintfListing) {
    for (const std::size_t count : {std::size_t{2}, std::size_t{3000}, std::size_t{200001}}) {
        SCOPED_TRACE(count);
        std::vector<float> values = listing_values(count);
        att_record a{};
        std::strcpy(a.name, "values");
        a.number_type = DFNT_FLOAT32;
        a.count = static_cast<int32>(count);
        a.data = values.data();
        const std::string out = capture([&] { print_att_vals(a); }).out;
        EXPECT_TRUE(out == printf_listing("values", values)) << out.substr(0, 200);
    }
}

// A locale with ',' for the decimal point, built in a temporary folder.
class CommaLocale : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        const std::string folder = path("locales");
        std::filesystem::create_directories(folder);
        // localedef may exit non-zero for mere warnings: loading decides.
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1) GTEST_SKIP() << "cannot run localedef";
        setenv("LOCPATH", folder.c_str(), 1);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
            GTEST_SKIP() << "localedef could not build de_DE.UTF-8: no decimal-comma locale";
    }
    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
    }
};

TEST_F(CommaLocale, FloatsKeepPrintfsDecimalPoint) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    for (const double d : special_doubles()) {
        EXPECT_EQ(value_text(&d, 0, DFNT_FLOAT64), printf_text("%f", d));
        const auto f = static_cast<float>(d);
        EXPECT_EQ(value_text(&f, 0, DFNT_FLOAT32), printf_text("%f", static_cast<double>(f)));
    }
    const double one_and_half = 1.5;
    EXPECT_EQ(value_text(&one_and_half, 0, DFNT_FLOAT64), "1,500000");
    std::vector<float> values = listing_values(5000);
    att_record a{};
    std::strcpy(a.name, "values");
    a.number_type = DFNT_FLOAT32;
    a.count = static_cast<int32>(values.size());
    a.data = values.data();
    const std::string out = capture([&] { print_att_vals(a); }).out;
    EXPECT_TRUE(out == printf_listing("values", values)) << out.substr(0, 200);
}

}  // namespace
