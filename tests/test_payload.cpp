// The payload check and the decoders, against files written by HDF4: every
// stream HDF4 wrote decodes to the bytes SDreaddata gives; undamaged files
// pass; streams cut where HDF4 reads past them are refused with the reason.
#include <gtest/gtest.h>
#include <hdf.h>
#include <mfhdf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hdf_fixture.h"
#include "payload_writers.h"
#include "quorvel.h"
#include "sweep.h"

// Declared by HDF4 only for its own sources (mfdatainfo.h).
extern "C" intn SDgetdatainfo(int32 sdsid, int32 *chk_coord, uintn start_block, uintn info_count,
                              int32 *offsetarray, int32 *lengtharray);

namespace {

using qvsweep::Element;
using qvsweep::read_bytes;
using qvsweep::write_bytes;

std::int32_t check(const std::string &path, std::string *reason) {
    char text[256];
    const std::int32_t status =
        quorvel_check_file_flags(path.c_str(), QUORVEL_CHECK_PAYLOADS, text, sizeof text);
    *reason = text;
    return status;
}

// A dataset's stored stream and settings, and the values SDreaddata gives.
struct Stored {
    int32 type = 0;
    int32 offset = 0;
    int32 length = 0;
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info info{};
    std::vector<unsigned char> values;  // native order
};

Stored stored(const std::string &path, const char *name) {
    Stored s;
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    const int32 id = SDselect(sd, SDnametoindex(sd, name));
    char found[H4_MAX_NC_NAME];
    int32 rank = 0, natts = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    if (SDgetinfo(id, found, &rank, dims, &s.type, &natts) == 0 &&
        SDgetcompinfo(id, &s.coder, &s.info) == 0 &&
        SDgetdatainfo(id, nullptr, 0, 1, &s.offset, &s.length) == 1) {
        s.values.resize(static_cast<std::size_t>(dims[0] * dims[1] * DFKNTsize(s.type)));
        int32 start[2] = {0, 0};
        if (SDreaddata(id, start, nullptr, dims, s.values.data()) != 0) s.values.clear();
    }
    SDendaccess(id);
    SDend(sd);
    return s;
}

// Native values in the file's (big-endian) order.
std::vector<unsigned char> big_endian(const std::vector<unsigned char> &native, int32 type) {
    const auto size = static_cast<std::size_t>(DFKNTsize(type));
    std::vector<unsigned char> out(native.size());
    for (std::size_t i = 0; i + size <= native.size(); i += size)
        std::reverse_copy(native.begin() + static_cast<std::ptrdiff_t>(i),
                          native.begin() + static_cast<std::ptrdiff_t>(i + size),
                          out.begin() + static_cast<std::ptrdiff_t>(i));
    return out;
}

quorvel_coder_params params_of(const Stored &s) {
    quorvel_coder_params p = QUORVEL_CODER_PARAMS_INIT;
    p.skip_size = s.info.skphuff.skp_size;
    if (s.coder == COMP_CODE_NBIT) {
        p.nbit_type = s.info.nbit.nt;
        p.nbit_sign_ext = s.info.nbit.sign_ext;
        p.nbit_fill_one = s.info.nbit.fill_one;
        p.nbit_start_bit = s.info.nbit.start_bit;
        p.nbit_bit_len = s.info.nbit.bit_len;
    }
    return p;
}

class Payload : public ::testing::Test {
  protected:
    void SetUp() override {
        datasets_ = dir_.file("datasets.hdf");
        gr_ = dir_.file("gr.hdf");
        raster_ = dir_.file("raster.hdf");
        ASSERT_TRUE(qvpayload::write_datasets(datasets_));
        ASSERT_TRUE(qvpayload::write_gr_images(gr_));
        ASSERT_TRUE(qvpayload::write_raster_images(raster_));
    }
    qvtest::TempDir dir_;
    std::string datasets_, gr_, raster_;
};

TEST_F(Payload, StreamsHdf4WroteDecodeToWhatSdreaddataGives) {
    const std::vector<unsigned char> file = read_bytes(datasets_);
    for (const char *name : {"huffman1", "huffman2", "huffman8", "rle", "nbit"}) {
        SCOPED_TRACE(name);
        const Stored s = stored(datasets_, name);
        ASSERT_FALSE(s.values.empty());
        ASSERT_GT(s.length, 0);
        const quorvel_coder_params p = params_of(s);
        std::vector<unsigned char> out(s.values.size());
        std::size_t written = 0;
        EXPECT_EQ(
            quorvel_decode(s.coder, &p, file.data() + s.offset, static_cast<std::size_t>(s.length),
                           out.data(), out.size(), &written),
            QUORVEL_OK);
        EXPECT_EQ(written, out.size());
        EXPECT_TRUE(out == big_endian(s.values, s.type));
        // One byte short of the stream: the decoder stops inside it.
        if (s.coder != COMP_CODE_RLE) {
            const std::size_t cut = static_cast<std::size_t>(s.length) / 2;
            EXPECT_EQ(quorvel_decode(s.coder, &p, file.data() + s.offset, cut, out.data(),
                                     out.size(), &written),
                      QUORVEL_MALFORMED);
            EXPECT_LT(written, out.size());
        }
    }
}

TEST_F(Payload, DecodeRefusesWhatHdf4WouldNotDecode) {
    const unsigned char in[4] = {0x81, 7, 0, 1};
    unsigned char out[8];
    std::size_t written = 99;
    quorvel_coder_params p = QUORVEL_CODER_PARAMS_INIT;
    // RLE needs no settings: a run of 4 sevens, then one literal byte.
    EXPECT_EQ(quorvel_decode(QUORVEL_CODER_RLE, nullptr, in, 4, out, 5, &written), QUORVEL_OK);
    EXPECT_EQ(written, 5U);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 5),
              (std::vector<unsigned char>{7, 7, 7, 7, 1}));
    EXPECT_EQ(quorvel_decode(QUORVEL_CODER_RLE, nullptr, in, 4, out, 6, &written),
              QUORVEL_MALFORMED);
    EXPECT_EQ(written, 5U);
    struct Case {
        const char *what;
        int32_t coder;
        quorvel_coder_params params;
        const void *in;
        const void *out;
    };
    const Case cases[] = {
        {"unknown coder", COMP_CODE_DEFLATE, p, in, out},
        {"skip size 0", QUORVEL_CODER_SKPHUFF, p, in, out},
        {"n-bit of no type", QUORVEL_CODER_NBIT, p, in, out},
        {"n-bit field above the type",
         QUORVEL_CODER_NBIT,
         {sizeof p, 0, DFNT_INT16, 0, 0, 16, 4},
         in,
         out},
        {"n-bit field below bit 0",
         QUORVEL_CODER_NBIT,
         {sizeof p, 0, DFNT_INT16, 0, 0, 3, 5},
         in,
         out},
        {"no input", QUORVEL_CODER_RLE, p, nullptr, out},
        {"no output", QUORVEL_CODER_RLE, p, in, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            quorvel_decode(c.coder, &c.params, c.in, 4, const_cast<void *>(c.out), 4, &written),
            QUORVEL_REFUSED);
        EXPECT_EQ(written, 0U);
    }
    EXPECT_EQ(quorvel_decode(QUORVEL_CODER_SKPHUFF, nullptr, in, 4, out, 4, nullptr),
              QUORVEL_REFUSED);
    // A caller's older, shorter record: the members past it read as 0.
    p.size = 4;
    p.skip_size = 2;
    EXPECT_EQ(quorvel_decode(QUORVEL_CODER_SKPHUFF, &p, in, 4, out, 4, nullptr), QUORVEL_REFUSED);
}

TEST_F(Payload, UndamagedFilesPass) {
    std::string reason;
    for (const std::string &path : {datasets_, gr_, raster_}) {
        EXPECT_EQ(check(path, &reason), QUORVEL_OK) << path << ": " << reason;
        EXPECT_EQ(reason, "");
    }
    for (const char *name : {"Example6.hdf", "General_HDFobjects.hdf", "test_modis.hdf"}) {
        if (!qvtest::sample_exists(name)) continue;
        EXPECT_EQ(check(qvtest::sample(name), &reason), QUORVEL_OK) << name << ": " << reason;
    }
}

TEST_F(Payload, FlagsAreTheCheckOrRefused) {
    char reason[128];
    EXPECT_EQ(quorvel_check_file_flags(datasets_.c_str(), 0, reason, sizeof reason), QUORVEL_OK);
    EXPECT_EQ(quorvel_check_file_flags(datasets_.c_str(), 0x6, reason, sizeof reason),
              QUORVEL_REFUSED);
    EXPECT_STREQ(reason, "unknown check flags 0x6");
    EXPECT_EQ(quorvel_check_file_flags(nullptr, QUORVEL_CHECK_PAYLOADS, reason, sizeof reason),
              QUORVEL_NOT_FOUND);
    EXPECT_EQ(quorvel_check_file_flags(dir_.file("").c_str(), QUORVEL_CHECK_PAYLOADS, reason,
                                       sizeof reason),
              QUORVEL_MALFORMED);
    EXPECT_STREQ(reason, "a directory, not a file");
}

unsigned get16(const std::vector<unsigned char> &b, std::size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}
std::size_t get32(const std::vector<unsigned char> &b, std::size_t at) {
    return std::size_t{get16(b, at)} << 16 | get16(b, at + 2);
}
void put32(std::vector<unsigned char> &b, std::size_t at, std::size_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// The descriptor of the element at `offset`, and the compression header
// (a special element) that names compressed data `ref`.
Element at_offset(const std::vector<unsigned char> &b, std::size_t offset) {
    for (const Element &e : qvsweep::descriptors(b, nullptr))
        if (e.offset == offset && e.length > 0) return e;
    return {};
}
Element header_of(const std::vector<unsigned char> &b, unsigned ref) {
    for (const Element &e : qvsweep::descriptors(b, nullptr))
        if ((e.tag & 0x4000) != 0 && e.length >= 10 && get16(b, e.offset) == SPECIAL_COMP &&
            get16(b, e.offset + 8) == ref)
            return e;
    return {};
}
Element first_of(const std::vector<unsigned char> &b, unsigned tag) {
    const std::vector<Element> all = qvsweep::elements(b, tag);
    return all.empty() ? Element{} : all.front();
}

// Streams cut or grown where HDF4's decoder would run past them: each
// refused, with the reason, and only with the flag.
TEST_F(Payload, StreamsHdf4WouldReadPastAreRefused) {
    const std::vector<unsigned char> datasets = read_bytes(datasets_);
    const std::vector<unsigned char> raster = read_bytes(raster_);
    const std::vector<unsigned char> gr = read_bytes(gr_);
    const auto stream_of = [&](const char *name) {
        return at_offset(datasets, static_cast<std::size_t>(stored(datasets_, name).offset));
    };
    struct Case {
        const char *what;
        const std::vector<unsigned char> *file;
        std::vector<unsigned char> (*damage)(const std::vector<unsigned char> &, const Element &);
        Element element;
        const char *reason;  // its start
    };
    using Bytes = std::vector<unsigned char>;
    const Case cases[] = {
        {"a skipping-Huffman stream cut in half", &datasets,
         [](const Bytes &b, const Element &e) {
             Bytes d = b;
             put32(d, e.entry + 8, e.length / 2);
             return d;
         },
         stream_of("huffman2"), "skipping-Huffman data (tag 17086 ref"},
        {"an n-bit stream cut by 10 bytes", &datasets,
         [](const Bytes &b, const Element &e) {
             Bytes d = b;
             put32(d, e.entry + 8, e.length - 10);
             return d;
         },
         stream_of("nbit"), "n-bit data (tag 17086 ref"},
        {"a deflate stream whose header says twice its bytes", &datasets,
         [](const Bytes &b, const Element &e) {
             Bytes d = b;
             const Element h = header_of(b, get16(b, e.entry + 2));
             put32(d, h.offset + 4, 2 * get32(b, h.offset + 4));
             return d;
         },
         stream_of("deflate"), "deflate data (tag 17086 ref"},
        {"an RLE raster image cut in half", &raster,
         [](const Bytes &b, const Element &e) {
             Bytes d = b;
             put32(d, e.entry + 8, e.length / 2);
             return d;
         },
         first_of(raster, DFTAG_CI), "RLE image (tag 303 ref"},
        {"a JPEG image cut to its first 40 bytes", &gr,
         [](const Bytes &b, const Element &e) {
             Bytes d = b;
             put32(d, e.entry + 8, 40);
             return d;
         },
         first_of(gr, DFTAG_CI), "JPEG image (tag 303 ref"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.element.length, 0U);
        const std::string path = dir_.file("damaged.hdf");
        write_bytes(path, c.damage(*c.file, c.element));
        std::string reason;
        EXPECT_EQ(check(path, &reason), QUORVEL_MALFORMED);
        EXPECT_EQ(reason.rfind(c.reason, 0), 0U) << reason;
        char plain[256];
        EXPECT_EQ(quorvel_check_file(path.c_str(), plain, sizeof plain), QUORVEL_OK) << plain;
    }
}

}  // namespace
