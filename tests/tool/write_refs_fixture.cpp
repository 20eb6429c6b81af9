// Writes one HDF4 file with a dataset for every storage choice the
// reference sets meet, with raw HDF4 calls:
//   quorvel_refs_fixture <path>
// External data goes to "ext.bin" beside <path> (run it in that folder: HDF4
// resolves the external name from the current folder).  Each dataset's
// values follow a pattern of its index, so every chunk differs.
#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const char *what, const std::string &name) {
    if (ok) return;
    std::fprintf(stderr, "write_refs_fixture: %s failed for %s\n", what, name.c_str());
    ++failures;
}

std::vector<unsigned char> pattern(int32 type, std::size_t count, unsigned seed) {
    const auto size = static_cast<std::size_t>(DFKNTsize(type | DFNT_NATIVE));
    std::vector<unsigned char> out(count * size);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = std::fmod(static_cast<double>(i * 7 + seed * 13), 251.0) - 100.0;
        unsigned char *at = &out[i * size];
        switch (type & ~DFNT_LITEND) {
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
            case DFNT_CHAR8:
                at[0] = static_cast<unsigned char>('a' + i % 26);
                break;
            default: {
                // Integers: the low bytes of a signed counter, sign included.
                const auto x = static_cast<long long>(v) * static_cast<long long>(i % 5 + 1);
                std::memcpy(at, &x, size);
            }
        }
    }
    return out;
}

struct Writer {
    int32 sd;
    unsigned seed = 0;

    int32 create(const std::string &name, int32 type, std::vector<int32> dims,
                 const std::vector<std::string> &dim_names = {}) {
        const int32 id =
            SDcreate(sd, name.c_str(), type, static_cast<int32>(dims.size()), dims.data());
        expect(id != FAIL, "SDcreate", name);
        for (std::size_t d = 0; d < dim_names.size(); ++d)
            expect(SDsetdimname(SDgetdimid(id, static_cast<intn>(d)), dim_names[d].c_str()) != FAIL,
                   "SDsetdimname", name);
        return id;
    }

    // Writes the slab at start of edge with the pattern.
    void write(int32 id, std::vector<int32> start, std::vector<int32> edge, int32 type,
               const std::string &name) {
        std::size_t n = 1;
        for (int32 e : edge) n *= static_cast<std::size_t>(e);
        std::vector<unsigned char> v = pattern(type, n, ++seed);
        expect(SDwritedata(id, start.data(), nullptr, edge.data(), v.data()) != FAIL, "SDwritedata",
               name);
    }

    void whole(const std::string &name, int32 type, std::vector<int32> dims,
               const std::function<void(int32)> &before = {},
               const std::vector<std::string> &dim_names = {}) {
        const int32 id = create(name, type, dims, dim_names);
        if (before) before(id);
        write(id, std::vector<int32>(dims.size(), 0), dims, type, name);
        SDendaccess(id);
    }
};

void chunk(int32 id, std::vector<int32> lengths, comp_coder_t coder = COMP_CODE_NONE) {
    HDF_CHUNK_DEF def{};
    for (std::size_t d = 0; d < lengths.size(); ++d) def.comp.chunk_lengths[d] = lengths[d];
    def.comp.comp_type = coder;
    if (coder == COMP_CODE_DEFLATE) def.comp.cinfo.deflate.level = 5;
    const int32 flags = coder == COMP_CODE_NONE ? HDF_CHUNK : HDF_CHUNK | HDF_COMP;
    expect(SDsetchunk(id, def, flags) != FAIL, "SDsetchunk", "a chunked dataset");
}

void compress(int32 id, comp_coder_t coder, int32 parameter) {
    comp_info info{};
    if (coder == COMP_CODE_DEFLATE) info.deflate.level = parameter;
    if (coder == COMP_CODE_SKPHUFF) info.skphuff.skp_size = parameter;
    expect(SDsetcompress(id, coder, &info) != FAIL, "SDsetcompress", "a compressed dataset");
}

struct VdataSpec {
    const char *name;
    std::vector<std::tuple<const char *, int32, int32>> fields;  // name, type, order
    std::vector<int32> writes;                                   // records of each go
    bool interlaced = true;
    // > 0: the linked blocks' length; the later goes then write one record
    // at a time, each followed by one of the vdata NAME_between, so that
    // the blocks lie apart.
    int32 block_size = 0;
};

// Records whose bytes follow their index, so every record differs.
void write_records(int32 vs, int32 first, int32 count, int32 size, const char *name) {
    std::vector<unsigned char> records(static_cast<std::size_t>(count * size));
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = static_cast<unsigned char>((first * size + static_cast<int32>(i)) * 7 % 97);
    expect(VSwrite(vs, records.data(), count, FULL_INTERLACE) == count, "VSwrite", name);
}

// Each go after the file was closed and opened again, so that HDF4 links a
// new block for it.
void write_vdata(const char *path, const VdataSpec &v) {
    std::string fields;
    int32 size = 0;
    for (const auto &[field, type, order] : v.fields) {
        fields += (fields.empty() ? "" : ",") + std::string(field);
        size += DFKNTsize(type | DFNT_NATIVE) * order;
    }
    int32 written = 0;
    for (std::size_t go = 0; go < std::max<std::size_t>(v.writes.size(), 1); ++go) {
        const int32 file = Hopen(path, DFACC_WRITE, 0);
        Vstart(file);
        const int32 vs = VSattach(file, go == 0 ? -1 : VSfind(file, v.name), "w");
        expect(vs != FAIL, "VSattach", v.name);
        if (go == 0) {
            VSsetname(vs, v.name);
            for (const auto &[field, type, order] : v.fields)
                expect(VSfdefine(vs, field, type, order) != FAIL, "VSfdefine", v.name);
            if (!v.interlaced) VSsetinterlace(vs, NO_INTERLACE);
            const char *units = "m";
            const float scale[2] = {0.5F, 2.0F};
            VSsetattr(vs, _HDF_VDATA, "units", DFNT_CHAR8, 1, units);
            VSsetattr(vs, _HDF_VDATA, "scale", DFNT_FLOAT32, 2, scale);
        } else {
            // Before the seek past the end, which links the blocks.
            if (v.block_size > 0) VSsetblocksize(vs, v.block_size);
            expect(VSseek(vs, written) != FAIL || written == 0, "VSseek", v.name);
        }
        expect(VSsetfields(vs, fields.c_str()) != FAIL, "VSsetfields", v.name);
        const int32 records = go < v.writes.size() ? v.writes[go] : 0;
        const std::string between = std::string(v.name) + "_between";
        int32 other = FAIL;
        if (v.block_size > 0) {
            other = VSattach(file, go == 0 ? -1 : VSfind(file, between.c_str()), "w");
            if (go == 0) {
                VSsetname(other, between.c_str());
                VSfdefine(other, "n", DFNT_INT32, 1);
            } else {
                VSseek(other, VSelts(other));
            }
            VSsetfields(other, "n");
        }
        const bool apart = other != FAIL && go > 0;
        for (int32 r = 0; r < records; r += apart ? 1 : records) {
            write_records(vs, written + r, apart ? 1 : records, size, v.name);
            if (apart) write_records(other, r, 1, 4, between.c_str());
        }
        if (other != FAIL) VSdetach(other);
        written += records;
        VSdetach(vs);
        Vend(file);
        Hclose(file);
    }
}

void write_vdatas(const char *path) {
    const std::vector<std::tuple<const char *, int32, int32>> mixed{
        {"id", DFNT_INT32, 1},  {"xyz", DFNT_FLOAT32, 3}, {"tag", DFNT_CHAR8, 5},
        {"t", DFNT_FLOAT64, 1}, {"le", DFNT_LINT16, 2},   {"flag", DFNT_UINT8, 1}};
    const std::vector<std::tuple<const char *, int32, int32>> pair{{"t", DFNT_FLOAT32, 1},
                                                                   {"xy", DFNT_INT16, 2}};
    const std::vector<VdataSpec> vdatas{
        {"points", mixed, {25}},
        // Linked blocks: HDF4 makes each as long as the first or as one
        // write, so goes of 6 records fill them across the goes; blocks of
        // 20 bytes filled a record of 8 at a time split records.
        {"table", pair, {10, 10, 10}},
        {"uneven", pair, {10, 6, 6}},
        {"split", pair, {10, 10}, true, 20},
        {"unwritten", pair, {}},
        {"apart", pair, {12}, false},
    };
    for (const VdataSpec &v : vdatas) write_vdata(path, v);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel_refs_fixture <path>\n");
        return 2;
    }
    Writer w{SDstart(argv[1], DFACC_CREATE)};
    if (w.sd == FAIL) return 1;
    const char *history = "written for the reference-set tests\nsecond line";
    SDsetattr(w.sd, "history", DFNT_CHAR8, static_cast<int32>(std::strlen(history)), history);
    const int32 levels[4] = {1, 2, 3, 5};
    SDsetattr(w.sd, "levels", DFNT_INT32, 4, levels);

    // Every type, big-endian, contiguous; then little-endian ones.
    const std::vector<std::pair<const char *, int32>> types{
        {"char8", DFNT_CHAR8},         {"uchar8", DFNT_UCHAR8},      {"int8", DFNT_INT8},
        {"uint8", DFNT_UINT8},         {"int16", DFNT_INT16},        {"uint16", DFNT_UINT16},
        {"int32", DFNT_INT32},         {"uint32", DFNT_UINT32},      {"float32", DFNT_FLOAT32},
        {"float64", DFNT_FLOAT64},     {"le_int16", DFNT_LINT16},    {"le_uint32", DFNT_LUINT32},
        {"le_float32", DFNT_LFLOAT32}, {"le_float64", DFNT_LFLOAT64}};
    for (const auto &[name, type] : types)
        w.whole(std::string("t_") + name, type, {9, 7}, {}, {"row", "col"});

    // Ranks 1 to 4.
    w.whole("rank1", DFNT_INT16, {50});
    w.whole("rank3", DFNT_FLOAT32, {3, 8, 5});
    w.whole("rank4", DFNT_UINT16, {2, 3, 4, 5});

    // Chunked, with and without deflate; partly written with a fill value.
    w.whole("chunked", DFNT_INT16, {50, 40}, [](int32 id) { chunk(id, {16, 16}); });
    w.whole("chunked_deflate", DFNT_FLOAT32, {60, 50}, [](int32 id) {
        chunk(id, {25, 20}, COMP_CODE_DEFLATE);
    });
    for (const bool deflate : {false, true}) {
        const std::string name = deflate ? "partial_deflate" : "partial";
        const int32 id = w.create(name, DFNT_INT32, {40, 40});
        int32 fill = -5;
        expect(SDsetfillvalue(id, &fill) != FAIL, "SDsetfillvalue", name);
        chunk(id, {10, 10}, deflate ? COMP_CODE_DEFLATE : COMP_CODE_NONE);
        w.write(id, {12, 0}, {14, 40}, DFNT_INT32, name);
        SDendaccess(id);
    }
    // Never written, with a fill value.
    {
        const int32 id = w.create("empty", DFNT_INT16, {5, 6});
        int16 fill = 7;
        expect(SDsetfillvalue(id, &fill) != FAIL, "SDsetfillvalue", "empty");
        SDendaccess(id);
    }

    // Unlimited, appended five times: blocks on rows, and blocks that are not.
    for (const auto &[name, type, cols] : {std::tuple{"appended_rows", DFNT_UINT16, 50},
                                           std::tuple{"appended_split", DFNT_FLOAT64, 30}}) {
        const int32 id = w.create(name, type, {SD_UNLIMITED, cols});
        expect(SDsetblocksize(id, 1000) != FAIL, "SDsetblocksize", name);
        SDendaccess(id);
        for (int32 k = 0; k < 5; ++k) {
            const int32 again = SDselect(w.sd, SDnametoindex(w.sd, name));
            w.write(again, {k * 4, 0}, {4, cols}, type, name);
            SDendaccess(again);
            // Another dataset's bytes between the appends.
            w.whole(std::string(name) + "_between_" + std::to_string(k), DFNT_UINT8, {3});
        }
    }

    // Compressed without chunks.
    w.whole("deflate_whole", DFNT_UINT16, {30, 20},
            [](int32 id) { compress(id, COMP_CODE_DEFLATE, 6); });
    w.whole("rle", DFNT_INT8, {30, 20}, [](int32 id) { compress(id, COMP_CODE_RLE, 0); });
    w.whole("rle_chunked", DFNT_UINT8, {30, 20}, [](int32 id) {
        chunk(id, {10, 10}, COMP_CODE_RLE);
    });
    w.whole("skphuff", DFNT_INT32, {20, 16}, [](int32 id) { compress(id, COMP_CODE_SKPHUFF, 4); });
    w.whole("nbit", DFNT_INT16, {20, 16}, [](int32 id) {
        expect(SDsetnbitdataset(id, 11, 9, 1, 0) != FAIL, "SDsetnbitdataset", "nbit");
    });

    // Partly written chunked datasets of HDF4's own coders, 30 x 20 in 10 x
    // 10 chunks: chunks (1, 0) and (1, 1) hold the pattern, (2, 1) only
    // the fill value (HDF4's own coding of a chunk of fill values), the
    // others are never written.  N-bit keeps the field's bits of each byte
    // in stored order, so a little-endian fill value is chosen by its
    // bytes; partial_nbit_narrow's fill value does not fit its field.
    struct Coded {
        const char *name;
        int32 type;
        comp_coder_t coder;
        int32 parameter;  // skip size
        double fill;
        std::array<intn, 4> nbit;  // start bit, bit length, sign extension, fill with ones
    };
    const std::vector<Coded> coded{
        {"partial_rle_int16", DFNT_INT16, COMP_CODE_RLE, 0, -3, {}},
        {"partial_rle_le_float32", DFNT_LFLOAT32, COMP_CODE_RLE, 0, 1.5, {}},
        {"partial_rle_uint8", DFNT_UINT8, COMP_CODE_RLE, 0, 200, {}},
        {"partial_skphuff_int32", DFNT_INT32, COMP_CODE_SKPHUFF, 4, -5, {}},
        {"partial_skphuff_le_float64", DFNT_LFLOAT64, COMP_CODE_SKPHUFF, 8, 2.25, {}},
        {"partial_skphuff_uint16", DFNT_UINT16, COMP_CODE_SKPHUFF, 2, 40000, {}},
        // Bits 3-11, sign extended: -8 is 0xfff8.
        {"partial_nbit_int16", DFNT_INT16, COMP_CODE_NBIT, 0, -8, {11, 9, 1, 0}},
        // Kept: stored bytes 2 and the top half of 3, so 00 00 34 50.
        {"partial_nbit_le_int32", DFNT_LINT32, COMP_CODE_NBIT, 0, 0x50340000, {15, 12, 0, 0}},
        // Kept: the low 2 bits of stored byte 0 and the top half of byte 1,
        // the rest ones: fe 5f.
        {"partial_nbit_le_uint16", DFNT_LUINT16, COMP_CODE_NBIT, 0, 0x5ffe, {9, 6, 0, 1}},
        {"partial_nbit_narrow", DFNT_INT16, COMP_CODE_NBIT, 0, -7, {11, 9, 1, 0}},
    };
    for (const Coded &c : coded) {
        const int32 id = w.create(c.name, c.type, {30, 20});
        const std::size_t size = static_cast<std::size_t>(DFKNTsize(c.type | DFNT_NATIVE));
        std::vector<unsigned char> fill(size);
        switch (c.type & ~DFNT_LITEND) {
            case DFNT_FLOAT32: {
                const auto f = static_cast<float>(c.fill);
                std::memcpy(fill.data(), &f, 4);
                break;
            }
            case DFNT_FLOAT64:
                std::memcpy(fill.data(), &c.fill, 8);
                break;
            default: {
                const auto x = static_cast<long long>(c.fill);
                std::memcpy(fill.data(), &x, size);  // the low bytes (little-endian host)
            }
        }
        expect(SDsetfillvalue(id, fill.data()) != FAIL, "SDsetfillvalue", c.name);
        HDF_CHUNK_DEF def{};
        int32 flags = HDF_CHUNK | HDF_COMP;
        if (c.coder == COMP_CODE_NBIT) {
            def.nbit.chunk_lengths[0] = def.nbit.chunk_lengths[1] = 10;
            def.nbit.start_bit = c.nbit[0];
            def.nbit.bit_len = c.nbit[1];
            def.nbit.sign_ext = c.nbit[2];
            def.nbit.fill_one = c.nbit[3];
            flags = HDF_CHUNK | HDF_NBIT;
        } else {
            def.comp.chunk_lengths[0] = def.comp.chunk_lengths[1] = 10;
            def.comp.comp_type = c.coder;
            def.comp.cinfo.skphuff.skp_size = c.parameter;
        }
        expect(SDsetchunk(id, def, flags) != FAIL, "SDsetchunk", c.name);
        w.write(id, {10, 0}, {10, 20}, c.type, c.name);
        std::vector<unsigned char> fills(100 * size);
        for (std::size_t i = 0; i < 100; ++i) std::memcpy(&fills[i * size], fill.data(), size);
        int32 start[2] = {20, 10};
        int32 edge[2] = {10, 10};
        expect(SDwritedata(id, start, nullptr, edge, fills.data()) != FAIL, "SDwritedata", c.name);
        SDendaccess(id);
    }

    // External.
    w.whole("external", DFNT_INT32, {6, 6}, [](int32 id) {
        expect(SDsetexternalfile(id, "ext.bin", 100) != FAIL, "SDsetexternalfile", "external");
    });

    // Contiguous datasets cut into rows: one that divides, one whose edge
    // chunk reads on past its values.
    w.whole("big", DFNT_FLOAT32, {300, 1000});
    w.whole("odd", DFNT_INT16, {301, 333});

    // Two datasets of one name, a '/' in a name, HDF4 calibration.
    w.whole("dup", DFNT_INT16, {4, 4});
    w.whole("dup", DFNT_FLOAT32, {3, 3});
    w.whole("a/b", DFNT_UINT8, {5});
    w.whole("calibrated", DFNT_INT16, {6, 6}, [](int32 id) {
        expect(SDsetcal(id, 2.0, 0.0, 10.0, 0.0, DFNT_INT16) != FAIL, "SDsetcal", "calibrated");
        const float range[2] = {-1.5F, 2.5F};
        SDsetattr(id, "valid_range", DFNT_FLOAT32, 2, range);
        SDsetattr(id, "units", DFNT_CHAR8, 1, "K");
    });

    // The last dataset, so that the edge chunk of "tail" cannot read past
    // its values: the rows must divide its dimension.
    w.whole("tail", DFNT_INT16, {101, 7});
    // A dataset whose key the rule for vdata keys would give "points".
    w.whole("vdata:points", DFNT_INT8, {4});
    SDend(w.sd);
    write_vdatas(argv[1]);
    return failures == 0 ? 0 : 1;
}
