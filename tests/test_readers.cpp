// The readers by name on real HDF4 files: windows, whole datasets of rank 1
// to 3, shapes, types and attributes, their messages and the exit of rdSDS.
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::Output;

constexpr int32 sentinel = -999;

// The not-found message of getDims, get_type and getHDFattr, which names the
// library's own source file.
bool is_seek_error(const std::string &text) {
    const std::string head = "-E- ";
    const std::string tail = "hdf_utils.cpp:  Error seeking SDS\n";
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
           text.find('\n') == text.size() - 1;
}

// Value at (i, j, k) of the test datasets, distinct everywhere.
int32 cell(int32 i, int32 j, int32 k) {
    return 100 * i + 10 * j + k;
}

// A file holding int32 datasets of rank 1 ("line", 6), 2 ("grid", 4 x 5)
// and 3 ("cube", 3 x 4 x 5), an unlimited one without records, and
// attributes; written, closed, then reopened read-only.
class Readers : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        {
            qvtest::SdFile file(path(), DFACC_CREATE);
            ASSERT_NE(file.id(), FAIL);
            write(file.id(), "line", {6});
            write(file.id(), "grid", {4, 5});
            write(file.id(), "cube", {3, 4, 5});
            qvtest::make_dataset(file.id(), {"empty", DFNT_INT32, {SD_UNLIMITED, 3}});

            const float64 scale[3] = {0.5, -2.25, 1e10};
            const int32 grid = SDselect(file.id(), SDnametoindex(file.id(), "grid"));
            ASSERT_EQ(SDsetattr(grid, "scale", DFNT_FLOAT64, 3, scale), 0);
            ASSERT_EQ(SDendaccess(grid), 0);
            ASSERT_EQ(SDsetattr(file.id(), "title", DFNT_CHAR8, 5, "Tides"), 0);
        }
        sd_ = SDstart(path().c_str(), DFACC_READ);
        ASSERT_NE(sd_, FAIL);
    }
    void TearDown() override { SDend(sd_); }

    // An int32 dataset whose cells hold cell(i, j, k).
    static void write(int32 sd_id, const char *name, const std::vector<int32> &dims) {
        std::vector<int32> sizes = dims;
        sizes.resize(3, 1);
        std::vector<int32> values;
        for (int32 i = 0; i < sizes[0]; ++i)
            for (int32 j = 0; j < sizes[1]; ++j)
                for (int32 k = 0; k < sizes[2]; ++k) values.push_back(cell(i, j, k));
        qvtest::make_dataset(sd_id, {name, DFNT_INT32, dims, values.data()});
    }

    int32 sd_ = FAIL;
};

TEST_F(Readers, RdSdsReadsWindows) {
    const struct {
        const char *name;
        int32_t start0, start1, edge0, edge1;
        std::vector<int32> expected;
    } cases[] = {
        // Zero edges mean whole dimensions.
        {"grid", 0, 0, 0, 0, {0,   10,  20,  30,  40,  100, 110, 120, 130, 140,
                              200, 210, 220, 230, 240, 300, 310, 320, 330, 340}},
        {"grid", 1, 2, 2, 3, {120, 130, 140, 220, 230, 240}},
        {"grid", 0, 3, 0, 2, {30, 40, 130, 140, 230, 240, 330, 340}},
        {"grid", 2, 0, 1, 0, {200, 210, 220, 230, 240}},
        // A rank-1 dataset ignores the second start and edge.
        {"line", 1, 99, 3, 77, {100, 200, 300}},
        {"line", 0, 5, 0, 0, {0, 100, 200, 300, 400, 500}},
        // Higher dimensions are read at index 0 only.
        {"cube", 1, 1, 2, 3, {110, 120, 130, 210, 220, 230}},
        {"cube", 0, 0, 0, 0, {0, 10, 20, 30, 100, 110, 120, 130, 200, 210, 220, 230}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.start0) + "," +
                     std::to_string(c.start1));
        std::vector<int32> data(c.expected.size() + 4, sentinel);
        const Output output = capture([&] {
            EXPECT_EQ(rdSDS(sd_, c.name, c.start0, c.start1, c.edge0, c.edge1, data.data()),
                      QUORVEL_OK);
        });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "");
        const std::vector<int32> read(data.begin(), data.begin() + c.expected.size());
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(std::vector<int32>(data.begin() + c.expected.size(), data.end()),
                  std::vector<int32>(4, sentinel))
            << "nothing is written past the window";
    }
}

TEST_F(Readers, RdSdsWindowPastTheEndStillReturnsZero) {
    // edge0 0 stands for the full first size, which runs past the end here.
    std::vector<int32> data(40, sentinel);
    const Output output =
        capture([&] { EXPECT_EQ(rdSDS(sd_, "grid", 2, 0, 0, 0, data.data()), QUORVEL_OK); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(data, std::vector<int32>(40, sentinel)) << "HDF4 refuses the read";
}

// The exit runs in a child whose standard output goes to a pipe; the child
// has a dataset of its own in creation, which only SDend saves.
TEST_F(Readers, RdSdsMissingNameEndsTheFileAndExitsWithOne) {
    const std::string created = path("child.hdf");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        const int32 sd_id = SDstart(created.c_str(), DFACC_CREATE);
        int32 dims[1] = {4};
        const int32 id = SDcreate(sd_id, "kept", DFNT_INT16, 1, dims);
        SDendaccess(id);
        int32 data[4];
        rdSDS(sd_id, "no such", 0, 0, 0, 0, data);
        _exit(99);  // not reached
    }
    close(fds[1]);
    std::string out;
    char chunk[256];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "-E- rdSDS: SDS \"no such\" not found.\n");

    qvtest::SdFile written(created, DFACC_READ);
    ASSERT_NE(written.id(), FAIL);
    EXPECT_NE(SDnametoindex(written.id(), "kept"), FAIL) << "the file was ended before the exit";
}

TEST_F(Readers, GetDimsWritesOneSizePerDimension) {
    const struct {
        const char *name;
        std::vector<int32> sizes;
    } cases[] = {{"line", {6}}, {"grid", {4, 5}}, {"cube", {3, 4, 5}}, {"empty", {0, 3}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int32_t, H4_MAX_VAR_DIMS> dims;
        dims.fill(sentinel);
        const Output output =
            capture([&] { EXPECT_EQ(getDims(sd_, c.name, dims.data()), QUORVEL_OK); });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(std::vector<int32>(dims.begin(), dims.begin() + c.sizes.size()), c.sizes);
        EXPECT_EQ(dims[c.sizes.size()], sentinel);
    }
}

TEST_F(Readers, MissingDatasetIsReportedOnStandardOutput) {
    std::array<int32_t, H4_MAX_VAR_DIMS> dims;
    dims.fill(sentinel);
    int32_t type = sentinel;
    char value[64] = "untouched";
    const struct {
        const char *reader;
        std::function<int32_t()> call;
    } cases[] = {
        {"getDims", [&] { return getDims(sd_, "gri", dims.data()); }},
        {"get_type", [&] { return get_type(sd_, "gridx", &type); }},
        {"getHDFattr", [&] { return getHDFattr(sd_, "scale", "Grid", value); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reader);
        const Output output = capture([&] { EXPECT_EQ(c.call(), 1); });
        EXPECT_TRUE(is_seek_error(output.out)) << output.out;
        EXPECT_EQ(output.err, "");
    }
    EXPECT_EQ(dims[0], sentinel);
    EXPECT_EQ(type, sentinel);
    EXPECT_STREQ(value, "untouched");
}

TEST_F(Readers, GetHdfAttrReadsFileAndDatasetAttributes) {
    std::array<char, 8> title{};
    EXPECT_EQ(getHDFattr(sd_, "title", "", title.data()), QUORVEL_OK);
    EXPECT_STREQ(title.data(), "Tides");

    std::array<float64, 4> scale{};
    scale[3] = 7.0;
    EXPECT_EQ(getHDFattr(sd_, "scale", "grid", scale.data()), QUORVEL_OK);
    EXPECT_EQ(scale, (std::array<float64, 4>{0.5, -2.25, 1e10, 7.0}));
}

TEST_F(Readers, GetHdfAttrMissingAttributeIsSilent) {
    const struct {
        const char *attr, *sds;
    } cases[] = {{"scale", ""}, {"title", "grid"}, {"Title", ""}, {"nothing", "cube"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " on '" + c.sds + "'");
        std::array<char, 8> data{'k', 'e', 'p', 't'};
        const Output output =
            capture([&] { EXPECT_EQ(getHDFattr(sd_, c.attr, c.sds, data.data()), -1); });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "");
        EXPECT_STREQ(data.data(), "kept");
    }
}

TEST_F(Readers, ReadSdsReadsWholeDatasetsOfEveryRank) {
    const struct {
        const char *name;
        int32 d0, d1, d2;
    } cases[] = {{"line", 6, 1, 1}, {"grid", 4, 5, 1}, {"cube", 3, 4, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32> expected;
        for (int32 i = 0; i < c.d0; ++i)
            for (int32 j = 0; j < c.d1; ++j)
                for (int32 k = 0; k < c.d2; ++k) expected.push_back(cell(i, j, k));
        std::vector<int32> data(expected.size() + 3, sentinel);
        const Output output =
            capture([&] { EXPECT_EQ(read_SDS(sd_, c.name, data.data()), QUORVEL_OK); });
        EXPECT_EQ(output.out, "");
        expected.insert(expected.end(), 3, sentinel);
        EXPECT_EQ(data, expected);
    }
}

TEST_F(Readers, ReadSdsFailuresGiveMinusTwoSilently) {
    std::vector<int32> data(8, sentinel);
    // A missing name, and an unlimited dataset without records (HDF4
    // refuses to read it).
    for (const char *name : {"absent", "empty"}) {
        SCOPED_TRACE(name);
        const Output output = capture([&] { EXPECT_EQ(read_SDS(sd_, name, data.data()), -2); });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "");
    }
    EXPECT_EQ(data, std::vector<int32>(8, sentinel));
}

TEST(GetType, GivesTheStoredNumberType) {
    qvtest::TempDir dir;
    const std::string file = dir.file("types.hdf");
    // Written type, type given back: a native float is stored in this
    // machine's order, little-endian.
    const std::pair<int32, int32> types[] = {
        {DFNT_CHAR8, DFNT_CHAR8},     {DFNT_UCHAR8, DFNT_UCHAR8}, {DFNT_INT8, DFNT_INT8},
        {DFNT_UINT8, DFNT_UINT8},     {DFNT_INT16, DFNT_INT16},   {DFNT_UINT16, DFNT_UINT16},
        {DFNT_INT32, DFNT_INT32},     {DFNT_UINT32, DFNT_UINT32}, {DFNT_FLOAT32, DFNT_FLOAT32},
        {DFNT_FLOAT64, DFNT_FLOAT64}, {DFNT_LINT16, DFNT_LINT16}, {DFNT_NFLOAT32, DFNT_LFLOAT32},
    };
    {
        qvtest::SdFile sd(file, DFACC_CREATE);
        for (const auto &[type, stored] : types)
            qvtest::make_dataset(sd.id(), {std::to_string(type), type, {2}});
    }
    qvtest::SdFile sd(file, DFACC_READ);
    for (const auto &[type, stored] : types) {
        int32_t got = sentinel;
        EXPECT_EQ(get_type(sd.id(), std::to_string(type).c_str(), &got), QUORVEL_OK);
        EXPECT_EQ(got, stored) << type;
    }
}

// A real HDF-EOS swath: names where one is a prefix of another, rank 2 and 3.
TEST(ReadersOnSample, SwathDatasetsMatchRawHdf4) {
    QV_REQUIRE_SAMPLE("Swath219.hdf");
    qvtest::SdFile sd(qvtest::sample("Swath219.hdf"), DFACC_READ);
    ASSERT_NE(sd.id(), FAIL);

    const auto raw = [&](const char *name, std::vector<int32> start, std::vector<int32> edge) {
        size_t n = 1;
        for (const int32 e : edge) n *= static_cast<size_t>(e);
        std::vector<float32> values(n);
        const int32 id = SDselect(sd.id(), SDnametoindex(sd.id(), name));
        EXPECT_EQ(SDreaddata(id, start.data(), nullptr, edge.data(), values.data()), 0);
        SDendaccess(id);
        return values;
    };

    std::array<int32_t, H4_MAX_VAR_DIMS> dims{};
    ASSERT_EQ(getDims(sd.id(), "Temperature_3D", dims.data()), QUORVEL_OK);
    EXPECT_EQ((std::vector<int32_t>(dims.begin(), dims.begin() + 4)),
              (std::vector<int32_t>{15, 20, 10, 0}));
    int32_t type = 0;
    ASSERT_EQ(get_type(sd.id(), "Temperature", &type), QUORVEL_OK);
    EXPECT_EQ(type, DFNT_FLOAT32);

    std::vector<float32> whole(15 * 20 * 10);
    ASSERT_EQ(read_SDS(sd.id(), "Temperature_3D", whole.data()), QUORVEL_OK);
    EXPECT_EQ(whole, raw("Temperature_3D", {0, 0, 0}, {15, 20, 10}));

    std::vector<float32> window(3 * 4);
    ASSERT_EQ(rdSDS(sd.id(), "Temperature", 5, 2, 3, 4, window.data()), QUORVEL_OK);
    EXPECT_EQ(window, raw("Temperature", {5, 2}, {3, 4}));
    ASSERT_EQ(rdSDS(sd.id(), "Temperature_3D", 5, 2, 3, 4, window.data()), QUORVEL_OK);
    EXPECT_EQ(window, raw("Temperature_3D", {5, 2, 0}, {3, 4, 1}));
}

}  // namespace
