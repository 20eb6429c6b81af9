// Storage choices against contiguous, uncompressed storage: file size and
// the time of writing and reading a whole field.  The fields are shaped
// like test_modis.hdf's Fpar_1km and Lai_1km (2400 x 2400 uint8, and
// 1200 x 1200 float32 from Lai's calibration), but synthetic: every value
// of the sample's datasets is one fill class (254), which would compress
// 400:1 and say nothing about real products.
//
//   storage_write_<field>_<choice>/lib   quorvel_set_storage + sd_writedata
//   storage_write_<field>_<choice>/raw   the same field, contiguous, uncompressed
//   storage_read_<field>_<choice>/lib    sd_readdata of the whole field
//   storage_read_<field>_<choice>/raw    the same from the uncompressed file
#include <mfhdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

struct Field {
    const char *name;
    int32 type;
    int32 rows, cols;
    std::vector<unsigned char> bytes;
};

struct Choice {
    const char *name;
    int32_t compression, level, chunking;
};

constexpr Choice choices[] = {
    {"chunked", QUORVEL_COMPRESS_NONE, 6, QUORVEL_CHUNK_AUTO},
    {"deflate1", QUORVEL_COMPRESS_DEFLATE, 1, QUORVEL_CHUNK_AUTO},
    {"deflate6", QUORVEL_COMPRESS_DEFLATE, 6, QUORVEL_CHUNK_AUTO},
    {"deflate9", QUORVEL_COMPRESS_DEFLATE, 9, QUORVEL_CHUNK_AUTO},
    {"rle", QUORVEL_COMPRESS_RLE, 6, QUORVEL_CHUNK_AUTO},
    {"skphuff", QUORVEL_COMPRESS_SKPHUFF, 6, QUORVEL_CHUNK_AUTO},
};

// MOD15-like values: valid Fpar or Lai 0-100, 254 for water, 255 for
// fill.  A smooth field of three wavelengths (37, 113 and 401 pixels) plus
// pixel noise of +-6, water where a slow field dips, 1 % scattered fill.
std::vector<uint8> modis_like(int32 side, unsigned seed) {
    std::vector<uint8> values(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    std::uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    for (int32 i = 0; i < side; ++i) {
        for (int32 j = 0; j < side; ++j) {
            const double y = i, x = j;
            const double slow = std::sin(y / 401.0) * std::cos(x / 331.0);
            const double v = 50 + 25 * std::sin(y / 113.0 + x / 151.0) +
                             15 * std::cos(x / 37.0 - y / 53.0) + 10 * slow;
            const std::uint32_t r = next();
            uint8 out;
            if (slow < -0.45)
                out = 254;
            else if (r % 100 == 0)
                out = 255;
            else
                out = static_cast<uint8>(std::clamp(v + static_cast<int>(r % 13) - 6, 0.0, 100.0));
            values[static_cast<std::size_t>(i) * static_cast<std::size_t>(side) + j] = out;
        }
    }
    return values;
}

const Field &field(bool byte_field) {
    static const Field fields[2] = {
        [] {
            const int32 side = small() ? 240 : 2400;
            const std::vector<uint8> fpar = modis_like(side, 1);
            return Field{"uint8", DFNT_UINT8, side, side, {fpar.begin(), fpar.end()}};
        }(),
        [] {
            // Lai through its calibration (0.1 x stored); water and fill as -999.
            const int32 side = small() ? 120 : 1200;
            const std::vector<uint8> lai = modis_like(side, 2);
            Field f{"float32", DFNT_FLOAT32, side, side, {}};
            f.bytes.resize(lai.size() * sizeof(float));
            for (std::size_t k = 0; k < lai.size(); ++k) {
                const float v = lai[k] > 100 ? -999.0F : 0.1F * static_cast<float>(lai[k]);
                std::memcpy(f.bytes.data() + k * sizeof v, &v, sizeof v);
            }
            return f;
        }(),
    };
    return fields[byte_field ? 0 : 1];
}

double last_file_bytes = 0;

// Writes the field into a new file, with the choice or contiguous.
void write_field(const Field &f, const Choice *choice, const std::string &file) {
    const std::string path = folder().file(file);
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    int32 dims[2] = {f.rows, f.cols};
    if (choice != nullptr) {
        const int32 id = SDcreate(sd, "field", f.type, 2, dims);
        SDendaccess(id);
        quorvel_storage s = QUORVEL_STORAGE_INIT;
        s.compression = choice->compression;
        s.deflate_level = choice->level;
        s.chunking = choice->chunking;
        check(quorvel_set_storage(sd, "field", &s) == QUORVEL_OK, "quorvel_set_storage");
        check(sd_writedata(sd, "field", f.bytes.data(), 0, 0, 0, f.rows, f.cols, 1) == 0,
              "sd_writedata");
    } else {
        const int32 id = SDcreate(sd, "field", f.type, 2, dims);
        int32 start[2] = {0, 0};
        check(
            SDwritedata(id, start, nullptr, dims, const_cast<unsigned char *>(f.bytes.data())) == 0,
            "SDwritedata");
        SDendaccess(id);
    }
    SDend(sd);
    struct stat st {};
    stat(path.c_str(), &st);
    last_file_bytes = static_cast<double>(st.st_size);
}

void read_field(const std::string &path, const Field &f, std::vector<unsigned char> &out) {
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    sd_readdata(sd, "field", out.data(), 0, 0, 0, f.rows, f.cols, 1);
    SDend(sd);
}

void add_storage_cases() {
    for (const bool byte_field : {true, false}) {
        for (const Choice &choice : choices) {
            const Choice *c = &choice;
            const std::string suffix =
                std::string(byte_field ? "uint8" : "float32") + "_" + c->name;
            const std::string lib_file = "storage_" + suffix + ".hdf";
            const std::string raw_file =
                std::string("storage_") + (byte_field ? "uint8" : "float32") + "_contiguous.hdf";
            cases().push_back(
                {"storage_write_" + suffix,
                 {[byte_field] { field(byte_field); },
                  [byte_field, c, lib_file] { write_field(field(byte_field), c, lib_file); }},
                 {[byte_field] { field(byte_field); },
                  [byte_field, raw_file] { write_field(field(byte_field), nullptr, raw_file); }},
                 Measure::wall_time,
                 static_cast<std::int64_t>(field(byte_field).bytes.size()),
                 1,
                 true,
                 [] { return last_file_bytes; }});
            static std::vector<std::vector<unsigned char>> buffers;
            buffers.reserve(2 * std::size(choices));  // the cases hold references
            buffers.emplace_back(field(byte_field).bytes.size());
            std::vector<unsigned char> &buffer = buffers.back();
            cases().push_back(
                {"storage_read_" + suffix,
                 {[byte_field, c, lib_file] { write_field(field(byte_field), c, lib_file); },
                  [byte_field, lib_file, &buffer] {
                      read_field(folder().file(lib_file), field(byte_field), buffer);
                  }},
                 {[byte_field, raw_file] { write_field(field(byte_field), nullptr, raw_file); },
                  [byte_field, raw_file, &buffer] {
                      read_field(folder().file(raw_file), field(byte_field), buffer);
                  }},
                 Measure::wall_time,
                 static_cast<std::int64_t>(field(byte_field).bytes.size()),
                 1});
        }
    }
}

const Family family(add_storage_cases);

}  // namespace
