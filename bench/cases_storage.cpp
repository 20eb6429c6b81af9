// Storage choices against contiguous, uncompressed storage: file size and
// the time of writing and reading a whole field.  The fields are
// test_modis.hdf's own: Fpar_1km (uint8) tiled 2 x 2 to 2400 x 2400, and
// Lai_1km through its calibration (0.1 x stored) as 1200 x 1200 float32.
// Without the sample, a smooth field with speckle of the same value range
// stands in (the table in bench/README.md is from the sample).
//
//   storage_write_<field>_<choice>/lib   quorvel_set_storage + sd_writedata
//   storage_write_<field>_<choice>/raw   the same field, contiguous, uncompressed
//   storage_read_<field>_<choice>/lib    sd_readdata of the whole field
//   storage_read_<field>_<choice>/raw    the same from the uncompressed file
#include <mfhdf.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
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

// One 1200 x 1200 uint8 dataset of the sample, or a stand-in.
std::vector<uint8> sample_field(const char *name) {
    constexpr std::size_t n = 1200;
    std::vector<uint8> values(n * n);
#ifdef QUORVEL_SAMPLE_DIR
    const std::string path = std::string(QUORVEL_SAMPLE_DIR) + "/test_modis.hdf";
    if (std::filesystem::exists(path)) {
        const int32 sd = SDstart(path.c_str(), DFACC_READ);
        const int32 id = SDselect(sd, SDnametoindex(sd, name));
        int32 start[2] = {0, 0}, edge[2] = {1200, 1200};
        const bool ok = SDreaddata(id, start, nullptr, edge, values.data()) == 0;
        SDendaccess(id);
        SDend(sd);
        if (ok) return values;
    }
#endif
    // Smooth 0-100 values, every 13th value speckled, fill (255) on a band.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = 50 + 40 * std::sin(static_cast<double>(i) / 90.0) *
                                      std::cos(static_cast<double>(j) / 70.0);
            const std::size_t k = i * n + j;
            values[k] = i > 900 && j < 300 ? 255 : static_cast<uint8>(v + (k % 13 == 0 ? 7 : 0));
        }
    return values;
}

const Field &field(bool byte_field) {
    static const Field fields[2] = {
        [] {
            const std::vector<uint8> fpar = sample_field("Fpar_1km");
            const int32 side = small() ? 240 : 2400;
            Field f{"uint8", DFNT_UINT8, side, side, {}};
            f.bytes.resize(static_cast<std::size_t>(side) * side);
            for (int32 i = 0; i < side; ++i)
                for (int32 j = 0; j < side; ++j)
                    f.bytes[static_cast<std::size_t>(i) * side + j] =
                        fpar[static_cast<std::size_t>(i % 1200) * 1200 + j % 1200];
            return f;
        }(),
        [] {
            const std::vector<uint8> lai = sample_field("Lai_1km");
            const int32 side = small() ? 120 : 1200;
            Field f{"float32", DFNT_FLOAT32, side, side, {}};
            f.bytes.resize(static_cast<std::size_t>(side) * side * sizeof(float));
            auto *out = reinterpret_cast<float *>(f.bytes.data());
            for (int32 i = 0; i < side; ++i)
                for (int32 j = 0; j < side; ++j)
                    out[static_cast<std::size_t>(i) * side + j] =
                        0.1F * static_cast<float>(lai[static_cast<std::size_t>(i) * 1200 + j]);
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
