// Stride-1 reads of chunked datasets, deflated or not, against one raw
// SDreaddata of the same request: the same bytes, whether the chunks were
// read from the file (no HDF4 transfer counted) or HDF4 read them.
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "env_scope.h"
#include "hdf_fixture.h"
#include "quorvel.h"
#include "temp_dir.h"
#include "transfer_counts.h"

// Declared by HDF4 only for its own sources (mfdatainfo.h).
extern "C" intn SDgetdatainfo(int32 sdsid, int32 *chk_coord, uintn start_block, uintn info_count,
                              int32 *offsetarray, int32 *lengtharray);

namespace {

using qvtest::count_of;
using qvtest::element_size;
using qvtest::reads;
using qvtest::scattered;
using qvtest::SdFile;
using Dims = std::vector<int32>;

// A chunked dataset; its request starts and ends inside chunks, and shapes
// the chunks do not divide leave edge chunks part empty.
struct Chunked {
    const char *name;
    int32 type;
    Dims dims;
    Dims chunk;
    bool deflate;
    Dims start;  // of the partial request; its edge reaches one short of the end
};

const std::vector<Chunked> &chunked() {
    static const std::vector<Chunked> c{
        {"uint16 plane, deflate", DFNT_UINT16, {1200, 1150}, {240, 240}, true, {5, 117}},
        {"uint16 LE plane, deflate",
         DFNT_LITEND | DFNT_UINT16,
         {1000, 1001},
         {128, 200},
         true,
         {130, 3}},
        {"float32 plane, stored", DFNT_FLOAT32, {700, 650}, {100, 128}, false, {99, 1}},
        {"float64 LE line, deflate", DFNT_LITEND | DFNT_FLOAT64, {300007}, {40000}, true, {39999}},
        {"int8 line, stored", DFNT_INT8, {1500001}, {300000}, false, {7}},
        {"int32 cube, deflate", DFNT_INT32, {13, 301, 190}, {4, 64, 64}, true, {1, 2, 63}},
        {"uint32 LE rank 4, stored",
         DFNT_LITEND | DFNT_UINT32,
         {3, 5, 241, 250},
         {2, 2, 64, 80},
         false,
         {0, 1, 31, 39}},
        {"int16 rank 4, deflate", DFNT_INT16, {4, 3, 300, 310}, {3, 2, 64, 64}, true, {0, 1, 1, 2}},
    };
    return c;
}

// Makes the dataset with HDF4, its values written whole.
void make_chunked(int32 sd, const Chunked &c, const std::vector<unsigned char> &values) {
    const Dims chunk = c.chunk;
    ASSERT_NE(qvtest::make_dataset(
                  sd, {c.name,
                       c.type,
                       c.dims,
                       values.data(),
                       {},
                       {},
                       [&](int32 id) {
                           HDF_CHUNK_DEF def{};
                           std::copy(chunk.begin(), chunk.end(),
                                     c.deflate ? def.comp.chunk_lengths : def.chunk_lengths);
                           def.comp.comp_type = COMP_CODE_DEFLATE;
                           def.comp.cinfo.deflate.level = 6;
                           ASSERT_NE(
                               SDsetchunk(id, def, c.deflate ? HDF_CHUNK | HDF_COMP : HDF_CHUNK),
                               FAIL);
                       }}),
              FAIL);
}

// What one raw SDreaddata gives for the request, or an empty vector.
std::vector<unsigned char> raw_read(int32 sd, const char *name, Dims start, Dims edge,
                                    std::size_t size) {
    const int32 id = SDselect(sd, SDnametoindex(sd, name));
    std::vector<unsigned char> out(count_of(edge) * size);
    const bool read = SDreaddata(id, start.data(), nullptr, edge.data(), out.data()) != FAIL;
    SDendaccess(id);
    return read ? out : std::vector<unsigned char>{};
}

constexpr unsigned char untouched = 0xA5;

// quorvel_read's bytes of the request, with `reads` counting its HDF4
// transfers; nothing written past the request.
int32_t library_read(int32 sd, const char *name, const Dims &start, const Dims &edge,
                     std::size_t size, std::vector<unsigned char> &got) {
    got.assign(count_of(edge) * size + 64, untouched);
    reads = 0;
    const int32_t status = quorvel_read(sd, name, start.data(), nullptr, edge.data(), got.data());
    EXPECT_EQ(std::count(got.end() - 64, got.end(), untouched), 64);
    got.resize(got.size() - 64);
    return status;
}

// Whole reads and reads starting and ending inside chunks, on up to four
// threads and on one (OMP_NUM_THREADS=1): SDreaddata's bytes, and no HDF4
// transfer.
TEST(ChunkedReads, GiveHdfsBytesFromTheFile) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("chunked.hdf");
    {
        SdFile sd(file, DFACC_CREATE);
        unsigned seed = 0;
        for (const Chunked &c : chunked())
            make_chunked(sd.id(), c, scattered(count_of(c.dims) * element_size(c.type), ++seed));
    }
    SdFile sd(file, DFACC_READ);
    for (const Chunked &c : chunked()) {
        Dims whole_start(c.dims.size(), 0);
        Dims part_edge(c.dims.size());
        for (std::size_t d = 0; d < c.dims.size(); ++d) part_edge[d] = c.dims[d] - 1 - c.start[d];
        for (const auto &[start, edge] : {std::pair{whole_start, c.dims}, {c.start, part_edge}}) {
            const std::vector<unsigned char> expected =
                raw_read(sd.id(), c.name, start, edge, element_size(c.type));
            ASSERT_FALSE(expected.empty()) << c.name;
            for (const char *limit : {static_cast<const char *>(nullptr), "1"}) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << (start == whole_start ? ", whole" : ", part")
                             << ", OMP_NUM_THREADS " << (limit != nullptr ? limit : "unset"));
                const qvtest::EnvScope scope("OMP_NUM_THREADS", limit);
                std::vector<unsigned char> got;
                ASSERT_EQ(library_read(sd.id(), c.name, start, edge, element_size(c.type), got),
                          QUORVEL_OK);
                EXPECT_EQ(reads, 0);
                EXPECT_TRUE(got == expected);
            }
        }
    }
}

// Datasets read through HDF4 instead, with its bytes: chunks never
// written (fill values), another coder, a request within one chunk, and a
// small request.
TEST(ChunkedReads, OtherDatasetsAreReadByHdf) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("other.hdf");
    const Dims dims{1024, 1024};
    const std::vector<unsigned char> values = scattered(count_of(dims) * 2, 3);
    {
        SdFile sd(file, DFACC_CREATE);
        // Half the rows of the first written: the other half's chunks are absent.
        const std::vector<std::pair<const char *, comp_coder_t>> made{
            {"part written", COMP_CODE_DEFLATE},
            {"skipping huffman", COMP_CODE_SKPHUFF},
            {"deflate", COMP_CODE_DEFLATE}};
        for (const auto &[name, coder] : made) {
            const Dims edges = name == made[0].first ? Dims{512, 1024} : dims;
            const auto chunking = [coder = coder](int32 id) {
                HDF_CHUNK_DEF def{};
                def.comp.chunk_lengths[0] = def.comp.chunk_lengths[1] = 256;
                def.comp.comp_type = coder;
                def.comp.cinfo.deflate.level = 1;
                def.comp.cinfo.skphuff.skp_size = 2;
                ASSERT_NE(SDsetchunk(id, def, HDF_CHUNK | HDF_COMP), FAIL);
                const uint16 fill = 7;
                ASSERT_NE(SDsetfillvalue(id, const_cast<uint16 *>(&fill)), FAIL);
            };
            ASSERT_NE(qvtest::make_dataset(
                          sd.id(), {name, DFNT_UINT16, dims, values.data(), edges, {}, chunking}),
                      FAIL);
        }
    }
    SdFile sd(file, DFACC_READ);
    struct Case {
        const char *name;
        Dims start;
        Dims edge;
    };
    for (const Case &c :
         {Case{"part written", {0, 0}, dims}, Case{"skipping huffman", {0, 0}, dims},
          Case{"deflate", {1, 1}, {255, 255}},   // one chunk
          Case{"deflate", {250, 0}, {12, 20}}})  // small
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> expected = raw_read(sd.id(), c.name, c.start, c.edge, 2);
        ASSERT_FALSE(expected.empty());
        std::vector<unsigned char> got;
        ASSERT_EQ(library_read(sd.id(), c.name, c.start, c.edge, 2, got), QUORVEL_OK);
        EXPECT_GE(reads, 1);
        EXPECT_TRUE(got == expected);
    }
}

// A chunk damaged under an open interface, cut short or its stream
// overwritten so that it does not inflate to the chunk: the chunks of its
// part go to HDF4, which refuses them as it refuses the raw read, and the
// failure is reported; no signal, no crash.
TEST(ChunkedReads, DamagedChunksGoToHdf) {
    const Chunked c{"field", DFNT_UINT16, {960, 960}, {240, 240}, true, {0, 0}};
    const auto cut = [](const std::string &file, int32 offset, int32 length) {
        ASSERT_EQ(truncate(file.c_str(), offset + length / 2), 0);
    };
    const auto overwrite = [](const std::string &file, int32 offset, int32 length) {
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp(offset + length / 2);
        const std::string noise(16, '\xff');
        bytes.write(noise.data(), static_cast<std::streamsize>(noise.size()));
        ASSERT_TRUE(bytes.good());
    };
    for (const auto &[what, damage] : {std::pair{"cut", +cut}, {"overwritten", +overwrite}}) {
        SCOPED_TRACE(what);
        const qvtest::TempDir dir;
        const std::string file = dir.file("damaged.hdf");
        {
            SdFile sd(file, DFACC_CREATE);
            make_chunked(sd.id(), c, scattered(count_of(c.dims) * 2, 5));
        }
        SdFile sd(file, DFACC_READ);
        const int32 id = SDselect(sd.id(), SDnametoindex(sd.id(), "field"));
        int32 chunk[2] = {2, 1};
        int32 offset = 0, length = 0;
        ASSERT_EQ(SDgetdatainfo(id, chunk, 0, 1, &offset, &length), 1);
        SDendaccess(id);
        damage(file, offset, length);
        std::vector<unsigned char> got;
        int32_t status = QUORVEL_OK;
        const qvtest::Output output = qvtest::capture([&] {
            status = library_read(sd.id(), "field", {0, 0}, c.dims, 2, got);
        });
        EXPECT_GE(reads, 1);
        EXPECT_TRUE(raw_read(sd.id(), "field", {0, 0}, c.dims, 2).empty());  // HDF4 refuses it too
        EXPECT_EQ(status, QUORVEL_HDF_FAILED);
        EXPECT_NE(output.err.find("SDreaddata("), std::string::npos) << output.err;
    }
}

}  // namespace
