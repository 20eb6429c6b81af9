// HDF4 files written with each coder whose payload the check decodes, by
// the real HDF4 library: datasets (skipping Huffman of several skip sizes,
// n-bit, RLE, deflate; contiguous and chunked), GR images (RLE, skipping
// Huffman, JPEG) and old-style raster images (RLE, JPEG, IMCOMP).
#ifndef QUORVEL_TEST_PAYLOAD_WRITERS_H
#define QUORVEL_TEST_PAYLOAD_WRITERS_H

#include <hdf.h>
#include <mfhdf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvpayload {

// Smooth values with a little noise: coders have runs and variety to code.
template <typename T>
std::vector<T> pattern(std::size_t count, int scale) {
    std::vector<T> values(count);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        noise = noise * 1103515245U + 12345U;
        const int smooth = static_cast<int>((i / 7) % 50);
        values[i] = static_cast<T>(smooth * scale + static_cast<int>((noise >> 16) % 3));
    }
    return values;
}

struct Dataset {
    const char *name;
    int32 type;
    comp_coder_t coder;
    int32 skip;  // SKPHUFF
    bool chunked;
};

// One dataset per coder and storage, 40 x 30 values each.
inline bool write_datasets(const std::string &path) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    const Dataset datasets[] = {
        {"huffman1", DFNT_UINT8, COMP_CODE_SKPHUFF, 1, false},
        {"huffman2", DFNT_INT16, COMP_CODE_SKPHUFF, 2, false},
        {"huffman4", DFNT_FLOAT32, COMP_CODE_SKPHUFF, 4, true},
        {"huffman8", DFNT_FLOAT64, COMP_CODE_SKPHUFF, 8, false},
        {"rle", DFNT_INT16, COMP_CODE_RLE, 0, false},
        {"rle_chunked", DFNT_INT32, COMP_CODE_RLE, 0, true},
        {"deflate", DFNT_INT32, COMP_CODE_DEFLATE, 0, false},
        {"deflate_chunked", DFNT_FLOAT32, COMP_CODE_DEFLATE, 0, true},
        {"nbit", DFNT_INT32, COMP_CODE_NBIT, 0, false},
        {"nbit_chunked", DFNT_INT16, COMP_CODE_NBIT, 0, true},
    };
    int32 dims[2] = {40, 30};
    int32 start[2] = {0, 0};
    bool ok = true;
    for (const Dataset &d : datasets) {
        const int32 id = SDcreate(sd, d.name, d.type, 2, dims);
        ok = ok && id != FAIL;
        if (!ok) break;
        comp_info info{};
        info.deflate.level = 6;
        if (d.coder == COMP_CODE_SKPHUFF) info.skphuff.skp_size = d.skip;
        if (d.chunked) {
            HDF_CHUNK_DEF chunk{};
            chunk.comp.chunk_lengths[0] = 16;
            chunk.comp.chunk_lengths[1] = 12;
            chunk.comp.comp_type = d.coder;
            chunk.comp.cinfo = info;
            if (d.coder == COMP_CODE_NBIT) {
                chunk.nbit.chunk_lengths[0] = 16;
                chunk.nbit.chunk_lengths[1] = 12;
                chunk.nbit.start_bit = 10;
                chunk.nbit.bit_len = 8;
                chunk.nbit.sign_ext = 1;
                chunk.nbit.fill_one = 0;
                ok = ok && SDsetchunk(id, chunk, HDF_CHUNK | HDF_NBIT) == 0;
            } else {
                ok = ok && SDsetchunk(id, chunk, HDF_CHUNK | HDF_COMP) == 0;
            }
        } else if (d.coder == COMP_CODE_NBIT) {
            ok = ok && SDsetnbitdataset(id, 14, 11, 1, 0) != FAIL;  // an access id
        } else {
            ok = ok && SDsetcompress(id, d.coder, &info) == 0;
        }
        const std::size_t n = 40 * 30;
        std::vector<unsigned char> bytes;
        switch (d.type) {
            case DFNT_UINT8: {
                const auto v = pattern<uint8>(n, 3);
                bytes.assign(v.begin(), v.end());
                break;
            }
            case DFNT_INT16: {
                const auto v = pattern<int16>(n, -40);
                bytes.resize(n * 2);
                std::memcpy(bytes.data(), v.data(), bytes.size());
                break;
            }
            case DFNT_INT32: {
                const auto v = pattern<int32>(n, 17);
                bytes.resize(n * 4);
                std::memcpy(bytes.data(), v.data(), bytes.size());
                break;
            }
            case DFNT_FLOAT32: {
                const auto v = pattern<float32>(n, 2);
                bytes.resize(n * 4);
                std::memcpy(bytes.data(), v.data(), bytes.size());
                break;
            }
            default: {
                const auto v = pattern<float64>(n, 5);
                bytes.resize(n * 8);
                std::memcpy(bytes.data(), v.data(), bytes.size());
                break;
            }
        }
        ok = ok && SDwritedata(id, start, nullptr, dims, bytes.data()) == 0;
        SDendaccess(id);
    }
    SDend(sd);
    return ok;
}

// GR images: 8-bit RLE, 3-component skipping Huffman, JPEG.
inline bool write_gr_images(const std::string &path) {
    const int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    if (file == FAIL) return false;
    const int32 gr = GRstart(file);
    bool ok = gr != FAIL;
    int32 dims[2] = {48, 32};
    int32 start[2] = {0, 0};
    const auto image = [&](const char *name, int32 ncomp, comp_coder_t coder, comp_info info) {
        const int32 ri = GRcreate(gr, name, ncomp, DFNT_UINT8, MFGR_INTERLACE_PIXEL, dims);
        const auto pixels = pattern<uint8>(static_cast<std::size_t>(48 * 32 * ncomp), 5);
        ok = ok && ri != FAIL && GRsetcompress(ri, coder, &info) == 0 &&
             GRwriteimage(ri, start, nullptr, dims, const_cast<uint8 *>(pixels.data())) == 0;
        if (ri != FAIL) GRendaccess(ri);
    };
    comp_info info{};
    image("rle", 1, COMP_CODE_RLE, info);
    info.skphuff.skp_size = 3;
    image("huffman", 3, COMP_CODE_SKPHUFF, info);
    comp_info jpeg{};
    jpeg.jpeg.quality = 75;
    jpeg.jpeg.force_baseline = 1;
    image("jpeg", 3, COMP_CODE_JPEG, jpeg);
    image("jpeg_grey", 1, COMP_CODE_JPEG, jpeg);
    GRend(gr);
    Hclose(file);
    return ok;
}

// Old-style raster images of the DFR8 and DF24 interfaces: RLE, IMCOMP
// and JPEG 8-bit images, a JPEG 24-bit one.
inline bool write_raster_images(const std::string &path) {
    const auto image = pattern<uint8>(64 * 40, 4);
    std::vector<uint8> palette(768);
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8>(i / 3);
    comp_info jpeg{};
    jpeg.jpeg.quality = 80;
    jpeg.jpeg.force_baseline = 1;
    bool ok = DFR8setpalette(palette.data()) == 0 &&
              DFR8addimage(path.c_str(), image.data(), 64, 40, COMP_RLE) == 0 &&
              DFR8addimage(path.c_str(), image.data(), 64, 40, COMP_IMCOMP) == 0 &&
              DFR8setcompress(COMP_JPEG, &jpeg) == 0 &&
              DFR8addimage(path.c_str(), image.data(), 64, 40, COMP_JPEG) == 0;
    const auto rgb = pattern<uint8>(64 * 40 * 3, 4);
    ok = ok && DF24setcompress(COMP_JPEG, &jpeg) == 0 &&
         DF24addimage(path.c_str(), rgb.data(), 64, 40) == 0;
    return ok;
}

}  // namespace qvpayload

#endif
