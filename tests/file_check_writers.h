// Real HDF4 files of every kind the structural check must let through:
// written by the library, by raw HDF4 calls (compressed, chunked, unlimited,
// fill values, rasters, palettes, annotations), by HDF-EOS2, pyhdf and GDAL.
#ifndef QUORVEL_TEST_FILE_CHECK_WRITERS_H
#define QUORVEL_TEST_FILE_CHECK_WRITERS_H

#include <hdf.h>
#include <mfhdf.h>
#ifdef QUORVEL_WITH_HDFEOS
#include <HdfEosDef.h>
#endif

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "quorvel.h"

namespace qvcheck {

// Each writer returns false when it could not write (the test says which).
using Writer = bool (*)(const std::string &path);

// Datasets, attributes, a vgroup and a description through the library.
inline bool write_library(const std::string &path) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    bool ok = CreateSDS(sd, "radiance", "Radiance", "toa_radiance", "W m-2", 0, 100, 0.5F, 1,
                        DFNT_FLOAT32, 2, 8, 6, 0, "rows", "columns", nullptr) == 0;
    std::vector<float> values(48);
    std::iota(values.begin(), values.end(), 0.0F);
    ok = ok && sd_writedata(sd, "radiance", values.data(), 0, 0, 0, 8, 6, 1) == 0;
    ok = ok && CreateSDS(sd, "counts", "Counts", nullptr, nullptr, -10, 10, 1, 0, DFNT_INT16, 3, 2,
                         3, 4, "a", "b", "c") == 0;
    const char odl[] = "GROUP = INVENTORYMETADATA\nEND_GROUP = INVENTORYMETADATA\nEND\n";
    ok = ok && sd_setattr(sd, "CoreMetadata.0", DFNT_CHAR8, sizeof odl - 1, odl) == 0;
    const int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    ok = ok && file != FAIL && Vstart(file) != FAIL;
    int32_t vg = FAIL;
    ok = ok && v_attach(file, &vg) == 0 && Vsetname(vg, "Data Fields") == 0 &&
         AddSdsToVgroup(sd, vg, "radiance") == 0 && AddSdsToVgroup(sd, vg, "counts") == 0;
    if (vg != FAIL) Vdetach(vg);
    if (file != FAIL) {
        Vend(file);
        Hclose(file);
    }
    SDend(sd);
    const int32 again = Hopen(path.c_str(), DFACC_RDWR, 0);
    char text[] = "Written by the file check test";
    ok = ok && again != FAIL && DFANaddfds(again, text, static_cast<int32>(std::strlen(text))) == 0;
    if (again != FAIL) Hclose(again);
    return ok;
}

// One dataset per storage kind, written with raw HDF4 calls.
inline bool write_storage(const std::string &path) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    bool ok = true;
    std::vector<int16> data(20 * 12);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16>(i % 37);
    int32 dims[2] = {20, 12};
    int32 start[2] = {0, 0};
    const auto dataset = [&](const char *name, auto &&prepare) {
        const int32 id = SDcreate(sd, name, DFNT_INT16, 2, dims);
        ok = ok && id != FAIL && prepare(id) &&
             SDwritedata(id, start, nullptr, dims, data.data()) == 0;
        if (id != FAIL) SDendaccess(id);
    };
    for (const comp_coder_t coder : {COMP_CODE_DEFLATE, COMP_CODE_RLE, COMP_CODE_SKPHUFF}) {
        const std::string name = "compressed" + std::to_string(coder);
        dataset(name.c_str(), [&](int32 id) {
            comp_info info{};
            if (coder == COMP_CODE_DEFLATE) info.deflate.level = 6;
            if (coder == COMP_CODE_SKPHUFF) info.skphuff.skp_size = 2;
            return SDsetcompress(id, coder, &info) == 0;
        });
    }
    dataset("chunked_fill", [&](int32 id) {
        int16 fill = -1;
        HDF_CHUNK_DEF chunk{};
        chunk.chunk_lengths[0] = 7;
        chunk.chunk_lengths[1] = 5;
        return SDsetfillvalue(id, &fill) == 0 && SDsetchunk(id, chunk, HDF_CHUNK) == 0;
    });
    // Chunked and compressed, only part written: unwritten chunks read the fill.
    {
        const int32 id = SDcreate(sd, "chunked_deflate", DFNT_INT16, 2, dims);
        int16 fill = 9;
        HDF_CHUNK_DEF chunk{};
        chunk.comp.chunk_lengths[0] = 8;
        chunk.comp.chunk_lengths[1] = 6;
        chunk.comp.comp_type = COMP_CODE_DEFLATE;
        chunk.comp.cinfo.deflate.level = 4;
        int32 part[2] = {8, 6};
        ok = ok && id != FAIL && SDsetfillvalue(id, &fill) == 0 &&
             SDsetchunk(id, chunk, HDF_CHUNK | HDF_COMP) == 0 &&
             SDwritedata(id, start, nullptr, part, data.data()) == 0;
        if (id != FAIL) SDendaccess(id);
    }
    // Unlimited: several appends make a linked-block element.
    {
        int32 udims[2] = {SD_UNLIMITED, 12};
        const int32 id = SDcreate(sd, "appended", DFNT_INT16, 2, udims);
        int16 fill = 3;
        ok = ok && id != FAIL && SDsetfillvalue(id, &fill) == 0;
        for (int32 row = 0; ok && row < 6; ++row) {
            int32 at[2] = {row * 3, 0};
            int32 count[2] = {3, 12};
            ok = SDwritedata(id, at, nullptr, count, data.data()) == 0;
        }
        if (id != FAIL) SDendaccess(id);
    }
    SDend(sd);
    return ok;
}

// Every storage choice of quorvel_set_storage, each with a fill value and
// written in two parts (the second leaves rows for the fill).
inline bool write_library_storage(const std::string &path) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    struct Choice {
        const char *name;
        int32_t compression, chunking;
    };
    constexpr Choice choices[] = {
        {"contiguous", QUORVEL_COMPRESS_NONE, QUORVEL_CHUNK_NONE},
        {"chunked", QUORVEL_COMPRESS_NONE, QUORVEL_CHUNK_EXPLICIT},
        {"deflate", QUORVEL_COMPRESS_DEFLATE, QUORVEL_CHUNK_NONE},
        {"deflate_auto", QUORVEL_COMPRESS_DEFLATE, QUORVEL_CHUNK_AUTO},
        {"rle", QUORVEL_COMPRESS_RLE, QUORVEL_CHUNK_EXPLICIT},
        {"skphuff", QUORVEL_COMPRESS_SKPHUFF, QUORVEL_CHUNK_AUTO},
    };
    std::vector<float> data(24 * 10);
    std::iota(data.begin(), data.end(), 0.0F);
    bool ok = true;
    for (const Choice &c : choices) {
        ok = ok && CreateSDS(sd, c.name, c.name, nullptr, "1", 0, 1000, 1, 0, DFNT_FLOAT32, 2, 24,
                             10, 0, "y", "x", nullptr) == 0;
        const float fill = -999.0F;
        quorvel_storage storage = QUORVEL_STORAGE_INIT;
        storage.compression = c.compression;
        storage.skip_size = c.compression == QUORVEL_COMPRESS_SKPHUFF ? 4 : 0;
        storage.chunking = c.chunking;
        storage.chunk_lengths[0] = 7;
        storage.chunk_lengths[1] = 4;
        storage.fill_value = &fill;
        ok = ok && quorvel_set_storage(sd, c.name, &storage) == QUORVEL_OK;
        ok = ok && sd_writedata(sd, c.name, data.data(), 0, 0, 0, 9, 10, 1) == 0 &&
             sd_writedata(sd, c.name, data.data(), 12, 0, 0, 5, 10, 1) == 0;
        ok = ok && quorvel_set_scaling(sd, c.name, QUORVEL_SCALING_CF, 0.5, 2) == QUORVEL_OK;
    }
    SDend(sd);
    return ok;
}

// Vdata appended to (linked blocks), vgroups, annotations, 8-bit and 24-bit
// rasters with a palette, and a GR image.
inline bool write_general(const std::string &path) {
    std::vector<uint8> image(16 * 10);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8>(i);
    std::vector<uint8> palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8>(i / 3);
    bool ok = DFR8setpalette(palette.data()) == 0 &&
              DFR8addimage(path.c_str(), image.data(), 16, 10, COMP_RLE) == 0 &&
              DFR8addimage(path.c_str(), image.data(), 16, 10, 0) == 0;
    std::vector<uint8> rgb(16 * 10 * 3, 5);
    ok = ok && DF24addimage(path.c_str(), rgb.data(), 16, 10) == 0;
    const uint16 ref = DFR8lastref();
    char label[] = "an image label";
    char desc[] = "an image description, a little longer";
    ok =
        ok && DFANputlabel(path.c_str(), DFTAG_RIG, ref, label) == 0 &&
        DFANputdesc(path.c_str(), DFTAG_RIG, ref, desc, static_cast<int32>(std::strlen(desc))) == 0;

    const int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    if (file == FAIL) return false;
    ok = ok && Vstart(file) != FAIL;
    const int32 vdata = VSattach(file, -1, "w");
    ok = ok && vdata != FAIL && VSsetname(vdata, "track") == 0 &&
         VSfdefine(vdata, "time", DFNT_FLOAT64, 1) == 0 &&
         VSfdefine(vdata, "pos", DFNT_INT16, 3) == 0 && VSsetfields(vdata, "time,pos") == 0 &&
         VSsetblocksize(vdata, 64) == 0 && VSsetnumblocks(vdata, 4) == 0;
    std::vector<uint8> records(14 * 10, 1);
    for (int i = 0; ok && i < 6; ++i) ok = VSwrite(vdata, records.data(), 10, FULL_INTERLACE) == 10;
    const int32 vdata_ref = vdata != FAIL ? VSQueryref(vdata) : FAIL;
    int32 one = 7;
    ok = ok && VSsetattr(vdata, _HDF_VDATA, "units", DFNT_INT32, 1, &one) == 0;
    if (vdata != FAIL) VSdetach(vdata);
    const int32 outer = Vattach(file, -1, "w");
    const int32 inner = Vattach(file, -1, "w");
    ok = ok && outer != FAIL && inner != FAIL && Vsetname(outer, "outer") == 0 &&
         Vsetclass(outer, "Things") == 0 && Vsetname(inner, "inner") == 0 &&
         Vinsert(outer, inner) != FAIL && Vaddtagref(inner, DFTAG_VH, vdata_ref) != FAIL &&
         Vaddtagref(inner, DFTAG_RIG, ref) != FAIL &&
         Vsetattr(outer, "level", DFNT_INT32, 1, &one) == 0;
    if (inner != FAIL) Vdetach(inner);
    if (outer != FAIL) Vdetach(outer);

    const int32 gr = GRstart(file);
    int32 gdims[2] = {6, 4};
    const int32 ri = GRcreate(gr, "gr image", 1, DFNT_UINT8, MFGR_INTERLACE_PIXEL, gdims);
    int32 gstart[2] = {0, 0};
    ok = ok && ri != FAIL && GRwriteimage(ri, gstart, nullptr, gdims, image.data()) == 0;
    const int32 lut = ri != FAIL ? GRgetlutid(ri, 0) : FAIL;
    ok = ok && lut != FAIL &&
         GRwritelut(lut, 3, DFNT_UINT8, MFGR_INTERLACE_PIXEL, 256, palette.data()) == 0;
    if (ri != FAIL) GRendaccess(ri);
    GRend(gr);

    const int32 an = ANstart(file);
    const int32 flabel = ANcreatef(an, AN_FILE_LABEL);
    const int32 fdesc = ANcreatef(an, AN_FILE_DESC);
    const int32 olabel = ANcreate(an, DFTAG_VH, static_cast<uint16>(vdata_ref), AN_DATA_LABEL);
    char flabel_text[] = "file label";
    char fdesc_text[] = "file description text";
    char olabel_text[] = "vdata label";
    ok = ok && ANwriteann(flabel, flabel_text, 10) == 0 && ANwriteann(fdesc, fdesc_text, 21) == 0 &&
         ANwriteann(olabel, olabel_text, 11) == 0;
    ANendaccess(flabel);
    ANendaccess(fdesc);
    ANendaccess(olabel);
    ANend(an);
    Vend(file);
    Hclose(file);
    return ok;
}

// Datasets through the old DFSD interface alone: no SD vgroup, so SDstart
// reads them from their dataset groups (NDG, SDG) and their members:
// dimension record, number type, strings, range, calibration, coordinates.
inline bool write_dfsd(const std::string &path) {
    std::vector<float32> values(4 * 5);
    std::iota(values.begin(), values.end(), 0.0F);
    int32 dims[2] = {4, 5};
    float32 most = 19, least = 0;
    char label[] = "label", unit[] = "unit", format[] = "F5.1", coordinates[] = "cartesian";
    bool ok = DFSDsetdims(2, dims) == 0 && DFSDsetNT(DFNT_FLOAT32) == 0 &&
              DFSDsetcal(2.0, 0.1, 1.0, 0.2, DFNT_INT16) == 0 && DFSDsetrange(&most, &least) == 0 &&
              DFSDsetdatastrs(label, unit, format, coordinates) == 0 &&
              DFSDadddata(path.c_str(), 2, dims, values.data()) == 0;
    std::vector<int16> counts(3 * 2, 7);
    int32 small[2] = {3, 2};
    ok = ok && DFSDclear() == 0 && DFSDsetdims(2, small) == 0 && DFSDsetNT(DFNT_INT16) == 0 &&
         DFSDadddata(path.c_str(), 2, small, counts.data()) == 0;
    return ok;
}

// A file with many small datasets (the check's speed, a large descriptor table).
inline bool write_many_datasets(const std::string &path, int count) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    bool ok = true;
    int32 dims[1] = {4};
    int32 start[1] = {0};
    float values[4] = {1, 2, 3, 4};
    for (int i = 0; ok && i < count; ++i) {
        const std::string name = "ds" + std::to_string(i);
        const int32 id = SDcreate(sd, name.c_str(), DFNT_FLOAT32, 1, dims);
        ok = id != FAIL && SDwritedata(id, start, nullptr, dims, values) == 0 &&
             SDsetattr(id, "units", DFNT_CHAR8, 1, "m") == 0;
        if (id != FAIL) SDendaccess(id);
    }
    SDend(sd);
    return ok;
}

#ifdef QUORVEL_WITH_HDFEOS
// A swath, a grid and a point, each with its fields written.
inline bool write_hdfeos(const std::string &path) {
    const int32 file = SWopen(path.c_str(), DFACC_CREATE);
    if (file == FAIL) return false;
    const int32 swath = SWcreate(file, "Swath1");
    bool ok = swath != FAIL && SWdefdim(swath, "Track", 10) == 0 &&
              SWdefdim(swath, "Xtrack", 4) == 0 && SWdefdim(swath, "Time", SD_UNLIMITED) == 0 &&
              SWdefgeofield(swath, "Latitude", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE) == 0 &&
              SWdefdatafield(swath, "Radiance", "Track,Xtrack", DFNT_UINT16, HDFE_NOMERGE) == 0 &&
              SWdefdimmap(swath, "Track", "Track", 0, 1) == 0;
    std::vector<float> lat(40, 1.5F);
    std::vector<uint16> rad(40, 7);
    int32 start[2] = {0, 0}, edge[2] = {10, 4};
    ok = ok && SWwritefield(swath, "Latitude", start, nullptr, edge, lat.data()) == 0 &&
         SWwritefield(swath, "Radiance", start, nullptr, edge, rad.data()) == 0;
    if (swath != FAIL) SWdetach(swath);
    SWclose(file);

    const int32 gfile = GDopen(const_cast<char *>(path.c_str()), DFACC_RDWR);
    float64 upleft[2] = {-180000000.0, 90000000.0};
    float64 lowright[2] = {180000000.0, -90000000.0};
    const int32 grid = gfile == FAIL
                           ? FAIL
                           : GDcreate(gfile, const_cast<char *>("Grid1"), 12, 6, upleft, lowright);
    ok = ok && grid != FAIL && GDdefproj(grid, GCTP_GEO, 0, 0, nullptr) == 0 &&
         GDdeffield(grid, const_cast<char *>("Temperature"), const_cast<char *>("YDim,XDim"),
                    DFNT_FLOAT32, HDFE_NOMERGE) == 0;
    // The grid field is left unwritten: GDwritefield copies overlapping
    // strings inside GDfieldinfo (valgrind reports HDF-EOS2's own fault).
    if (grid != FAIL) GDdetach(grid);
    if (gfile != FAIL) GDclose(gfile);

    const int32 pfile = PTopen(const_cast<char *>(path.c_str()), DFACC_RDWR);
    const int32 point = pfile == FAIL ? FAIL : PTcreate(pfile, const_cast<char *>("Point1"));
    int32 types[2] = {DFNT_FLOAT64, DFNT_INT32};
    int32 orders[2] = {1, 1};
    ok = ok && point != FAIL &&
         PTdeflevel(point, const_cast<char *>("Obs"), const_cast<char *>("Time,Count"), types,
                    orders) == 0;
    struct {
        unsigned char bytes[12];
    } records[3] = {};
    ok = ok && PTwritelevel(point, 0, 3, records[0].bytes) == 0;
    if (point != FAIL) PTdetach(point);
    if (pfile != FAIL) PTclose(pfile);
    return ok;
}
#endif

// An outside program writes the file; false when it fails or is absent.
inline bool run_writer(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status == 0;
}

}  // namespace qvcheck

#endif
