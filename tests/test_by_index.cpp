// Datasets selected by index: the _at forms of the storage, scaling and
// strided-read families, on a file whose second dataset shares the first's
// name and so is out of reach by name.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::IsLocated;

const std::array<int16, 4> first_values{1, 2, 3, 4};
const std::array<float32, 6> second_values{0.5F, 1.5F, 2.5F, 3.5F, 4.5F, 5.5F};

// "twin" twice (int16 [4] with data, then an empty float32 [2,3]), then
// "other".
class ByIndex : public qvtest::NewSdFile {
  protected:
    void SetUp() override {
        NewSdFile::SetUp();
        make("twin", DFNT_INT16, {4}, first_values.data());
        make("twin", DFNT_FLOAT32, {2, 3});
        make("other", DFNT_INT32, {2});
    }
};

TEST_F(ByIndex, TheSecondOfTwoNamesakesIsReachedByIndexOnly) {
    ASSERT_EQ(SDnametoindex(sd_, "twin"), 0);
    quorvel_storage deflate = QUORVEL_STORAGE_INIT;
    deflate.compression = QUORVEL_COMPRESS_DEFLATE;
    const float32 fill = -9.0F;
    deflate.fill_value = &fill;
    ASSERT_EQ(quorvel_set_storage_at(sd_, 1, &deflate), QUORVEL_OK);
    ASSERT_EQ(quorvel_set_scaling_at(sd_, 1, QUORVEL_SCALING_CF, 0.5, 2.0), QUORVEL_OK);
    const std::array<int32, 2> start{0, 0}, edge{2, 3};
    ASSERT_EQ(sd_writedata(sd_, "other", first_values.data(), 0, 0, 0, 2, 0, 0), QUORVEL_OK);
    const int32 id = SDselect(sd_, 1);
    std::array<int32, 2> s = start, e = edge;
    ASSERT_EQ(
        SDwritedata(id, s.data(), nullptr, e.data(), const_cast<float32 *>(second_values.data())),
        0);
    SDendaccess(id);

    // The second: compressed, with its fill value and CF scaling.
    quorvel_storage got = QUORVEL_STORAGE_INIT;
    alignas(8) std::array<unsigned char, 8> fill_out{};
    ASSERT_EQ(quorvel_get_storage_at(sd_, 1, &got, fill_out.data()), QUORVEL_OK);
    EXPECT_EQ(got.compression, QUORVEL_COMPRESS_DEFLATE);
    ASSERT_EQ(got.fill_value, fill_out.data());
    float32 fill_back = 0;
    std::memcpy(&fill_back, fill_out.data(), sizeof fill_back);
    EXPECT_EQ(fill_back, fill);
    int32_t convention = -1;
    double scale = 0, offset = 0;
    ASSERT_EQ(quorvel_get_scaling_at(sd_, 1, &convention, &scale, &offset), QUORVEL_OK);
    EXPECT_EQ(convention, QUORVEL_SCALING_CF);
    EXPECT_EQ(scale, 0.5);
    EXPECT_EQ(offset, 2.0);
    std::array<float32, 3> column{};
    const std::array<int32, 2> cstart{0, 1}, cedge{2, 1};
    ASSERT_EQ(quorvel_read_at(sd_, 1, cstart.data(), nullptr, cedge.data(), column.data()),
              QUORVEL_OK);
    EXPECT_EQ(column[0], 1.5F);
    EXPECT_EQ(column[1], 4.5F);
    const std::array<int32, 2> every_other{1, 2}, two{1, 2};  // row 0, columns 0 and 2
    ASSERT_EQ(quorvel_read_at(sd_, 1, start.data(), every_other.data(), two.data(), column.data()),
              QUORVEL_OK);
    EXPECT_EQ(column[0], 0.5F);
    EXPECT_EQ(column[1], 2.5F);

    // The first, by name or by index 0: untouched.
    for (const bool by_name : {true, false}) {
        SCOPED_TRACE(by_name ? "by name" : "index 0");
        got = QUORVEL_STORAGE_INIT;
        EXPECT_EQ(by_name ? quorvel_get_storage(sd_, "twin", &got, fill_out.data())
                          : quorvel_get_storage_at(sd_, 0, &got, fill_out.data()),
                  QUORVEL_OK);
        EXPECT_EQ(got.compression, QUORVEL_COMPRESS_NONE);
        EXPECT_EQ(got.fill_value, nullptr);
        EXPECT_EQ(by_name ? quorvel_get_scaling(sd_, "twin", &convention, &scale, &offset)
                          : quorvel_get_scaling_at(sd_, 0, &convention, &scale, &offset),
                  QUORVEL_OK);
        EXPECT_EQ(convention, QUORVEL_SCALING_NONE);
        std::array<int16, 2> values{};
        const std::array<int32, 1> one_start{1}, one_stride{2}, one_edge{2};
        EXPECT_EQ(by_name ? quorvel_read(sd_, "twin", one_start.data(), one_stride.data(),
                                         one_edge.data(), values.data())
                          : quorvel_read_at(sd_, 0, one_start.data(), one_stride.data(),
                                            one_edge.data(), values.data()),
                  QUORVEL_OK);
        EXPECT_EQ(values[0], 2);
        EXPECT_EQ(values[1], 4);
    }
}

// Every _at form with an index that names no dataset: QUORVEL_NOT_FOUND,
// nothing written, nothing reported.
TEST_F(ByIndex, IndexOutsideTheFileIsNotFoundWithoutReport) {
    const quorvel_storage storage = QUORVEL_STORAGE_INIT;
    const std::array<int32, 1> start{0}, edge{1};
    using Call = std::function<int32_t(int32, int32_t)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"set_storage",
         [&](int32 sd, int32_t i) { return quorvel_set_storage_at(sd, i, &storage); }},
        {"get_storage",
         [&](int32 sd, int32_t i) {
             quorvel_storage out = QUORVEL_STORAGE_INIT;
             return quorvel_get_storage_at(sd, i, &out, nullptr);
         }},
        {"set_scaling",
         [&](int32 sd, int32_t i) {
             return quorvel_set_scaling_at(sd, i, QUORVEL_SCALING_CF, 2.0, 1.0);
         }},
        {"get_scaling",
         [&](int32 sd, int32_t i) {
             int32_t c = 0;
             double s = 0, o = 0;
             return quorvel_get_scaling_at(sd, i, &c, &s, &o);
         }},
        {"read",
         [&](int32 sd, int32_t i) {
             std::array<int16, 4> out{};
             return quorvel_read_at(sd, i, start.data(), nullptr, edge.data(), out.data());
         }},
    };
    for (const auto &[label, call] : calls) {
        for (const auto &[sd, index] : std::vector<std::pair<int32, int32_t>>{
                 {sd_, -1}, {sd_, 3}, {sd_, INT32_MAX}, {sd_, INT32_MIN}, {-1, 0}}) {
            SCOPED_TRACE(std::string(label) + " index " + std::to_string(index));
            int32_t status = -1;
            const qvtest::Output out = capture([&] { status = call(sd, index); });
            EXPECT_EQ(status, QUORVEL_NOT_FOUND);
            EXPECT_EQ(out.err, "");
            EXPECT_EQ(out.out, "");
        }
    }
    // Nothing was written to the datasets that are there.
    int32_t convention = -1;
    double scale = 0, offset = 0;
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(quorvel_get_scaling_at(sd_, i, &convention, &scale, &offset), QUORVEL_OK);
        EXPECT_EQ(convention, QUORVEL_SCALING_NONE);
    }
}

// Reports of the _at forms name the call by its index.
TEST_F(ByIndex, ReportsNameTheIndex) {
    const int32 id = SDselect(sd_, 2);
    ASSERT_EQ(SDsetattr(id, "scale_factor", DFNT_CHAR8, 3, "big"), 0);
    SDendaccess(id);
    const quorvel_storage plain = QUORVEL_STORAGE_INIT;
    quorvel_storage deflate = QUORVEL_STORAGE_INIT;
    deflate.compression = QUORVEL_COMPRESS_DEFLATE;
    deflate.deflate_level = 12;
    quorvel_storage small = QUORVEL_STORAGE_INIT;
    small.size = 8;
    int32_t convention = 0;
    double scale = 0, offset = 0;
    struct Case {
        std::function<int32_t()> call;
        int32_t status;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {[&] { return quorvel_set_storage_at(sd_, 1, &deflate); }, QUORVEL_REFUSED,
         "quorvel_set_storage_at(1): deflate level 12 is outside 1-9.\n"},
        {[&] { return quorvel_set_storage_at(sd_, 1, nullptr); }, QUORVEL_REFUSED,
         "quorvel_set_storage_at(1): no storage given.\n"},
        {[&] { return quorvel_get_storage_at(sd_, 0, &small, nullptr); }, QUORVEL_REFUSED,
         "quorvel_get_storage_at(0): storage size 8 is below " +
             std::to_string(QUORVEL_STORAGE_SIZE_V1) + ", that of the first version.\n"},
        {[&] { return quorvel_set_storage_at(sd_, 0, &plain); }, QUORVEL_REFUSED,
         "quorvel_set_storage_at(0): the dataset already holds data.\n"},
        {[&] { return quorvel_set_scaling_at(sd_, 1, 9, 1.0, 0.0); }, QUORVEL_REFUSED,
         "quorvel_set_scaling_at(1): unknown scaling convention 9.\n"},
        {[&] { return quorvel_get_scaling_at(sd_, 1, nullptr, &scale, &offset); }, QUORVEL_REFUSED,
         "quorvel_get_scaling_at(1): a NULL output.\n"},
        {[&] { return quorvel_get_scaling_at(sd_, 2, &convention, &scale, &offset); },
         QUORVEL_MALFORMED,
         "attribute \"scale_factor\" of dataset 2 is not one number (type 4, 3 values).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        int32_t status = -1;
        const qvtest::Output out = capture([&] { status = c.call(); });
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(IsLocated(out.err, "storage.cpp", c.detail));
    }
}

}  // namespace
