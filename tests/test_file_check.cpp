// The structural check: every undamaged file passes, whoever wrote it; the
// damaged samples are refused with what is wrong; paths that are not files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_check_writers.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

std::string check(const std::string &path, int32_t *status) {
    char reason[256] = "untouched";
    *status = quorvel_check_file(path.c_str(), reason, sizeof reason);
    return reason;
}

class FileCheck : public qvtest::HdfTest {};

TEST_F(FileCheck, SampleFilesPass) {
    for (const char *name : {"Example6.hdf", "General_HDFobjects.hdf", "Point219.hdf",
                             "Swath219.hdf", "hdf4_util_test.hdf", "test_modis.hdf"}) {
        SCOPED_TRACE(name);
        if (!qvtest::sample_exists(name)) continue;
        int32_t status = -1;
        const std::string reason = check(qvtest::sample(name), &status);
        EXPECT_EQ(status, QUORVEL_OK) << reason;
        EXPECT_EQ(reason, "");
    }
}

struct Written {
    const char *name;
    qvcheck::Writer write;
};

bool write_thousand(const std::string &path) {
    return qvcheck::write_many_datasets(path, 1000);
}

constexpr Written written_files[] = {
    {"library", qvcheck::write_library},
    {"storage", qvcheck::write_storage},
    {"library_storage", qvcheck::write_library_storage},
    {"general", qvcheck::write_general},
    {"dfsd", qvcheck::write_dfsd},
    {"thousand", write_thousand},
#ifdef QUORVEL_WITH_HDFEOS
    {"hdfeos", qvcheck::write_hdfeos},
#endif
};

TEST_F(FileCheck, WrittenFilesPass) {
    for (const Written &w : written_files) {
        SCOPED_TRACE(w.name);
        const std::string file = path(std::string(w.name) + ".hdf");
        ASSERT_TRUE(w.write(file));
        // HDF4 reads back what it wrote: the file is sound.
        const int32 sd = SDstart(file.c_str(), DFACC_READ);
        EXPECT_NE(sd, FAIL);
        if (sd != FAIL) SDend(sd);
        int32_t status = -1;
        const std::string reason = check(file, &status);
        EXPECT_EQ(status, QUORVEL_OK) << reason;
    }
}

TEST_F(FileCheck, FilesOfOtherWritersPass) {
    std::vector<std::pair<std::string, std::string>> commands;
#ifdef QUORVEL_PYTHON3
    commands.emplace_back(
        "pyhdf", std::string(QUORVEL_PYTHON3) + " " QUORVEL_PYHDF_WRITER " " + path("pyhdf.hdf"));
#endif
#ifdef QUORVEL_GDAL_TRANSLATE
    const std::string tif = path("small.tif");
    commands.emplace_back("gdal", std::string(QUORVEL_GDAL_CREATE) +
                                      " -of GTiff -outsize 9 7 -bands 2 -ot Int16 -burn 17 " + tif +
                                      " && " QUORVEL_GDAL_TRANSLATE " -of HDF4Image " + tif + " " +
                                      path("gdal.hdf"));
#endif
    if (commands.empty()) GTEST_SKIP() << "neither pyhdf nor GDAL found";
    for (const auto &[name, command] : commands) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(qvcheck::run_writer(command)) << command;
        int32_t status = -1;
        const std::string reason = check(path(name + ".hdf"), &status);
        EXPECT_EQ(status, QUORVEL_OK) << reason;
    }
}

// Each damaged sample crashes HDF4 (see their README); the reason names the
// element whose bytes changed.
TEST_F(FileCheck, DamagedSamplesAreRefusedWithTheirFault) {
    struct Case {
        const char *name;
        const char *reason;
    };
    constexpr Case cases[] = {
        {"Example6.flipmeta3.hdf",
         "vdata header (ref 13) field 0: 65281 values of type 24 take 261124 bytes, not the 4 it "
         "says"},
        {"General_HDFobjects.flipmeta47.hdf",
         "descriptor 1 (tag 30 ref 1) at offset 202, 6748 bytes, points past the end of the file "
         "(size 469)"},
        {"test_modis.flipmeta39.hdf", "compression header (tag 16445 ref 34) has coder 109"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = qvtest::sample("damaged/" + std::string(c.name));
        if (!qvtest::sample_exists("damaged/" + std::string(c.name))) continue;
        int32_t status = -1;
        EXPECT_EQ(check(file, &status), c.reason);
        EXPECT_EQ(status, QUORVEL_MALFORMED);
    }
}

// The HDF4 crashes the damaged-file suite met (tests/test_damaged_files.cpp),
// each a byte changed in a sample: refused before HDF4 sees them.
TEST_F(FileCheck, CrashesOfTheDamagedFileSuiteAreRefused) {
    struct Case {
        const char *name;
        std::size_t offset;
        unsigned char mask;
        const char *reason;
    };
    constexpr Case cases[] = {
        {"General_HDFobjects.hdf", 20, 0x93,
         "descriptor 1 (tag 30 ref 1) at offset 202, 37724 bytes, points past the end of the "
         "file (size 469)"},
        {"Point219.hdf", 246, 0xf5,
         "descriptor 20 (tag 1963 ref 29) at offset 36688, -184549364 bytes, points past the end "
         "of the file (size 98196)"},
        {"Swath219.hdf", 377, 0xdf, "vgroup (ref 64) of 25971 members is 40 bytes long"},
        {"test_modis.hdf", 690, 0x92,
         "descriptor 57 (tag 16445 ref 15) at offset 14308, -1845493744 bytes, points past the "
         "end of the file (size 118034)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!qvtest::sample_exists(c.name)) continue;
        std::ifstream in(qvtest::sample(c.name), std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        ASSERT_LT(c.offset, bytes.size());
        bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ c.mask);
        const std::string file = path("changed.hdf");
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        int32_t status = -1;
        EXPECT_EQ(check(file, &status), c.reason);
        EXPECT_EQ(status, QUORVEL_MALFORMED);
    }
}

TEST_F(FileCheck, PathsThatAreNotHdf4Files) {
    int32_t status = -1;
    EXPECT_EQ(check(path("missing.hdf"), &status), "No such file or directory");
    EXPECT_EQ(status, QUORVEL_NOT_FOUND);
    EXPECT_EQ(quorvel_check_file(nullptr, nullptr, 0), QUORVEL_NOT_FOUND);

    const std::string dir = path("folder");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(check(dir, &status), "a directory, not a file");
    EXPECT_EQ(status, QUORVEL_MALFORMED);

    // A FIFO without a writer: refused at once, never waited on.
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(check(fifo, &status), "not a regular file");
    EXPECT_EQ(status, QUORVEL_MALFORMED);

    for (const std::string &bytes :
         {std::string(), std::string("\x0e\x03\x13", 3), std::string("CDF\x01 not HDF4 at all")}) {
        const std::string file = path("bytes.hdf");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(check(file, &status), "not an HDF4 file");
        EXPECT_EQ(status, QUORVEL_MALFORMED);
    }
}

// The reason is cut to the caller's size and always terminated; NULL or 0 is fine.
TEST_F(FileCheck, ReasonFitsTheCallersBuffer) {
    const std::string file = path("bytes.hdf");
    std::ofstream(file, std::ios::binary) << "plain text";
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(quorvel_check_file(file.c_str(), small, sizeof small), QUORVEL_MALFORMED);
    EXPECT_STREQ(small, "not an ");
    char untouched = 'x';
    EXPECT_EQ(quorvel_check_file(file.c_str(), &untouched, 0), QUORVEL_MALFORMED);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(quorvel_check_file(file.c_str(), nullptr, 100), QUORVEL_MALFORMED);
}

// A chain of descriptor blocks that points back at itself is refused, not followed.
TEST_F(FileCheck, DescriptorBlockCycleIsRefused) {
    const std::string file = path("cycle.hdf");
    ASSERT_TRUE(qvcheck::write_library(file));
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    // The first block's "next" field (bytes 6..9) pointing at the first block.
    bytes[6] = 0;
    bytes[7] = 0;
    bytes[8] = 0;
    bytes[9] = 4;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    int32_t status = -1;
    const std::string reason = check(file, &status);
    EXPECT_EQ(status, QUORVEL_MALFORMED);
    EXPECT_NE(reason.find("data descriptor block 2 at offset 4 is block 1 again"),
              std::string::npos)
        << reason;
}

}  // namespace
