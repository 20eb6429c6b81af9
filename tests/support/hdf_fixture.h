// Real HDF4 files in a temporary folder, and the sample files' folder.
#ifndef QUORVEL_TEST_HDF_FIXTURE_H
#define QUORVEL_TEST_HDF_FIXTURE_H

#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace qvtest {

// An SD interface on a file, ended when the object goes.
class SdFile {
  public:
    SdFile(const std::string &path, int32 access) : id_(SDstart(path.c_str(), access)) {}
    SdFile(const SdFile &) = delete;
    SdFile &operator=(const SdFile &) = delete;
    ~SdFile() { close(); }
    int32 id() const { return id_; }
    void close() {
        if (id_ != FAIL) SDend(id_);
        id_ = FAIL;
    }

  private:
    int32 id_;
};

// Each test that writes a file gets its own folder and path.
class HdfTest : public ::testing::Test {
  protected:
    std::string path(const std::string &name = "test.hdf") const { return dir_.file(name); }

  private:
    TempDir dir_;
};

// A new file with the SD interface started on it for writing, ended after
// the test unless the test ended it itself (setting sd_ to FAIL).
class NewSdFile : public HdfTest {
  protected:
    void SetUp() override {
        sd_ = SDstart(path().c_str(), DFACC_CREATE);
        ASSERT_NE(sd_, FAIL);
    }
    void TearDown() override {
        if (sd_ != FAIL) SDend(sd_);
    }
    // A dataset made with raw HDF4, its access ended.
    void make(const char *name, int32 type, std::vector<int32> dims) {
        const int32 id = SDcreate(sd_, name, type, static_cast<int32>(dims.size()), dims.data());
        ASSERT_NE(id, FAIL);
        ASSERT_EQ(SDendaccess(id), 0);
    }
    // A new access to a dataset by name, with raw HDF4.
    int32 select(const char *name) const { return SDselect(sd_, SDnametoindex(sd_, name)); }

    int32 sd_ = FAIL;
};

// Path of a real sample file; the calling test skips when it is absent.
inline std::string sample_dir() {
    return QUORVEL_SAMPLE_DIR;
}

inline bool sample_exists(const std::string &name) {
    return std::filesystem::exists(std::filesystem::path(sample_dir()) / name);
}

#define QV_REQUIRE_SAMPLE(name)                                                                    \
    do {                                                                                           \
        if (!::qvtest::sample_exists(name))                                                        \
            GTEST_SKIP() << "sample file " << (name) << " not found in " << ::qvtest::sample_dir() \
                         << " (set QUORVEL_SAMPLE_DIR)";                                           \
    } while (0)

inline std::string sample(const std::string &name) {
    return (std::filesystem::path(sample_dir()) / name).string();
}

}  // namespace qvtest

#endif
