// Bad arguments over the whole interface: -1 and stale identifiers (an
// ended access, an ended file), empty and over-long names, counts and ranks
// out of range.  Each case gives its documented result and report, byte for
// byte where the report has no pointer or path in it.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <cstdint>
#include <cstdlib>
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

const std::string name255(255, 'n');
const std::string name256(256, 'n');
const std::string name1000(1000, 'n');

// How a case's standard error (or output) is checked.
enum class Says { nothing, located, exactly, ends_with, starts_located };

struct Expect {
    Says how = Says::nothing;
    std::string text;
};

struct Case {
    std::string what;
    std::function<int32_t()> call;
    int32_t result;
    Expect out;
    Expect err;
};

// HDF4 asks malloc for huge sizes on some refusals (a negative rank); under
// a sanitizer the allocator warns on standard error first, so a located
// report is looked for from its "-E- ".
::testing::AssertionResult says(const std::string &all, const Expect &e) {
    const bool is_located = e.how == Says::located || e.how == Says::starts_located;
    const std::size_t head = all.find("-E- ");
    const std::string got = is_located && head != std::string::npos ? all.substr(head) : all;
    switch (e.how) {
        case Says::nothing:
            if (got.empty()) return ::testing::AssertionSuccess();
            break;
        case Says::located:
            return qvtest::IsLibraryReport(got, e.text);
        case Says::exactly:
            if (got == e.text) return ::testing::AssertionSuccess();
            break;
        case Says::ends_with:
            if (got.size() >= e.text.size() &&
                got.compare(got.size() - e.text.size(), e.text.size(), e.text) == 0)
                return ::testing::AssertionSuccess();
            break;
        case Says::starts_located: {
            const std::size_t colon = got.find(": ");
            if (qvtest::IsLibraryReport(got.substr(0, colon + 2), "") &&
                got.compare(colon + 2, e.text.size(), e.text) == 0)
                return ::testing::AssertionSuccess();
            break;
        }
    }
    return ::testing::AssertionFailure() << "[" << got << "] does not match [" << e.text << "]";
}

Expect located(std::string text) {
    return {Says::located, std::move(text)};
}

// A file with one 2-D int32 dataset "grid" (values written), an attribute
// on it, an ended access, an ended file, a vgroup and a vdata.
class BadArguments : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        sd_ = SDstart(path().c_str(), DFACC_CREATE);
        ASSERT_NE(sd_, FAIL);
        // Ended after sd_ started, so that HDF4 cannot have handed its id on.
        const int32 old = SDstart(path("ended.hdf").c_str(), DFACC_CREATE);
        ASSERT_NE(old, FAIL);
        SDend(old);
        ended_sd_ = old;
        ASSERT_NE(ended_sd_, sd_);
        std::vector<int32> values(12, 7);
        ended_sds_ = qvtest::make_dataset(
            sd_,
            {"grid", DFNT_INT32, {3, 4}, values.data(), {}, {{"units", DFNT_CHAR8, 2, {'m', 0}}}});
        ASSERT_NE(ended_sds_, FAIL);
    }
    void TearDown() override {
        if (sd_ != FAIL) SDend(sd_);
    }

    void run(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            int32_t result = 0;
            const qvtest::Output output = capture([&] { result = c.call(); });
            EXPECT_EQ(result, c.result);
            EXPECT_TRUE(says(output.out, c.out)) << "standard output";
            EXPECT_TRUE(says(output.err, c.err)) << "standard error";
        }
    }

    int32 sd_ = FAIL;
    int32 ended_sd_ = FAIL;
    int32 ended_sds_ = FAIL;
};

TEST_F(BadArguments, SdWrappers) {
    const int32 value = 5;
    int32_t out = 12345;
    int32_t created = 0;
    const std::string ended = std::to_string(ended_sds_);  // for the reports
    run({
        {"sd_setattr on -1",
         [&] { return sd_setattr(-1, "a", DFNT_INT32, 1, &value); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDsetattr(-1,\"a\",24,1,data) failed.  ")},
        {"sd_setattr on an ended file",
         [&] { return sd_setattr(ended_sd_, "a", DFNT_INT32, 1, &value); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDsetattr(" + std::to_string(ended_sd_) + ",\"a\",24,1,data) failed.  ")},
        {"sd_setattr count 0",
         [&] { return sd_setattr(sd_, "a", DFNT_INT32, 0, &value); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDsetattr(" + std::to_string(sd_) + ",\"a\",24,0,data) failed.  ")},
        {"sd_setattr count -1",
         [&] { return sd_setattr(sd_, "a", DFNT_INT32, -1, &value); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDsetattr(" + std::to_string(sd_) + ",\"a\",24,-1,data) failed.  ")},
        // Not tried: a count near INT32_MAX (HDF4 would read that many values
        // from the caller's buffer, which the caller guarantees), and an
        // empty attribute name (HDF4 accepts it, then loses about 2 kB of
        // its vdata records at SDend; raw SDsetattr alone does the same).
        {"sd_endaccess -1",
         [] { return sd_endaccess(-1); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDendaccess(-1) failed.  ")},
        {"sd_setdimname -1",
         [] { return sd_setdimname(-1, 0, "x"); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDgetdimid(-1,0) failed.\n")},
        {"sd_setdimname index -1 on an ended access",
         [&] { return sd_setdimname(ended_sds_, -1, "x"); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDgetdimid(" + ended + ",-1) failed.\n")},
        {"sd_create on an ended file",
         [&] { return sd_create(ended_sd_, "x", DFNT_INT32, 1, 2, 1, 1, &created); },
         QUORVEL_HDF_FAILED,
         {},
         located("SDcreate(" + std::to_string(ended_sd_) + ",\"x\",24,1,[2,1,1]) failed.  ")},
        {"sd_select -1", [&] { return sd_select(-1, "grid", &out); }, QUORVEL_HDF_FAILED, {}, {}},
        {"sd_select on an ended file",
         [&] { return sd_select(ended_sd_, "grid", &out); },
         QUORVEL_HDF_FAILED,
         {},
         {}},
        {"sd_select empty name",
         [&] { return sd_select(sd_, "", &out); },
         QUORVEL_HDF_FAILED,
         {},
         {}},
        {"sd_select 1000-character name",
         [&] { return sd_select(sd_, name1000.c_str(), &out); },
         QUORVEL_HDF_FAILED,
         {},
         {}},
        {"sd_readdata missing name",
         [&] { return sd_readdata(sd_, "nope", &out, 0, 0, 0, 1, 1, 1); },
         QUORVEL_HDF_FAILED,
         {},
         {}},
    });
    EXPECT_EQ(out, 12345) << "a failed select leaves the id alone";
    EXPECT_EQ(created, -1) << "SDcreate's FAIL is stored";
}

TEST_F(BadArguments, Ranks) {
    struct RankCase {
        int32_t rank;
        int32_t result;
        int32_t create_sds;  // CreateSDS names dimension 0, which a scalar lacks
    };
    // 0: HDF4 takes a scalar; -1: HDF4 refuses it; above 3: refused here.
    for (const RankCase &r : {RankCase{0, QUORVEL_OK, QUORVEL_HDF_FAILED},
                              {-1, QUORVEL_HDF_FAILED, QUORVEL_HDF_FAILED},
                              {3, QUORVEL_OK, QUORVEL_OK},
                              {4, QUORVEL_REFUSED, QUORVEL_REFUSED},
                              {33, QUORVEL_REFUSED, QUORVEL_REFUSED}}) {
        SCOPED_TRACE(r.rank);
        int32_t id = 999;
        const std::string name = "rank" + std::to_string(r.rank + 1);
        const qvtest::Output output = capture([&] {
            EXPECT_EQ(sd_create(sd_, name.c_str(), DFNT_INT16, r.rank, 2, 2, 2, &id), r.result);
        });
        if (r.result == QUORVEL_OK) {
            EXPECT_EQ(output.err, "");
            SDendaccess(id);
        } else if (r.result == QUORVEL_REFUSED) {
            EXPECT_TRUE(qvtest::IsLibraryReport(output.err,
                                                "sd_create() expects to be passed a rank <= 3.  "));
            EXPECT_EQ(id, 999) << "nothing stored";
        } else {
            EXPECT_TRUE(says(output.err,
                             located("SDcreate(" + std::to_string(sd_) + ",\"" + name + "\",22," +
                                     std::to_string(r.rank) + ",[2,2,2]) failed.  ")));
            EXPECT_EQ(id, -1);
        }
        const std::string other = "create" + std::to_string(r.rank + 1);
        int32_t status = 0;
        const qvtest::Output created = capture([&] {
            status = CreateSDS(sd_, other.c_str(), "long", nullptr, nullptr, 0, 0, 1, 0, DFNT_INT16,
                               r.rank, 2, 2, 2, "a", "b", "c");
        });
        EXPECT_EQ(status, r.create_sds);
        if (r.rank == 0) {
            EXPECT_EQ(created.err.find("SDgetdimid("), created.err.find(": ") + 2) << created.err;
        } else if (r.result == QUORVEL_REFUSED) {
            EXPECT_TRUE(qvtest::IsLibraryReport(created.err,
                                                "sd_create() expects to be passed a rank <= 3.  "));
        }
    }
}

TEST_F(BadArguments, NamesOfEveryLength) {
    // HDF4 takes names up to 256 characters and refuses longer ones.
    struct NameCase {
        const std::string *name;
        int32_t create;
    };
    for (const NameCase &n : {NameCase{&name255, QUORVEL_OK},
                              {&name256, QUORVEL_OK},
                              {&name1000, QUORVEL_HDF_FAILED}}) {
        SCOPED_TRACE(n.name->size());
        int32_t id = FAIL;
        const qvtest::Output output = capture([&] {
            EXPECT_EQ(sd_create(sd_, n.name->c_str(), DFNT_INT8, 1, 4, 1, 1, &id), n.create);
        });
        if (n.create != QUORVEL_OK) continue;
        EXPECT_EQ(output.err, "");
        SDendaccess(id);
        sds_record record;
        EXPECT_EQ(init_sds_byname(sd_, n.name->c_str(), &record), 0);
        EXPECT_EQ(std::string(record.name), n.name->substr(0, 255));
        EXPECT_EQ(record.rank, 1);
        EXPECT_EQ(readall_sds(&record), 0);
        EXPECT_EQ(free_sds(&record), 0);
        int32_t dims[QUORVEL_MAX_DIMS] = {};
        EXPECT_EQ(getDims(sd_, n.name->c_str(), dims), QUORVEL_OK);
        EXPECT_EQ(dims[0], 4);
    }
    sds_record record;
    EXPECT_EQ(init_sds_byname(sd_, name1000.c_str(), &record), -1);
    EXPECT_EQ(std::string(record.name), name1000.substr(0, 255));
    EXPECT_EQ(record.sds_id, -1);
    EXPECT_EQ(free_sds(&record), -1);
}

TEST_F(BadArguments, Readers) {
    std::vector<int32_t> data(64);
    const Expect seek{Says::ends_with, "hdf_utils.cpp:  Error seeking SDS\n"};
    run({
        {"getDims -1",
         [&] { return getDims(-1, "grid", data.data()); },
         QUORVEL_NOT_FOUND,
         seek,
         {}},
        {"getDims empty name",
         [&] { return getDims(sd_, "", data.data()); },
         QUORVEL_NOT_FOUND,
         seek,
         {}},
        {"get_type on an ended file",
         [&] { return get_type(ended_sd_, "grid", data.data()); },
         QUORVEL_NOT_FOUND,
         seek,
         {}},
        {"getHDFattr -1",
         [&] { return getHDFattr(-1, "units", "grid", data.data()); },
         QUORVEL_NOT_FOUND,
         seek,
         {}},
        {"getHDFattr missing file attribute",
         [&] { return getHDFattr(sd_, "units", "", data.data()); },
         -1,
         {},
         {}},
        {"getHDFattr empty attribute name",
         [&] { return getHDFattr(sd_, "", "grid", data.data()); },
         -1,
         {},
         {}},
        {"read_SDS -1", [&] { return read_SDS(-1, "grid", data.data()); }, -2, {}, {}},
        {"read_SDS on an ended file",
         [&] { return read_SDS(ended_sd_, "grid", data.data()); },
         -2,
         {},
         {}},
        {"read_SDS 1000-character name",
         [&] { return read_SDS(sd_, name1000.c_str(), data.data()); },
         -2,
         {},
         {}},
        {"get_hdfeos_meta -1",
         [&] {
             return get_hdfeos_meta(-1, "CoreMetadata.0", "X",
                                    reinterpret_cast<char *>(data.data()));
         },
         -1,
         {Says::exactly, "Error reading attribute CoreMetadata.0\n"},
         {}},
        {"get_hdfeos_meta empty attribute name",
         [&] { return get_hdfeos_meta(sd_, "", "X", reinterpret_cast<char *>(data.data())); },
         -1,
         {Says::exactly, "Error reading attribute \n"},
         {}},
        {"sd_readdata edge near INT32_MAX",
         [&] { return sd_readdata(sd_, "grid", data.data(), 0, 0, 0, INT32_MAX - 1, 4, 1); },
         QUORVEL_HDF_FAILED,
         {},
         {Says::starts_located, "SDreaddata("}},
        {"sd_readdata edge -1",
         [&] { return sd_readdata(sd_, "grid", data.data(), 0, 0, 0, -1, 4, 1); },
         QUORVEL_HDF_FAILED,
         {},
         {Says::starts_located, "SDreaddata("}},
    });
}

TEST_F(BadArguments, RecordsAndListing) {
    sds_record record;
    ASSERT_EQ(init_sds_byname(sd_, "grid", &record), 0);
    att_record att;
    run({
        {"load_att -1", [&] { return load_att(-1, 0, &att); }, -1, {}, {}},
        {"load_att index -1", [&] { return load_att(record.sds_id, -1, &att); }, -1, {}, {}},
        {"load_att index near INT32_MAX",
         [&] { return load_att(record.sds_id, INT32_MAX, &att); },
         -1,
         {},
         {}},
        // See SdWrappers: an ended access's id still reads while the file is open.
        // HDF4 keeps accepting the id of an ended access while its file is
        // open (SDendaccess does not retire it): the attribute is read.
        {"load_att on an ended access",
         [&] {
             const int32_t status = load_att(ended_sds_, 0, &att);
             std::free(att.data);
             return status;
         },
         0,
         {},
         {}},
        {"load_att_byname empty name",
         [&] { return load_att_byname(record.sds_id, "", &att); },
         -1,
         {},
         {}},
        {"init_sds_byname on an ended file",
         [&] {
             sds_record r;
             const int32_t status = init_sds_byname(ended_sd_, "grid", &r);
             free_sds(&r);
             return status;
         },
         -1,
         {},
         {}},
    });
    std::free(att.data);

    // natts: 0 stores an empty array, negative stores nothing, one near
    // INT32_MAX cannot be allocated.
    struct NattsCase {
        int32_t natts;
        bool stored;
    };
    for (const NattsCase &n : {NattsCase{0, true}, {-1, false}, {INT32_MAX - 1, false}}) {
        SCOPED_TRACE(n.natts);
        sds_record r = record;
        r.natts = n.natts;
        r.atts = nullptr;
        EXPECT_EQ(init_attlist(&r), -1);
        EXPECT_EQ(r.atts != nullptr, n.stored);
        std::free(r.atts);
    }

    // Ranks the record cannot hold are refused before any allocation.
    for (const int32_t rank : {33, INT32_MAX}) {
        SCOPED_TRACE(rank);
        sds_record r = record;
        r.rank = rank;
        EXPECT_EQ(readall_sds(&r), -1);
        EXPECT_EQ(r.data, nullptr);
    }
    sds_record negative = record;
    negative.dims[1] = -4;
    EXPECT_EQ(readall_sds(&negative), -1);
    sds_record gone = record;
    gone.sds_id = -1;
    EXPECT_EQ(readall_sds(&gone), -1);

    // The listing clamps the rank to the dims field.
    for (const int32_t rank : {0, -1, 3, 33}) {
        SCOPED_TRACE(rank);
        sds_record r = record;
        r.rank = rank;
        std::memset(r.dims, 0, sizeof r.dims);
        r.dims[0] = 3;
        const qvtest::Output output = capture([&] { print_sds_info(r); });
        std::string dims;
        for (int32_t i = 0; i < std::min(rank, 32); ++i)
            dims += (i == 0 ? "3" : "0") + std::string(i + 1 < std::min(rank, 32) ? "," : "]");
        EXPECT_EQ(output.out, "    grid" + std::string(18, ' ') + "     int32 [" + dims + "\n");
    }
    EXPECT_EQ(free_sds(&record), 0);

    const char *const names[] = {"grid", "", nullptr};
    int32_t listed = 0;
    const qvtest::Output output = capture([&] { listed = init_sdslist(-1, names); });
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(output.out,
              "    grid                  \n"
              "                          \n");

    // Counts of 0 and below print no values and read nothing.
    att_record hand{};
    std::strcpy(hand.name, "n");
    hand.number_type = DFNT_INT32;
    hand.data = &hand;
    for (const int32_t count : {0, -1}) {
        SCOPED_TRACE(count);
        hand.count = count;
        const qvtest::Output shown = capture([&] {
            print_att_info(hand);
            print_att_vals(hand);
        });
        EXPECT_EQ(shown.out, "        n" + std::string(21, ' ') + "       int32 [" +
                                 std::to_string(count) + "]\nn" + std::string(21, ' ') + " = [\n");
    }
}

TEST_F(BadArguments, VdataAndDescriptions) {
    const int32 file = Hopen(path("v.hdf").c_str(), DFACC_CREATE, 0);
    ASSERT_NE(file, FAIL);
    ASSERT_NE(Vstart(file), FAIL);
    const int32 vs = VSattach(file, -1, "w");
    VSsetname(vs, "table");
    VSfdefine(vs, "x", DFNT_INT32, 1);
    VSsetfields(vs, "x");
    int32 rows[3] = {1, 2, 3};
    ASSERT_EQ(VSwrite(vs, reinterpret_cast<uint8 *>(rows), 3, FULL_INTERLACE), 3);
    VSdetach(vs);
    const int32 vdata = attach_vdata(file, "table");
    ASSERT_NE(vdata, FAIL);
    std::vector<int32> buffer(8);
    void *b = buffer.data();
    int32_t vgroup = 0;
    run({
        {"attach_vdata -1", [&] { return attach_vdata(-1, "table"); }, -1, {}, {}},
        {"attach_vdata empty name", [&] { return attach_vdata(file, ""); }, -1, {}, {}},
        {"attach_vdata 1000-character name",
         [&] { return attach_vdata(file, name1000.c_str()); },
         -1,
         {},
         {}},
        {"rdvdata -1", [&] { return rdvdata(-1, "x", 0, 1, b); }, -1, {}, {}},
        {"rdvdata 0 records", [&] { return rdvdata(vdata, "x", 0, 0, b); }, 0, {}, {}},
        {"rdvdata -1 records", [&] { return rdvdata(vdata, "x", 0, -1, b); }, -1, {}, {}},
        // Not tried: INT32_MAX records.  HDF4's VSread overflows the size it
        // allocates and then writes past it (heap overflow in HP_read under
        // VSread, with raw HDF4 calls alone); a count past the end is refused.
        {"rdvdata records past the end", [&] { return rdvdata(vdata, "x", 0, 4, b); }, -1, {}, {}},
        {"rdvdata first record -1", [&] { return rdvdata(vdata, "x", -1, 1, b); }, -1, {}, {}},
        {"rdvdata empty fields", [&] { return rdvdata(vdata, "", 0, 1, b); }, -1, {}, {}},
        {"v_attach -1",
         [&] { return v_attach(-1, &vgroup); },
         QUORVEL_HDF_FAILED,
         {},
         located("Vattach(-1,-1,\"w\") failed.\n")},
        {"AddSdsToVgroup vgroup -1",
         [&] { return AddSdsToVgroup(sd_, -1, "grid"); },
         QUORVEL_HDF_FAILED,
         {},
         {Says::starts_located, "Vaddtagref(-1,720,"}},
        {"AddSdsToVgroup missing name",
         [&] { return AddSdsToVgroup(sd_, -1, ""); },
         QUORVEL_HDF_FAILED,
         {},
         {}},
    });
    VSdetach(vdata);
    Vend(file);
    Hclose(file);

    for (const std::string &p : {std::string(), path("missing.hdf"), name1000, path(name256)}) {
        SCOPED_TRACE(p.size());
        EXPECT_EQ(GetFileDesc(p.c_str()), nullptr);
    }
}

}  // namespace
