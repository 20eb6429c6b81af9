// The files and buffers the legacy cases read and write, each made once on
// first use in the harness's folder.  Sizes shrink under QUORVEL_BENCH_SMALL.
#ifndef QUORVEL_BENCH_FILES_H
#define QUORVEL_BENCH_FILES_H

#include <mfhdf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvbench {

// The whole-slab file: 4096 x 4096 float32 (64 MiB), or 64 x 256 when small.
int32 slab_rows();
int32 slab_cols();
std::size_t slab_values();
std::int64_t slab_bytes();
std::vector<float> &slab_values_buffer();  // what the slab file holds
std::vector<float> &read_buffer();         // room for the whole slab
const std::string &slab_file();            // dataset "slab"

// `count` datasets "row_set_<i>" of 10 rows of 1,000 float32 values.
std::string rows_file(int count);

// Dataset "record", 100 x 100 float32, with five attributes.
const std::string &record_file();

// A 32 KiB ODL text whose looked-up item (LASTITEM) comes last, and a file
// holding it as the file attribute "CoreMetadata.0".
const std::string &odl_text();
const std::string &odl_file();

// A file with a 2,000-character file description.
const std::string &desc_file();

// Standard output sent to /dev/null while it lives (the listings).
class NullStdout {
  public:
    NullStdout();
    NullStdout(const NullStdout &) = delete;
    NullStdout &operator=(const NullStdout &) = delete;
    ~NullStdout();

  private:
    int saved_;
};

}  // namespace qvbench

#endif
