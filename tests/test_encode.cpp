// The encoders of the reference sets' inline chunks against HDF4's own:
// the values HDF4 codes into a dataset without chunks, coded by
// encode_stream, are the bytes HDF4 stored (all but the last byte's
// padding bits, which HDF4 leaves as they were), and decode back to what
// SDreaddata reads.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encode.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Case {
    const char *what;
    int32 type;
    comp_coder_t coder;
    int32 skip_size;
    std::array<intn, 4> nbit;  // start bit, bit length, sign extension, fill with ones
};

// Stored bytes with runs longer than a packet, runs of 3, of 2, and bytes
// that differ, so that every packet kind and its bounds are met.
Bytes stored_pattern(std::size_t size) {
    Bytes out;
    out.insert(out.end(), 300, 0x41);
    for (int k = 0; out.size() < size; ++k) {
        const std::size_t run = static_cast<std::size_t>(k % 7 == 0 ? 3 : k % 5 == 0 ? 2 : 1);
        out.insert(out.end(), run, static_cast<unsigned char>(k * 37 % 251));
        if (k % 50 == 0) out.insert(out.end(), 129, static_cast<unsigned char>(k));
    }
    out.resize(size);
    return out;
}

Bytes file_bytes(const std::string &path, int64_t offset, int64_t length) {
    Bytes out(static_cast<std::size_t>(length));
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    const bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
                    std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok ? out : Bytes{};
}

class Encoders : public qvtest::HdfTest {};

TEST_F(Encoders, CodeWhatHdf4CodesAsHdf4Codes) {
    const Case cases[] = {
        {"RLE int8", DFNT_INT8, COMP_CODE_RLE, 0, {}},
        {"RLE float32", DFNT_FLOAT32, COMP_CODE_RLE, 0, {}},
        {"skipping Huffman int8, skip 1", DFNT_INT8, COMP_CODE_SKPHUFF, 1, {}},
        {"skipping Huffman int32, skip 4", DFNT_INT32, COMP_CODE_SKPHUFF, 4, {}},
        {"skipping Huffman little-endian float64, skip 8", DFNT_LFLOAT64, COMP_CODE_SKPHUFF, 8, {}},
        {"n-bit int16, sign extended", DFNT_INT16, COMP_CODE_NBIT, 0, {11, 9, 1, 0}},
        {"n-bit uint8, filled with ones", DFNT_UINT8, COMP_CODE_NBIT, 0, {5, 3, 0, 1}},
        {"n-bit little-endian int32", DFNT_LINT32, COMP_CODE_NBIT, 0, {15, 12, 0, 0}},
        {"n-bit little-endian uint16, sign extended",
         DFNT_LUINT16,
         COMP_CODE_NBIT,
         0,
         {9, 6, 1, 1}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = this->path("case" + std::to_string(index++) + ".hdf");
        const auto size = static_cast<std::size_t>(DFKNTsize(c.type | DFNT_NATIVE));
        int32 dims[1] = {4000 / static_cast<int32>(size)};
        const Bytes stored = stored_pattern(static_cast<std::size_t>(dims[0]) * size);
        // Native values whose stored bytes are `stored` (a little-endian host).
        Bytes native = stored;
        if ((c.type & DFNT_LITEND) == 0)
            for (std::size_t i = 0; i < native.size(); i += size)
                std::reverse(native.begin() + static_cast<std::ptrdiff_t>(i),
                             native.begin() + static_cast<std::ptrdiff_t>(i + size));
        {
            qvtest::SdFile sd(path, DFACC_CREATE);
            const int32 sds = SDcreate(sd.id(), "v", c.type, 1, dims);
            ASSERT_NE(sds, FAIL);
            if (c.coder == COMP_CODE_NBIT) {
                ASSERT_NE(SDsetnbitdataset(sds, c.nbit[0], c.nbit[1], c.nbit[2], c.nbit[3]), FAIL);
            } else {
                comp_info info{};
                info.skphuff.skp_size = c.skip_size;
                ASSERT_NE(SDsetcompress(sds, c.coder, &info), FAIL);
            }
            int32 start[1] = {0};
            ASSERT_NE(SDwritedata(sds, start, nullptr, dims, native.data()), FAIL);
            SDendaccess(sds);
        }
        qvtest::SdFile sd(path, DFACC_READ);
        quorvel_map *map = nullptr;
        ASSERT_EQ(quorvel_map_sds(sd.id(), "v", &map), QUORVEL_OK);
        ASSERT_EQ(map->piece_count, 1U);
        const Bytes hdf4 = file_bytes(path, map->pieces[0].offset, map->pieces[0].length);
        quorvel_map_free(map);
        Bytes read(native.size());
        const int32 sds = SDselect(sd.id(), 0);
        int32 start[1] = {0};
        ASSERT_NE(SDreaddata(sds, start, nullptr, dims, read.data()), FAIL);
        SDendaccess(sds);
        if ((c.type & DFNT_LITEND) == 0)
            for (std::size_t i = 0; i < read.size(); i += size)
                std::reverse(read.begin() + static_cast<std::ptrdiff_t>(i),
                             read.begin() + static_cast<std::ptrdiff_t>(i + size));

        quorvel::Coder coder;
        coder.code = c.coder;
        coder.skip_size = c.skip_size;
        coder.nbit_type = c.type;
        coder.nbit_start_bit = c.nbit[0];
        coder.nbit_bit_len = c.nbit[1];
        coder.nbit_sign_ext = c.nbit[2] != 0;
        coder.nbit_fill_one = c.nbit[3] != 0;
        const quorvel::Encoded e = quorvel::encode_stream(coder, stored.data(), stored.size());
        ASSERT_EQ(e.status, QUORVEL_OK);
        const Bytes ours(e.data, e.data + e.size);
        std::free(e.data);
        ASSERT_EQ(ours.size(), hdf4.size());
        ASSERT_FALSE(ours.empty());
        EXPECT_TRUE(std::equal(ours.begin(), ours.end() - 1, hdf4.begin()));
        Bytes back(stored.size());
        const quorvel::Decoded d =
            quorvel::decode_stream(coder, ours.data(), ours.size(), back.data(), back.size());
        EXPECT_EQ(d.status, QUORVEL_OK);
        EXPECT_EQ(back, read);
    }
}

TEST(EncodersRefuse, SettingsHdf4RefusesAndMoreTreesThanTheBound) {
    const Bytes in(quorvel::max_skphuff_trees + 1, 7);
    quorvel::Coder none, skip0, nbit_wide, skip_huge;
    none.code = COMP_CODE_NONE;
    skip0.code = COMP_CODE_SKPHUFF;
    nbit_wide.code = COMP_CODE_NBIT;
    nbit_wide.nbit_type = DFNT_INT16;
    nbit_wide.nbit_start_bit = 16;
    nbit_wide.nbit_bit_len = 3;
    skip_huge.code = COMP_CODE_SKPHUFF;
    skip_huge.skip_size = static_cast<int32_t>(in.size());
    for (const quorvel::Coder &c : {none, skip0, nbit_wide, skip_huge}) {
        const quorvel::Encoded e = quorvel::encode_stream(c, in.data(), in.size());
        EXPECT_EQ(e.status, QUORVEL_REFUSED);
        EXPECT_EQ(e.data, nullptr);
    }
}

}  // namespace
