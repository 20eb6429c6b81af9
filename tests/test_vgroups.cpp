// Vgroup creation and membership, confirmed with HDF4's own V calls and,
// when present, hdp.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <array>
#include <cstdio>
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

std::string format(const char *fmt, int a, int b = 0, int c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

// A file with three datasets; SD and V interfaces open on it for writing.
class Vgroups : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        sd_ = SDstart(path().c_str(), DFACC_CREATE);
        ASSERT_NE(sd_, FAIL);
        for (const char *name : {"temperature", "pressure", "mask"}) {
            qvtest::Dataset d{name, DFNT_FLOAT32, {4}};
            d.with_access = [this](int32 id) { refs_.push_back(SDidtoref(id)); };
            ASSERT_NE(qvtest::make_dataset(sd_, d), FAIL);
        }
        file_ = Hopen(path().c_str(), DFACC_RDWR, 0);
        ASSERT_NE(file_, FAIL);
        ASSERT_NE(Vstart(file_), FAIL);
    }
    void TearDown() override { close(); }

    void close() {
        if (file_ != FAIL) {
            Vend(file_);
            Hclose(file_);
            file_ = FAIL;
        }
        if (sd_ != FAIL) SDend(sd_);
        sd_ = FAIL;
    }

    // Members of the named vgroup, as (tag, ref), read from the closed file.
    std::vector<std::pair<int32, int32>> members_of(const char *vgroup) {
        std::vector<std::pair<int32, int32>> members;
        const int32 file = Hopen(path().c_str(), DFACC_READ, 0);
        Vstart(file);
        const int32 vg = Vattach(file, Vfind(file, vgroup), "r");
        EXPECT_NE(vg, FAIL);
        const int32 n = Vntagrefs(vg);
        std::vector<int32> tags(static_cast<size_t>(n)), refs(static_cast<size_t>(n));
        EXPECT_EQ(Vgettagrefs(vg, tags.data(), refs.data(), n), n);
        for (int32 i = 0; i < n; ++i) members.emplace_back(tags[i], refs[i]);
        Vdetach(vg);
        Vend(file);
        Hclose(file);
        return members;
    }

    int32 sd_ = FAIL;
    int32 file_ = FAIL;
    std::vector<int32> refs_;
};

TEST_F(Vgroups, DatasetsAreAddedUnderTheNumericDataGroupTag) {
    int32_t vg = FAIL;
    const Output output = capture([&] {
        EXPECT_EQ(v_attach(file_, &vg), QUORVEL_OK);
        ASSERT_NE(vg, FAIL);
        EXPECT_EQ(Vsetname(vg, "Data Fields"), 0);
        EXPECT_EQ(AddSdsToVgroup(sd_, vg, "pressure"), QUORVEL_OK);
        EXPECT_EQ(AddSdsToVgroup(sd_, vg, "temperature"), QUORVEL_OK);
    });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(Vdetach(vg), 0);
    close();

    const std::vector<std::pair<int32, int32>> expected = {{DFTAG_NDG, refs_[1]},
                                                           {DFTAG_NDG, refs_[0]}};
    EXPECT_EQ(members_of("Data Fields"), expected);
}

TEST_F(Vgroups, HdpListsTheMembers) {
#ifndef QUORVEL_HDP
    GTEST_SKIP() << "hdp not found";
#else
    int32_t vg = FAIL;
    ASSERT_EQ(v_attach(file_, &vg), QUORVEL_OK);
    ASSERT_EQ(Vsetname(vg, "Group A"), 0);
    ASSERT_EQ(AddSdsToVgroup(sd_, vg, "mask"), QUORVEL_OK);
    ASSERT_EQ(Vdetach(vg), 0);
    close();

    const std::string command = std::string(QUORVEL_HDP) + " dumpvg -n 'Group A' " + path();
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) listing += chunk.data();
    ASSERT_EQ(pclose(pipe), 0) << listing;
    EXPECT_NE(listing.find("number of entries = 1;"), std::string::npos) << listing;
    EXPECT_NE(
        listing.find(format("#0 (Numeric Data Group)\n\ttag = 720; reference = %d;\n", refs_[2])),
        std::string::npos)
        << listing;
#endif
}

TEST_F(Vgroups, VattachFailureIsReportedWithTheFileId) {
    close();
    const int32 file = Hopen(path().c_str(), DFACC_READ, 0);
    ASSERT_NE(file, FAIL);
    // Read-only with the V interface, then without it.
    ASSERT_NE(Vstart(file), FAIL);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        int32_t vg = 12345;
        const Output output = capture([&] { EXPECT_EQ(v_attach(file, &vg), QUORVEL_HDF_FAILED); });
        EXPECT_EQ(vg, FAIL);
        EXPECT_TRUE(IsLibraryReport(output.err, format("Vattach(%d,-1,\"w\") failed.\n", file)));
        EXPECT_EQ(output.out, "");
        Vend(file);
    }
    Hclose(file);
}

TEST_F(Vgroups, MissingDatasetGivesThreeSilently) {
    int32_t vg = FAIL;
    ASSERT_EQ(v_attach(file_, &vg), QUORVEL_OK);
    const Output output =
        capture([&] { EXPECT_EQ(AddSdsToVgroup(sd_, vg, "temp"), QUORVEL_HDF_FAILED); });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(Vntagrefs(vg), 0);
    Vdetach(vg);
}

TEST_F(Vgroups, VaddtagrefFailureShowsTheTag) {
    int32_t vg = FAIL;
    ASSERT_EQ(v_attach(file_, &vg), QUORVEL_OK);
    ASSERT_EQ(Vdetach(vg), 0);
    // An invalid and a detached vgroup.
    for (const int32 target : {FAIL, vg}) {
        SCOPED_TRACE(target);
        const Output output =
            capture([&] { EXPECT_EQ(AddSdsToVgroup(sd_, target, "mask"), QUORVEL_HDF_FAILED); });
        EXPECT_TRUE(IsLibraryReport(
            output.err, format("Vaddtagref(%d,%d,%d) failed.\n", target, DFTAG_NDG, refs_[2])));
        EXPECT_EQ(output.out, "");
    }
}

}  // namespace
