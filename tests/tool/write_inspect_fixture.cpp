// Writes, with raw HDF4 only, a file holding every kind of object the
// inspection tool lists: datasets of every compression and chunking choice,
// fill values, an unlimited dimension, flagged types, two datasets of one
// name, awkward attribute texts and values, vdatas, vgroups and file
// annotations.  Then reads the chunk lengths back with raw SDgetchunkinfo on
// a read-only open and writes them, one line per dataset ("-" for none), to
// the second path: hdp and pyhdf cannot tell them.
//
// Usage: quorvel_inspect_fixture <file.hdf> <chunks.txt>
//        quorvel_inspect_fixture --chunks <existing.hdf> <chunks.txt>
#include <hdf.h>
#include <mfhdf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

int failures = 0;

void need(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "quorvel_inspect_fixture: %s failed\n", what);
        ++failures;
    }
}

struct Choice {
    const char *name;
    comp_coder_t coder;
    int level;  // deflate level or skipping size
    bool chunked;
};

constexpr Choice choices[] = {
    {"none_contiguous", COMP_CODE_NONE, 0, false},
    {"none_chunked", COMP_CODE_NONE, 0, true},
    {"rle_contiguous", COMP_CODE_RLE, 0, false},
    {"rle_chunked", COMP_CODE_RLE, 0, true},
    {"skphuff_contiguous", COMP_CODE_SKPHUFF, 2, false},
    {"skphuff_chunked", COMP_CODE_SKPHUFF, 4, true},
    {"deflate1_contiguous", COMP_CODE_DEFLATE, 1, false},
    {"deflate6_chunked", COMP_CODE_DEFLATE, 6, true},
    {"deflate9_chunked", COMP_CODE_DEFLATE, 9, true},
};

comp_info info_for(const Choice &c) {
    comp_info info;
    std::memset(&info, 0, sizeof info);
    if (c.coder == COMP_CODE_DEFLATE) info.deflate.level = c.level;
    if (c.coder == COMP_CODE_SKPHUFF) info.skphuff.skp_size = c.level;
    return info;
}

void set_text(int32 obj, const char *name, const char *text) {
    need(SDsetattr(obj, name, DFNT_CHAR8, static_cast<int32>(std::strlen(text)), text) == SUCCEED,
         name);
}

void set_dim_names(int32 sds, const std::vector<std::string> &names) {
    for (std::size_t d = 0; d < names.size(); ++d)
        need(SDsetdimname(SDgetdimid(sds, static_cast<intn>(d)), names[d].c_str()) == SUCCEED,
             "SDsetdimname");
}

void write_storage_choices(int32 sd) {
    int i = 0;
    for (const Choice &c : choices) {
        // Ranks 2 and 3 and three types, in turn.
        const bool cube = i % 3 == 2;
        std::vector<int32> dims = cube ? std::vector<int32>{4, 6, 8} : std::vector<int32>{6, 8};
        const int32 type = i % 2 == 0 ? DFNT_INT16 : DFNT_FLOAT32;
        const int32 sds = SDcreate(sd, c.name, type, static_cast<int32>(dims.size()), dims.data());
        need(sds != FAIL, "SDcreate");
        set_dim_names(sds, cube ? std::vector<std::string>{"band", "row", "col"}
                                : std::vector<std::string>{"row", "col"});
        comp_info info = info_for(c);
        if (c.chunked) {
            HDF_CHUNK_DEF def;
            std::memset(&def, 0, sizeof def);
            for (std::size_t d = 0; d < dims.size(); ++d) def.comp.chunk_lengths[d] = dims[d] / 2;
            def.comp.comp_type = c.coder;
            def.comp.cinfo = info;
            need(
                SDsetchunk(sds, def,
                           c.coder == COMP_CODE_NONE ? HDF_CHUNK : HDF_CHUNK | HDF_COMP) == SUCCEED,
                "SDsetchunk");
        } else if (c.coder != COMP_CODE_NONE) {
            need(SDsetcompress(sds, c.coder, &info) == SUCCEED, "SDsetcompress");
        }
        std::size_t n = 1;
        for (const int32 d : dims) n *= static_cast<std::size_t>(d);
        std::vector<int32> start(dims.size(), 0);
        if (type == DFNT_INT16) {
            std::vector<int16> v(n);
            for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<int16>(k % 7);
            need(SDwritedata(sds, start.data(), nullptr, dims.data(), v.data()) == SUCCEED,
                 "SDwritedata");
        } else {
            std::vector<float32> v(n);
            for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<float32>(k % 5) * 0.5F;
            need(SDwritedata(sds, start.data(), nullptr, dims.data(), v.data()) == SUCCEED,
                 "SDwritedata");
        }
        SDendaccess(sds);
        ++i;
    }
}

// N-bit coding, HDF4's other compression of SDS data: 12 bits of each int32.
void write_nbit(int32 sd) {
    int32 dims[2] = {4, 5};
    const int32 sds = SDcreate(sd, "nbit_contiguous", DFNT_INT32, 2, dims);
    need(SDsetnbitdataset(sds, 11, 12, 0, 0) != FAIL, "SDsetnbitdataset");
    int32 values[20];
    for (int k = 0; k < 20; ++k) values[k] = k * 100;
    int32 start[2] = {0, 0};
    need(SDwritedata(sds, start, nullptr, dims, values) == SUCCEED, "SDwritedata nbit");
    SDendaccess(sds);
}

// The three scaling conventions, each written the way its producers do.
void write_scaled(int32 sd) {
    int32 dims[1] = {3};
    int32 sds = SDcreate(sd, "scaled_cf", DFNT_INT16, 1, dims);
    const float64 scale = 0.01, offset = 273.15;
    need(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &scale) == SUCCEED, "scale_factor");
    need(SDsetattr(sds, "add_offset", DFNT_FLOAT64, 1, &offset) == SUCCEED, "add_offset");
    SDendaccess(sds);
    sds = SDcreate(sd, "scaled_hdf4", DFNT_UINT8, 1, dims);
    need(SDsetcal(sds, 0.5, 0, -3, 0, DFNT_UINT8) == SUCCEED, "SDsetcal");
    SDendaccess(sds);
    sds = SDcreate(sd, "scaled_legacy", DFNT_INT16, 1, dims);
    const float32 slope = 2, intercept = -1;
    need(SDsetattr(sds, "slope", DFNT_FLOAT32, 1, &slope) == SUCCEED, "slope");
    need(SDsetattr(sds, "intercept", DFNT_FLOAT32, 1, &intercept) == SUCCEED, "intercept");
    SDendaccess(sds);
}

void write_special_datasets(int32 sd) {
    // A fill value, part of the dataset written.
    int32 dims[2] = {3, 4};
    int32 sds = SDcreate(sd, "filled", DFNT_FLOAT32, 2, dims);
    float32 fill = -999.0F;
    need(SDsetfillvalue(sds, &fill) == SUCCEED, "SDsetfillvalue");
    int32 start[2] = {0, 0}, edge[2] = {1, 4};
    const float32 row[4] = {1.5F, 2.5F, 3.5F, 4.5F};
    need(SDwritedata(sds, start, nullptr, edge, const_cast<float32 *>(row)) == SUCCEED,
         "SDwritedata filled");
    SDendaccess(sds);

    // An unlimited first dimension with three records.
    int32 udims[2] = {SD_UNLIMITED, 2};
    sds = SDcreate(sd, "growing", DFNT_INT32, 2, udims);
    set_dim_names(sds, {"time", "station"});
    const int32 records[6] = {1, 2, 3, 4, 5, 6};
    int32 uedge[2] = {3, 2};
    need(SDwritedata(sds, start, nullptr, uedge, const_cast<int32 *>(records)) == SUCCEED,
         "SDwritedata growing");
    SDendaccess(sds);

    // Flagged types: stored little-endian, and native.
    int32 ldims[1] = {4};
    sds = SDcreate(sd, "little_endian", DFNT_LFLOAT32, 1, ldims);
    const float32 lvalues[4] = {0.25F, 0.5F, 0.75F, 1.0F};
    int32 lstart[1] = {0};
    need(SDwritedata(sds, lstart, nullptr, ldims, const_cast<float32 *>(lvalues)) == SUCCEED,
         "SDwritedata little_endian");
    const float32 lattr[2] = {1.0F, 2.0F};
    need(SDsetattr(sds, "le_range", DFNT_LFLOAT32, 2, lattr) == SUCCEED, "SDsetattr le_range");
    SDendaccess(sds);
    sds = SDcreate(sd, "native", DFNT_NINT16, 1, ldims);
    const int16 nvalues[4] = {-1, 0, 1, 2};
    need(SDwritedata(sds, lstart, nullptr, ldims, const_cast<int16 *>(nvalues)) == SUCCEED,
         "SDwritedata native");
    SDendaccess(sds);

    // Two datasets of one name, each with its own type, shape and attributes.
    int32 tdims[2] = {2, 3};
    sds = SDcreate(sd, "twin", DFNT_INT8, 2, tdims);
    set_text(sds, "which", "first twin");
    SDendaccess(sds);
    int32 tdims2[1] = {7};
    sds = SDcreate(sd, "twin", DFNT_FLOAT64, 1, tdims2);
    const int32 count = 7;
    need(SDsetattr(sds, "count", DFNT_INT32, 1, &count) == SUCCEED, "SDsetattr count");
    set_text(sds, "which", "second twin");
    // Scaling only on the second: a lookup by name would miss it.
    const float64 twin_scale = 0.25;
    need(SDsetattr(sds, "scale_factor", DFNT_FLOAT64, 1, &twin_scale) == SUCCEED,
         "SDsetattr scale_factor");
    SDendaccess(sds);

    // _FillValue attributes that do not match their dataset, as other tools
    // write them: eight float64 values on a float32 dataset, and an int16
    // on a float32 one.  HDF4's SDgetfillvalue would copy each past one
    // value's room.
    int32 fdims[1] = {3};
    sds = SDcreate(sd, "fill_eight", DFNT_FLOAT32, 1, fdims);
    const float64 eight[8] = {-9999, 1, 2, 3, 4, 5, 6, 7};
    need(SDsetattr(sds, "_FillValue", DFNT_FLOAT64, 8, eight) == SUCCEED, "SDsetattr _FillValue");
    SDendaccess(sds);
    sds = SDcreate(sd, "fill_int16", DFNT_FLOAT32, 1, fdims);
    const int16 narrow = -1;
    need(SDsetattr(sds, "_FillValue", DFNT_INT16, 1, &narrow) == SUCCEED, "SDsetattr _FillValue");
    SDendaccess(sds);

    // Awkward attribute values on one dataset.
    int32 adims[1] = {2};
    sds = SDcreate(sd, "awkward", DFNT_UINT8, 1, adims);
    const char zeros[] = {'a', '\0', 'b', '\r', 'c', '"', '\\', '\0'};
    need(SDsetattr(sds, "zeros_and_cr", DFNT_CHAR8, sizeof zeros, zeros) == SUCCEED,
         "SDsetattr zeros_and_cr");
    const float64 special[4] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1.5};
    need(SDsetattr(sds, "special", DFNT_FLOAT64, 4, special) == SUCCEED, "SDsetattr special");
    set_text(sds, "not_utf8", "caf\xe9 \xff");
    set_text(sds, "utf8",
             "\xc2\xb0"
             "C");  // a degree sign
    SDendaccess(sds);

    set_text(sd, "history", "written by the inspection fixture\n");
}

int32 dataset_ref(int32 sd, const char *name) {
    const int32 sds = SDselect(sd, SDnametoindex(sd, name));
    const int32 ref = SDidtoref(sds);
    SDendaccess(sds);
    return ref;
}

void write_vdatas_vgroups_annotations(const char *path, int32 filled_ref) {
    const int32 file = Hopen(path, DFACC_WRITE, 0);
    need(file != FAIL && Vstart(file) != FAIL, "Hopen/Vstart");

    const int32 vs = VSattach(file, -1, "w");
    VSsetname(vs, "particles");
    VSsetclass(vs, "Particles");
    need(VSfdefine(vs, "time", DFNT_FLOAT64, 1) == SUCCEED, "VSfdefine time");
    need(VSfdefine(vs, "position", DFNT_FLOAT32, 3) == SUCCEED, "VSfdefine position");
    need(VSsetfields(vs, "time,position") == SUCCEED, "VSsetfields");
    std::vector<unsigned char> packed;
    for (int r = 0; r < 5; ++r) {
        const float64 t = r * 0.5;
        const auto *tb = reinterpret_cast<const unsigned char *>(&t);
        packed.insert(packed.end(), tb, tb + 8);
        for (int k = 0; k < 3; ++k) {
            const float32 p = static_cast<float32>(r + k);
            const auto *pb = reinterpret_cast<const unsigned char *>(&p);
            packed.insert(packed.end(), pb, pb + 4);
        }
    }
    need(VSwrite(vs, packed.data(), 5, FULL_INTERLACE) == 5, "VSwrite");
    const int32 vs_ref = VSQueryref(vs);
    VSdetach(vs);

    const int32 flags = VSattach(file, -1, "w");
    VSsetname(flags, "flags");
    need(VSfdefine(flags, "flag", DFNT_UINT8, 2) == SUCCEED, "VSfdefine flag");
    need(VSsetfields(flags, "flag") == SUCCEED, "VSsetfields flag");
    const uint8 fbytes[4] = {1, 0, 0, 1};
    need(VSwrite(flags, fbytes, 2, FULL_INTERLACE) == 2, "VSwrite flags");
    VSdetach(flags);

    const int32 inner = Vattach(file, -1, "w");
    Vsetname(inner, "inner");
    Vsetclass(inner, "Nested");
    const int32 outer = Vattach(file, -1, "w");
    Vsetname(outer, "collection");
    Vsetclass(outer, "Collection");
    need(Vaddtagref(outer, DFTAG_NDG, filled_ref) != FAIL, "Vaddtagref dataset");
    need(Vaddtagref(outer, DFTAG_VH, vs_ref) != FAIL, "Vaddtagref vdata");
    need(Vinsert(outer, inner) != FAIL, "Vinsert");
    Vdetach(inner);
    Vdetach(outer);
    Vend(file);

    const int32 an = ANstart(file);
    const int32 label = ANcreatef(an, AN_FILE_LABEL);
    const char label_text[] = "inspection fixture";
    need(ANwriteann(label, label_text, static_cast<int32>(std::strlen(label_text))) != FAIL,
         "ANwriteann label");
    ANendaccess(label);
    std::string description;
    for (int k = 0; k < 20; ++k) description += "line " + std::to_string(k) + " of the notes; ";
    const int32 desc = ANcreatef(an, AN_FILE_DESC);
    need(ANwriteann(desc, description.c_str(), static_cast<int32>(description.size())) != FAIL,
         "ANwriteann description");
    ANendaccess(desc);
    ANend(an);
    Hclose(file);
}

void write_chunk_lengths(const char *path, const char *out_path) {
    FILE *out = std::fopen(out_path, "w");
    const int32 sd = SDstart(path, DFACC_READ);
    int32 ndatasets = 0, nattrs = 0;
    need(out != nullptr && sd != FAIL && SDfileinfo(sd, &ndatasets, &nattrs) == SUCCEED, "reopen");
    for (int32 i = 0; out != nullptr && i < ndatasets; ++i) {
        const int32 sds = SDselect(sd, i);
        char name[H4_MAX_NC_NAME + 1];
        int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, natts = 0;
        SDgetinfo(sds, name, &rank, dims, &type, &natts);
        HDF_CHUNK_DEF def;
        int32 flags = HDF_NONE;
        std::memset(&def, 0, sizeof def);
        if (SDgetchunkinfo(sds, &def, &flags) == FAIL || flags == HDF_NONE) {
            std::fputs("-\n", out);
        } else {
            for (int32 d = 0; d < rank; ++d)
                std::fprintf(out, "%s%d", d > 0 ? " " : "", static_cast<int>(def.chunk_lengths[d]));
            std::fputc('\n', out);
        }
        SDendaccess(sds);
    }
    if (sd != FAIL) SDend(sd);
    if (out != nullptr) std::fclose(out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--chunks") == 0) {
        write_chunk_lengths(argv[2], argv[3]);
        return failures == 0 ? 0 : 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvel_inspect_fixture [--chunks] file.hdf chunks.txt\n");
        return 2;
    }
    const int32 sd = SDstart(argv[1], DFACC_CREATE);
    need(sd != FAIL, "SDstart");
    write_storage_choices(sd);
    write_nbit(sd);
    write_scaled(sd);
    write_special_datasets(sd);
    const int32 filled_ref = dataset_ref(sd, "filled");
    need(SDend(sd) == SUCCEED, "SDend");
    write_vdatas_vgroups_annotations(argv[1], filled_ref);
    write_chunk_lengths(argv[1], argv[2]);
    return failures == 0 ? 0 : 1;
}
