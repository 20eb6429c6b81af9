// CreateSDS on real HDF4 files, read back with raw HDF4 calls.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::IsLibraryReport;
using qvtest::Output;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct Attribute {
    std::string name;
    int32 type = 0;
    int32 count = 0;
    std::vector<unsigned char> bytes;
};

// Every attribute of a dataset, in index order, read with raw HDF4.
std::vector<Attribute> attributes_of(int32 sd_id, const char *sds_name) {
    std::vector<Attribute> result;
    const int32 id = SDselect(sd_id, SDnametoindex(sd_id, sds_name));
    if (id == FAIL) return result;
    char name[H4_MAX_NC_NAME];
    int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, natts = 0;
    SDgetinfo(id, name, &rank, dims, &type, &natts);
    for (int32 i = 0; i < natts; ++i) {
        Attribute a;
        char attr_name[H4_MAX_NC_NAME] = "";
        SDattrinfo(id, i, attr_name, &a.type, &a.count);
        a.name = attr_name;
        a.bytes.resize(static_cast<std::size_t>(a.count) * DFKNTsize(a.type));
        SDreadattr(id, i, a.bytes.data());
        result.push_back(a);
    }
    SDendaccess(id);
    return result;
}

std::vector<std::string> names_of(const std::vector<Attribute> &atts) {
    std::vector<std::string> names;
    for (const Attribute &a : atts) names.push_back(a.name);
    return names;
}

const Attribute *find(const std::vector<Attribute> &atts, const std::string &name) {
    for (const Attribute &a : atts)
        if (a.name == name) return &a;
    return nullptr;
}

template <typename T>
std::vector<unsigned char> pair_bytes(T low, T high) {
    std::vector<unsigned char> bytes(2 * sizeof(T));
    std::memcpy(bytes.data(), &low, sizeof low);
    std::memcpy(bytes.data() + sizeof low, &high, sizeof high);
    return bytes;
}

class Create : public qvtest::NewSdFile {
  protected:
    // A plain 2-D dataset of the given type and range, no other options.
    int32_t create(const char *name, int32_t type, double low, double high) {
        return CreateSDS(sd_, name, "a long name", nullptr, nullptr, low, high, 1.0F, 0.0F, type, 2,
                         3, 4, 0, "row", "col", nullptr);
    }
};

TEST_F(Create, WritesEveryAttributeInOrder) {
    const Output output = capture([&] {
        EXPECT_EQ(
            CreateSDS(sd_, "sst", "sea surface temperature", "sea_surface_temperature", "K", 270.0,
                      310.0, 0.01F, 273.15F, DFNT_INT16, 3, 2, 3, 4, "time", "lat", "lon"),
            QUORVEL_OK);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    const std::vector<Attribute> atts = attributes_of(sd_, "sst");
    EXPECT_EQ(names_of(atts), (std::vector<std::string>{"long_name", "valid_range", "slope",
                                                        "intercept", "units", "standard_name"}));
    const Attribute &long_name = atts.at(0);
    EXPECT_EQ(long_name.type, DFNT_CHAR8);
    EXPECT_EQ(long_name.count, 24);  // the text and its zero byte
    EXPECT_EQ(long_name.bytes.back(), 0);
    EXPECT_EQ(atts.at(1).type, DFNT_INT16);
    EXPECT_EQ(atts.at(1).bytes, pair_bytes<int16>(270, 310));
    float slope = 0, intercept = 0;
    std::memcpy(&slope, atts.at(2).bytes.data(), 4);
    std::memcpy(&intercept, atts.at(3).bytes.data(), 4);
    EXPECT_EQ(atts.at(2).type, DFNT_FLOAT32);
    EXPECT_EQ(slope, 0.01F);
    EXPECT_EQ(intercept, 273.15F);
    EXPECT_EQ(atts.at(4).count, 2);
    EXPECT_EQ(atts.at(5).count, 24);

    // Access was ended: the dataset can be filled by name.
    std::vector<int16> data(24, 7);
    EXPECT_EQ(sd_writedata(sd_, "sst", data.data(), 0, 0, 0, 2, 3, 4), QUORVEL_OK);
}

// Number types, valid-range conversions and the refused types in one table.
TEST_F(Create, ValidRangeConversions) {
    struct Case {
        const char *label;
        int32_t type;
        double low, high;
        int32_t status;
        std::vector<unsigned char> range;  // empty: no "valid_range"
    };
    const Case cases[] = {
        {"int16 truncates", DFNT_INT16, -1.7, 300.9, QUORVEL_OK, pair_bytes<int16>(-1, 300)},
        {"int32 compares before converting", DFNT_INT32, 0.2, 0.7, QUORVEL_OK,
         pair_bytes<int32>(0, 0)},
        {"uint8 keeps low bits", DFNT_UINT8, -1, 1, QUORVEL_OK, pair_bytes<uint8>(255, 1)},
        {"int8", DFNT_INT8, -128, 127, QUORVEL_OK, pair_bytes<int8>(-128, 127)},
        {"uint16 wraps", DFNT_UINT16, 0, 70000, QUORVEL_OK, pair_bytes<uint16>(0, 4464)},
        {"int32", DFNT_INT32, -2147483648.0, 2147483647.0, QUORVEL_OK,
         pair_bytes<int32>(INT32_MIN, INT32_MAX)},
        {"uint32 exact to 2^32-1", DFNT_UINT32, 0, 4294967295.0, QUORVEL_OK,
         pair_bytes<uint32>(0, 4294967295U)},
        {"uint32 of -1", DFNT_UINT32, -1, 5, QUORVEL_OK, pair_bytes<uint32>(4294967295U, 5)},
        {"float32 rounds", DFNT_FLOAT32, 0.1, 1e10, QUORVEL_OK, pair_bytes<float>(0.1F, 1e10F)},
        // Bounds beyond the intermediate type are clamped first.
        {"int8 beyond int32", DFNT_INT8, -1e20, 1e20, QUORVEL_OK, pair_bytes<uint8>(0x00, 0xFF)},
        {"int16 infinities", DFNT_INT16, -inf, inf, QUORVEL_OK, pair_bytes<uint16>(0x0000, 0xFFFF)},
        {"int32 beyond", DFNT_INT32, -1e12, 1e12, QUORVEL_OK,
         pair_bytes<int32>(INT32_MIN, INT32_MAX)},
        {"uint32 beyond int64", DFNT_UINT32, -1e30, 1e30, QUORVEL_OK,
         pair_bytes<uint32>(0, 0xFFFFFFFFU)},
        {"float32 beyond float", DFNT_FLOAT32, -1e300, inf, QUORVEL_OK,
         pair_bytes<float>(-FLT_MAX, FLT_MAX)},
        // No range asked: nothing is refused.
        {"equal bounds float64", DFNT_FLOAT64, 0, 0, QUORVEL_OK, {}},
        {"reversed bounds", DFNT_INT16, 5, 1, QUORVEL_OK, {}},
        {"nan bound", DFNT_INT16, nan_value, 1, QUORVEL_OK, {}},
        // A range of a type without encoding is refused after "long_name".
        {"float64 refused", DFNT_FLOAT64, 0, 1, QUORVEL_REFUSED, {}},
        {"char8 refused", DFNT_CHAR8, 0, 1, QUORVEL_REFUSED, {}},
        {"uchar8 refused", DFNT_UCHAR8, 0, 1, QUORVEL_REFUSED, {}},
        {"native float32 refused", DFNT_NATIVE | DFNT_FLOAT32, 0, 1, QUORVEL_REFUSED, {}},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "ds" + std::to_string(i++);
        const Output output =
            capture([&] { EXPECT_EQ(create(name.c_str(), c.type, c.low, c.high), c.status); });
        const std::vector<Attribute> atts = attributes_of(sd_, name.c_str());
        const Attribute *range = find(atts, "valid_range");
        if (c.status == QUORVEL_REFUSED) {
            EXPECT_TRUE(IsLibraryReport(output.err,
                                        "Got unsupported number type (" + std::to_string(c.type) +
                                            ") while trying to create SDS, \"" + name + "\", "));
            EXPECT_EQ(names_of(atts), std::vector<std::string>{"long_name"});
            continue;
        }
        EXPECT_EQ(output.err, "");
        if (c.range.empty()) {
            EXPECT_EQ(range, nullptr);
            continue;
        }
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->type, c.type);
        EXPECT_EQ(range->count, 2);
        EXPECT_EQ(range->bytes, c.range);
    }
}

TEST_F(Create, ScalingIsWrittenAsAPair) {
    const struct {
        float slope, intercept;
        bool written;
    } cases[] = {
        {1.0F, 0.0F, false}, {1.0F, -0.0F, false},        {1.0F, 0.5F, true},
        {2.0F, 0.0F, true},  {std::nanf(""), 0.0F, true}, {1.0F, std::nanf(""), true},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string name = "scaled" + std::to_string(i++);
        ASSERT_EQ(CreateSDS(sd_, name.c_str(), "x", nullptr, nullptr, 0, 0, c.slope, c.intercept,
                            DFNT_FLOAT32, 1, 4, 0, 0, "n", nullptr, nullptr),
                  QUORVEL_OK);
        const std::vector<Attribute> atts = attributes_of(sd_, name.c_str());
        EXPECT_EQ(find(atts, "slope") != nullptr, c.written) << name;
        EXPECT_EQ(find(atts, "intercept") != nullptr, c.written) << name;
    }
}

TEST_F(Create, TextAttributesOnlyWhenGiven) {
    ASSERT_EQ(CreateSDS(sd_, "bare", "", "", nullptr, 0, 0, 1, 0, DFNT_INT8, 1, 3, 0, 0, "n",
                        nullptr, nullptr),
              QUORVEL_OK);
    const std::vector<Attribute> atts = attributes_of(sd_, "bare");
    ASSERT_EQ(names_of(atts), std::vector<std::string>{"long_name"});
    EXPECT_EQ(atts[0].count, 1);  // the empty text is written with its zero byte

    ASSERT_EQ(CreateSDS(sd_, "units_only", "u", nullptr, "m s-1", 0, 0, 1, 0, DFNT_INT8, 1, 3, 0, 0,
                        "n", nullptr, nullptr),
              QUORVEL_OK);
    const std::vector<Attribute> with_units = attributes_of(sd_, "units_only");
    ASSERT_EQ(names_of(with_units), (std::vector<std::string>{"long_name", "units"}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(with_units[1].bytes.data())), "m s-1");
}

std::vector<std::string> dim_names(int32 sd_id, const char *sds_name, int32 *rank_out) {
    const int32 id = SDselect(sd_id, SDnametoindex(sd_id, sds_name));
    char name[H4_MAX_NC_NAME];
    int32 dims[H4_MAX_VAR_DIMS], type = 0, natts = 0;
    SDgetinfo(id, name, rank_out, dims, &type, &natts);
    std::vector<std::string> names;
    for (int32 i = 0; i < *rank_out; ++i) {
        char dim_name[H4_MAX_NC_NAME] = "";
        int32 size = 0, dim_type = 0, dim_natts = 0;
        SDdiminfo(SDgetdimid(id, i), dim_name, &size, &dim_type, &dim_natts);
        names.emplace_back(dim_name);
    }
    SDendaccess(id);
    return names;
}

TEST_F(Create, ShapeFollowsTheRank) {
    int32 rank = 0;
    ASSERT_EQ(CreateSDS(sd_, "r1", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 1, 5, 6, 7, "a",
                        "b", "c"),
              QUORVEL_OK);
    std::vector<std::string> names = dim_names(sd_, "r1", &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(names, std::vector<std::string>{"a"});

    ASSERT_EQ(CreateSDS(sd_, "r2", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 2, 5, 6, 7, "p",
                        "q", "r"),
              QUORVEL_OK);
    names = dim_names(sd_, "r2", &rank);
    EXPECT_EQ(names, (std::vector<std::string>{"p", "q"}));

    ASSERT_EQ(CreateSDS(sd_, "r3", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 3, 5, 6, 7, "u",
                        nullptr, "w"),
              QUORVEL_OK);
    names = dim_names(sd_, "r3", &rank);
    EXPECT_EQ(names.at(0), "u");
    EXPECT_EQ(names.at(1).rfind("fakeDim", 0), 0U);
    EXPECT_EQ(names.at(2), "w");
}

TEST_F(Create, FailureReportsShowTheNormalisedShape) {
    const struct {
        int32_t rank;
        const char *detail;
    } cases[] = {
        {1, "SDcreate(-1,\"x\",5,1,[7,1,1]) failed.  "},
        {0, "SDcreate(-1,\"x\",5,0,[7,1,1]) failed.  "},  // shaped like rank 1, passed as is
        {-2, "SDcreate(-1,\"x\",5,-2,[7,1,1]) failed.  "},
        {2, "SDcreate(-1,\"x\",5,2,[7,8,1]) failed.  "},
        {3, "SDcreate(-1,\"x\",5,3,[7,8,9]) failed.  "},
    };
    for (const auto &c : cases) {
        const Output output = capture([&] {
            EXPECT_EQ(CreateSDS(-1, "x", "l", nullptr, nullptr, 0, 1, 1, 0, DFNT_FLOAT32, c.rank, 7,
                                8, 9, "a", "b", "c"),
                      QUORVEL_HDF_FAILED);
        });
        EXPECT_TRUE(IsLibraryReport(output.err, c.detail)) << "rank " << c.rank;
    }
    const Output output = capture([&] {
        EXPECT_EQ(CreateSDS(sd_, "r4", "l", nullptr, nullptr, 0, 1, 1, 0, DFNT_FLOAT32, 4, 7, 8, 9,
                            "a", "b", "c"),
                  QUORVEL_REFUSED);
    });
    EXPECT_TRUE(IsLibraryReport(output.err, "sd_create() expects to be passed a rank <= 3.  "));
    EXPECT_EQ(SDnametoindex(sd_, "r4"), FAIL);
}

TEST_F(Create, DimensionNameFailureLeavesAccessOpenAndStops) {
    ASSERT_EQ(CreateSDS(sd_, "five", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 1, 5, 0, 0,
                        "taken", nullptr, nullptr),
              QUORVEL_OK);
    const Output output = capture([&] {
        EXPECT_EQ(CreateSDS(sd_, "three", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16, 1, 3, 0, 0,
                            "taken", nullptr, nullptr),
                  QUORVEL_HDF_FAILED);
    });
    const int32 id = SDselect(sd_, SDnametoindex(sd_, "three"));
    EXPECT_TRUE(IsLibraryReport(
        output.err, "SDsetdimname(" + std::to_string(SDgetdimid(id, 0)) + ",\"taken\") failed.\n"));
    EXPECT_TRUE(attributes_of(sd_, "three").empty()) << "no attribute after the failure";
    SDendaccess(id);
}

// An unlimited first dimension gets no names but 4 MiB blocks: one small
// appended record makes a file of over 4 MB (a 69 kB file with HDF4's block).
TEST_F(Create, UnlimitedFirstDimensionGetsLargeBlocks) {
    const Output output = capture([&] {
        EXPECT_EQ(CreateSDS(sd_, "series", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_FLOAT32, 2, 0,
                            100, 0, nullptr, "ignored", nullptr),
                  QUORVEL_OK);
        EXPECT_EQ(CreateSDS(sd_, "named", "x", nullptr, nullptr, 0, 0, 1, 0, DFNT_FLOAT32, 2, 0,
                            100, 0, "time", "x", nullptr),
                  QUORVEL_OK);
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    int32 rank = 0;
    const std::vector<std::string> names = dim_names(sd_, "named", &rank);
    EXPECT_EQ(names.at(0).rfind("fakeDim", 0), 0U);
    EXPECT_EQ(names.at(1).rfind("fakeDim", 0), 0U);

    std::vector<float> row(100, 1.5F);
    ASSERT_EQ(sd_writedata(sd_, "series", row.data(), 0, 0, 0, 1, 100, 0), QUORVEL_OK);
    ASSERT_EQ(sd_writedata(sd_, "series", row.data(), 1, 0, 0, 1, 100, 0), QUORVEL_OK);
    SDend(sd_);
    sd_ = FAIL;
    EXPECT_GT(std::filesystem::file_size(path()), 4000000U);

    qvtest::SdFile file(path(), DFACC_READ);
    std::vector<float> back(200);
    EXPECT_EQ(sd_readdata(file.id(), "series", back.data(), 0, 0, 0, 2, 100, 0), QUORVEL_OK);
    EXPECT_EQ(back[199], 1.5F);
}

}  // namespace
