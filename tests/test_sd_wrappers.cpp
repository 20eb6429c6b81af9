// The SD call wrappers on real HDF4 files: results, identifiers, reports.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <array>
#include <cstdio>
#include <numeric>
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

std::string format(const char *fmt, int a, int b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

using SdWrappers = qvtest::NewSdFile;

TEST_F(SdWrappers, CreateRefusesRankAboveThreeBeforeAnyCall) {
    int32_t id = 12345;
    const Output output = capture(
        [&] { EXPECT_EQ(sd_create(sd_, "r4", DFNT_INT32, 4, 2, 2, 2, &id), QUORVEL_REFUSED); });
    EXPECT_TRUE(IsLibraryReport(output.err, "sd_create() expects to be passed a rank <= 3.  "));
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(id, 12345);
    EXPECT_EQ(SDnametoindex(sd_, "r4"), FAIL);
}

TEST_F(SdWrappers, CreateFailuresEchoTheCall) {
    const struct {
        int32_t type, rank, d0, d1, d2;
    } cases[] = {
        {7, 1, 5, 1, 1},           // no such type
        {DFNT_INT64, 1, 5, 1, 1},  // int64 is refused by this HDF4
    };
    for (const auto &c : cases) {
        int32_t id = 12345;
        const Output output = capture([&] {
            EXPECT_EQ(sd_create(sd_, "bad", c.type, c.rank, c.d0, c.d1, c.d2, &id),
                      QUORVEL_HDF_FAILED);
        });
        char detail[256];
        std::snprintf(detail, sizeof detail, "SDcreate(%d,\"bad\",%d,%d,[%d,%d,%d]) failed.  ", sd_,
                      c.type, c.rank, c.d0, c.d1, c.d2);
        EXPECT_TRUE(IsLibraryReport(output.err, detail));
        EXPECT_EQ(id, FAIL) << "the failed result is stored";
    }
}

// HDF4 asks malloc for a huge size before refusing; under a sanitizer its
// allocator warns on standard error first, so the report is found from "-E- ".
TEST_F(SdWrappers, CreateNegativeRankReachesHdf4) {
    int32_t id = 12345;
    const Output output = capture([&] {
        EXPECT_EQ(sd_create(sd_, "neg", DFNT_INT32, -1, 2, 3, 4, &id), QUORVEL_HDF_FAILED);
    });
    const std::string::size_type start = output.err.find("-E- ");
    ASSERT_NE(start, std::string::npos) << output.err;
    char detail[256];
    std::snprintf(detail, sizeof detail, "SDcreate(%d,\"neg\",24,-1,[2,3,4]) failed.  ", sd_);
    EXPECT_TRUE(IsLibraryReport(output.err.substr(start), detail));
    EXPECT_EQ(id, FAIL);
}

TEST_F(SdWrappers, CreateLeavesAccessOpen) {
    int32_t id = FAIL;
    const Output output = capture(
        [&] { EXPECT_EQ(sd_create(sd_, "grid", DFNT_FLOAT32, 2, 4, 5, 99, &id), QUORVEL_OK); });
    EXPECT_EQ(output.err, "");
    ASSERT_NE(id, FAIL);
    char name[H4_MAX_NC_NAME];
    int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, natts = 0;
    ASSERT_EQ(SDgetinfo(id, name, &rank, dims, &type, &natts), 0);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(dims[0], 4);
    EXPECT_EQ(dims[1], 5);
    EXPECT_EQ(type, DFNT_FLOAT32);
    EXPECT_EQ(SDendaccess(id), 0);
}

TEST_F(SdWrappers, SelectMissingNameIsSilent) {
    int32_t id = 12345;
    const Output output =
        capture([&] { EXPECT_EQ(sd_select(sd_, "absent", &id), QUORVEL_HDF_FAILED); });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(id, 12345);
}

TEST_F(SdWrappers, SelectOpensByName) {
    make("one", DFNT_INT16, {3});
    make("two", DFNT_INT32, {4});
    int32_t id = FAIL;
    EXPECT_EQ(sd_select(sd_, "two", &id), QUORVEL_OK);
    EXPECT_EQ(SDidtoref(id), SDidtoref(select("two")));
    EXPECT_EQ(SDendaccess(id), 0);
}

TEST_F(SdWrappers, SetattrFailuresAreReportedWithTheirArguments) {
    make("ds", DFNT_INT16, {3});
    const int32 id = select("ds");
    const std::string huge(70000, 'a');
    const int16 values[2] = {1, 2};
    const struct {
        int32 id;
        const char *name;
        int32 type, count;
        const void *data;
    } cases[] = {
        {id, "zero", DFNT_INT16, 0, values},
        {FAIL, "bad_id", DFNT_INT16, 2, values},
        {id, "native", DFNT_NATIVE | DFNT_INT16, 2, values},
        {id, "huge", DFNT_CHAR8, static_cast<int32>(huge.size()), huge.data()},
    };
    for (const auto &c : cases) {
        const Output output = capture([&] {
            EXPECT_EQ(sd_setattr(c.id, c.name, c.type, c.count, c.data), QUORVEL_HDF_FAILED);
        });
        char detail[256];
        std::snprintf(detail, sizeof detail, "SDsetattr(%d,\"%s\",%d,%d,data) failed.  ", c.id,
                      c.name, c.type, c.count);
        EXPECT_TRUE(IsLibraryReport(output.err, detail)) << c.name;
    }
    const Output ok =
        capture([&] { EXPECT_EQ(sd_setattr(id, "pair", DFNT_INT16, 2, values), QUORVEL_OK); });
    EXPECT_EQ(ok.err, "");
    int16 back[2] = {};
    ASSERT_EQ(SDreadattr(id, SDfindattr(id, "pair"), back), 0);
    EXPECT_EQ(back[1], 2);
    SDendaccess(id);
}

TEST_F(SdWrappers, EndaccessReportsFailure) {
    const Output output = capture([] { EXPECT_EQ(sd_endaccess(-1), QUORVEL_HDF_FAILED); });
    EXPECT_TRUE(IsLibraryReport(output.err, "SDendaccess(-1) failed.  "));
    make("ds", DFNT_INT8, {2});
    EXPECT_EQ(sd_endaccess(select("ds")), QUORVEL_OK);
}

TEST_F(SdWrappers, SetdimnameReportsEachFailingCall) {
    make("three", DFNT_INT16, {3});
    make("five", DFNT_INT16, {5});
    const int32 three = select("three");
    const int32 five = select("five");

    Output output = capture([&] { EXPECT_EQ(sd_setdimname(three, -1, "x"), QUORVEL_HDF_FAILED); });
    EXPECT_TRUE(IsLibraryReport(output.err, format("SDgetdimid(%d,%d) failed.\n", three, -1)));

    output = capture([&] { EXPECT_EQ(sd_setdimname(three, 0, "x"), QUORVEL_OK); });
    EXPECT_EQ(output.err, "");
    // A name already taken by a dimension of another size is refused.
    const int32 dim = SDgetdimid(five, 0);
    output = capture([&] { EXPECT_EQ(sd_setdimname(five, 0, "x"), QUORVEL_HDF_FAILED); });
    EXPECT_TRUE(IsLibraryReport(output.err, format("SDsetdimname(%d,\"x\") failed.\n", dim)));
    SDendaccess(three);
    SDendaccess(five);
}

std::string dim_name(int32 sds_id, int32 index) {
    char name[H4_MAX_NC_NAME] = "";
    int32 size = 0, type = 0, natts = 0;
    SDdiminfo(SDgetdimid(sds_id, index), name, &size, &type, &natts);
    return name;
}

TEST_F(SdWrappers, SetdimnamesSkipsAbsentAndEmptyNames) {
    const struct {
        const char *n0, *n1, *n2;
        bool named1, named2;
    } cases[] = {
        {"a0", "a1", "a2", true, true},
        {"b0", "", "b2", false, true},
        {"c0", nullptr, nullptr, false, false},
        {"d0", "d1", "", true, false},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string name = "cube" + std::to_string(i++);
        make(name.c_str(), DFNT_UINT8, {2, 3, 4});
        const int32 id = select(name.c_str());
        EXPECT_EQ(sd_setdimnames(id, c.n0, c.n1, c.n2), QUORVEL_OK);
        EXPECT_EQ(dim_name(id, 0), c.n0);
        EXPECT_EQ(dim_name(id, 1) == (c.n1 ? c.n1 : ""), c.named1) << name;
        EXPECT_EQ(dim_name(id, 2) == (c.n2 ? c.n2 : ""), c.named2) << name;
        if (!c.named1) {
            EXPECT_EQ(dim_name(id, 1).rfind("fakeDim", 0), 0U) << dim_name(id, 1);
        }
        SDendaccess(id);
    }
}

TEST_F(SdWrappers, SetdimnamesStopsAtFirstFailure) {
    make("five", DFNT_INT16, {5});
    make("pair", DFNT_INT16, {2, 3});
    const int32 five = select("five");
    ASSERT_EQ(sd_setdimname(five, 0, "taken"), QUORVEL_OK);
    const int32 pair = select("pair");
    const Output output =
        capture([&] { EXPECT_EQ(sd_setdimnames(pair, "taken", "y", ""), QUORVEL_HDF_FAILED); });
    EXPECT_TRUE(IsLibraryReport(
        output.err, format("SDsetdimname(%d,\"taken\") failed.\n", SDgetdimid(pair, 0))));
    EXPECT_NE(dim_name(pair, 1), "y");
    SDendaccess(five);
    SDendaccess(pair);
}

// Round trips of whole and partial slabs through the by-name transfer.
TEST_F(SdWrappers, WriteAndReadSlabsOfRankOneToThree) {
    make("line", DFNT_INT32, {6});
    make("plane", DFNT_FLOAT32, {3, 4});
    make("cube", DFNT_INT16, {2, 3, 4});

    const std::array<int32, 6> line{1, 2, 3, 4, 5, 6};
    // Rank 1 uses only start0/edge0: the others are ignored.
    EXPECT_EQ(sd_writedata(sd_, "line", line.data(), 0, 77, 88, 6, 99, 111), QUORVEL_OK);
    std::array<int32, 3> part{};
    EXPECT_EQ(sd_readdata(sd_, "line", part.data(), 2, 5, 5, 3, 5, 5), QUORVEL_OK);
    EXPECT_EQ(part, (std::array<int32, 3>{3, 4, 5}));

    std::array<float, 12> plane{};
    std::iota(plane.begin(), plane.end(), 0.5F);
    EXPECT_EQ(sd_writedata(sd_, "plane", plane.data(), 0, 0, 0, 3, 4, 1), QUORVEL_OK);
    std::array<float, 4> window{};
    EXPECT_EQ(sd_readdata(sd_, "plane", window.data(), 1, 2, 0, 2, 2, 1), QUORVEL_OK);
    EXPECT_EQ(window, (std::array<float, 4>{6.5F, 7.5F, 10.5F, 11.5F}));

    std::array<int16, 24> cube{};
    std::iota(cube.begin(), cube.end(), int16{100});
    EXPECT_EQ(sd_writedata(sd_, "cube", cube.data(), 0, 0, 0, 2, 3, 4), QUORVEL_OK);
    std::array<int16, 2> corner{};
    EXPECT_EQ(sd_readdata(sd_, "cube", corner.data(), 1, 2, 2, 1, 1, 2), QUORVEL_OK);
    EXPECT_EQ(corner, (std::array<int16, 2>{122, 123}));

    // The access is ended: raw HDF4 sees the same values.
    std::array<int16, 24> raw{};
    const int32 id = select("cube");
    int32 start[3] = {0, 0, 0}, edge[3] = {2, 3, 4};
    ASSERT_EQ(SDreaddata(id, start, nullptr, edge, raw.data()), 0);
    EXPECT_EQ(raw, cube);
    SDendaccess(id);
}

TEST_F(SdWrappers, MissingNameIsSilentForTransfers) {
    int32 buffer[4] = {};
    const Output output = capture([&] {
        EXPECT_EQ(sd_writedata(sd_, "absent", buffer, 0, 0, 0, 1, 1, 1), QUORVEL_HDF_FAILED);
        EXPECT_EQ(sd_readdata(sd_, "absent", buffer, 0, 0, 0, 1, 1, 1), QUORVEL_HDF_FAILED);
    });
    EXPECT_EQ(output.err, "");
}

TEST_F(SdWrappers, TransferFailureEchoesAllStartsEdgesAndPointer) {
    make("line", DFNT_INT32, {4});
    int32 buffer[16] = {};
    for (const bool write : {true, false}) {
        const char *call = write ? "SDwritedata" : "SDreaddata";
        const Output output = capture([&] {
            // A window past the end is refused by HDF4.
            const int32_t status = write ? sd_writedata(sd_, "line", buffer, 2, 7, 8, 9, 10, 11)
                                         : sd_readdata(sd_, "line", buffer, 2, 7, 8, 9, 10, 11);
            EXPECT_EQ(status, 3);
        });
        const int32 id = select("line");  // the failed access stays open, so ids repeat
        char detail[256];
        std::snprintf(detail, sizeof detail, "%s(%d,[2,7,8],NULL,[9,10,11],0x%p) failed.\n", call,
                      id, static_cast<void *>(buffer));
        EXPECT_TRUE(IsLibraryReport(output.err, detail)) << output.err;
        SDendaccess(id);
    }
}

// Datasets of rank above 3: exactly edge0 x edge1 x edge2 elements move, at
// index 0 of the further dimensions, and HDF4 reads no vector past its end.
TEST_F(SdWrappers, RankAboveThreeMovesOnlyTheFirstThreeDimensions) {
    make("hyper", DFNT_INT32, {2, 2, 3, 4});
    int32 fill = -5;
    {
        const int32 id = select("hyper");
        ASSERT_EQ(SDsetfillvalue(id, &fill), 0);
        SDendaccess(id);
    }
    std::vector<int32> slab(2 * 2 * 3);  // exactly what may move; ASan sees any overrun
    std::iota(slab.begin(), slab.end(), 1);
    EXPECT_EQ(sd_writedata(sd_, "hyper", slab.data(), 0, 0, 0, 2, 2, 3), QUORVEL_OK);

    std::vector<int32> all(2 * 2 * 3 * 4);
    const int32 id = select("hyper");
    int32 start[4] = {0, 0, 0, 0}, edge[4] = {2, 2, 3, 4};
    ASSERT_EQ(SDreaddata(id, start, nullptr, edge, all.data()), 0);
    SDendaccess(id);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool written = i % 4 == 0;  // index 0 of the fourth dimension
        EXPECT_EQ(all[i], written ? slab[i / 4] : fill) << "element " << i;
    }

    std::vector<int32> back(2 * 2 * 3);
    EXPECT_EQ(sd_readdata(sd_, "hyper", back.data(), 0, 0, 0, 2, 2, 3), QUORVEL_OK);
    EXPECT_EQ(back, slab);
}

}  // namespace
