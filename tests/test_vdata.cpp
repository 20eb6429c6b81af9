// Vdata reading on tables written with HDF4's VS interface, and on the
// HDF-EOS point sample.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::Output;

constexpr int32 nrecords = 10;

// One record of the "Stations" table as the VS interface stores it.
struct Station {
    float64 time;
    int32 count;
    std::array<char, 4> tag;
};

Station station(int32 i) {
    return {
        1000.5 + i, i * i - 7, {'s', static_cast<char>('a' + i), '0', static_cast<char>('0' + i)}};
}

template <typename T>
T take(const unsigned char *&p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

// A file with the three-field table "Stations" of ten records, written,
// closed and reopened read-only with the V interface started.
class Vdata : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        write_table();
        file_ = Hopen(path().c_str(), DFACC_READ, 0);
        ASSERT_NE(file_, FAIL);
        ASSERT_NE(Vstart(file_), FAIL);
    }
    void TearDown() override {
        if (vdata_ != FAIL) VSdetach(vdata_);
        Vend(file_);
        Hclose(file_);
    }

    void write_table() {
        const int32 file = Hopen(path().c_str(), DFACC_CREATE, 0);
        ASSERT_NE(file, FAIL);
        ASSERT_NE(Vstart(file), FAIL);
        const int32 vs = VSattach(file, -1, "w");
        ASSERT_NE(vs, FAIL);
        ASSERT_EQ(VSsetname(vs, "Stations"), 0);
        ASSERT_EQ(VSfdefine(vs, "Time", DFNT_FLOAT64, 1), 0);
        ASSERT_EQ(VSfdefine(vs, "Count", DFNT_INT32, 1), 0);
        ASSERT_EQ(VSfdefine(vs, "Tag", DFNT_CHAR8, 4), 0);
        ASSERT_EQ(VSsetfields(vs, "Time,Count,Tag"), 0);
        std::vector<unsigned char> packed;
        for (int32 i = 0; i < nrecords; ++i) {
            const Station s = station(i);
            const auto *bytes = reinterpret_cast<const unsigned char *>(&s.time);
            packed.insert(packed.end(), bytes, bytes + sizeof s.time);
            bytes = reinterpret_cast<const unsigned char *>(&s.count);
            packed.insert(packed.end(), bytes, bytes + sizeof s.count);
            packed.insert(packed.end(), s.tag.begin(), s.tag.end());
        }
        ASSERT_EQ(VSwrite(vs, packed.data(), nrecords, FULL_INTERLACE), nrecords);
        ASSERT_EQ(VSdetach(vs), 0);
        ASSERT_EQ(Vend(file), 0);
        ASSERT_EQ(Hclose(file), 0);
    }

    int32 file_ = FAIL;
    int32 vdata_ = FAIL;
};

TEST_F(Vdata, AttachOpensByNameReadOnly) {
    const Output output = capture([&] { vdata_ = attach_vdata(file_, "Stations"); });
    ASSERT_NE(vdata_, FAIL);
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(VSelts(vdata_), nrecords);
    EXPECT_EQ(VSfind(file_, "Stations"), VSQueryref(vdata_));
    EXPECT_EQ(VSwrite(vdata_, reinterpret_cast<const uint8 *>("x"), 1, FULL_INTERLACE), FAIL)
        << "opened for reading only";
}

TEST_F(Vdata, AttachMissingNameGivesMinusOne) {
    for (const char *name : {"stations", "Station", "", "Stations "}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        const Output output = capture([&] { EXPECT_EQ(attach_vdata(file_, name), FAIL); });
        EXPECT_EQ(output.out + output.err, "");
    }
}

TEST_F(Vdata, ReadsChosenFieldsFullyInterlaced) {
    vdata_ = attach_vdata(file_, "Stations");
    ASSERT_NE(vdata_, FAIL);

    // Fields in the order asked for, one record after the other.
    std::vector<unsigned char> buffer(4 * 12 + 1, 0xEE);
    EXPECT_EQ(rdvdata(vdata_, "Count,Time", 3, 4, buffer.data()), 4);
    const unsigned char *p = buffer.data();
    for (int32 i = 3; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(take<int32>(p), station(i).count);
        EXPECT_EQ(take<float64>(p), station(i).time);
    }
    EXPECT_EQ(*p, 0xEE);

    std::vector<unsigned char> all(nrecords * 16);
    EXPECT_EQ(rdvdata(vdata_, "Time,Count,Tag", 0, nrecords, all.data()), nrecords);
    p = all.data();
    for (int32 i = 0; i < nrecords; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(take<float64>(p), station(i).time);
        EXPECT_EQ(take<int32>(p), station(i).count);
        EXPECT_EQ((take<std::array<char, 4>>(p)), station(i).tag);
    }
}

TEST_F(Vdata, ReadsAtTheEndAndPastIt) {
    vdata_ = attach_vdata(file_, "Stations");
    ASSERT_NE(vdata_, FAIL);
    const struct {
        int32_t first, count, expected;
    } cases[] = {
        {8, 2, 2},    // the last two records
        {9, 1, 1},    // the last one
        {8, 5, -1},   // HDF4 refuses a read past the end rather than shorten it
        {10, 1, -1},  // a seek past the last record fails
        {50, 1, -1}, {-1, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " x " + std::to_string(c.count));
        std::vector<int32> counts(8, -5);
        const Output output = capture([&] {
            EXPECT_EQ(rdvdata(vdata_, "Count", c.first, c.count, counts.data()), c.expected);
        });
        EXPECT_EQ(output.out + output.err, "");
        for (int32 i = 0; i < c.expected; ++i) EXPECT_EQ(counts[i], station(c.first + i).count);
    }
}

TEST_F(Vdata, UnknownFieldFailsWithoutSeeking) {
    vdata_ = attach_vdata(file_, "Stations");
    ASSERT_NE(vdata_, FAIL);
    ASSERT_EQ(VSseek(vdata_, 5), 5);
    int32 count = 0;
    EXPECT_EQ(rdvdata(vdata_, "Count,Depth", 1, 1, &count), FAIL);
    EXPECT_EQ(rdvdata(vdata_, "count", 2, 1, &count), FAIL);

    // The position is still the one set before: record 5.
    ASSERT_EQ(VSsetfields(vdata_, "Count"), 0);
    ASSERT_EQ(VSread(vdata_, reinterpret_cast<uint8 *>(&count), 1, FULL_INTERLACE), 1);
    EXPECT_EQ(count, station(5).count);
}

TEST_F(Vdata, RdvdataOnAnInvalidIdGivesMinusOne) {
    int32 count = 0;
    EXPECT_EQ(rdvdata(FAIL, "Count", 0, 1, &count), FAIL);
}

// The point sample's multi-field table, compared with a raw VS read.
TEST(VdataOnSample, PointObservationsMatchRawHdf4) {
    QV_REQUIRE_SAMPLE("Point219.hdf");
    const int32 file = Hopen(qvtest::sample("Point219.hdf").c_str(), DFACC_READ, 0);
    ASSERT_NE(file, FAIL);
    ASSERT_NE(Vstart(file), FAIL);

    const int32 ours = attach_vdata(file, "Observations");
    ASSERT_NE(ours, FAIL);
    const int32 raw = VSattach(file, VSfind(file, "Observations"), "r");
    ASSERT_NE(raw, FAIL);
    constexpr int32 record_size = 17;  // float64, float32, float32, char8
    std::vector<unsigned char> got(20 * record_size), expected(20 * record_size);
    EXPECT_EQ(rdvdata(ours, "Time,Rainfall,Temperature,ID", 4, 16, got.data()), 16);
    ASSERT_EQ(VSsetfields(raw, "Time,Rainfall,Temperature,ID"), 0);
    ASSERT_EQ(VSseek(raw, 4), 4);
    ASSERT_EQ(VSread(raw, expected.data(), 16, FULL_INTERLACE), 16);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rdvdata(ours, "Time", 4, 17, got.data()), FAIL) << "only 16 records remain";

    VSdetach(raw);
    VSdetach(ours);
    Vend(file);
    Hclose(file);
}

}  // namespace
