// Strided reads and writes in pieces against one raw HDF4 call: the same
// bytes in the caller's buffer and in the file, the same refusals.  The
// program counts the HDF4 transfers the library makes by passing them
// through to the real HDF4 (its own definitions of the names come first).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"

namespace {

int reads = 0;
int writes = 0;

template <typename F>
F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

intn SDreaddata(int32 sds_id, int32 *start, int32 *stride, int32 *edge, void *data) {
    using Fn = intn (*)(int32, int32 *, int32 *, int32 *, void *);
    static const Fn real = next_definition<Fn>("SDreaddata");
    ++reads;
    return real(sds_id, start, stride, edge, data);
}

intn SDwritedata(int32 sds_id, int32 *start, int32 *stride, int32 *edge, void *data) {
    using Fn = intn (*)(int32, int32 *, int32 *, int32 *, void *);
    static const Fn real = next_definition<Fn>("SDwritedata");
    ++writes;
    return real(sds_id, start, stride, edge, data);
}

}  // extern "C"

namespace {

using qvtest::capture;
using qvtest::IsLibraryReport;
using qvtest::IsLocated;
using qvtest::Output;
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
        {"wide uint16 plane", DFNT_UINT16, {5, 300001}, Storage::plain},
        {"float32 cube", DFNT_FLOAT32, {77, 61, 29}, Storage::plain},
        {"float64 rank 4", DFNT_FLOAT64, {5, 7, 11, 13}, Storage::plain},
        {"little-endian int32 plane", DFNT_LITEND | DFNT_INT32, {301, 299}, Storage::plain},
        {"deflated plane", DFNT_INT16, {1031, 517}, Storage::deflate},
        {"chunked plane", DFNT_INT16, {1031, 517}, Storage::chunked},
        {"record plane", DFNT_FLOAT32, {1031, 517}, Storage::unlimited},
    };
    return d;
}

std::size_t count_of(const Dims &dims) {
    std::size_t n = 1;
    for (const int32 d : dims) n *= static_cast<std::size_t>(d);
    return n;
}

std::size_t element_size(int32 number_type) {
    return static_cast<std::size_t>(DFKNTsize(number_type));
}

// Distinct bytes that form no NaN of either float width.
std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed = 0) {
    std::vector<unsigned char> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<unsigned char>((i * 7 + i / 251 + seed) % 64);
    return v;
}

// A dataset made with raw HDF4 calls, its access left open.
int32 create(int32 sd, const Dataset &d) {
    Dims dims = d.dims;
    if (d.storage == Storage::unlimited) dims[0] = SD_UNLIMITED;
    const int32 id =
        SDcreate(sd, d.name, d.number_type, static_cast<int32>(dims.size()), dims.data());
    if (d.storage == Storage::deflate) {
        comp_info c{};
        c.deflate.level = 1;
        SDsetcompress(id, COMP_CODE_DEFLATE, &c);
    }
    if (d.storage == Storage::chunked) {
        HDF_CHUNK_DEF chunk{};
        chunk.chunk_lengths[0] = 64;
        chunk.chunk_lengths[1] = 64;
        SDsetchunk(id, chunk, HDF_CHUNK);
    }
    return id;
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
constexpr std::size_t quorvel_piece_bytes = 512 * 1024;

// ---- Strided reads

class StridedReads : public qvtest::HdfTest {
  protected:
    void SetUp() override {
        SdFile file(path(), DFACC_CREATE);
        for (const Dataset &d : datasets()) {
            const int32 id = create(file.id(), d);
            ASSERT_NE(id, FAIL) << d.name;
            const std::vector<unsigned char> data =
                pattern(count_of(d.dims) * element_size(d.number_type));
            write_raw(id, Dims(d.dims.size(), 0), d.dims, data.data());
            SDendaccess(id);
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
            const bool one_call =
                d.storage == Storage::deflate || stride.back() == 1 || count_of(edge) == 1;
            if (one_call) {
                EXPECT_EQ(reads, 1);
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

// ---- Writes in pieces

// The same file made twice by raw calls, at the same path (HDF4 keeps the
// path in the file); then one write by the library on the first and by one
// raw call on the second must leave the same bytes.
class Writes : public qvtest::HdfTest {
  protected:
    // The dataset made, and its first rows written, by raw calls.
    static void make(const std::string &file, const Dataset &d, int32 written_rows) {
        SdFile sd(file, DFACC_CREATE);
        const int32 id = create(sd.id(), d);
        if (written_rows > 0) {
            Dims edge = d.dims;
            edge[0] = std::min(edge[0], written_rows);
            write_raw(id, Dims(d.dims.size(), 0), edge,
                      pattern(count_of(edge) * element_size(d.number_type), 9).data());
        }
        SDendaccess(id);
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
