// Strided reads and writes in pieces against one raw HDF4 call: the same
// bytes in the caller's buffer and in the file, the same refusals.  The
// program counts the HDF4 transfers the library makes by passing them
// through to the real HDF4 (its own definitions of the names come first).
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture.h"
#include "env_scope.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"
#include "transfer_counts.h"

namespace {

using qvtest::reads;
using qvtest::writes;

}  // namespace

// Declared by HDF4 only for its own sources (mfdatainfo.h).
extern "C" intn SDgetdatainfo(int32 sdsid, int32 *chk_coord, uintn start_block, uintn info_count,
                              int32 *offsetarray, int32 *lengtharray);

namespace {

using qvtest::capture;
using qvtest::count_of;
using qvtest::element_size;
using qvtest::IsLibraryReport;
using qvtest::IsLocated;
using qvtest::Output;
using qvtest::scattered;
using qvtest::SdFile;

using Dims = std::vector<int32>;

enum class Storage { plain, deflate, chunked, unlimited };

struct Dataset {
    const char *name;
    int32 number_type;
    Dims dims;
    Storage storage;
};

// Several ranks and types; some rows pass a piece (512 KiB) on their own.
const std::vector<Dataset> &datasets() {
    static const std::vector<Dataset> d{
        {"int8 line", DFNT_INT8, {300007}, Storage::plain},
        {"int16 plane", DFNT_INT16, {1031, 517}, Storage::plain},
        {"wide uint16 plane", DFNT_UINT16, {5, 262151}, Storage::plain},
        {"float32 cube", DFNT_FLOAT32, {77, 61, 29}, Storage::plain},
        {"float64 rank 4", DFNT_FLOAT64, {5, 7, 11, 13}, Storage::plain},
        {"little-endian int32 plane", DFNT_LITEND | DFNT_INT32, {301, 299}, Storage::plain},
        {"deflated plane", DFNT_INT16, {1031, 517}, Storage::deflate},
        {"chunked plane", DFNT_INT16, {1031, 517}, Storage::chunked},
        {"record plane", DFNT_FLOAT32, {1031, 517}, Storage::unlimited},
    };
    return d;
}

// Distinct bytes that form no NaN of either float width.
std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed = 0) {
    std::vector<unsigned char> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + i / 251 + seed) % 64);
    return v;
}

// The dataset made by the tests' dataset maker, with its storage set by
// raw calls and its first `rows` rows (all when 0) written from `values`.
int32 make_stored(int32 sd, const Dataset &d, const void *values, int32 rows = 0) {
    Dims dims = d.dims;
    if (d.storage == Storage::unlimited) dims[0] = SD_UNLIMITED;
    Dims edges = d.dims;
    if (rows > 0) edges[0] = std::min(edges[0], rows);
    const Storage storage = d.storage;
    return qvtest::make_dataset(
        sd, {d.name, d.number_type, dims, values, edges, {}, [storage](int32 id) {
                 if (storage == Storage::deflate) {
                     comp_info c{};
                     c.deflate.level = 1;
                     SDsetcompress(id, COMP_CODE_DEFLATE, &c);
                 }
                 if (storage == Storage::chunked) {
                     HDF_CHUNK_DEF chunk{};
                     chunk.chunk_lengths[0] = 64;
                     chunk.chunk_lengths[1] = 64;
                     SDsetchunk(id, chunk, HDF_CHUNK);
                 }
             }});
}

void write_raw(int32 id, const Dims &start, const Dims &edge, const void *data) {
    Dims s = start;
    Dims e = edge;
    ASSERT_EQ(SDwritedata(id, s.data(), nullptr, e.data(), const_cast<void *>(data)), 0);
}

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Byte for byte, as cmp compares files; a difference is shown by offset.
::testing::AssertionResult SameBytes(const std::vector<unsigned char> &x,
                                     const std::vector<unsigned char> &y) {
    if (x == y) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) differ += x[i] != y[i] ? 1 : 0;
    return ::testing::AssertionFailure()
           << "sizes " << x.size() << " and " << y.size() << ", first difference at byte " << at
           << ", " << differ << " bytes differ";
}

constexpr unsigned char untouched = 0xA5;
constexpr std::size_t quorvel_piece_bytes = std::size_t{512} * 1024;

// ---- Strided reads

class StridedReads : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        SdFile file(path(), DFACC_CREATE);
        for (const Dataset &d : datasets()) {
            const std::vector<unsigned char> data =
                pattern(count_of(d.dims) * element_size(d.number_type));
            ASSERT_NE(make_stored(file.id(), d, data.data()), FAIL) << d.name;
        }
    }

    // One raw strided read into a buffer of `room` bytes, and its result.
    static std::vector<unsigned char> raw_read(int32 sd, const char *name, Dims start, Dims *stride,
                                               Dims edge, std::size_t room, intn *result) {
        std::vector<unsigned char> out(room, untouched);
        const int32 id = SDselect(sd, SDnametoindex(sd, name));
        *result = SDreaddata(id, start.data(), stride != nullptr ? stride->data() : nullptr,
                             edge.data(), out.data());
        SDendaccess(id);
        return out;
    }
};

struct Request {
    Dims start;
    Dims stride;
    Dims edge;  // an edge of 0 takes what the stride reaches to the end
};

// Edges of 0 become the count of strided values from start to the end.
Dims reach(const Dataset &d, const Request &r) {
    Dims edge = r.edge;
    for (std::size_t i = 0; i < edge.size(); ++i)
        if (edge[i] == 0) edge[i] = (d.dims[i] - r.start[i] + r.stride[i] - 1) / r.stride[i];
    return edge;
}

// Requests of every dataset's rank: dividing and non-dividing strides,
// windows that end at the last value, strides larger than the size.
std::vector<Request> requests_for(const Dataset &d) {
    const std::size_t rank = d.dims.size();
    const auto all = [rank](int32 v) { return Dims(rank, v); };
    std::vector<Request> r{
        {all(0), all(2), all(0)},
        {all(0), all(3), all(0)},
        {all(1), all(4), all(0)},
        {all(0), all(7), all(0)},
    };
    Dims end_start(rank);
    for (std::size_t i = 0; i < rank; ++i) end_start[i] = d.dims[i] - 5;
    r.push_back({end_start, all(2), all(3)});  // ends on the last value
    Dims beyond(rank);
    for (std::size_t i = 0; i < rank; ++i) beyond[i] = d.dims[i] + 10;
    r.push_back({all(0), beyond, all(1)});  // one value, stride past the size
    Dims last_one = all(2);
    last_one[rank - 1] = 1;  // runs already: one HDF4 call
    r.push_back({all(0), last_one, all(0)});
    Dims first_only = all(1);
    first_only[0] = 3;
    r.push_back({all(0), first_only, all(0)});
    return r;
}

TEST_F(StridedReads, GiveTheBytesOfOneStridedRead) {
    SdFile file(path(), DFACC_READ);
    for (const Dataset &d : datasets()) {
        for (const Request &req : requests_for(d)) {
            Dims stride = req.stride;
            const Dims edge = reach(d, req);
            SCOPED_TRACE(::testing::Message() << d.name << " stride " << stride[0] << ","
                                              << stride.back() << " start " << req.start[0]);
            const std::size_t room = count_of(edge) * element_size(d.number_type) + 64;
            intn raw_result = 0;
            const std::vector<unsigned char> expected =
                raw_read(file.id(), d.name, req.start, &stride, edge, room, &raw_result);
            ASSERT_EQ(raw_result, 0);
            std::vector<unsigned char> got(room, untouched);
            reads = 0;
            EXPECT_EQ(quorvel_read(file.id(), d.name, req.start.data(), stride.data(), edge.data(),
                                   got.data()),
                      QUORVEL_OK);
            EXPECT_EQ(got, expected);
            const bool ones =
                std::all_of(stride.begin(), stride.end(), [](int32 v) { return v == 1; });
            const bool one_call = !ones && (d.storage == Storage::deflate || stride.back() == 1 ||
                                            count_of(edge) == 1);
            if (one_call) {
                EXPECT_EQ(reads, 1);
            }
            // A plain dataset's runs come straight from the file once the
            // request spans more than a piece.
            std::size_t span = element_size(d.number_type);
            for (std::size_t i = 0; i < edge.size(); ++i)
                span *= static_cast<std::size_t>((edge[i] - 1) * stride[i] + 1);
            if (d.storage == Storage::plain && !ones && stride.back() != 1 &&
                span > quorvel_piece_bytes) {
                EXPECT_EQ(reads, 0);
            }
        }
    }
}

TEST_F(StridedReads, NullStrideReadsAsStrideOne) {
    SdFile file(path(), DFACC_READ);
    for (const Dataset &d : datasets()) {
        SCOPED_TRACE(d.name);
        const Dims start(d.dims.size(), 0);
        const std::size_t room = count_of(d.dims) * element_size(d.number_type) + 64;
        intn raw_result = 0;
        const std::vector<unsigned char> expected =
            raw_read(file.id(), d.name, start, nullptr, d.dims, room, &raw_result);
        std::vector<unsigned char> got(room, untouched);
        EXPECT_EQ(quorvel_read(file.id(), d.name, start.data(), nullptr, d.dims.data(), got.data()),
                  QUORVEL_OK);
        EXPECT_EQ(got, expected);
    }
}

// Zero and negative values, and windows past the end, are HDF4's own call:
// its refusal is reported, what it accepts is passed on.
TEST_F(StridedReads, OddRequestsAreHdfsOwnCall) {
    struct Odd {
        const char *what;
        Dims start, stride, edge;
    };
    const std::vector<Odd> cases{
        {"zero stride", {0, 0}, {0, 2}, {3, 3}},
        {"negative stride", {0, 0}, {2, -1}, {3, 3}},
        {"negative start", {-1, 0}, {2, 2}, {3, 3}},
        {"past the end", {0, 0}, {2, 2}, {600, 3}},
        {"start at the size", {1031, 0}, {1, 2}, {1, 3}},
        {"zero edge", {0, 0}, {2, 2}, {0, 3}},
        {"negative edge", {0, 0}, {2, 2}, {3, -2}},
    };
    SdFile file(path(), DFACC_READ);
    for (const char *name : {"int16 plane", "record plane"}) {
        for (const Odd &c : cases) {
            SCOPED_TRACE(::testing::Message() << name << ": " << c.what);
            Dims stride = c.stride;
            const std::size_t room = 4096;
            intn raw_result = 0;
            const std::vector<unsigned char> expected =
                raw_read(file.id(), name, c.start, &stride, c.edge, room, &raw_result);
            std::vector<unsigned char> got(room, untouched);
            reads = 0;
            int32_t status = 0;
            const Output output = capture([&] {
                status = quorvel_read(file.id(), name, c.start.data(), stride.data(), c.edge.data(),
                                      got.data());
            });
            EXPECT_EQ(reads, 1);
            EXPECT_EQ(got, expected);
            if (raw_result == 0) {
                EXPECT_EQ(status, QUORVEL_OK);
                EXPECT_EQ(output.err, "");
                continue;
            }
            EXPECT_EQ(status, QUORVEL_HDF_FAILED);
            // The access is ended, so a new select gives the same id again.
            const int32 id = SDselect(file.id(), SDnametoindex(file.id(), name));
            char detail[256];
            std::snprintf(detail, sizeof detail,
                          "SDreaddata(%d,[%d,%d],[%d,%d],[%d,%d],0x%p) failed.\n", id, c.start[0],
                          c.start[1], stride[0], stride[1], c.edge[0], c.edge[1],
                          static_cast<void *>(got.data()));
            SDendaccess(id);
            EXPECT_TRUE(IsLocated(output.err, "read.cpp", detail)) << output.err;
        }
    }
}

TEST_F(StridedReads, MissingNameIsNotFoundWithoutReport) {
    SdFile file(path(), DFACC_READ);
    const Dims start{0, 0}, edge{1, 1};
    std::array<unsigned char, 16> out{};
    const Output output = capture([&] {
        EXPECT_EQ(quorvel_read(file.id(), "absent", start.data(), nullptr, edge.data(), out.data()),
                  QUORVEL_NOT_FOUND);
        EXPECT_EQ(quorvel_read(file.id(), nullptr, start.data(), nullptr, edge.data(), out.data()),
                  QUORVEL_NOT_FOUND);
    });
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, "");
}

// ---- Direct reads of plain datasets

// Whole and by rows through quorvel_read with a null stride (the path of
// sd_readdata, read_SDS and rdSDS), against one raw SDreaddata.  Returns
// whether the whole read went without an HDF4 read (straight from the file).
bool same_as_raw(int32 sd, const char *name, int32 rank, const int32 *dims, int32 type) {
    std::size_t bytes = element_size(type);
    for (int32 i = 0; i < rank; ++i) bytes *= static_cast<std::size_t>(dims[i]);
    bool direct = false;
    for (const bool by_rows : {false, true}) {
        SCOPED_TRACE(by_rows ? "by rows" : "whole");
        Dims start(static_cast<std::size_t>(rank), 0);
        Dims edge(dims, dims + rank);
        if (by_rows) {
            start[0] = dims[0] / 3;
            edge[0] = dims[0] - start[0];
        }
        const std::size_t room = bytes + 64;
        std::vector<unsigned char> expected(room, untouched);
        const int32 id = SDselect(sd, SDnametoindex(sd, name));
        Dims s = start, e = edge;
        const intn raw_result = SDreaddata(id, s.data(), nullptr, e.data(), expected.data());
        SDendaccess(id);
        std::vector<unsigned char> got(room, untouched);
        reads = 0;
        const int32_t status =
            quorvel_read(sd, name, start.data(), nullptr, edge.data(), got.data());
        EXPECT_EQ(status, raw_result == 0 ? QUORVEL_OK : QUORVEL_HDF_FAILED);
        EXPECT_EQ(got, expected);
        if (!by_rows) direct = reads == 0;
    }
    return direct;
}

TEST(DirectReads, EveryDatasetOfEverySample) {
    int direct = 0;
    int datasets_seen = 0;
    for (const char *sample : {"Example6.hdf", "General_HDFobjects.hdf", "Point219.hdf",
                               "Swath219.hdf", "hdf4_util_test.hdf", "test_modis.hdf"}) {
        if (!qvtest::sample_exists(sample)) continue;
        SCOPED_TRACE(sample);
        SdFile file(qvtest::sample(sample), DFACC_READ);
        ASSERT_NE(file.id(), FAIL);
        int32 count = 0, file_atts = 0;
        ASSERT_EQ(SDfileinfo(file.id(), &count, &file_atts), 0);
        for (int32 index = 0; index < count; ++index) {
            const int32 id = SDselect(file.id(), index);
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 rank = 0, dims[H4_MAX_VAR_DIMS] = {}, type = 0, natts = 0;
            const intn info = SDgetinfo(id, name, &rank, dims, &type, &natts);
            const bool selected_by_name = SDnametoindex(file.id(), name) == index;
            SDendaccess(id);
            if (info == FAIL || rank < 1 || !selected_by_name || DFKNTsize(type) <= 0) continue;
            bool empty = false;
            for (int32 i = 0; i < rank; ++i) empty = empty || dims[i] == 0;
            if (empty) continue;
            SCOPED_TRACE(name);
            ++datasets_seen;
            if (same_as_raw(file.id(), name, rank, dims, type)) ++direct;
        }
    }
    if (datasets_seen == 0) GTEST_SKIP() << "no sample files";
    // The samples' large fields are compressed and chunked: HDF4 reads them.
    RecordProperty("read_straight_from_the_file", direct);
    RecordProperty("datasets", datasets_seen);
}

// Every type in both byte orders, written whole, in part with and without
// fill values, and unlimited in one and in several blocks.
TEST(DirectReads, DatasetsWrittenHere) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("direct.hdf");
    struct Made {
        std::string name;
        int32 type;
        Dims dims;
        bool direct;  // read straight from the file
    };
    std::vector<Made> made;
    const int32 types[] = {DFNT_CHAR8,  DFNT_UCHAR8, DFNT_INT8,   DFNT_UINT8,   DFNT_INT16,
                           DFNT_UINT16, DFNT_INT32,  DFNT_UINT32, DFNT_FLOAT32, DFNT_FLOAT64};
    {
        SdFile sd(file, DFACC_CREATE);
        for (const int32 base : types) {
            for (const bool little : {false, true}) {
                const bool character = base == DFNT_CHAR8 || base == DFNT_UCHAR8;
                if (little && character) continue;
                const int32 type = little ? (base | DFNT_LITEND) : base;
                const std::string tag = std::to_string(type);
                Dims dims{700, 1031};
                const std::size_t bytes = count_of(dims) * element_size(type);
                // Random-looking bytes: NaNs and denormals included.
                std::vector<unsigned char> values(bytes);
                for (std::size_t i = 0; i < bytes; ++i)
                    values[i] = static_cast<unsigned char>((i * 2654435761U) >> 13);
                const int32 whole =
                    SDcreate(sd.id(), ("whole " + tag).c_str(), type, 2, dims.data());
                write_raw(whole, {0, 0}, dims, values.data());
                SDendaccess(whole);
                made.push_back({"whole " + tag, type, dims, true});

                const int32 part = SDcreate(sd.id(), ("part " + tag).c_str(), type, 2, dims.data());
                write_raw(part, {100, 0}, {300, 1031}, values.data());
                SDendaccess(part);
                made.push_back({"part " + tag, type, dims, true});  // filled around the write

                Dims record_dims{SD_UNLIMITED, 1031};
                const int32 records =
                    SDcreate(sd.id(), ("records " + tag).c_str(), type, 2, record_dims.data());
                write_raw(records, {0, 0}, {300, 1031}, values.data());
                write_raw(records, {300, 0}, {400, 1031}, values.data() + bytes / 7);
                SDendaccess(records);
                made.push_back({"records " + tag, type, dims, false});  // linked blocks
            }
        }
        // Without fill values: the unwritten part is whatever the file holds.
        ASSERT_NE(SDsetfillmode(sd.id(), SD_NOFILL), FAIL);
        Dims dims{700, 1031};
        const int32 sparse = SDcreate(sd.id(), "no fill", DFNT_FLOAT32, 2, dims.data());
        write_raw(sparse, {200, 0}, {100, 1031}, pattern(std::size_t{100} * 1031 * 4).data());
        SDendaccess(sparse);
        made.push_back({"no fill", DFNT_FLOAT32, dims, true});
        const int32 never = SDcreate(sd.id(), "never written", DFNT_INT16, 2, dims.data());
        SDendaccess(never);
        made.push_back({"never written", DFNT_INT16, dims, false});
    }
    SdFile sd(file, DFACC_READ);
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        const bool direct = same_as_raw(sd.id(), m.name.c_str(), 2, m.dims.data(), m.type);
        if (m.name != "no fill") {
            EXPECT_EQ(direct, m.direct);
        }
    }
}

// Bytes HDF4 has not flushed are in its stream buffer: a file open for
// writing anywhere in the process is read through HDF4.
TEST(DirectReads, FilesOpenForWritingGoThroughHdf) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("open.hdf");
    Dims dims{700, 1031};
    {
        SdFile sd(file, DFACC_CREATE);
        const int32 id = SDcreate(sd.id(), "plane", DFNT_FLOAT32, 2, dims.data());
        write_raw(id, {0, 0}, dims, pattern(count_of(dims) * 4, 1).data());
        SDendaccess(id);
    }
    SdFile writer(file, DFACC_RDWR);
    const int32 id = SDselect(writer.id(), SDnametoindex(writer.id(), "plane"));
    write_raw(id, {0, 0}, dims, pattern(count_of(dims) * 4, 2).data());  // not flushed yet
    SDendaccess(id);
    EXPECT_FALSE(same_as_raw(writer.id(), "plane", 2, dims.data(), DFNT_FLOAT32));
    SdFile reader(file, DFACC_READ);  // shares HDF4's open file
    ASSERT_NE(reader.id(), FAIL);
    EXPECT_FALSE(same_as_raw(reader.id(), "plane", 2, dims.data(), DFNT_FLOAT32));
}

// ---- Large strided reads, cut into parts on threads

// Strided reads of plain datasets that span several 4 MiB, so that their
// runs are read from the file on up to four threads, in parts (up to four
// a thread) each of its own span of the output.
struct LargeRead {
    const char *what;
    int32 type;
    Dims dims;
    Request request;  // edges of 0 reach the end
};

// Ranks 1-4, both byte orders, extents that no part count divides, a cut
// below the first dimension, and rows longer than a block.
const std::vector<LargeRead> &large_reads() {
    static const std::vector<LargeRead> r{
        {"int8 line (cut: its one dimension)", DFNT_INT8, {17000003}, {{5}, {2}, {0}}},
        {"float32 plane", DFNT_FLOAT32, {2053, 2051}, {{1, 0}, {2, 2}, {0, 0}}},
        {"int16 LE plane", DFNT_LITEND | DFNT_INT16, {2003, 2401}, {{0, 3}, {3, 2}, {0, 0}}},
        {"float64 cube, one plane (cut: the second dimension)",
         DFNT_FLOAT64,
         {2, 1201, 1031},
         {{1, 0, 1}, {1, 3, 2}, {1, 0, 0}}},
        {"uint32 LE rank 4 (cut: two indices)",
         DFNT_LITEND | DFNT_UINT32,
         {2, 3, 700, 1003},
         {{0, 0, 0, 1}, {1, 2, 2, 2}, {0, 0, 0, 0}}},
        {"uint16 rows longer than a block", DFNT_UINT16, {9, 1048583}, {{0, 1}, {2, 2}, {0, 0}}},
    };
    return r;
}

// The values of a strided request picked from a dataset's values in memory.
std::vector<unsigned char> picked(const std::vector<unsigned char> &values, const Dims &dims,
                                  std::size_t size, const Dims &start, const Dims &stride,
                                  const Dims &edge) {
    const std::size_t rank = dims.size();
    std::vector<unsigned char> out;
    out.reserve(count_of(edge) * size);
    Dims index(rank, 0);
    while (true) {
        std::size_t at = 0;
        for (std::size_t d = 0; d < rank; ++d)
            at = at * static_cast<std::size_t>(dims[d]) +
                 static_cast<std::size_t>(start[d] + index[d] * stride[d]);
        out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(at * size),
                   values.begin() + static_cast<std::ptrdiff_t>((at + 1) * size));
        std::size_t d = rank;
        while (d > 0 && ++index[d - 1] == edge[d - 1]) index[--d] = 0;
        if (d == 0) return out;
    }
}

// The same values whatever the count of threads and parts (up to 4 and
// 16, 3 and 12 under OMP_NUM_THREADS=3, one whole at its 1), none through
// HDF4, and nothing written past the request's values.
TEST(LargeStridedReads, GiveThePickedValuesInEveryPart) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("large.hdf");
    std::vector<std::vector<unsigned char>> values;
    {
        SdFile sd(file, DFACC_CREATE);
        unsigned seed = 0;
        for (const LargeRead &r : large_reads()) {
            values.push_back(scattered(count_of(r.dims) * element_size(r.type), ++seed));
            ASSERT_NE(qvtest::make_dataset(sd.id(), {r.what, r.type, r.dims, values.back().data()}),
                      FAIL);
        }
    }
    SdFile sd(file, DFACC_READ);
    for (std::size_t i = 0; i < large_reads().size(); ++i) {
        const LargeRead &r = large_reads()[i];
        const Dataset d{r.what, r.type, r.dims, Storage::plain};
        const Dims edge = reach(d, r.request);
        const std::size_t size = element_size(r.type);
        const std::vector<unsigned char> expected =
            picked(values[i], r.dims, size, r.request.start, r.request.stride, edge);
        for (const char *limit : {static_cast<const char *>(nullptr), "3", "1"}) {
            SCOPED_TRACE(::testing::Message()
                         << r.what << ", OMP_NUM_THREADS " << (limit != nullptr ? limit : "unset"));
            const qvtest::EnvScope scope("OMP_NUM_THREADS", limit);
            std::vector<unsigned char> got(expected.size() + 64, untouched);
            reads = 0;
            ASSERT_EQ(quorvel_read(sd.id(), r.what, r.request.start.data(), r.request.stride.data(),
                                   edge.data(), got.data()),
                      QUORVEL_OK);
            EXPECT_EQ(reads, 0);
            EXPECT_TRUE(
                SameBytes({got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())},
                          expected));
            EXPECT_EQ(std::count(got.end() - 64, got.end(), untouched), 64);
        }
    }
}

// A file cut short under an open interface: the parts past its end come
// up short on the threads and are read again on the caller's, where HDF4's
// refusal is the read's, reported; no signal, no crash.
TEST(LargeStridedReads, FileTruncatedUnderneath) {
    const qvtest::TempDir dir;
    const std::string file = dir.file("cut.hdf");
    const Dims dims{2053, 2051};
    {
        SdFile sd(file, DFACC_CREATE);
        ASSERT_NE(qvtest::make_dataset(sd.id(), {"plane", DFNT_FLOAT32, dims,
                                                 scattered(count_of(dims) * 4, 9).data()}),
                  FAIL);
    }
    SdFile sd(file, DFACC_READ);
    const int32 id = SDselect(sd.id(), SDnametoindex(sd.id(), "plane"));
    int32 offset = 0, length = 0;
    ASSERT_EQ(SDgetdatainfo(id, nullptr, 0, 1, &offset, &length), 1);
    SDendaccess(id);
    ASSERT_EQ(truncate(file.c_str(), offset + length / 4 * 3), 0);
    const Dims start{1, 0}, stride{2, 2}, edge{1026, 1026};
    std::vector<unsigned char> got(count_of(edge) * 4, untouched);
    reads = 0;
    int32_t status = QUORVEL_OK;
    const Output output = capture([&] {
        status =
            quorvel_read(sd.id(), "plane", start.data(), stride.data(), edge.data(), got.data());
    });
    EXPECT_GE(reads, 1);
    EXPECT_EQ(status, QUORVEL_HDF_FAILED);
    const int32 again = SDselect(sd.id(), SDnametoindex(sd.id(), "plane"));
    char detail[256];
    std::snprintf(detail, sizeof detail, "SDreaddata(%d,[1,0],[2,2],[1026,1026],0x%p) failed.\n",
                  again, static_cast<void *>(got.data()));
    SDendaccess(again);
    EXPECT_TRUE(IsLocated(output.err, "read.cpp", detail)) << output.err;
}

// ---- Writes in pieces

// The same file made twice by raw calls, at the same path (HDF4 keeps the
// path in the file); then one write by the library on the first and by one
// raw call on the second must leave the same bytes.
class Writes : public qvtest::HdfTest {
  protected:
    // The dataset made, and its first rows written, by raw calls.
    static void make(const std::string &file, const Dataset &d, int32 written_rows) {
        SdFile sd(file, DFACC_CREATE);
        const std::vector<unsigned char> values =
            pattern(count_of(d.dims) * element_size(d.number_type), 9);
        make_stored(sd.id(), d, written_rows > 0 ? values.data() : nullptr, written_rows);
    }

    // sd_writedata of rows [first, first + rows) of a dataset of rank <= 3
    // on one copy, one raw SDwritedata on the other; `want` is the status
    // and `pieces` whether the library makes more than one call.
    void write_both(const Dataset &d, int32 written_rows, int32 first, int32 rows, int32 access,
                    int32_t want, bool pieces) {
        SCOPED_TRACE(d.name);
        Dims start(d.dims.size(), 0);
        start[0] = first;
        Dims edge = d.dims;
        edge[0] = rows;
        const std::vector<unsigned char> data =
            pattern(count_of(edge) * element_size(d.number_type), 3);
        const std::string file = path();

        make(file, d, written_rows);
        {
            SdFile sd(file, access);
            const int32 id = SDselect(sd.id(), SDnametoindex(sd.id(), d.name));
            Dims rs = start, re = edge;
            EXPECT_EQ(SDwritedata(id, rs.data(), nullptr, re.data(),
                                  const_cast<unsigned char *>(data.data())),
                      want == 0 ? 0 : FAIL);
            SDendaccess(id);
        }
        const std::vector<unsigned char> raw = file_bytes(file);

        make(file, d, written_rows);
        std::array<int32, 3> s{0, 0, 0}, e{1, 1, 1};
        std::copy(start.begin(), start.end(), s.begin());
        std::copy(edge.begin(), edge.end(), e.begin());
        {
            SdFile sd(file, access);
            writes = 0;
            const Output output = capture([&] {
                EXPECT_EQ(
                    sd_writedata(sd.id(), d.name, data.data(), s[0], s[1], s[2], e[0], e[1], e[2]),
                    want);
            });
            if (pieces)
                EXPECT_GT(writes, 1);
            else
                EXPECT_EQ(writes, 1);
            if (want == 0) {
                EXPECT_EQ(output.err, "");
            } else {
                const int32 id = SDselect(sd.id(), SDnametoindex(sd.id(), d.name));
                char detail[256];
                std::snprintf(detail, sizeof detail,
                              "SDwritedata(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) failed.\n", id, s[0],
                              s[1], s[2], e[0], e[1], e[2], static_cast<const void *>(data.data()));
                EXPECT_TRUE(IsLibraryReport(output.err, detail)) << output.err;
                SDendaccess(id);
                SDendaccess(id);  // the failed call's access stays open
            }
        }
        const std::vector<unsigned char> lib = file_bytes(file);
        EXPECT_TRUE(SameBytes(lib, raw));
    }
};

const Dataset &find(const char *name) {
    for (const Dataset &d : datasets())
        if (std::strcmp(d.name, name) == 0) return d;
    return datasets().front();
}

constexpr int32 all_rows = 1 << 20;

bool rank_up_to_3(const Dataset &d) {
    return d.dims.size() <= 3;
}

bool big(const Dataset &d) {
    return count_of(d.dims) * element_size(d.number_type) > quorvel_piece_bytes;
}

// A new dataset on a writable interface; an unlimited one is extended, a
// compressed or chunked one is one call.
TEST_F(Writes, NewDatasetsOnAWritableFile) {
    for (const Dataset &d : datasets()) {
        if (!rank_up_to_3(d)) continue;
        write_both(d, 0, 0, d.dims[0], DFACC_RDWR, 0, d.storage == Storage::plain && big(d));
    }
}

TEST_F(Writes, PartlyWrittenDatasets) {
    for (const Dataset &d : datasets()) {
        // A second write of an unchunked compressed dataset fails in HDF4.
        if (!rank_up_to_3(d) || d.storage == Storage::deflate) continue;
        write_both(d, 100, 0, d.dims[0], DFACC_RDWR, 0, d.storage == Storage::plain && big(d));
    }
}

TEST_F(Writes, DatasetsThatHoldData) {
    for (const Dataset &d : datasets()) {
        if (!rank_up_to_3(d) || d.storage == Storage::deflate) continue;
        const bool split = d.storage == Storage::plain || d.storage == Storage::unlimited;
        write_both(d, all_rows, 0, d.dims[0], DFACC_RDWR, 0, split && big(d));
    }
    // Rows inside the records, and rows past them.
    write_both(find("record plane"), all_rows, 200, 700, DFACC_RDWR, 0, true);
    write_both(find("record plane"), all_rows, 900, 400, DFACC_RDWR, 0, false);
}

TEST_F(Writes, RefusedRequestsAreOneCallAndChangeNothing) {
    const Dataset &plane = find("int16 plane");
    write_both(plane, all_rows, 1, 1031, DFACC_RDWR, 3, false);  // past the end
    write_both(plane, all_rows, -1, 1000, DFACC_RDWR, 3, false);
    write_both(plane, 0, 0, 1032, DFACC_RDWR, 3, false);
}

// A read-only interface accepts the first write of an empty dataset (in
// memory) and would refuse a second: such a write is one call.  A dataset
// that holds data refuses every write: the first piece is refused as the
// whole would be, and nothing follows it.
TEST_F(Writes, ReadOnlyFiles) {
    const Dataset &plane = find("int16 plane");
    write_both(plane, 0, 0, 1031, DFACC_READ, 0, false);
    write_both(plane, all_rows, 0, 1031, DFACC_READ, 3, false);
}

}  // namespace
