// Storage choices and scaling conventions, on real HDF4 files.
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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
using qvtest::IsLocated;
using qvtest::NewSdFile;
using qvtest::SdFile;

quorvel_storage storage_init() {
    const quorvel_storage s = QUORVEL_STORAGE_INIT;
    return s;
}

quorvel_storage compressed(int32_t code, int32_t level = 6) {
    quorvel_storage s = storage_init();
    s.compression = code;
    s.deflate_level = level;
    return s;
}

// Chunk lengths and flags as a separate read-only open sees them.
struct ChunkInfo {
    int32 flags = -1;
    std::vector<int32> lengths;
};

ChunkInfo chunk_info(const std::string &path, const char *name) {
    ChunkInfo info;
    SdFile file(path, DFACC_READ);
    const int32 id = SDselect(file.id(), SDnametoindex(file.id(), name));
    char sds_name[H4_MAX_NC_NAME] = {};
    int32 rank = 0, dims[H4_MAX_VAR_DIMS] = {}, type = 0, natts = 0;
    SDgetinfo(id, sds_name, &rank, dims, &type, &natts);
    HDF_CHUNK_DEF def{};
    SDgetchunkinfo(id, &def, &info.flags);
    if (info.flags != HDF_NONE) info.lengths.assign(def.chunk_lengths, def.chunk_lengths + rank);
    SDendaccess(id);
    return info;
}

template <typename T>
std::vector<T> read_all(const std::string &path, const char *name, std::size_t count) {
    std::vector<T> values(count);
    SdFile file(path, DFACC_READ);
    const int32 id = SDselect(file.id(), SDnametoindex(file.id(), name));
    char sds_name[H4_MAX_NC_NAME] = {};
    int32 rank = 0, dims[H4_MAX_VAR_DIMS] = {}, type = 0, natts = 0;
    SDgetinfo(id, sds_name, &rank, dims, &type, &natts);
    int32 start[H4_MAX_VAR_DIMS] = {};
    EXPECT_EQ(SDreaddata(id, start, nullptr, dims, values.data()), 0);
    SDendaccess(id);
    return values;
}

// ---- HDF4 4.2.15's own behaviour that the library works around

class Hdf4Behaviour : public NewSdFile {};

TEST_F(Hdf4Behaviour, SecondWriteIntoUnchunkedCompressedDatasetFails) {
    make("d", DFNT_INT16, {10, 10});
    const int32 id = select("d");
    comp_info c{};
    c.deflate.level = 6;
    ASSERT_EQ(SDsetcompress(id, COMP_CODE_DEFLATE, &c), 0);
    std::vector<int16> row(10, 7);
    int32 start[2] = {0, 0}, edge[2] = {1, 10};
    EXPECT_EQ(SDwritedata(id, start, nullptr, edge, row.data()), 0);
    start[0] = 1;
    EXPECT_EQ(SDwritedata(id, start, nullptr, edge, row.data()), FAIL);
    SDendaccess(id);
}

TEST_F(Hdf4Behaviour, FillValueSetAfterChunkingIsNotUsedForUnwrittenChunks) {
    make("d", DFNT_INT16, {4, 4});
    const int32 id = select("d");
    HDF_CHUNK_DEF def{};
    def.chunk_lengths[0] = 2;
    def.chunk_lengths[1] = 4;
    ASSERT_EQ(SDsetchunk(id, def, HDF_CHUNK), 0);
    int16 fill = 99;
    ASSERT_EQ(SDsetfillvalue(id, &fill), 0);
    std::vector<int16> rows(8, 1);
    int32 start[2] = {0, 0}, edge[2] = {2, 4};
    ASSERT_EQ(SDwritedata(id, start, nullptr, edge, rows.data()), 0);
    SDendaccess(id);
    SDend(sd_);
    sd_ = FAIL;
    const std::vector<int16> all = read_all<int16>(path(), "d", 16);
    EXPECT_EQ(all[8], -32767);  // HDF4's default int16 fill, not 99
}

// Asked after SDsetchunk on the same access, SDcheckempty poisons the
// dataset: once the file is reopened every write into it fails.  HDF4 then
// loses the file's memory, so a child process does it all and the leak
// checkers see only the test's own memory.
int poisoned_writes(const std::string &file) {
    const int32 sd = SDstart(file.c_str(), DFACC_CREATE);
    int32 dims[2] = {4, 4};
    for (const char *name : {"asked", "not_asked"}) {
        const int32 id = SDcreate(sd, name, DFNT_INT16, 2, dims);
        HDF_CHUNK_DEF def{};
        def.chunk_lengths[0] = def.chunk_lengths[1] = 2;
        if (SDsetchunk(id, def, HDF_CHUNK) != 0) return 8;
        int32 empty = -1;
        if (std::string(name) == "asked" && (SDcheckempty(id, &empty) != 0 || !empty)) return 16;
        SDendaccess(id);
    }
    SDend(sd);
    const int32 rw = SDstart(file.c_str(), DFACC_RDWR);
    int written = 0;
    for (const int bit : {1, 2}) {
        const int32 id = SDselect(rw, SDnametoindex(rw, bit == 1 ? "asked" : "not_asked"));
        std::vector<int16> v(16, 1);
        int32 start[2] = {0, 0};
        if (SDwritedata(id, start, nullptr, dims, v.data()) == 0) written |= bit;
        SDendaccess(id);
    }
    SDend(rw);
    return written;
}

TEST_F(Hdf4Behaviour, CheckemptyAfterSetchunkMakesLaterWritesFail) {
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(poisoned_writes(path("poisoned.hdf")));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);  // only the dataset not asked took its write
}

TEST_F(Hdf4Behaviour, UnlimitedDatasetRefusesChunkingAndCompression) {
    make("d", DFNT_INT16, {SD_UNLIMITED, 4});
    const int32 id = select("d");
    HDF_CHUNK_DEF def{};
    def.chunk_lengths[0] = def.chunk_lengths[1] = 2;
    EXPECT_EQ(SDsetchunk(id, def, HDF_CHUNK), FAIL);
    comp_info c{};
    c.deflate.level = 6;
    EXPECT_EQ(SDsetcompress(id, COMP_CODE_DEFLATE, &c), FAIL);
    SDendaccess(id);
}

// Both take level 0 (a deflate stream of stored blocks) in 4.2.15.
TEST_F(Hdf4Behaviour, DeflateLevelZeroTakenBySetcompressAndSetchunk) {
    make("a", DFNT_INT16, {4, 4});
    make("b", DFNT_INT16, {4, 4});
    int32 id = select("a");
    comp_info c{};
    c.deflate.level = 0;
    EXPECT_EQ(SDsetcompress(id, COMP_CODE_DEFLATE, &c), 0);
    SDendaccess(id);
    id = select("b");
    HDF_CHUNK_DEF def{};
    def.comp.chunk_lengths[0] = def.comp.chunk_lengths[1] = 2;
    def.comp.comp_type = COMP_CODE_DEFLATE;
    def.comp.cinfo.deflate.level = 0;
    EXPECT_EQ(SDsetchunk(id, def, HDF_CHUNK | HDF_COMP), 0);
    SDendaccess(id);
}

// ---- quorvel_set_storage

class Storage : public NewSdFile {
  protected:
    // Ends the SD interface so that other readers see the file.
    void finish() {
        SDend(sd_);
        sd_ = FAIL;
    }
};

struct Refusal {
    const char *label;
    std::vector<int32> dims;  // {0, n} is unlimited
    int before;               // 0: nothing, 1: data written, 2: chunked by an earlier call
    std::function<void(quorvel_storage &)> choose;
    int32_t status;
    const char *detail;
};

TEST_F(Storage, RefusedCombinations) {
    const std::vector<Refusal> refusals = {
        {"holds data",
         {4, 4},
         1,
         [](quorvel_storage &s) { s.compression = QUORVEL_COMPRESS_RLE; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): the dataset already holds data.\n"},
        {"holds data, fill only",
         {4, 4},
         1,
         [](quorvel_storage &s) {
             static const int16 fill = 5;
             s.fill_value = &fill;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): the dataset already holds data.\n"},
        {"storage already set, fill value after",
         {4, 4},
         2,
         [](quorvel_storage &s) {
             static const int16 fill = 5;
             s.fill_value = &fill;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): the dataset's storage is already set.\n"},
        {"unlimited, compressed",
         {SD_UNLIMITED, 4},
         0,
         [](quorvel_storage &s) { s.compression = QUORVEL_COMPRESS_DEFLATE; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): HDF4 cannot chunk or compress a dataset with an unlimited "
         "dimension.\n"},
        {"unlimited, chunked",
         {SD_UNLIMITED, 4},
         0,
         [](quorvel_storage &s) { s.chunking = QUORVEL_CHUNK_AUTO; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): HDF4 cannot chunk or compress a dataset with an unlimited "
         "dimension.\n"},
        {"deflate level 0",
         {4, 4},
         0,
         [](quorvel_storage &s) {
             s.compression = QUORVEL_COMPRESS_DEFLATE;
             s.deflate_level = 0;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): deflate level 0 is outside 1-9.\n"},
        {"deflate level 10",
         {4, 4},
         0,
         [](quorvel_storage &s) {
             s.compression = QUORVEL_COMPRESS_DEFLATE;
             s.deflate_level = 10;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): deflate level 10 is outside 1-9.\n"},
        {"unknown compression",
         {4, 4},
         0,
         [](quorvel_storage &s) { s.compression = 7; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): unknown compression code 7.\n"},
        {"unknown chunking",
         {4, 4},
         0,
         [](quorvel_storage &s) { s.chunking = -1; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): unknown chunking code -1.\n"},
        {"szip",
         {4, 4},
         0,
         [](quorvel_storage &s) { s.compression = QUORVEL_COMPRESS_SZIP; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): szip is not available: Debian's HDF4 is built without "
         "szip.\n"},
        {"negative skip size",
         {4, 4},
         0,
         [](quorvel_storage &s) {
             s.compression = QUORVEL_COMPRESS_SKPHUFF;
             s.skip_size = -2;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): skip size -2 is negative.\n"},
        {"size below the first version",
         {4, 4},
         0,
         [](quorvel_storage &s) { s.size = QUORVEL_STORAGE_SIZE_V1 - 1; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): storage size 159 is below 160, that of the first "
         "version.\n"},
        {"chunk length 0",
         {4, 4},
         0,
         [](quorvel_storage &s) {
             s.chunking = QUORVEL_CHUNK_EXPLICIT;
             s.chunk_lengths[0] = 2;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): chunk length 0 of dimension 1 is outside 1-4.\n"},
        {"chunk longer than the dimension",
         {4, 4},
         0,
         [](quorvel_storage &s) {
             s.chunking = QUORVEL_CHUNK_EXPLICIT;
             s.chunk_lengths[0] = 5;
             s.chunk_lengths[1] = 4;
         },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): chunk length 5 of dimension 0 is outside 1-4.\n"},
        {"rank 0",
         {},
         0,
         [](quorvel_storage &s) { s.chunking = QUORVEL_CHUNK_AUTO; },
         QUORVEL_REFUSED,
         "quorvel_set_storage(\"d\"): a dataset of rank 0 cannot be chunked or compressed.\n"},
    };
    ASSERT_EQ(QUORVEL_STORAGE_SIZE_V1, 160u);
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        const Refusal &r = refusals[i];
        SCOPED_TRACE(r.label);
        const std::string file = path("refused" + std::to_string(i) + ".hdf");
        const int32 sd = SDstart(file.c_str(), DFACC_CREATE);
        std::vector<int32> dims = r.dims;
        int32 scalar = 1;
        const int32 id = SDcreate(sd, "d", DFNT_INT16, static_cast<int32>(dims.size()),
                                  dims.empty() ? &scalar : dims.data());
        ASSERT_NE(id, FAIL);
        if (r.before == 1) {
            std::vector<int16> v(16, 3);
            int32 start[2] = {0, 0};
            ASSERT_EQ(SDwritedata(id, start, nullptr, dims.data(), v.data()), 0);
        }
        SDendaccess(id);
        quorvel_storage s = storage_init();
        if (r.before == 2) {
            s.chunking = QUORVEL_CHUNK_AUTO;
            ASSERT_EQ(quorvel_set_storage(sd, "d", &s), QUORVEL_OK);
            s = storage_init();
        }
        r.choose(s);
        int32_t status = -1;
        const qvtest::Output out = capture([&] { status = quorvel_set_storage(sd, "d", &s); });
        EXPECT_EQ(status, r.status);
        EXPECT_TRUE(IsLocated(out.err, "storage.cpp", r.detail));
        EXPECT_EQ(out.out, "");
        // Nothing changed, and HDF4's default fill stays in force.
        SDend(sd);
        const ChunkInfo info = chunk_info(file, "d");
        EXPECT_EQ(info.flags, r.before == 2 ? HDF_CHUNK : HDF_NONE);
        if (r.before != 1 && r.dims.size() == 2 && r.dims[0] == 4) {
            const int32 rw = SDstart(file.c_str(), DFACC_RDWR);
            const int16 one = 1;
            ASSERT_EQ(sd_writedata(rw, "d", &one, 0, 0, 0, 1, 1, 0), 0);
            SDend(rw);
            EXPECT_EQ(read_all<int16>(file, "d", 16)[15], -32767);
        }
    }
}

TEST_F(Storage, NullArgumentsAndMissingNames) {
    make("d", DFNT_INT16, {4});
    const quorvel_storage s = storage_init();
    int32_t status = -1;
    qvtest::Output out = capture([&] { status = quorvel_set_storage(sd_, nullptr, &s); });
    EXPECT_EQ(status, QUORVEL_REFUSED);
    EXPECT_TRUE(IsLocated(out.err, "storage.cpp",
                          "quorvel_set_storage: no dataset name or no storage given.\n"));
    out = capture([&] { status = quorvel_set_storage(sd_, "d", nullptr); });
    EXPECT_EQ(status, QUORVEL_REFUSED);
    out = capture([&] { status = quorvel_set_storage(sd_, "missing", &s); });
    EXPECT_EQ(status, QUORVEL_NOT_FOUND);
    EXPECT_EQ(out.err, "");
    out = capture([&] { status = quorvel_set_storage(-1, "d", &s); });
    EXPECT_EQ(status, QUORVEL_NOT_FOUND);
}

// HDF4 refuses chunking on a read-only file: a located report of the call.
TEST_F(Storage, HdfFailureIsReported) {
    make("d", DFNT_INT16, {4, 4});
    finish();
    SdFile file(path(), DFACC_READ);
    const int32 id = SDselect(file.id(), 0);  // the id the library's select gets
    SDendaccess(id);
    const quorvel_storage s = compressed(QUORVEL_COMPRESS_DEFLATE);
    int32_t status = -1;
    const qvtest::Output out = capture([&] { status = quorvel_set_storage(file.id(), "d", &s); });
    EXPECT_EQ(status, QUORVEL_HDF_FAILED);
    EXPECT_TRUE(IsLocated(out.err, "storage.cpp",
                          "SDsetchunk(" + std::to_string(id) + ",[4,4],3) failed.\n"));
}

// A later version's larger struct is read as far as this version goes.
TEST_F(Storage, LargerSizeIsAccepted) {
    make("d", DFNT_INT16, {4, 4});
    quorvel_storage s = compressed(QUORVEL_COMPRESS_RLE);
    s.size += 16;
    EXPECT_EQ(quorvel_set_storage(sd_, "d", &s), QUORVEL_OK);
}

TEST_F(Storage, LibraryChosenChunks) {
    struct Shape {
        int32 type;
        std::vector<int32> dims;
        std::vector<int32> chunk;
    };
    const std::vector<Shape> shapes = {
        {DFNT_UINT8, {2400, 2400}, {600, 600}},
        {DFNT_FLOAT32, {1200, 1200}, {300, 300}},
        {DFNT_INT16, {1000}, {1000}},
        {DFNT_FLOAT64, {1000000}, {62500}},
        {DFNT_INT32, {7, 1000, 99}, {7, 125, 99}},
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::string name = "d" + std::to_string(i);
        make(name.c_str(), shapes[i].type, shapes[i].dims);
        const quorvel_storage s = compressed(QUORVEL_COMPRESS_DEFLATE);
        EXPECT_EQ(quorvel_set_storage(sd_, name.c_str(), &s), QUORVEL_OK);
    }
    finish();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const ChunkInfo info = chunk_info(path(), ("d" + std::to_string(i)).c_str());
        EXPECT_EQ(info.flags, HDF_CHUNK | HDF_COMP) << i;
        EXPECT_EQ(info.lengths, shapes[i].chunk) << i;
    }
}

// Writes of rows one call at a time, then one window across chunks.
TEST_F(Storage, SeveralWritesIntoCompressedDatasetsReadBack) {
    // Chunks of 7 x 8 (the window below spans four), or one library-chosen chunk.
    const auto in_chunks = [](quorvel_storage s) {
        s.chunking = QUORVEL_CHUNK_EXPLICIT;
        s.chunk_lengths[0] = 7;
        s.chunk_lengths[1] = 8;
        return s;
    };
    const std::vector<quorvel_storage> choices = {
        in_chunks(compressed(QUORVEL_COMPRESS_DEFLATE, 1)), compressed(QUORVEL_COMPRESS_DEFLATE, 9),
        in_chunks(compressed(QUORVEL_COMPRESS_RLE)),
        in_chunks(compressed(QUORVEL_COMPRESS_SKPHUFF)), compressed(QUORVEL_COMPRESS_SKPHUFF)};
    constexpr int32 rows = 20, cols = 30;
    constexpr std::size_t count = std::size_t{rows} * cols;
    std::vector<float> expected(count);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<float>(i) * 0.5F;
    std::vector<float> window(35, -1.0F);  // 5 x 7
    for (std::size_t c = 0; c < choices.size(); ++c) {
        const std::string name = "d" + std::to_string(c);
        ASSERT_EQ(CreateSDS(sd_, name.c_str(), "values", nullptr, nullptr, 0, 0, 1.0F, 0.0F,
                            DFNT_FLOAT32, 2, rows, cols, 0, "y", "x", nullptr),
                  0);
        ASSERT_EQ(quorvel_set_storage(sd_, name.c_str(), &choices[c]), QUORVEL_OK);
        for (int32 r = 0; r < rows; ++r)
            ASSERT_EQ(sd_writedata(sd_, name.c_str(), &expected[static_cast<std::size_t>(r) * cols],
                                   r, 0, 0, 1, cols, 0),
                      0);
        // An overwrite of a window that spans chunk borders.
        ASSERT_EQ(sd_writedata(sd_, name.c_str(), window.data(), 3, 10, 0, 5, 7, 0), 0);
    }
    for (int32 r = 3; r < 8; ++r)
        for (int32 col = 10; col < 17; ++col)
            expected[static_cast<std::size_t>(r) * cols + col] = -1.0F;
    finish();
    for (std::size_t c = 0; c < choices.size(); ++c)
        EXPECT_EQ(read_all<float>(path(), ("d" + std::to_string(c)).c_str(), count), expected) << c;
}

// The storage is set in one session, the data written in the next.
TEST_F(Storage, WritesAfterReopeningReadBack) {
    const std::vector<quorvel_storage> choices = {
        storage_init(), compressed(QUORVEL_COMPRESS_DEFLATE, 6), compressed(QUORVEL_COMPRESS_RLE),
        compressed(QUORVEL_COMPRESS_SKPHUFF)};
    const int32 fill = -7;
    for (std::size_t c = 0; c < choices.size(); ++c) {
        const std::string name = "d" + std::to_string(c);
        make(name.c_str(), DFNT_INT32, {6, 5});
        quorvel_storage s = choices[c];
        s.fill_value = &fill;
        ASSERT_EQ(quorvel_set_storage(sd_, name.c_str(), &s), QUORVEL_OK);
    }
    finish();
    sd_ = SDstart(path().c_str(), DFACC_RDWR);
    ASSERT_NE(sd_, FAIL);
    const std::vector<int32> row{1, 2, 3, 4, 5};
    for (std::size_t c = 0; c < choices.size(); ++c) {
        const std::string name = "d" + std::to_string(c);
        ASSERT_EQ(sd_writedata(sd_, name.c_str(), row.data(), 1, 0, 0, 1, 5, 0), 0) << c;
        ASSERT_EQ(sd_writedata(sd_, name.c_str(), row.data(), 4, 0, 0, 1, 5, 0), 0) << c;
    }
    finish();
    std::vector<int32> expected(30, -7);
    for (int i = 0; i < 5; ++i) expected[5 + i] = expected[20 + i] = row[i];
    for (std::size_t c = 0; c < choices.size(); ++c)
        EXPECT_EQ(read_all<int32>(path(), ("d" + std::to_string(c)).c_str(), 30), expected) << c;
}

TEST_F(Storage, UnwrittenChunksReadAsTheFillValue) {
    make("d", DFNT_INT16, {6, 8});
    quorvel_storage s = compressed(QUORVEL_COMPRESS_DEFLATE);
    s.chunking = QUORVEL_CHUNK_EXPLICIT;
    s.chunk_lengths[0] = 2;
    s.chunk_lengths[1] = 3;
    const int16 fill = 99;
    s.fill_value = &fill;
    ASSERT_EQ(quorvel_set_storage(sd_, "d", &s), QUORVEL_OK);
    const std::vector<int16> row(8, 4);
    ASSERT_EQ(sd_writedata(sd_, "d", row.data(), 1, 0, 0, 1, 8, 0), 0);
    finish();
    std::vector<int16> expected(48, 99);
    for (int i = 8; i < 16; ++i) expected[i] = 4;
    EXPECT_EQ(read_all<int16>(path(), "d", 48), expected);
    const ChunkInfo info = chunk_info(path(), "d");
    EXPECT_EQ(info.lengths, (std::vector<int32>{2, 3}));
}

// A fill value alone works on any dataset without data, unlimited included.
TEST_F(Storage, FillValueOnlyOnAnUnlimitedDataset) {
    make("d", DFNT_INT16, {SD_UNLIMITED, 3});
    quorvel_storage s = storage_init();
    const int16 fill = -5;
    s.fill_value = &fill;
    ASSERT_EQ(quorvel_set_storage(sd_, "d", &s), QUORVEL_OK);
    const std::vector<int16> row{1, 2, 3};
    ASSERT_EQ(sd_writedata(sd_, "d", row.data(), 2, 0, 0, 1, 3, 0), 0);
    finish();
    EXPECT_EQ(read_all<int16>(path(), "d", 9),
              (std::vector<int16>{-5, -5, -5, -5, -5, -5, 1, 2, 3}));
}

// What quorvel_get_storage reports, asked before the writes, which still
// read back.
TEST_F(Storage, DescribesWhatWasSet) {
    struct Case {
        quorvel_storage set;
        int32_t compression, level, skip;
        std::vector<int32> chunk;
    };
    quorvel_storage explicit_rle = compressed(QUORVEL_COMPRESS_RLE);
    explicit_rle.chunking = QUORVEL_CHUNK_EXPLICIT;
    explicit_rle.chunk_lengths[0] = 3;
    explicit_rle.chunk_lengths[1] = 2;
    quorvel_storage chunked = storage_init();
    chunked.chunking = QUORVEL_CHUNK_AUTO;
    quorvel_storage skip = compressed(QUORVEL_COMPRESS_SKPHUFF);
    skip.skip_size = 1;
    const std::vector<Case> cases = {
        {storage_init(), QUORVEL_COMPRESS_NONE, 0, 0, {}},
        {chunked, QUORVEL_COMPRESS_NONE, 0, 0, {5, 4}},
        {compressed(QUORVEL_COMPRESS_DEFLATE, 3), QUORVEL_COMPRESS_DEFLATE, 3, 0, {5, 4}},
        {explicit_rle, QUORVEL_COMPRESS_RLE, 0, 0, {3, 2}},
        {compressed(QUORVEL_COMPRESS_SKPHUFF), QUORVEL_COMPRESS_SKPHUFF, 0, 2, {5, 4}},
        {skip, QUORVEL_COMPRESS_SKPHUFF, 0, 1, {5, 4}},
    };
    const int16 fill = 321;
    const std::vector<int16> values(20, 8);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "d" + std::to_string(i);
        make(name.c_str(), DFNT_INT16, {5, 4});
        quorvel_storage s = cases[i].set;
        if (i % 2 == 0) s.fill_value = &fill;
        ASSERT_EQ(quorvel_set_storage(sd_, name.c_str(), &s), QUORVEL_OK);
        quorvel_storage got = storage_init();
        got.compression = got.deflate_level = -1;
        unsigned char fill_out[8] = {};
        ASSERT_EQ(quorvel_get_storage(sd_, name.c_str(), &got, fill_out), QUORVEL_OK);
        EXPECT_EQ(got.compression, cases[i].compression) << i;
        EXPECT_EQ(got.deflate_level, cases[i].level) << i;
        EXPECT_EQ(got.skip_size, cases[i].skip) << i;
        EXPECT_EQ(got.chunking,
                  cases[i].chunk.empty() ? QUORVEL_CHUNK_NONE : QUORVEL_CHUNK_EXPLICIT)
            << i;
        std::vector<int32> lengths(cases[i].chunk.size());
        std::copy_n(got.chunk_lengths, lengths.size(), lengths.begin());
        EXPECT_EQ(lengths, cases[i].chunk) << i;
        EXPECT_EQ(got.chunk_lengths[2], 0);
        if (i % 2 == 0) {
            ASSERT_EQ(got.fill_value, fill_out) << i;
            int16 f = 0;
            std::memcpy(&f, fill_out, sizeof f);
            EXPECT_EQ(f, fill);
        } else {
            EXPECT_EQ(got.fill_value, nullptr) << i;
        }
        ASSERT_EQ(sd_writedata(sd_, name.c_str(), values.data(), 0, 0, 0, 5, 4, 0), 0) << i;
    }
    finish();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(read_all<int16>(path(), ("d" + std::to_string(i)).c_str(), 20), values) << i;
}

TEST_F(Storage, DescribesTheModisSample) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    SdFile file(qvtest::sample("test_modis.hdf"), DFACC_READ);
    quorvel_storage got = storage_init();
    uint8 fill = 0;
    ASSERT_EQ(quorvel_get_storage(file.id(), "Fpar_1km", &got, &fill), QUORVEL_OK);
    EXPECT_EQ(got.compression, QUORVEL_COMPRESS_DEFLATE);
    EXPECT_EQ(got.deflate_level, 8);
    EXPECT_EQ(got.fill_value, &fill);
    EXPECT_EQ(fill, 255);
    // Without room for it, the fill value is not reported.
    ASSERT_EQ(quorvel_get_storage(file.id(), "Fpar_1km", &got, nullptr), QUORVEL_OK);
    EXPECT_EQ(got.fill_value, nullptr);
    int32_t status = -1;
    got.size = 4;
    const qvtest::Output out =
        capture([&] { status = quorvel_get_storage(file.id(), "Fpar_1km", &got, nullptr); });
    EXPECT_EQ(status, QUORVEL_REFUSED);
    EXPECT_TRUE(IsLocated(out.err, "storage.cpp",
                          "quorvel_get_storage(\"Fpar_1km\"): storage size 4 is below 160, that "
                          "of the first version.\n"));
    got.size = QUORVEL_STORAGE_SIZE_V1;
    EXPECT_EQ(quorvel_get_storage(file.id(), "missing", &got, nullptr), QUORVEL_NOT_FOUND);
}

// _FillValue attributes that do not match their dataset, written with raw
// HDF4 as other tools write them: HDF4's SDgetfillvalue would copy each
// whole into a buffer sized for one value.  The fill value is unusable,
// nothing is copied, and a first-version caller sees none.
TEST_F(Storage, FillValueOfAnotherTypeOrCountIsUnusable) {
    const std::array<float64, 8> eight{-9999.0, 1, 2, 3, 4, 5, 6, 7};
    const int16 narrow = -1;
    const std::array<int16, 3> three{-1, -2, -3};
    const float32 matching = -5.0F;
    struct Case {
        const char *name;
        int32 type;
        qvtest::Attribute fill;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"float64 x 8 on float32", DFNT_FLOAT32,
         qvtest::attribute("_FillValue", DFNT_FLOAT64, 8, eight.data()), QUORVEL_FILL_UNUSABLE},
        {"int16 on float32", DFNT_FLOAT32, qvtest::attribute("_FillValue", DFNT_INT16, 1, &narrow),
         QUORVEL_FILL_UNUSABLE},
        {"int16 x 3 on int16", DFNT_INT16,
         qvtest::attribute("_FillValue", DFNT_INT16, 3, three.data()), QUORVEL_FILL_UNUSABLE},
        {"float32 on float32", DFNT_FLOAT32,
         qvtest::attribute("_FillValue", DFNT_FLOAT32, 1, &matching), QUORVEL_FILL_SET},
        {"none", DFNT_FLOAT32, qvtest::attribute("units", DFNT_CHAR8, 1, "K"), QUORVEL_FILL_NONE},
    };
    for (const Case &c : cases) make(c.name, c.type, {2, 3}, nullptr, {c.fill});
    finish();
    SdFile file(path(), DFACC_READ);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // Exactly the 8 bytes the header promises, on the heap so that an
        // overrun shows under the sanitizers and valgrind.
        std::vector<unsigned char> room(8, 0xa5);
        quorvel_storage got = storage_init();
        for (const bool by_index : {false, true}) {
            got.fill_status = -1;
            ASSERT_EQ(by_index ? quorvel_get_storage_at(file.id(), static_cast<int32_t>(i), &got,
                                                        room.data())
                               : quorvel_get_storage(file.id(), c.name, &got, room.data()),
                      QUORVEL_OK);
            EXPECT_EQ(got.fill_status, c.status);
            EXPECT_EQ(got.fill_value, c.status == QUORVEL_FILL_SET ? room.data() : nullptr);
        }
        if (c.status == QUORVEL_FILL_SET) {
            float32 back = 0;
            std::memcpy(&back, room.data(), sizeof back);
            EXPECT_EQ(back, matching);
        } else {
            EXPECT_EQ(room, std::vector<unsigned char>(8, 0xa5));
        }
        // A first-version caller: fill_status is its own memory, untouched.
        struct {
            unsigned char v1[QUORVEL_STORAGE_SIZE_V1];
            int32_t after;
        } old{};
        old.after = 77;
        quorvel_storage v1 = storage_init();
        v1.size = QUORVEL_STORAGE_SIZE_V1;
        std::memcpy(old.v1, &v1, sizeof old.v1);
        ASSERT_EQ(quorvel_get_storage(file.id(), c.name, reinterpret_cast<quorvel_storage *>(&old),
                                      room.data()),
                  QUORVEL_OK);
        EXPECT_EQ(old.after, 77);
        std::memcpy(&v1, old.v1, sizeof old.v1);
        EXPECT_EQ(v1.fill_value, c.status == QUORVEL_FILL_SET ? room.data() : nullptr);
        // The storage map sees no fill value either.
        quorvel_map *map = nullptr;
        ASSERT_EQ(quorvel_map_sds(file.id(), c.name, &map), QUORVEL_OK);
        EXPECT_EQ(map->has_fill, c.status == QUORVEL_FILL_SET ? 1 : 0);
        quorvel_map_free(map);
    }
}

// ---- Scaling

class Scaling : public NewSdFile {};

TEST_F(Scaling, EachConventionRoundTrips) {
    const int32_t conventions[] = {QUORVEL_SCALING_CF, QUORVEL_SCALING_HDF4_CAL,
                                   QUORVEL_SCALING_LEGACY};
    for (const int32_t c : conventions) {
        const std::string name = "d" + std::to_string(c);
        make(name.c_str(), DFNT_INT16, {4});
        ASSERT_EQ(quorvel_set_scaling(sd_, name.c_str(), c, 0.25, -3.5), QUORVEL_OK);
        // Setting the same convention again replaces its values.
        ASSERT_EQ(quorvel_set_scaling(sd_, name.c_str(), c, 0.5, 12.0), QUORVEL_OK);
        int32_t convention = -1;
        double scale = 0, offset = 0;
        ASSERT_EQ(quorvel_get_scaling(sd_, name.c_str(), &convention, &scale, &offset), QUORVEL_OK);
        EXPECT_EQ(convention, c);
        EXPECT_EQ(scale, 0.5);
        EXPECT_EQ(offset, 12.0);
    }
    make("plain", DFNT_INT16, {4});
    EXPECT_EQ(quorvel_set_scaling(sd_, "plain", QUORVEL_SCALING_NONE, 3, 4), QUORVEL_OK);
    int32_t convention = -1;
    double scale = 0, offset = 9;
    ASSERT_EQ(quorvel_get_scaling(sd_, "plain", &convention, &scale, &offset), QUORVEL_OK);
    EXPECT_EQ(convention, QUORVEL_SCALING_NONE);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 0.0);
}

TEST_F(Scaling, AttributesWritten) {
    make("cf", DFNT_UINT8, {4});
    make("cal", DFNT_UINT8, {4});
    ASSERT_EQ(quorvel_set_scaling(sd_, "cf", QUORVEL_SCALING_CF, 0.01, 2.0), QUORVEL_OK);
    ASSERT_EQ(quorvel_set_scaling(sd_, "cal", QUORVEL_SCALING_HDF4_CAL, 0.1, 5.0), QUORVEL_OK);
    int32 id = select("cf");
    int32 type = 0, count = 0;
    char name[H4_MAX_NC_NAME];
    ASSERT_EQ(SDattrinfo(id, SDfindattr(id, "scale_factor"), name, &type, &count), 0);
    EXPECT_EQ(type, DFNT_FLOAT64);
    ASSERT_EQ(SDattrinfo(id, SDfindattr(id, "add_offset"), name, &type, &count), 0);
    EXPECT_EQ(type, DFNT_FLOAT64);
    EXPECT_EQ(SDfindattr(id, "calibrated_nt"), FAIL);
    SDendaccess(id);
    id = select("cal");
    float64 cal, cal_err, off, off_err;
    int32 cal_type = 0;
    ASSERT_EQ(SDgetcal(id, &cal, &cal_err, &off, &off_err, &cal_type), 0);
    EXPECT_EQ(cal, 0.1);
    EXPECT_EQ(off, 5.0);
    EXPECT_EQ(cal_err, 0.0);
    EXPECT_EQ(off_err, 0.0);
    EXPECT_EQ(cal_type, DFNT_UINT8);
    SDendaccess(id);
}

TEST_F(Scaling, CreateSDSSlopeAndInterceptAreLegacy) {
    ASSERT_EQ(CreateSDS(sd_, "d", "values", nullptr, nullptr, 0, 0, 0.5F, 3.0F, DFNT_INT16, 1, 4, 0,
                        0, "x", nullptr, nullptr),
              0);
    int32_t convention = -1;
    double scale = 0, offset = 0;
    ASSERT_EQ(quorvel_get_scaling(sd_, "d", &convention, &scale, &offset), QUORVEL_OK);
    EXPECT_EQ(convention, QUORVEL_SCALING_LEGACY);
    EXPECT_EQ(scale, 0.5);
    EXPECT_EQ(offset, 3.0);
}

// HDF4 calibration, then CF, then slope/intercept; a lone member counts.
TEST_F(Scaling, PrecedenceWhenSeveralArePresent) {
    struct Attr {
        const char *name;
        int32 type;
        double value;
    };
    struct Case {
        std::vector<Attr> attrs;
        int32_t convention;
        double scale, offset;
    };
    const std::vector<Case> cases = {
        {{{"slope", DFNT_FLOAT32, 2},
          {"intercept", DFNT_FLOAT32, 1},
          {"scale_factor", DFNT_FLOAT64, 3}},
         QUORVEL_SCALING_CF,
         3,
         0},
        {{{"scale_factor", DFNT_FLOAT64, 3},
          {"add_offset", DFNT_FLOAT64, 4},
          {"calibrated_nt", DFNT_INT32, 22}},
         QUORVEL_SCALING_HDF4_CAL,
         3,
         4},
        {{{"add_offset", DFNT_FLOAT32, 4}}, QUORVEL_SCALING_CF, 1, 4},
        {{{"intercept", DFNT_INT16, -7}}, QUORVEL_SCALING_LEGACY, 1, -7},
        {{{"calibrated_nt", DFNT_INT32, 22}}, QUORVEL_SCALING_HDF4_CAL, 1, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "d" + std::to_string(i);
        make(name.c_str(), DFNT_INT16, {4});
        const int32 id = select(name.c_str());
        for (const Attr &a : cases[i].attrs) {
            unsigned char raw[8];
            const float f = static_cast<float>(a.value);
            const auto s = static_cast<int16>(a.value);
            const auto n = static_cast<int32>(a.value);
            if (a.type == DFNT_FLOAT32) std::memcpy(raw, &f, 4);
            if (a.type == DFNT_FLOAT64) std::memcpy(raw, &a.value, 8);
            if (a.type == DFNT_INT16) std::memcpy(raw, &s, 2);
            if (a.type == DFNT_INT32) std::memcpy(raw, &n, 4);
            ASSERT_EQ(SDsetattr(id, a.name, a.type, 1, raw), 0);
        }
        SDendaccess(id);
        int32_t convention = -1;
        double scale = 0, offset = 0;
        ASSERT_EQ(quorvel_get_scaling(sd_, name.c_str(), &convention, &scale, &offset), QUORVEL_OK);
        EXPECT_EQ(convention, cases[i].convention) << i;
        EXPECT_EQ(scale, cases[i].scale) << i;
        EXPECT_EQ(offset, cases[i].offset) << i;
    }
}

TEST_F(Scaling, Refusals) {
    make("cf", DFNT_INT16, {4});
    ASSERT_EQ(quorvel_set_scaling(sd_, "cf", QUORVEL_SCALING_CF, 2, 1), QUORVEL_OK);
    make("text", DFNT_INT16, {4});
    int32 id = select("text");
    ASSERT_EQ(SDsetattr(id, "scale_factor", DFNT_CHAR8, 3, "0.1"), 0);
    SDendaccess(id);
    struct Case {
        std::function<int32_t()> call;
        int32_t status;
        const char *detail;
    };
    int32_t conv = 0;
    double scale = 0, offset = 0;
    const std::vector<Case> cases = {
        {[&] { return quorvel_set_scaling(sd_, "cf", QUORVEL_SCALING_HDF4_CAL, 2, 1); },
         QUORVEL_REFUSED, "quorvel_set_scaling(\"cf\"): the dataset already carries CF scaling.\n"},
        {[&] { return quorvel_set_scaling(sd_, "cf", QUORVEL_SCALING_NONE, 1, 0); },
         QUORVEL_REFUSED, "quorvel_set_scaling(\"cf\"): the dataset already carries CF scaling.\n"},
        {[&] { return quorvel_set_scaling(sd_, "cf", 9, 2, 1); }, QUORVEL_REFUSED,
         "quorvel_set_scaling(\"cf\"): unknown scaling convention 9.\n"},
        {[&] { return quorvel_set_scaling(sd_, nullptr, QUORVEL_SCALING_CF, 2, 1); },
         QUORVEL_REFUSED, "quorvel_set_scaling: no dataset name given.\n"},
        {[&] { return quorvel_get_scaling(sd_, "cf", nullptr, &scale, &offset); }, QUORVEL_REFUSED,
         "quorvel_get_scaling: a NULL name or output.\n"},
        {[&] { return quorvel_get_scaling(sd_, "text", &conv, &scale, &offset); },
         QUORVEL_MALFORMED,
         "attribute \"scale_factor\" of \"text\" is not one number (type 4, 3 values).\n"},
        {[&] { return quorvel_set_scaling(sd_, "text", QUORVEL_SCALING_CF, 2, 1); },
         QUORVEL_MALFORMED,
         "attribute \"scale_factor\" of \"text\" is not one number (type 4, 3 values).\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        int32_t status = -1;
        const qvtest::Output out = capture([&] { status = cases[i].call(); });
        EXPECT_EQ(status, cases[i].status) << i;
        EXPECT_TRUE(IsLocated(out.err, "storage.cpp", cases[i].detail)) << i;
    }
    EXPECT_EQ(quorvel_get_scaling(sd_, "missing", &conv, &scale, &offset), QUORVEL_NOT_FOUND);
    EXPECT_EQ(quorvel_set_scaling(sd_, "missing", QUORVEL_SCALING_CF, 1, 0), QUORVEL_NOT_FOUND);
}

// ---- quorvel_unpack

TEST(Unpack, EachConventionByHand) {
    const int16 stored[] = {-20, 0, 7, 1000, 99};
    const int16 fill = 99;
    const double nan = std::nan("");
    struct Case {
        int32_t convention;
        std::vector<double> expected;
    };
    // scale 0.5, offset 10.
    const std::vector<Case> cases = {
        {QUORVEL_SCALING_NONE, {-20, 0, 7, 1000, nan}},
        {QUORVEL_SCALING_CF, {0, 10, 13.5, 510, nan}},
        {QUORVEL_SCALING_HDF4_CAL, {-15, -5, -1.5, 495, nan}},
        {QUORVEL_SCALING_LEGACY, {0, 10, 13.5, 510, nan}},
    };
    for (const Case &c : cases) {
        std::vector<double> out(5, 123.0);
        ASSERT_EQ(quorvel_unpack(c.convention, 0.5, 10.0, DFNT_INT16, stored, 5, &fill, out.data()),
                  QUORVEL_OK);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.convention;
        EXPECT_TRUE(std::isnan(out[4]));
    }
    // Without a fill value, 99 is a value.
    double out = 0;
    ASSERT_EQ(
        quorvel_unpack(QUORVEL_SCALING_CF, 0.5, 10.0, DFNT_INT16, &stored[4], 1, nullptr, &out),
        QUORVEL_OK);
    EXPECT_EQ(out, 59.5);
}

TEST(Unpack, EveryNumericType) {
    const auto check = [](int32_t type, const void *stored, const void *fill, double first) {
        double out[2] = {0, 0};
        ASSERT_EQ(quorvel_unpack(QUORVEL_SCALING_HDF4_CAL, 2.0, 1.0, type, stored, 2, fill, out),
                  QUORVEL_OK)
            << type;
        EXPECT_EQ(out[0], first) << type;
        EXPECT_TRUE(std::isnan(out[1])) << type;
    };
    const uint8 u8[] = {200, 255}, u8f = 255;
    const int8 i8[] = {-100, -1}, i8f = -1;
    const uint16 u16[] = {60000, 1}, u16f = 1;
    const int32 i32[] = {-2000000, 5}, i32f = 5;
    const uint32 u32[] = {4000000000U, 0}, u32f = 0;
    const float f32[] = {2.5F, -9999.0F}, f32f = -9999.0F;
    const double f64[] = {1e10, 1e300}, f64f = 1e300;
    const int64_t i64[] = {-(int64_t{1} << 40), 3}, i64f = 3;
    check(DFNT_UINT8, u8, &u8f, 398);
    check(DFNT_UCHAR8, u8, &u8f, 398);
    check(DFNT_INT8, i8, &i8f, -202);
    check(DFNT_UINT16, u16, &u16f, 119998);
    check(DFNT_INT32, i32, &i32f, -4000002);
    check(DFNT_UINT32, u32, &u32f, 7999999998.0);
    check(DFNT_FLOAT32, f32, &f32f, 3);
    check(DFNT_NFLOAT32, f32, &f32f, 3);
    check(DFNT_LFLOAT64, f64, &f64f, 2 * (1e10 - 1));
    check(DFNT_INT64, i64, &i64f, 2 * (-1099511627776.0 - 1));
    // A NaN stored value stays NaN without a fill value.
    const float nan_value = std::nanf("");
    double out = 0;
    ASSERT_EQ(quorvel_unpack(QUORVEL_SCALING_CF, 2, 1, DFNT_FLOAT32, &nan_value, 1, nullptr, &out),
              QUORVEL_OK);
    EXPECT_TRUE(std::isnan(out));
}

TEST(Unpack, Refusals) {
    const int16 v = 1;
    double out = 0;
    struct Case {
        int32_t convention, type;
        const void *stored;
        std::size_t count;
        double *out;
        const char *detail;
    };
    const std::vector<Case> cases = {
        {7, DFNT_INT16, &v, 1, &out, "quorvel_unpack: unknown scaling convention 7.\n"},
        {QUORVEL_SCALING_CF, DFNT_CHAR8, &v, 1, &out,
         "quorvel_unpack: number type 4 is not numeric.\n"},
        {QUORVEL_SCALING_CF, 7, &v, 1, &out, "quorvel_unpack: number type 7 is not numeric.\n"},
        {QUORVEL_SCALING_CF, DFNT_NUCHAR8, &v, 1, &out,
         "quorvel_unpack: number type 4099 is not numeric.\n"},
        {QUORVEL_SCALING_CF, DFNT_INT16, nullptr, 1, &out,
         "quorvel_unpack: NULL values or output.\n"},
        {QUORVEL_SCALING_CF, DFNT_INT16, &v, 1, nullptr,
         "quorvel_unpack: NULL values or output.\n"},
    };
    for (const Case &c : cases) {
        int32_t status = -1;
        const qvtest::Output o = capture([&] {
            status = quorvel_unpack(c.convention, 1, 0, c.type, c.stored, c.count, nullptr, c.out);
        });
        EXPECT_EQ(status, QUORVEL_REFUSED) << c.detail;
        EXPECT_TRUE(IsLocated(o.err, "storage.cpp", c.detail));
    }
    EXPECT_EQ(quorvel_unpack(QUORVEL_SCALING_CF, 1, 0, DFNT_INT16, nullptr, 0, nullptr, nullptr),
              QUORVEL_OK);
}

// pyhdf's getcal of each dataset, applied by hand, against the library.
TEST(Unpack, ModisSampleAgainstPyhdfGetcal) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    const std::string file = qvtest::sample("test_modis.hdf");
    const std::string script =
        "/usr/bin/python3 -c \"import sys\n"
        "from pyhdf.SD import SD, SDC\n"
        "sd = SD(sys.argv[1], SDC.READ)\n"
        "for name in sorted(sd.datasets()):\n"
        "    s = sd.select(name)\n"
        "    try: cal = s.getcal()\n"
        "    except Exception: cal = (1.0, 0.0, 0.0, 0.0, 0)\n"
        "    print(name, repr(cal[0]), repr(cal[2]), s.getfillvalue())\n\" '" +
        file + "' 2>/dev/null";
    std::FILE *pipe = popen(script.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char name[256];
    double cal = 0, offset = 0;
    int fill = 0, seen = 0, calibrated = 0;
    SdFile sd(file, DFACC_READ);
    while (std::fscanf(pipe, "%255s %lf %lf %d", name, &cal, &offset, &fill) == 4) {
        SCOPED_TRACE(name);
        ++seen;
        int32_t convention = -1;
        double scale = 0, off = 0;
        ASSERT_EQ(quorvel_get_scaling(sd.id(), name, &convention, &scale, &off), QUORVEL_OK);
        const bool has_cal = cal != 1.0 || offset != 0.0;
        calibrated += has_cal;
        EXPECT_EQ(convention, has_cal ? QUORVEL_SCALING_HDF4_CAL : QUORVEL_SCALING_NONE);
        EXPECT_EQ(scale, cal);
        EXPECT_EQ(off, offset);
        const std::vector<uint8> stored = read_all<uint8>(file, name, std::size_t{1200} * 1200);
        std::vector<double> physical(stored.size());
        const auto fill_value = static_cast<uint8>(fill);
        ASSERT_EQ(quorvel_unpack(convention, scale, off, DFNT_UINT8, stored.data(), stored.size(),
                                 &fill_value, physical.data()),
                  QUORVEL_OK);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (stored[i] == fill_value)
                ASSERT_TRUE(std::isnan(physical[i])) << i;
            else
                ASSERT_EQ(physical[i], cal * (stored[i] - offset)) << i;
        }
    }
    pclose(pipe);
    if (seen == 0) GTEST_SKIP() << "pyhdf (/usr/bin/python3) could not read the sample";
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(calibrated, 4);
}

}  // namespace
