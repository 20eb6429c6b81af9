// Writes one dataset per storage choice for independent readers to check,
// and prints what each should hold, one JSON object a line.
//   quorvel_write_storage write <path>    the file and its manifest
//   quorvel_write_storage chunks <path>   chunk flags and lengths of each
//                                          dataset, from a read-only open
//   quorvel_write_storage describe <path> quorvel_get_storage and
//                                          quorvel_get_scaling of each
#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel.h"

namespace {

struct Compression {
    int32_t code, level;
};
constexpr std::array<Compression, 5> compressions{{{QUORVEL_COMPRESS_NONE, 6},
                                                   {QUORVEL_COMPRESS_DEFLATE, 1},
                                                   {QUORVEL_COMPRESS_DEFLATE, 9},
                                                   {QUORVEL_COMPRESS_RLE, 6},
                                                   {QUORVEL_COMPRESS_SKPHUFF, 6}}};
constexpr std::array<int32_t, 3> chunkings{QUORVEL_CHUNK_NONE, QUORVEL_CHUNK_EXPLICIT,
                                           QUORVEL_CHUNK_AUTO};

struct Shape {
    int32 rank;
    std::array<int32, 3> dims, chunk;
};
constexpr std::array<Shape, 3> shapes{
    {{1, {500, 1, 1}, {64, 1, 1}}, {2, {40, 30, 1}, {16, 7, 1}}, {3, {3, 20, 25}, {2, 8, 25}}}};

template <typename T>
void put(double v, unsigned char *out) {
    const auto x = static_cast<T>(v);
    std::memcpy(out, &x, sizeof x);
}

// The types in the order the datasets take them, each with a fill value
// outside the pattern.
struct Type {
    int32 code;
    double fill;
    bool is_signed, is_float;
    void (*store)(double, unsigned char *);
};
constexpr std::array<Type, 8> types{{
    {DFNT_UINT8, 255, false, false, put<uint8_t>},
    {DFNT_INT16, -9999, true, false, put<int16_t>},
    {DFNT_FLOAT32, -9999.5, true, true, put<float>},
    {DFNT_INT32, -99999, true, false, put<int32_t>},
    {DFNT_FLOAT64, -1e300, true, true, put<double>},
    {DFNT_UINT16, 65535, false, false, put<uint16_t>},
    {DFNT_INT8, -128, true, false, put<int8_t>},
    {DFNT_UINT32, 4000000000.0, false, false, put<uint32_t>},
}};

// The value at a flat index; the checker computes the same.
double pattern(const Type &type, std::size_t flat) {
    double v = static_cast<double>((flat * 7) % 101);
    if (type.is_signed) v -= 50;
    if (type.is_float) v *= 0.25;
    return v;
}

int write_file(const char *path) {
    const int32 sd = SDstart(path, DFACC_CREATE);
    if (sd == FAIL) return 1;
    int status = 0;
    int index = 0;
    for (const Compression &c : compressions) {
        for (const int32_t chunking : chunkings) {
            for (const bool with_fill : {false, true}) {
                const Shape &shape = shapes[static_cast<std::size_t>(index) % shapes.size()];
                const Type &t = types[static_cast<std::size_t>(index) % types.size()];
                const int32 type = t.code;
                const int32 size = DFKNTsize(type);
                const std::string name = "d" + std::to_string(index);
                const int32_t scaling = index % 4 == 0   ? QUORVEL_SCALING_CF
                                        : index % 4 == 1 ? QUORVEL_SCALING_HDF4_CAL
                                                         : QUORVEL_SCALING_NONE;
                const double scale = scaling == QUORVEL_SCALING_CF ? 0.5 : 0.01;
                const double offset = scaling == QUORVEL_SCALING_CF ? 10.0 : 3.0;
                ++index;

                const int32 id = SDcreate(sd, name.c_str(), type, shape.rank,
                                          const_cast<int32 *>(shape.dims.data()));
                if (id == FAIL || SDendaccess(id) == FAIL) return 1;
                quorvel_storage storage = QUORVEL_STORAGE_INIT;
                storage.compression = c.code;
                storage.deflate_level = c.level;
                storage.chunking = chunking;
                for (int32 i = 0; i < shape.rank; ++i) storage.chunk_lengths[i] = shape.chunk[i];
                std::array<unsigned char, 8> fill{};
                t.store(t.fill, fill.data());
                if (with_fill) storage.fill_value = fill.data();
                status |= quorvel_set_storage(sd, name.c_str(), &storage);
                if (scaling != QUORVEL_SCALING_NONE)
                    status |= quorvel_set_scaling(sd, name.c_str(), scaling, scale, offset);

                // Pieces of a fifth of dimension 0, each one call; with a
                // fill value only the first half of dimension 0 is written.
                const int32 rows = with_fill ? std::max(1, shape.dims[0] / 2) : shape.dims[0];
                const int32 piece = std::max(1, shape.dims[0] / 5);
                const std::size_t row_values = static_cast<std::size_t>(shape.dims[1]) *
                                               static_cast<std::size_t>(shape.dims[2]);
                for (int32 r = 0; r < rows; r += piece) {
                    const int32 n = std::min(piece, rows - r);
                    std::vector<unsigned char> values(static_cast<std::size_t>(n) * row_values *
                                                      static_cast<std::size_t>(size));
                    for (std::size_t k = 0; k < static_cast<std::size_t>(n) * row_values; ++k)
                        t.store(pattern(t, static_cast<std::size_t>(r) * row_values + k),
                                values.data() + k * static_cast<std::size_t>(size));
                    status |= sd_writedata(sd, name.c_str(), values.data(), r, 0, 0, n,
                                           shape.dims[1], shape.dims[2]);
                }
                std::printf("{\"name\": \"%s\", \"type\": %d, \"dims\": [", name.c_str(), type);
                for (int32 i = 0; i < shape.rank; ++i)
                    std::printf(i > 0 ? ", %d" : "%d", shape.dims[i]);
                std::printf("], \"compression\": %d, \"level\": %d, \"chunking\": %d, \"chunk\": [",
                            c.code, c.level, chunking);
                for (int32 i = 0; i < shape.rank; ++i)
                    std::printf(i > 0 ? ", %d" : "%d", shape.chunk[i]);
                std::printf("], \"fill\": ");
                if (with_fill)
                    std::printf("%.17g", t.fill);
                else
                    std::printf("null");
                std::printf(
                    ", \"rows_written\": %d, \"scaling\": %d, \"scale\": %.17g, "
                    "\"offset\": %.17g}\n",
                    rows, scaling, scale, offset);
            }
        }
    }
    if (SDend(sd) == FAIL) return 1;
    return status == 0 ? 0 : 1;
}

// Calls fn(sd, sds_id, name, rank, type) for each dataset of a read-only
// open; false when the file cannot be opened or fn fails.
template <typename F>
bool each_dataset(const char *path, F &&fn) {
    const int32 sd = SDstart(path, DFACC_READ);
    if (sd == FAIL) return false;
    int32 count = 0, file_atts = 0;
    SDfileinfo(sd, &count, &file_atts);
    bool ok = true;
    for (int32 i = 0; i < count; ++i) {
        const int32 id = SDselect(sd, i);
        std::array<char, H4_MAX_NC_NAME> name{};
        int32 rank = 0, type = 0, natts = 0;
        std::array<int32, H4_MAX_VAR_DIMS> dims{};
        SDgetinfo(id, name.data(), &rank, dims.data(), &type, &natts);
        ok = fn(sd, id, name.data(), rank, type) && ok;
        SDendaccess(id);
    }
    SDend(sd);
    return ok;
}

int print_chunks(const char *path) {
    return each_dataset(path,
                        [](int32, int32 id, const char *name, int32 rank, int32) {
                            HDF_CHUNK_DEF def{};
                            int32 flags = -1;
                            if (SDgetchunkinfo(id, &def, &flags) == FAIL) flags = -1;
                            std::printf("{\"name\": \"%s\", \"flags\": %d, \"lengths\": [", name,
                                        flags);
                            for (int32 d = 0; flags > 0 && d < rank; ++d)
                                std::printf(d > 0 ? ", %d" : "%d", def.chunk_lengths[d]);
                            std::printf("]}\n");
                            return true;
                        })
               ? 0
               : 1;
}

// What the library itself reports of each dataset (through its own
// accesses, next to the listing's).
int print_description(const char *path) {
    return each_dataset(
               path,
               [](int32 sd, int32, const char *name, int32 rank, int32 type) {
                   quorvel_storage storage = QUORVEL_STORAGE_INIT;
                   std::array<unsigned char, 8> fill{};
                   int32_t convention = -1;
                   double scale = 0, offset = 0;
                   if (quorvel_get_storage(sd, name, &storage, fill.data()) != QUORVEL_OK ||
                       quorvel_get_scaling(sd, name, &convention, &scale, &offset) != QUORVEL_OK)
                       return false;
                   std::printf(
                       "{\"name\": \"%s\", \"compression\": %d, \"level\": %d, \"skip\": %d, "
                       "\"chunking\": %d, \"lengths\": [",
                       name, storage.compression, storage.deflate_level, storage.skip_size,
                       storage.chunking);
                   for (int32 d = 0; d < rank; ++d)
                       std::printf(d > 0 ? ", %d" : "%d", storage.chunk_lengths[d]);
                   std::printf("], \"fill\": ");
                   double v = 0;
                   if (storage.fill_value != nullptr &&
                       quorvel_unpack(QUORVEL_SCALING_NONE, 1, 0, type, fill.data(), 1, nullptr,
                                      &v) == QUORVEL_OK)
                       std::printf("%.17g", v);
                   else
                       std::printf("null");
                   std::printf(", \"scaling\": %d, \"scale\": %.17g, \"offset\": %.17g}\n",
                               convention, scale, offset);
                   return true;
               })
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_file(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "chunks") == 0) return print_chunks(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "describe") == 0) return print_description(argv[2]);
    std::fprintf(stderr, "usage: %s write|chunks|describe <path>\n", argv[0]);
    return 2;
}
