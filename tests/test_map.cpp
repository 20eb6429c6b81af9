// Storage maps: every storage choice written by HDF4, its map checked by
// rebuilding the values from the file's bytes alone (zlib for deflate) and
// comparing them with HDF4's own read.
#include <gtest/gtest.h>
#include <mfhdf.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "located.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::IsLocated;
using qvtest::SdFile;
using qvtest::TempDir;

using Bytes = std::vector<unsigned char>;

Bytes file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct MapGuard {
    quorvel_map *map = nullptr;
    MapGuard() = default;
    MapGuard(const MapGuard &) = delete;
    MapGuard &operator=(const MapGuard &) = delete;
    ~MapGuard() { quorvel_map_free(map); }
};

int64_t count_values(const quorvel_map &m) {
    int64_t n = 1;
    for (int32_t d = 0; d < m.rank; ++d) n *= m.dims[d];
    return n;
}

// Native order for comparison with SDreaddata.
void to_native(Bytes &bytes, int32_t size, bool little) {
    if (size <= 1 || little == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) return;
    for (std::size_t i = 0; i + static_cast<std::size_t>(size) <= bytes.size(); i += size)
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i) + size);
}

Bytes decode(const Bytes &stored, const quorvel_map &m, std::size_t expected) {
    if (m.coder == QUORVEL_COMPRESS_NONE) return stored;
    EXPECT_EQ(m.coder, QUORVEL_COMPRESS_DEFLATE) << "the test decodes deflate only";
    Bytes out(expected);
    uLongf length = expected;
    EXPECT_EQ(uncompress(out.data(), &length, stored.data(), stored.size()), Z_OK);
    EXPECT_EQ(length, expected);
    return out;
}

// The values in native order, from the file's bytes and the map alone.
Bytes rebuild(const quorvel_map &m, const std::string &path) {
    const Bytes file = file_bytes(m.layout == QUORVEL_LAYOUT_EXTERNAL ? m.external_path : path);
    const auto size = static_cast<std::size_t>(m.element_size);
    const auto total = static_cast<std::size_t>(count_values(m)) * size;
    Bytes values(total);
    for (std::size_t i = 0; i < values.size(); i += size)
        std::memcpy(&values[i], m.absent_value, size);
    to_native(values, m.element_size, m.little_endian != 0);  // undone below with the rest
    const auto piece_bytes = [&](const quorvel_map_piece &p) {
        EXPECT_LE(p.offset + p.length, static_cast<int64_t>(file.size()));
        return Bytes(file.begin() + p.offset, file.begin() + p.offset + p.length);
    };
    if (m.layout == QUORVEL_LAYOUT_CHUNKED) {
        std::size_t chunk_values = 1;
        for (int32_t d = 0; d < m.rank; ++d) chunk_values *= m.chunk_lengths[d];
        for (std::size_t k = 0; k < m.piece_count; ++k) {
            const quorvel_map_piece &p = m.pieces[k];
            EXPECT_EQ(p.position, 0);
            const Bytes chunk = decode(piece_bytes(p), m, chunk_values * size);
            // Every value of the chunk that lies inside the array.
            for (std::size_t v = 0; v < chunk_values; ++v) {
                std::size_t rest = v;
                std::size_t at = 0;
                bool inside = true;
                std::size_t scale = 1;
                for (int32_t d = m.rank - 1; d >= 0; --d) {
                    const auto len = static_cast<std::size_t>(m.chunk_lengths[d]);
                    const std::size_t i = p.chunk[d] * len + rest % len;
                    rest /= len;
                    inside = inside && i < static_cast<std::size_t>(m.dims[d]);
                    at += i * scale;
                    scale *= static_cast<std::size_t>(m.dims[d]);
                }
                if (inside) std::memcpy(&values[at * size], &chunk[v * size], size);
            }
        }
    } else {
        Bytes stream;
        for (std::size_t k = 0; k < m.piece_count; ++k) {
            const Bytes b = piece_bytes(m.pieces[k]);
            EXPECT_EQ(m.pieces[k].position, static_cast<int64_t>(stream.size()));
            stream.insert(stream.end(), b.begin(), b.end());
        }
        if (m.layout == QUORVEL_LAYOUT_COMPRESSED) stream = decode(stream, m, total);
        std::copy_n(stream.begin(), std::min(stream.size(), total), values.begin());
    }
    to_native(values, m.element_size, m.little_endian != 0);
    return values;
}

Bytes hdf4_read(int32 sd_id, const quorvel_map &m) {
    Bytes values(static_cast<std::size_t>(count_values(m)) * m.element_size);
    if (values.empty()) return values;
    std::vector<int32> start(m.rank, 0);
    std::vector<int32> edge(m.dims, m.dims + m.rank);
    const int32 sds = SDselect(sd_id, SDnametoindex(sd_id, m.name));
    EXPECT_NE(SDreaddata(sds, start.data(), nullptr, edge.data(), values.data()), FAIL);
    SDendaccess(sds);
    return values;
}

// One dataset "v" written by `write` (on a new access, after creation).
struct Case {
    const char *label;
    int32 type;
    std::vector<int32> dims;  // dimension 0 == 0: unlimited
    std::function<void(int32 sds, const std::string &dir)> write;
    int32_t layout;
    int32_t coder;
    bool absent;  // some values are never written
};

// Values 0, 1, 2, ... of the type (bytes of an increasing counter otherwise).
Bytes counting(int32 type, std::size_t count) {
    const std::size_t size = DFKNTsize(type | DFNT_NATIVE);
    Bytes b(count * size);
    for (std::size_t i = 0; i < count; ++i) {
        const int32 base = type & ~DFNT_LITEND;
        unsigned char *at = &b[i * size];
        const auto v = static_cast<double>(i % 120);
        switch (base) {
            case DFNT_FLOAT32: {
                const auto f = static_cast<float>(v * 0.5);
                std::memcpy(at, &f, 4);
                break;
            }
            case DFNT_FLOAT64: {
                const double d = v * 0.25;
                std::memcpy(at, &d, 8);
                break;
            }
            default:
                for (std::size_t k = 0; k < size; ++k)
                    at[k] = static_cast<unsigned char>((i >> (8 * k)) + k);
        }
    }
    return b;
}

void write_all(int32 sds, int32 type, const std::vector<int32> &dims) {
    std::vector<int32> start(dims.size(), 0);
    std::size_t n = 1;
    for (int32 d : dims) n *= static_cast<std::size_t>(d);
    const Bytes values = counting(type, n);
    ASSERT_NE(SDwritedata(sds, start.data(), nullptr, const_cast<int32 *>(dims.data()),
                          const_cast<unsigned char *>(values.data())),
              FAIL);
}

void chunk(int32 sds, std::vector<int32> lengths, int32 flags = HDF_CHUNK,
           comp_coder_t coder = COMP_CODE_NONE) {
    HDF_CHUNK_DEF def{};
    std::copy(lengths.begin(), lengths.end(), def.comp.chunk_lengths);
    def.comp.comp_type = coder;
    if (coder == COMP_CODE_DEFLATE) def.comp.cinfo.deflate.level = 4;
    ASSERT_NE(SDsetchunk(sds, def, flags), FAIL);
}

std::vector<Case> cases() {
    const auto contiguous = [](int32 type, std::vector<int32> dims) {
        return [type, dims](int32 sds, const std::string &) { write_all(sds, type, dims); };
    };
    std::vector<Case> c;
    c.push_back({"contiguous float32",
                 DFNT_FLOAT32,
                 {5, 7},
                 contiguous(DFNT_FLOAT32, {5, 7}),
                 QUORVEL_LAYOUT_CONTIGUOUS,
                 QUORVEL_COMPRESS_NONE,
                 false});
    c.push_back({"contiguous little-endian int16, rank 1",
                 DFNT_LINT16,
                 {40},
                 contiguous(DFNT_LINT16, {40}),
                 QUORVEL_LAYOUT_CONTIGUOUS,
                 QUORVEL_COMPRESS_NONE,
                 false});
    c.push_back({"contiguous uint32, rank 4",
                 DFNT_UINT32,
                 {2, 3, 4, 5},
                 contiguous(DFNT_UINT32, {2, 3, 4, 5}),
                 QUORVEL_LAYOUT_CONTIGUOUS,
                 QUORVEL_COMPRESS_NONE,
                 false});
    c.push_back({"never written, with a fill value",
                 DFNT_INT32,
                 {3, 4},
                 [](int32 sds, const std::string &) {
                     int32 fill = -9;
                     ASSERT_NE(SDsetfillvalue(sds, &fill), FAIL);
                 },
                 QUORVEL_LAYOUT_EMPTY,
                 QUORVEL_COMPRESS_NONE,
                 true});
    c.push_back({"chunked, partly written, fill value",
                 DFNT_INT16,
                 {10, 9},
                 [](int32 sds, const std::string &) {
                     int16 fill = -7;
                     ASSERT_NE(SDsetfillvalue(sds, &fill), FAIL);
                     chunk(sds, {4, 4});
                     int32 start[2] = {4, 0};
                     int32 edge[2] = {3, 5};
                     const Bytes v = counting(DFNT_INT16, 15);
                     ASSERT_NE(SDwritedata(sds, start, nullptr, edge,
                                           const_cast<unsigned char *>(v.data())),
                               FAIL);
                 },
                 QUORVEL_LAYOUT_CHUNKED,
                 QUORVEL_COMPRESS_NONE,
                 true});
    c.push_back({"chunked deflate float64, rank 3",
                 DFNT_FLOAT64,
                 {6, 5, 4},
                 [](int32 sds, const std::string &) {
                     chunk(sds, {4, 2, 3}, HDF_CHUNK | HDF_COMP, COMP_CODE_DEFLATE);
                     write_all(sds, DFNT_FLOAT64, {6, 5, 4});
                 },
                 QUORVEL_LAYOUT_CHUNKED,
                 QUORVEL_COMPRESS_DEFLATE,
                 false});
    c.push_back({"deflate without chunks",
                 DFNT_UINT8,
                 {30, 20},
                 [](int32 sds, const std::string &) {
                     comp_info info{};
                     info.deflate.level = 6;
                     ASSERT_NE(SDsetcompress(sds, COMP_CODE_DEFLATE, &info), FAIL);
                     write_all(sds, DFNT_UINT8, {30, 20});
                 },
                 QUORVEL_LAYOUT_COMPRESSED,
                 QUORVEL_COMPRESS_DEFLATE,
                 false});
    c.push_back({"unlimited, appended in three writes",
                 DFNT_UINT16,
                 {0, 300},
                 [](int32 sds, const std::string &) {
                     ASSERT_NE(SDsetblocksize(sds, 1000), FAIL);
                     for (int32 w = 0; w < 3; ++w) {
                         int32 start[2] = {w * 4, 0};
                         int32 edge[2] = {4, 300};
                         const Bytes v = counting(DFNT_UINT16, 1200);
                         ASSERT_NE(SDwritedata(sds, start, nullptr, edge,
                                               const_cast<unsigned char *>(v.data())),
                                   FAIL);
                     }
                 },
                 QUORVEL_LAYOUT_LINKED,
                 QUORVEL_COMPRESS_NONE,
                 false});
    c.push_back({"external element",
                 DFNT_INT32,
                 {6, 6},
                 [](int32 sds, const std::string &dir) {
                     ASSERT_NE(SDsetexternalfile(sds, (dir + "/ext.bin").c_str(), 100), FAIL);
                     write_all(sds, DFNT_INT32, {6, 6});
                 },
                 QUORVEL_LAYOUT_EXTERNAL,
                 QUORVEL_COMPRESS_NONE,
                 false});
    return c;
}

class MapTest : public ::testing::Test {
  protected:
    TempDir dir_;
    std::string path_ = dir_.file("map.hdf");
};

TEST_F(MapTest, PiecesRebuildWhatHdf4Reads) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.label);
        const std::string dir = std::filesystem::path(path_).parent_path().string();
        {
            SdFile file(path_, DFACC_CREATE);
            std::vector<int32> dims = c.dims;
            const int32 sds =
                SDcreate(file.id(), "v", c.type, static_cast<int32>(dims.size()), dims.data());
            ASSERT_NE(sds, FAIL);
            c.write(sds, dir);
            SDendaccess(sds);
        }
        SdFile file(path_, DFACC_READ);
        MapGuard g;
        ASSERT_EQ(quorvel_map_sds(file.id(), "v", &g.map), QUORVEL_OK);
        const quorvel_map &m = *g.map;
        EXPECT_STREQ(m.name, "v");
        EXPECT_EQ(m.number_type, c.type);
        EXPECT_EQ(m.little_endian, (c.type & DFNT_LITEND) != 0 ? 1 : 0);
        EXPECT_EQ(m.layout, c.layout);
        EXPECT_EQ(m.coder, c.coder);
        EXPECT_EQ(m.rank, static_cast<int32_t>(c.dims.size()));
        EXPECT_EQ(m.unlimited, c.dims[0] == 0 ? 1 : 0);
        if (c.layout == QUORVEL_LAYOUT_LINKED) {
            EXPECT_GT(m.piece_count, 1U);
        }
        if (c.layout == QUORVEL_LAYOUT_CHUNKED && c.absent) {
            std::size_t grid = 1;
            for (int32_t d = 0; d < m.rank; ++d)
                grid *= (m.dims[d] + m.chunk_lengths[d] - 1) / m.chunk_lengths[d];
            EXPECT_LT(m.piece_count, grid) << "unwritten chunks have no piece";
        }
        if (c.absent) {
            EXPECT_EQ(m.has_fill, 1);
            EXPECT_EQ(std::memcmp(m.absent_value, m.fill_value, 8), 0);
        }
        EXPECT_EQ(rebuild(m, path_), hdf4_read(file.id(), m));
    }
}

TEST_F(MapTest, CodersOtherThanDeflateCarryTheirParameters) {
    struct Coder {
        const char *label;
        std::function<void(int32 sds)> set;
        int32_t coder;
        std::vector<int32_t> params;
    };
    const std::vector<Coder> coders{
        {"RLE",
         [](int32 sds) {
             comp_info info{};
             ASSERT_NE(SDsetcompress(sds, COMP_CODE_RLE, &info), FAIL);
         },
         QUORVEL_COMPRESS_RLE,
         {0, 0, 0, 0}},
        {"skipping Huffman",
         [](int32 sds) {
             comp_info info{};
             info.skphuff.skp_size = 2;
             ASSERT_NE(SDsetcompress(sds, COMP_CODE_SKPHUFF, &info), FAIL);
         },
         QUORVEL_COMPRESS_SKPHUFF,
         {2, 0, 0, 0}},
        {"n-bit",
         [](int32 sds) { ASSERT_NE(SDsetnbitdataset(sds, 11, 9, 1, 0), FAIL); },
         QUORVEL_COMPRESS_NBIT,
         {11, 9, 1, 0}},
    };
    for (const Coder &c : coders) {
        SCOPED_TRACE(c.label);
        {
            SdFile file(path_, DFACC_CREATE);
            int32 dims[2] = {20, 16};
            const int32 sds = SDcreate(file.id(), "v", DFNT_INT16, 2, dims);
            c.set(sds);
            write_all(sds, DFNT_INT16, {20, 16});
            SDendaccess(sds);
        }
        const auto size = static_cast<int64_t>(file_bytes(path_).size());
        SdFile file(path_, DFACC_READ);
        MapGuard g;
        ASSERT_EQ(quorvel_map_sds_at(file.id(), 0, &g.map), QUORVEL_OK);
        EXPECT_EQ(g.map->layout, QUORVEL_LAYOUT_COMPRESSED);
        EXPECT_EQ(g.map->coder, c.coder);
        EXPECT_EQ(std::vector<int32_t>(g.map->coder_params, g.map->coder_params + 4), c.params);
        ASSERT_EQ(g.map->piece_count, 1U);
        EXPECT_GT(g.map->pieces[0].length, 0);
        EXPECT_LE(g.map->pieces[0].offset + g.map->pieces[0].length, size);
    }
}

// Records of a vdata with two fields, written in `writes` goes, each after
// the file was closed and opened again (HDF4 then links a new block).
void write_vdata(const std::string &path, int32 writes) {
    for (int32 w = 0; w < writes; ++w) {
        const int32 file = Hopen(path.c_str(), w == 0 ? DFACC_CREATE : DFACC_WRITE, 0);
        ASSERT_NE(file, FAIL);
        Vstart(file);
        const int32 vs = VSattach(file, w == 0 ? -1 : VSfind(file, "table"), "w");
        ASSERT_NE(vs, FAIL);
        if (w == 0) {
            VSsetname(vs, "table");
            VSfdefine(vs, "t", DFNT_FLOAT32, 1);
            VSfdefine(vs, "xy", DFNT_INT16, 2);
            VSsetblocksize(vs, 80);
        } else {
            ASSERT_NE(VSseek(vs, w * 10 - 1), FAIL);
            unsigned char skip[8];
            VSsetfields(vs, "t,xy");
            ASSERT_EQ(VSread(vs, skip, 1, FULL_INTERLACE), 1);
        }
        VSsetfields(vs, "t,xy");
        unsigned char records[10 * 8];
        for (int r = 0; r < 10; ++r) {
            const auto t = static_cast<float>(w * 10 + r);
            const int16 xy[2] = {static_cast<int16>(r), static_cast<int16>(-r)};
            std::memcpy(records + r * 8, &t, 4);
            std::memcpy(records + r * 8 + 4, xy, 4);
        }
        ASSERT_EQ(VSwrite(vs, records, 10, FULL_INTERLACE), 10);
        VSdetach(vs);
        Vend(file);
        Hclose(file);
    }
}

TEST_F(MapTest, VdataRecordsAsOneStructuredValue) {
    for (const int32 writes : {1, 4}) {
        SCOPED_TRACE(writes);
        write_vdata(path_, writes);
        const Bytes file = file_bytes(path_);
        const int32 fid = Hopen(path_.c_str(), DFACC_READ, 0);
        Vstart(fid);
        const int32 ref = VSfind(fid, "table");
        MapGuard g;
        ASSERT_EQ(quorvel_map_vdata(fid, ref, &g.map), QUORVEL_OK);
        const quorvel_map &m = *g.map;
        EXPECT_STREQ(m.name, "table");
        EXPECT_EQ(m.dims[0], writes * 10);
        EXPECT_EQ(m.element_size, 8);
        EXPECT_EQ(m.interlaced, 1);
        ASSERT_EQ(m.field_count, 2);
        EXPECT_STREQ(m.fields[1].name, "xy");
        EXPECT_EQ(m.fields[1].order, 2);
        EXPECT_EQ(m.fields[1].offset, 4);
        EXPECT_EQ(m.layout, writes == 1 ? QUORVEL_LAYOUT_CONTIGUOUS : QUORVEL_LAYOUT_LINKED);
        Bytes stored;
        for (std::size_t k = 0; k < m.piece_count; ++k)
            stored.insert(stored.end(), file.begin() + m.pieces[k].offset,
                          file.begin() + m.pieces[k].offset + m.pieces[k].length);
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(writes) * 80);
        // Record 13 of four writes (or 3 of one): big-endian t and xy.
        const std::size_t r = writes == 1 ? 3 : 13;
        Bytes t(stored.begin() + r * 8, stored.begin() + r * 8 + 4);
        to_native(t, 4, false);
        float value = 0;
        std::memcpy(&value, t.data(), 4);
        EXPECT_EQ(value, static_cast<float>(r));
        EXPECT_EQ(stored[r * 8 + 5], static_cast<unsigned char>(r % 10));
        const int32 vs = VSattach(fid, ref, "r");
        Bytes records(m.dims[0] * 8U);
        VSsetfields(vs, "t,xy");
        EXPECT_EQ(VSread(vs, records.data(), m.dims[0], FULL_INTERLACE), m.dims[0]);
        VSdetach(vs);
        float read = 0;
        std::memcpy(&read, &records[r * 8], 4);
        EXPECT_EQ(read, value);
        Vend(fid);
        Hclose(fid);
    }
}

TEST_F(MapTest, RefusalsAndMissingNames) {
    {
        SdFile file(path_, DFACC_CREATE);
        int32 dims[1] = {3};
        SDendaccess(SDcreate(file.id(), "v", DFNT_INT8, 1, dims));
    }
    SdFile file(path_, DFACC_READ);
    quorvel_map *map = reinterpret_cast<quorvel_map *>(&map);
    EXPECT_EQ(quorvel_map_sds(file.id(), "nope", &map), QUORVEL_NOT_FOUND);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(quorvel_map_sds_at(file.id(), 1, &map), QUORVEL_NOT_FOUND);
    EXPECT_EQ(quorvel_map_sds_at(file.id(), -1, &map), QUORVEL_NOT_FOUND);
    EXPECT_TRUE(IsLocated(
        capture([&] { EXPECT_EQ(quorvel_map_sds(file.id(), nullptr, &map), QUORVEL_REFUSED); }).err,
        "map.cpp", "quorvel_map_sds: no dataset name or no map pointer given.\n"));
    EXPECT_TRUE(IsLocated(
        capture([&] { EXPECT_EQ(quorvel_map_sds_at(file.id(), 0, nullptr), QUORVEL_REFUSED); }).err,
        "map.cpp", "quorvel_map_sds: no map pointer given.\n"));
    quorvel_map_free(nullptr);
}

TEST(MapSamples, EveryDatasetOfTheSamplesRebuilds) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(qvtest::sample_dir())) GTEST_SKIP() << "no sample folder";
    int mapped = 0;
    for (const auto &entry : fs::directory_iterator(qvtest::sample_dir())) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || quorvel_check_file(path.c_str(), nullptr, 0) != QUORVEL_OK)
            continue;
        SdFile file(path, DFACC_READ);
        if (file.id() == FAIL) continue;
        int32 count = 0;
        int32 natts = 0;
        SDfileinfo(file.id(), &count, &natts);
        for (int32 i = 0; i < count; ++i) {
            MapGuard g;
            ASSERT_EQ(quorvel_map_sds_at(file.id(), i, &g.map), QUORVEL_OK) << path << " " << i;
            const quorvel_map &m = *g.map;
            if (m.coder != QUORVEL_COMPRESS_NONE && m.coder != QUORVEL_COMPRESS_DEFLATE) continue;
            if (m.element_size == 0 || m.layout == QUORVEL_LAYOUT_EXTERNAL) continue;
            SCOPED_TRACE(path + " " + m.name);
            EXPECT_EQ(rebuild(m, path), hdf4_read(file.id(), m));
            ++mapped;
        }
    }
    EXPECT_GT(mapped, 0);
}

}  // namespace
