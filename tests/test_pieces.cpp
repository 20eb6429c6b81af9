// Large transfers go to HDF4 in pieces of whole rows: the caller's buffer,
// the file, the results and the reports must be those of one call.  The
// program counts the HDF4 calls the library makes by passing them through
// to the real HDF4 (its own definitions of the names come first).
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"
#include "transfer_counts.h"

namespace {

using qvtest::reads;
using qvtest::writes;
int infos = 0;

}  // namespace

extern "C" {

intn SDgetinfo(int32 sds_id, char *name, int32 *rank, int32 *dims, int32 *type, int32 *natts) {
    using Fn = intn (*)(int32, char *, int32 *, int32 *, int32 *, int32 *);
    static const Fn real = qvtest::next_definition<Fn>("SDgetinfo");
    ++infos;
    return real(sds_id, name, rank, dims, type, natts);
}

}  // extern "C"

namespace {

using qvtest::capture;
using qvtest::IsLibraryReport;
using qvtest::Output;
using qvtest::SdFile;

enum class Storage { plain, deflate, chunked, unlimited };

struct Shape {
    const char *label;
    int32 number_type;
    int32 rank;
    std::array<int32, 3> dims;
    Storage storage;
};

// Each well above one piece, sizes prime to the piece's rows.
constexpr std::array<Shape, 6> shapes{{
    {"float32 line", DFNT_FLOAT32, 1, {300007, 1, 1}, Storage::plain},
    {"int16 plane", DFNT_INT16, 2, {1031, 517, 1}, Storage::plain},
    {"float64 cube", DFNT_FLOAT64, 3, {77, 61, 29}, Storage::plain},
    {"deflated plane", DFNT_INT16, 2, {1031, 517, 1}, Storage::deflate},
    {"chunked plane", DFNT_INT16, 2, {1031, 517, 1}, Storage::chunked},
    {"record plane", DFNT_FLOAT32, 2, {1031, 517, 1}, Storage::unlimited},
}};

std::size_t element_count(const Shape &s) {
    std::size_t n = 1;
    for (int32 i = 0; i < s.rank; ++i) n *= static_cast<std::size_t>(s.dims[i]);
    return n;
}

std::size_t byte_count(const Shape &s) {
    return element_count(s) * static_cast<std::size_t>(DFKNTsize(s.number_type));
}

// Distinct bytes that form no NaN of either float width.
std::vector<unsigned char> pattern(std::size_t bytes) {
    std::vector<unsigned char> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + i / 251) % 64);
    return v;
}

constexpr unsigned char untouched = 0xA5;

class Pieces : public qvtest::HdfTest {
  protected:
    // Writes every shape with one raw call per dataset.
    void SetUp() override {
        SdFile file(path(), DFACC_CREATE);
        for (const Shape &s : shapes) {
            const std::vector<int32> edges(s.dims.begin(), s.dims.begin() + s.rank);
            std::vector<int32> dims = edges;
            if (s.storage == Storage::unlimited) dims[0] = SD_UNLIMITED;
            const std::vector<unsigned char> data = pattern(byte_count(s));
            qvtest::Dataset d{s.label, s.number_type, dims, data.data(), edges};
            d.with_access = [&s](int32 id) {
                if (s.storage == Storage::deflate) {
                    comp_info c{};
                    c.deflate.level = 1;
                    EXPECT_EQ(SDsetcompress(id, COMP_CODE_DEFLATE, &c), SUCCEED);
                }
                if (s.storage == Storage::chunked) {
                    HDF_CHUNK_DEF chunk{};
                    chunk.chunk_lengths[0] = 64;
                    chunk.chunk_lengths[1] = 64;
                    EXPECT_EQ(SDsetchunk(id, chunk, HDF_CHUNK), SUCCEED);
                }
            };
            ASSERT_NE(qvtest::make_dataset(file.id(), d), FAIL);
        }
    }

    // One raw null-stride read into a buffer of `room` bytes.
    std::vector<unsigned char> raw_read(int32 sd_id, const char *name, std::array<int32, 3> start,
                                        std::array<int32, 3> edge, std::size_t room) {
        std::vector<unsigned char> out(room, untouched);
        const int32 id = SDselect(sd_id, SDnametoindex(sd_id, name));
        SDreaddata(id, start.data(), nullptr, edge.data(), out.data());
        SDendaccess(id);
        return out;
    }
};

// Plain storage goes in pieces, or, for whole rows of a file open only for
// reading, straight from the file without an HDF4 read; a chunked dataset
// of stored chunks, on such a file, chunk by chunk from the file; a
// compressed one whole.
::testing::AssertionResult HasReadCalls(const Shape &s, int calls, bool whole_rows) {
    const bool direct = whole_rows && s.storage == Storage::plain;
    const bool fits = s.storage == Storage::deflate   ? calls == 1
                      : s.storage == Storage::chunked ? calls == 0
                      : direct                        ? calls == 0
                                                      : calls > 1;
    if (fits) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << calls << " calls";
}

TEST_F(Pieces, WholeReadersGiveTheBytesOfOneRead) {
    SdFile file(path(), DFACC_READ);
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.label);
        const std::size_t bytes = byte_count(s);
        const std::vector<unsigned char> expected =
            raw_read(file.id(), s.label, {0, 0, 0}, s.dims, bytes + 64);
        ASSERT_EQ(std::memcmp(expected.data(), pattern(bytes).data(), bytes), 0);

        std::vector<unsigned char> got(bytes + 64, untouched);
        reads = 0;
        EXPECT_EQ(read_SDS(file.id(), s.label, got.data()), QUORVEL_OK);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(HasReadCalls(s, reads, true));

        got.assign(bytes + 64, untouched);
        EXPECT_EQ(
            sd_readdata(file.id(), s.label, got.data(), 0, 0, 0, s.dims[0], s.dims[1], s.dims[2]),
            QUORVEL_OK);
        EXPECT_EQ(got, expected);

        if (s.rank <= 2) {
            got.assign(bytes + 64, untouched);
            EXPECT_EQ(rdSDS(file.id(), s.label, 0, 0, 0, 0, got.data()), QUORVEL_OK);
            EXPECT_EQ(got, expected);
        }

        sds_record record{};
        ASSERT_EQ(init_sds_byname(file.id(), s.label, &record), 0);
        EXPECT_EQ(readall_sds(&record), 0);
        EXPECT_EQ(std::memcmp(record.data, expected.data(), bytes), 0);
        free_sds(&record);
    }
}

TEST_F(Pieces, WindowsWithOffsetsGiveTheBytesOfOneRead) {
    SdFile file(path(), DFACC_READ);
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.label);
        std::array<int32, 3> start{11, 3, 2};
        std::array<int32, 3> edge{};
        for (int32 i = 0; i < 3; ++i) {
            if (i >= s.rank) start[i] = 0;
            edge[i] = s.dims[i] - start[i] - (i < s.rank ? 1 : 0);
        }
        const std::size_t room = byte_count(s) + 64;
        const std::vector<unsigned char> expected = raw_read(file.id(), s.label, start, edge, room);

        std::vector<unsigned char> got(room, untouched);
        reads = 0;
        EXPECT_EQ(sd_readdata(file.id(), s.label, got.data(), start[0], start[1], start[2], edge[0],
                              edge[1], edge[2]),
                  QUORVEL_OK);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(HasReadCalls(s, reads, s.rank == 1));

        if (s.rank == 2) {
            got.assign(room, untouched);
            EXPECT_EQ(rdSDS(file.id(), s.label, start[0], start[1], edge[0], edge[1], got.data()),
                      QUORVEL_OK);
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(Pieces, SmallRequestIsOneCallWithoutShapeLookup) {
    SdFile file(path(), DFACC_READ);
    std::array<float, 1000> row{};
    reads = 0;
    infos = 0;
    EXPECT_EQ(sd_readdata(file.id(), "record plane", row.data(), 5, 0, 0, 1, 517, 1), QUORVEL_OK);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(infos, 0);
}

// Requests HDF4 refuses as a whole still go to it as one call: same status,
// same report, and the buffer as that call leaves it.
TEST_F(Pieces, RefusedRequestsAreOneCall) {
    {
        SdFile file(path(), DFACC_WRITE);
        qvtest::make_dataset(file.id(), {"no records", DFNT_FLOAT32, {SD_UNLIMITED, 517}});
    }
    struct Refused {
        const char *name;
        std::array<int32, 3> start;
        std::array<int32, 3> edge;
    };
    const std::array<Refused, 4> cases{{
        {"int16 plane", {1, 0, 0}, {1031, 517, 1}},    // past the end
        {"record plane", {0, 0, 0}, {1032, 517, 1}},   // past the last record
        {"float32 line", {-1, 0, 0}, {300000, 1, 1}},  // negative start
        {"no records", {0, 0, 0}, {1031, 517, 1}},     // no records yet
    }};
    SdFile file(path(), DFACC_READ);
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t room = std::size_t{1032} * 517 * 4 + 64;
        const std::vector<unsigned char> expected =
            raw_read(file.id(), c.name, c.start, c.edge, room);
        std::vector<unsigned char> got(room, untouched);
        reads = 0;
        const Output output = capture([&] {
            EXPECT_EQ(sd_readdata(file.id(), c.name, got.data(), c.start[0], c.start[1], c.start[2],
                                  c.edge[0], c.edge[1], c.edge[2]),
                      QUORVEL_HDF_FAILED);
        });
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(got, expected);
        const int32 id = SDselect(file.id(), SDnametoindex(file.id(), c.name));
        char detail[256];
        std::snprintf(detail, sizeof detail,
                      "SDreaddata(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) failed.\n", id, c.start[0],
                      c.start[1], c.start[2], c.edge[0], c.edge[1], c.edge[2],
                      static_cast<void *>(got.data()));
        EXPECT_TRUE(IsLibraryReport(output.err, detail)) << output.err;
        SDendaccess(id);
        SDendaccess(id);  // the failed call's access stays open
    }
}

// Writes of datasets that hold data go in pieces unless compressed or
// chunked, and store the bytes of one call.
TEST_F(Pieces, WritesGoInPiecesWhereHdfStoresTheSameBytes) {
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.label);
        std::vector<unsigned char> data = pattern(byte_count(s) + 3);
        data.erase(data.begin(), data.begin() + 3);  // other bytes than the file holds
        {
            SdFile file(path(), DFACC_RDWR);
            writes = 0;
            EXPECT_EQ(sd_writedata(file.id(), s.label, data.data(), 0, 0, 0, s.dims[0], s.dims[1],
                                   s.dims[2]),
                      QUORVEL_OK);
            const bool whole = s.storage == Storage::deflate || s.storage == Storage::chunked;
            EXPECT_TRUE(whole ? writes == 1 : writes > 1) << writes << " calls";
        }
        SdFile file(path(), DFACC_READ);
        EXPECT_EQ(raw_read(file.id(), s.label, {0, 0, 0}, s.dims, byte_count(s)), data);
    }
}

// HDF4 refuses every write on an access whose first data call was
// SDgetchunkinfo; a record read in pieces must stay writable.
TEST_F(Pieces, RecordReadInPiecesStaysWritable) {
    SdFile file(path(), DFACC_RDWR);
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.label);
        sds_record record{};
        ASSERT_EQ(init_sds_byname(file.id(), s.label, &record), 0);
        ASSERT_EQ(readall_sds(&record), 0);
        std::array<int32, 3> start{};
        std::array<int32, 3> edge = s.dims;
        EXPECT_EQ(SDwritedata(record.sds_id, start.data(), nullptr, edge.data(), record.data), 0);
        free_sds(&record);
    }
}

}  // namespace
