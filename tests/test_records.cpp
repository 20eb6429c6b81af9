// Dataset and attribute records on real HDF4 files: what they load, what
// they refuse, and that free_sds leaves nothing behind.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using qvtest::capture;

// Deterministic bytes that differ from HDF4's fill values.
std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed) {
    std::vector<unsigned char> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<unsigned char>(seed + 7 * i + 1);
    return v;
}

using AttSpec = qvtest::Attribute;

AttSpec text_att(const std::string &name, const std::string &text, bool with_zero) {
    AttSpec a{name, DFNT_CHAR8, static_cast<int32>(text.size() + (with_zero ? 1 : 0)), {}};
    a.bytes.assign(text.begin(), text.end());
    if (with_zero) a.bytes.push_back(0);
    return a;
}

template <typename T>
AttSpec value_att(const std::string &name, int32 type, std::vector<T> values) {
    AttSpec a{name, type, static_cast<int32>(values.size()), {}};
    a.bytes.resize(values.size() * sizeof(T));
    std::memcpy(a.bytes.data(), values.data(), a.bytes.size());
    return a;
}

// A record that has been through init_sds_byname; released at the end of
// the test if the test did not release it.
struct Record {
    sds_record r{};
    ~Record() { free_sds(&r); }
};

class Records : public qvtest::NewSdFile {
  protected:
    // A dataset made with raw HDF4, optionally with values and attributes.
    void make(const std::string &name, int32 type, std::vector<int32> dims,
              const std::vector<unsigned char> *values = nullptr,
              const std::vector<AttSpec> &atts = {}) {
        NewSdFile::make(name, type, std::move(dims), values != nullptr ? values->data() : nullptr,
                        atts);
    }

    // Ends the writing interface and opens the same file read-only.
    void reopen() {
        ASSERT_EQ(SDend(sd_), 0);
        sd_ = SDstart(path().c_str(), DFACC_READ);
        ASSERT_NE(sd_, FAIL);
    }
};

void expect_released(const sds_record &r) {
    EXPECT_EQ(r.sds_id, FAIL);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.atts, nullptr);
}

void expect_attribute(const att_record &got, int32 obj_id, int32 index, const AttSpec &want) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.obj_id, obj_id);
    EXPECT_EQ(got.attr_index, index);
    EXPECT_STREQ(got.name, want.name.c_str());
    EXPECT_EQ(got.number_type, want.type);
    ASSERT_EQ(got.count, want.count);
    ASSERT_NE(got.data, nullptr);
    EXPECT_EQ(std::memcmp(got.data, want.bytes.data(), want.bytes.size()), 0);
}

TEST_F(Records, RoundTripOfValuesAndAttributes) {
    const struct {
        const char *name;
        int32 type;
        std::vector<int32> dims;
    } cases[] = {
        {"int8_row", DFNT_INT8, {7}},
        {"uint8_grid", DFNT_UINT8, {3, 5}},
        {"int16_grid", DFNT_INT16, {3, 4}},
        {"uint16_cube", DFNT_UINT16, {2, 3, 4}},
        {"int32_grid", DFNT_INT32, {4, 2}},
        {"uint32_row", DFNT_UINT32, {9}},
        {"float32_cube", DFNT_FLOAT32, {3, 2, 5}},
        {"float64_grid", DFNT_FLOAT64, {6, 3}},
        {"char8_row", DFNT_CHAR8, {11}},
        {"uchar8_cube", DFNT_UCHAR8, {2, 2, 2}},
    };
    const std::vector<AttSpec> atts = {
        text_att("title", "with zero", true),
        text_att("code", "abcde", false),
        value_att<float>("scale", DFNT_FLOAT32, {2.5F}),
        value_att<int16>("range", DFNT_INT16, {-3, 300}),
        value_att<double>("coefficients", DFNT_FLOAT64, {1.0, -0.5, 1e-300}),
        value_att<uint32>("flags", DFNT_UINT32, {4294967295U}),
    };
    std::vector<std::vector<unsigned char>> values;
    unsigned seed = 0;
    for (const auto &c : cases) {
        std::size_t n = 1;
        for (int32 d : c.dims) n *= static_cast<std::size_t>(d);
        values.push_back(pattern(n * static_cast<std::size_t>(DFKNTsize(c.type)), seed++));
        make(c.name, c.type, c.dims, &values.back(), atts);
    }
    reopen();

    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto &c = cases[k];
        SCOPED_TRACE(c.name);
        sds_record r;
        std::memset(&r, 0xa5, sizeof r);  // init_sds_byname clears everything
        ASSERT_EQ(init_sds_byname(sd_, c.name, &r), 0);
        EXPECT_NE(r.sds_id, FAIL);
        EXPECT_STREQ(r.name, c.name);
        ASSERT_EQ(r.rank, static_cast<int32>(c.dims.size()));
        for (std::size_t i = 0; i < c.dims.size(); ++i) EXPECT_EQ(r.dims[i], c.dims[i]);
        for (std::size_t i = c.dims.size(); i < QUORVEL_MAX_DIMS; ++i) EXPECT_EQ(r.dims[i], 0);
        EXPECT_EQ(r.number_type, c.type);
        EXPECT_EQ(r.natts, static_cast<int32>(atts.size()));
        EXPECT_EQ(r.nvalues, 0);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.atts, nullptr);

        ASSERT_EQ(readall_sds(&r), 0);
        EXPECT_EQ(static_cast<std::size_t>(r.nvalues) * DFKNTsize(c.type), values[k].size());
        ASSERT_NE(r.data, nullptr);
        EXPECT_EQ(std::memcmp(r.data, values[k].data(), values[k].size()), 0);

        ASSERT_EQ(init_attlist(&r), 0);
        ASSERT_NE(r.atts, nullptr);
        for (std::size_t i = 0; i < atts.size(); ++i)
            expect_attribute(r.atts[i], r.sds_id, static_cast<int32>(i), atts[i]);

        EXPECT_EQ(free_sds(&r), 0);
        expect_released(r);
        // The second call only ends an access of -1, which HDF4 refuses.
        EXPECT_EQ(free_sds(&r), FAIL);
        expect_released(r);
    }
}

TEST_F(Records, DatasetWrittenByTheLibrary) {
    ASSERT_EQ(CreateSDS(sd_, "temperature", "air temperature", "air_temperature", "K", 200.0, 330.0,
                        0.5F, 10.0F, DFNT_FLOAT32, 2, 3, 4, 0, "y", "x", nullptr),
              QUORVEL_OK);
    std::vector<float> grid(12);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = 200.0F + static_cast<float>(i);
    ASSERT_EQ(sd_writedata(sd_, "temperature", grid.data(), 0, 0, 0, 3, 4, 0), QUORVEL_OK);
    reopen();

    Record rec;
    ASSERT_EQ(init_sds_byname(sd_, "temperature", &rec.r), 0);
    ASSERT_EQ(readall_sds(&rec.r), 0);
    EXPECT_EQ(rec.r.nvalues, 12);
    EXPECT_EQ(std::memcmp(rec.r.data, grid.data(), grid.size() * sizeof(float)), 0);
    ASSERT_EQ(init_attlist(&rec.r), 0);
    const std::vector<AttSpec> want = {
        text_att("long_name", "air temperature", true),
        value_att<float>("valid_range", DFNT_FLOAT32, {200.0F, 330.0F}),
        value_att<float>("slope", DFNT_FLOAT32, {0.5F}),
        value_att<float>("intercept", DFNT_FLOAT32, {10.0F}),
        text_att("units", "K", true),
        text_att("standard_name", "air_temperature", true),
    };
    ASSERT_EQ(rec.r.natts, static_cast<int32>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i)
        expect_attribute(rec.r.atts[i], rec.r.sds_id, static_cast<int32>(i), want[i]);
}

TEST_F(Records, MissingDatasetSelectsNothing) {
    make("present", DFNT_INT16, {3});
    reopen();
    Record rec;
    EXPECT_EQ(init_sds_byname(sd_, "absent", &rec.r), FAIL);
    EXPECT_EQ(rec.r.sds_id, FAIL);
    EXPECT_STREQ(rec.r.name, "absent");
    EXPECT_EQ(rec.r.rank, 0);
    EXPECT_EQ(rec.r.natts, 0);
    EXPECT_EQ(rec.r.number_type, 0);

    // Nothing is read or allocated for a record without an access.
    EXPECT_EQ(readall_sds(&rec.r), FAIL);
    EXPECT_EQ(rec.r.data, nullptr);
    EXPECT_EQ(rec.r.nvalues, 0);

    const sds_record before = rec.r;
    EXPECT_EQ(free_sds(&rec.r), FAIL);
    EXPECT_EQ(std::memcmp(&before, &rec.r, sizeof before), 0);
}

TEST_F(Records, NamesBeyondTheField) {
    // HDF4 accepts a dataset name of 256 characters, one more than the field
    // holds (and then crashes in SDstart reading that file back: the file
    // stays open for writing here).
    const std::string full(256, 'n');
    make(full, DFNT_INT16, {2});
    make(full.substr(0, 255), DFNT_INT32, {3});
    const struct {
        std::string requested;
        int32 result, type;
    } cases[] = {
        {full, 0, DFNT_INT16},  // selected by the full name
        {full.substr(0, 255), 0, DFNT_INT32},
        {full + "tail", FAIL, 0},  // same first 256 characters, no such dataset
        {std::string(4000, 'n'), FAIL, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested.size());
        Record rec;
        EXPECT_EQ(init_sds_byname(sd_, c.requested.c_str(), &rec.r), c.result);
        EXPECT_EQ(rec.r.number_type, c.type);
        EXPECT_EQ(std::string(rec.r.name), c.requested.substr(0, 255));
        EXPECT_EQ(rec.r.name[255], '\0');
    }
}

TEST_F(Records, AttributeNameOfFullLength) {
    const std::string name(256, 'a');
    // Kept whole while the file is open for writing; the file itself keeps 64.
    make("ds", DFNT_INT16, {2}, nullptr, {value_att<int32>(name, DFNT_INT32, {7, 8})});
    Record rec;
    ASSERT_EQ(init_sds_byname(sd_, "ds", &rec.r), 0);
    ASSERT_EQ(init_attlist(&rec.r), 0);
    const att_record &a = rec.r.atts[0];
    EXPECT_EQ(std::string(a.name), name.substr(0, 255));
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.number_type, DFNT_INT32);
    const int32 want[2] = {7, 8};
    EXPECT_EQ(std::memcmp(a.data, want, sizeof want), 0);
}

TEST_F(Records, SizesThatDoNotFitAreRefusedBeforeReading) {
    // HDF4 creates datasets this large without writing any data.
    make("two_pow_32", DFNT_INT8, {65536, 65536});
    make("just_over", DFNT_UINT8, {2, 1073741824});
    make("cube", DFNT_FLOAT64, {1024, 1024, 4096});
    make("small", DFNT_INT16, {4});
    reopen();

    for (const char *name : {"two_pow_32", "just_over", "cube"}) {
        SCOPED_TRACE(name);
        Record rec;
        ASSERT_EQ(init_sds_byname(sd_, name, &rec.r), 0);
        EXPECT_EQ(readall_sds(&rec.r), FAIL);
        EXPECT_EQ(rec.r.data, nullptr);
        EXPECT_EQ(rec.r.nvalues, 0);
    }

    // Hand-edited records of a real dataset: nothing is allocated or read.
    const struct {
        const char *what;
        int32 rank, dim0, number_type;
    } edits[] = {
        {"type without a size", 1, 4, 7},
        {"empty name slot", 1, 4, 10},
        {"negative size", 1, -4, DFNT_INT16},
        {"rank beyond the dims field", QUORVEL_MAX_DIMS + 1, 4, DFNT_INT16},
    };
    for (const auto &e : edits) {
        SCOPED_TRACE(e.what);
        Record rec;
        ASSERT_EQ(init_sds_byname(sd_, "small", &rec.r), 0);
        rec.r.rank = e.rank;
        rec.r.dims[0] = e.dim0;
        rec.r.number_type = e.number_type;
        EXPECT_EQ(readall_sds(&rec.r), FAIL);
        EXPECT_EQ(rec.r.data, nullptr);
        EXPECT_EQ(rec.r.nvalues, 0);
    }
}

TEST_F(Records, ReadallEdgeShapes) {
    make("rank0", DFNT_INT16, {});
    make("unlimited_empty", DFNT_INT32, {SD_UNLIMITED, 3});
    reopen();

    Record scalar;
    ASSERT_EQ(init_sds_byname(sd_, "rank0", &scalar.r), 0);
    EXPECT_EQ(scalar.r.rank, 0);
    EXPECT_EQ(readall_sds(&scalar.r), 0);  // HDF4 reads nothing for rank 0
    EXPECT_EQ(scalar.r.nvalues, 1);
    EXPECT_NE(scalar.r.data, nullptr);

    // No records yet: HDF4 refuses the read, the (empty) buffer stays.
    Record empty;
    ASSERT_EQ(init_sds_byname(sd_, "unlimited_empty", &empty.r), 0);
    EXPECT_EQ(empty.r.dims[0], 0);
    EXPECT_EQ(readall_sds(&empty.r), FAIL);
    EXPECT_EQ(empty.r.nvalues, 0);
    EXPECT_NE(empty.r.data, nullptr);
}

// Large datasets (past one 512 KiB piece): plain ones are read from the
// file itself on a read-only file and through HDF4 otherwise; compressed,
// chunked and unlimited ones through HDF4.  Every result is SDreaddata's,
// byte for byte.
TEST_F(Records, ReadallOfLargeDatasetsIsSdreaddatasBytes) {
    struct Case {
        const char *name;
        int32 type;
        std::vector<int32> dims;
        comp_coder_t coder;
        bool chunked;
    };
    const Case cases[] = {
        {"float32_be", DFNT_FLOAT32, {300, 700}, COMP_CODE_NONE, false},
        {"float64_be", DFNT_FLOAT64, {50, 40, 70}, COMP_CODE_NONE, false},
        {"int16_le", DFNT_INT16 | DFNT_LITEND, {1000, 300}, COMP_CODE_NONE, false},
        {"uint8", DFNT_UINT8, {1024, 1100}, COMP_CODE_NONE, false},
        {"deflated", DFNT_INT32, {400, 500}, COMP_CODE_DEFLATE, false},
        {"chunked", DFNT_FLOAT32, {400, 500}, COMP_CODE_NONE, true},
        {"unlimited", DFNT_INT32, {SD_UNLIMITED, 600}, COMP_CODE_NONE, false},
    };
    for (const Case &c : cases) {
        std::vector<int32> dims = c.dims;
        const int32 id =
            SDcreate(sd_, c.name, c.type, static_cast<int32>(dims.size()), dims.data());
        ASSERT_NE(id, FAIL) << c.name;
        if (c.coder == COMP_CODE_DEFLATE) {
            comp_info info{};
            info.deflate.level = 1;
            ASSERT_EQ(SDsetcompress(id, c.coder, &info), 0);
        }
        if (c.chunked) {
            HDF_CHUNK_DEF def{};
            def.chunk_lengths[0] = 64;
            def.chunk_lengths[1] = 100;
            ASSERT_EQ(SDsetchunk(id, def, HDF_CHUNK), 0);
        }
        if (dims[0] == SD_UNLIMITED) dims[0] = 500;  // the records written
        std::size_t values = 1;
        for (const int32 d : dims) values *= static_cast<std::size_t>(d);
        const std::vector<unsigned char> bytes =
            pattern(values * static_cast<std::size_t>(DFKNTsize(c.type)), 3);
        std::vector<int32> start(dims.size(), 0);
        ASSERT_EQ(SDwritedata(id, start.data(), nullptr, dims.data(),
                              const_cast<unsigned char *>(bytes.data())),
                  0)
            << c.name;
        SDendaccess(id);
    }
    const auto compare = [&](const char *how) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            Record rec;
            ASSERT_EQ(init_sds_byname(sd_, c.name, &rec.r), 0);
            ASSERT_EQ(readall_sds(&rec.r), 0);
            const std::size_t size = static_cast<std::size_t>(rec.r.nvalues) * DFKNTsize(c.type);
            std::vector<unsigned char> want(size, 0xee);
            std::vector<int32> start(static_cast<std::size_t>(rec.r.rank), 0);
            ASSERT_EQ(SDreaddata(rec.r.sds_id, start.data(), nullptr, rec.r.dims, want.data()), 0);
            EXPECT_EQ(std::memcmp(rec.r.data, want.data(), size), 0);
        }
    };
    compare("file open for writing");
    reopen();
    compare("read-only file");
}

TEST_F(Records, ReadallReplacesWithoutReleasing) {
    const std::vector<unsigned char> v = pattern(6, 1);
    make("row", DFNT_INT16, {3}, &v);
    reopen();
    Record rec;
    ASSERT_EQ(init_sds_byname(sd_, "row", &rec.r), 0);
    ASSERT_EQ(readall_sds(&rec.r), 0);
    void *first = rec.r.data;
    ASSERT_EQ(readall_sds(&rec.r), 0);
    EXPECT_NE(rec.r.data, first);
    EXPECT_EQ(std::memcmp(first, rec.r.data, v.size()), 0);
    std::free(first);  // the caller's, as documented
}

TEST_F(Records, AttributeListWithoutAttributes) {
    make("bare", DFNT_INT16, {3});
    reopen();
    Record rec;
    ASSERT_EQ(init_sds_byname(sd_, "bare", &rec.r), 0);
    EXPECT_EQ(rec.r.natts, 0);
    EXPECT_EQ(init_attlist(&rec.r), FAIL);
    EXPECT_NE(rec.r.atts, nullptr);  // an empty array, released by free_sds
    EXPECT_EQ(free_sds(&rec.r), 0);
    expect_released(rec.r);

    // A negative count allocates nothing.
    Record neg;
    ASSERT_EQ(init_sds_byname(sd_, "bare", &neg.r), 0);
    neg.r.natts = -2;
    EXPECT_EQ(init_attlist(&neg.r), FAIL);
    EXPECT_EQ(neg.r.atts, nullptr);
}

TEST_F(Records, AttributeListLoadsEveryOneAndReportsAFailure) {
    const std::vector<AttSpec> atts = {value_att<int16>("a", DFNT_INT16, {1}),
                                       text_att("b", "xy", true)};
    make("ds", DFNT_INT16, {3}, nullptr, atts);
    reopen();
    Record rec;
    ASSERT_EQ(init_sds_byname(sd_, "ds", &rec.r), 0);
    ASSERT_EQ(rec.r.natts, 2);
    rec.r.natts = 3;  // one more than HDF4 has: its load fails
    EXPECT_EQ(init_attlist(&rec.r), FAIL);
    for (int32 i = 0; i < 2; ++i) expect_attribute(rec.r.atts[i], rec.r.sds_id, i, atts[i]);
    EXPECT_EQ(rec.r.atts[2].attr_index, 2);
    EXPECT_EQ(rec.r.atts[2].data, nullptr);
    EXPECT_STREQ(rec.r.atts[2].name, "");
}

TEST_F(Records, LoadAttOnItsOwn) {
    const std::vector<AttSpec> atts = {text_att("five", "abcde", false),
                                       value_att<double>("pair", DFNT_FLOAT64, {0.25, -8.0})};
    make("ds", DFNT_INT16, {3}, nullptr, atts);
    const char title[] = "file title";
    ASSERT_EQ(SDsetattr(sd_, "TITLE", DFNT_CHAR8, sizeof title, title), 0);
    reopen();
    const int32 id = SDselect(sd_, SDnametoindex(sd_, "ds"));
    ASSERT_NE(id, FAIL);

    att_record a;
    std::memset(&a, 0x5a, sizeof a);
    ASSERT_EQ(load_att(id, 0, &a), 0);
    expect_attribute(a, id, 0, atts[0]);  // five bytes, no zero byte added
    std::free(a.data);

    ASSERT_EQ(load_att_byname(id, "pair", &a), 0);
    expect_attribute(a, id, 1, atts[1]);
    std::free(a.data);

    ASSERT_EQ(load_att_byname(sd_, "TITLE", &a), 0);  // a file attribute
    expect_attribute(a, sd_, 0, text_att("TITLE", "file title", true));
    std::free(a.data);

    std::memset(&a, 0x5a, sizeof a);
    EXPECT_EQ(load_att_byname(id, "absent", &a), FAIL);
    EXPECT_EQ(a.obj_id, id);
    EXPECT_EQ(a.attr_index, -1);
    EXPECT_STREQ(a.name, "");
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0);

    EXPECT_EQ(load_att(id, 2, &a), FAIL);
    EXPECT_EQ(a.attr_index, 2);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(SDendaccess(id), 0);
}

TEST_F(Records, NothingIsPrinted) {
    make("ds", DFNT_INT16, {3}, nullptr, {value_att<int16>("a", DFNT_INT16, {1})});
    reopen();
    const qvtest::Output output = capture([&] {
        Record rec;
        init_sds_byname(sd_, "ds", &rec.r);
        readall_sds(&rec.r);
        init_attlist(&rec.r);
        free_sds(&rec.r);
        Record missing;
        init_sds_byname(sd_, "absent", &missing.r);
        readall_sds(&missing.r);
        init_attlist(&missing.r);
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
}

TEST(RecordsOnSamples, SwathDatasetWithItsAttributes) {
    QV_REQUIRE_SAMPLE("Swath219.hdf");
    qvtest::SdFile file(qvtest::sample("Swath219.hdf"), DFACC_READ);
    ASSERT_NE(file.id(), FAIL);
    Record rec;
    ASSERT_EQ(init_sds_byname(file.id(), "MRGFLD_Longitude", &rec.r), 0);
    EXPECT_EQ(rec.r.rank, 3);
    EXPECT_EQ(rec.r.number_type, DFNT_FLOAT32);
    ASSERT_EQ(readall_sds(&rec.r), 0);
    EXPECT_EQ(rec.r.nvalues, 2 * 20 * 10);
    ASSERT_EQ(init_attlist(&rec.r), 0);
    ASSERT_EQ(rec.r.natts, 2);
    EXPECT_STREQ(rec.r.atts[0].name, "Field Dims");
    EXPECT_STREQ(rec.r.atts[1].name, "Field Offsets");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rec.r.atts[i].number_type, DFNT_INT32);
        EXPECT_EQ(rec.r.atts[i].count, 2);
    }

    // The values agree with a plain HDF4 read.
    std::vector<float> plain(400);
    int32 start[3] = {0, 0, 0}, edge[3] = {2, 20, 10};
    const int32 id = SDselect(file.id(), SDnametoindex(file.id(), "MRGFLD_Longitude"));
    ASSERT_EQ(SDreaddata(id, start, nullptr, edge, plain.data()), 0);
    SDendaccess(id);
    EXPECT_EQ(std::memcmp(plain.data(), rec.r.data, plain.size() * sizeof(float)), 0);
}

}  // namespace
