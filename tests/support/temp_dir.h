// A fresh folder, removed with everything in it when the object goes.
// Shared by the tests and the benchmarks; needs nothing but the standard
// library.
#ifndef QUORVEL_TEST_TEMP_DIR_H
#define QUORVEL_TEST_TEMP_DIR_H

#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <string>

namespace qvtest {

class TempDir {
  public:
    // Under `base`, or the system's temporary folder when it is empty.
    explicit TempDir(const std::filesystem::path &base = {}) {
        const std::filesystem::path parent =
            base.empty() ? std::filesystem::temp_directory_path() : base;
        std::string pattern = (parent / "quorvel-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace qvtest

#endif
