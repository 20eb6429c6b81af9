// Real HDF4 files in a temporary folder, and the sample files' folder.
#ifndef QUORVEL_TEST_HDF_FIXTURE_H
#define QUORVEL_TEST_HDF_FIXTURE_H

#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

// One attribute's values as HDF4 stores them.
struct Attribute {
    std::string name;
    int32 type;
    int32 count;
    std::vector<unsigned char> bytes;
};

// `count` values of `type` copied from `values`.
inline Attribute attribute(const std::string &name, int32 type, int32 count, const void *values) {
    const auto *bytes = static_cast<const unsigned char *>(values);
    return {
        name, type, count,
        std::vector<unsigned char>(bytes, bytes + static_cast<std::size_t>(count) *
                                                      static_cast<std::size_t>(DFKNTsize(type)))};
}

// Values in a dataset or request of these sizes.
inline std::size_t count_of(const std::vector<int32> &dims) {
    std::size_t n = 1;
    for (const int32 d : dims) n *= static_cast<std::size_t>(d);
    return n;
}

// Bytes of one value of a number type in memory.
inline std::size_t element_size(int32 number_type) {
    return static_cast<std::size_t>(DFKNTsize(number_type));
}

// Bytes of no pattern that repeats within a row: a part placed at another
// part's offset shows.
inline std::vector<unsigned char> scattered(std::size_t bytes, unsigned seed) {
    std::vector<unsigned char> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<unsigned char>(((i + seed) * 2654435761U) >> 13);
    return v;
}

// A dataset for make_dataset: its shape, and what is written into it.
struct Dataset {
    std::string name;
    int32 type;
    std::vector<int32> dims;           // rank and sizes; SD_UNLIMITED first for a record dataset
    const void *values = nullptr;      // written whole from index 0, when given
    std::vector<int32> edges = {};     // edges of the values; dims when empty
    std::vector<Attribute> atts = {};  // set in order after the values
    std::function<void(int32)> with_access = nullptr;  // on the new access, before the values
};

// The one dataset maker of the tests: the dataset made with raw HDF4, its
// access ended.  Returns the id the access had (for tests of ended ids), or
// FAIL after recording a test failure.
inline int32 make_dataset(int32 sd_id, const Dataset &d) {
    std::vector<int32> dims = d.dims;
    const int32 id =
        SDcreate(sd_id, d.name.c_str(), d.type, static_cast<int32>(dims.size()), dims.data());
    if (id == FAIL) {
        ADD_FAILURE() << "SDcreate of " << d.name;
        return FAIL;
    }
    if (d.with_access) d.with_access(id);
    if (d.values != nullptr) {
        std::vector<int32> start(dims.size(), 0);
        std::vector<int32> edges = d.edges.empty() ? dims : d.edges;
        if (SDwritedata(id, start.data(), nullptr, edges.data(), const_cast<void *>(d.values)) ==
            FAIL)
            ADD_FAILURE() << "SDwritedata of " << d.name;
    }
    for (const Attribute &a : d.atts) {
        if (SDsetattr(id, a.name.c_str(), a.type, a.count, a.bytes.data()) == FAIL)
            ADD_FAILURE() << "SDsetattr of " << d.name << " " << a.name;
    }
    if (SDendaccess(id) == FAIL) ADD_FAILURE() << "SDendaccess of " << d.name;
    return id;
}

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
    // A dataset made with raw HDF4 (make_dataset) on this file.
    void make(const std::string &name, int32 type, std::vector<int32> dims,
              const void *values = nullptr, std::vector<Attribute> atts = {}) {
        make_dataset(sd_, {name, type, std::move(dims), values, {}, std::move(atts)});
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
