// Storage maps: where the stored bytes of a dataset or a vdata lie, from
// HDF4's own inquiry calls.
#include <mfhdf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "alloc.h"
#include "internal.h"
#include "number_types.h"
#include "quorvel.h"
#include "report.h"

// HDF4 declares these only for its own mapping tools (mfdatainfo.h,
// hdatainfo.h behind DATAINFO_MASTER); the library exports them always.
extern "C" {
intn SDgetdatainfo(int32 sdsid, int32 *chk_coord, uintn start_block, uintn info_count,
                   int32 *offsetarray, int32 *lengtharray);
intn VSgetdatainfo(int32 vsid, uintn start_block, uintn info_count, int32 *offsetarray,
                   int32 *lengtharray);
}

namespace {

using quorvel::Held;
using SdsAccess = Held<SDendaccess>;
using VdataAccess = Held<VSdetach>;

// A map under construction, freed unless released to the caller.
class MapHolder {
  public:
    MapHolder() = default;
    MapHolder(const MapHolder &) = delete;
    MapHolder &operator=(const MapHolder &) = delete;
    ~MapHolder() { quorvel_map_free(map_); }
    bool allocate() {
        map_ = static_cast<quorvel_map *>(quorvel::heap_calloc(1, sizeof(quorvel_map)));
        return map_ != nullptr;
    }
    quorvel_map &get() { return *map_; }
    quorvel_map *release() {
        quorvel_map *m = map_;
        map_ = nullptr;
        return m;
    }

  private:
    quorvel_map *map_ = nullptr;
};

// Appends one piece, growing the array by doubling.
bool add_piece(quorvel_map &map, std::size_t &capacity, const quorvel_map_piece &piece) {
    if (map.piece_count == capacity) {
        const std::size_t grown = capacity == 0 ? 8 : capacity * 2;
        void *block = quorvel::heap_realloc(map.pieces, grown * sizeof(quorvel_map_piece));
        if (block == nullptr) return false;
        map.pieces = static_cast<quorvel_map_piece *>(block);
        capacity = grown;
    }
    map.pieces[map.piece_count++] = piece;
    return true;
}

constexpr bool host_is_little_endian() {
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// Native-flagged values are stored in the writing host's order; the file
// does not say which host, and HDF4 reads them as this host's.
bool stored_little_endian(int32 number_type) {
    if ((number_type & quorvel::litend_flag) != 0) return true;
    if ((number_type & quorvel::native_flag) != 0) return host_is_little_endian();
    return false;
}

// The offsets and lengths of one data element (a chunk when coord is set),
// counted first: HDF4 fills whole block tables whatever count it is given.
// Returns the number of blocks, or FAIL.
template <typename Inquire>
int32_t data_blocks(Inquire inquire, int32 *&offsets, int32 *&lengths) {
    offsets = nullptr;
    lengths = nullptr;
    const intn count = inquire(0U, nullptr, nullptr);
    if (count <= 0) return count;
    const auto n = static_cast<std::size_t>(count);
    offsets = static_cast<int32 *>(quorvel::heap_calloc(n, sizeof(int32)));
    lengths = static_cast<int32 *>(quorvel::heap_calloc(n, sizeof(int32)));
    if (offsets == nullptr || lengths == nullptr) return -2;
    return inquire(static_cast<uintn>(count), offsets, lengths);
}

// Blocks of one element as pieces, their positions running on from `start`.
// Returns QUORVEL_OK, QUORVEL_HDF_FAILED or QUORVEL_NO_MEMORY.
template <typename Inquire>
int32_t add_blocks(quorvel_map &map, std::size_t &capacity, const int32 *chunk, int32_t rank,
                   Inquire inquire, const char *what) {
    int32 *offsets = nullptr;
    int32 *lengths = nullptr;
    const int32_t count = data_blocks(inquire, offsets, lengths);
    int32_t status = QUORVEL_OK;
    if (count == -2) {
        status = QUORVEL_NO_MEMORY;
    } else if (count == FAIL) {
        QV_ERROR("%s of \"%s\" failed.\n", what, map.name);
        status = QUORVEL_HDF_FAILED;
    }
    int64_t position = 0;
    for (int32_t i = 0; status == QUORVEL_OK && i < count; ++i) {
        quorvel_map_piece piece{};
        piece.offset = offsets[i];
        piece.length = lengths[i];
        piece.position = position;
        if (chunk != nullptr) std::memcpy(piece.chunk, chunk, sizeof(int32) * rank);
        position += lengths[i];
        if (!add_piece(map, capacity, piece)) status = QUORVEL_NO_MEMORY;
    }
    std::free(offsets);
    std::free(lengths);
    return status;
}

int32_t element_size_of(int32 number_type) {
    const quorvel::NumberType *type = quorvel::find_number_type(quorvel::base_code(number_type));
    return type == nullptr ? 0 : type->size;
}

// The coder of a compressed dataset or of its chunks, with its parameters.
void set_coder(quorvel_map &map, comp_coder_t coder, const comp_info &info) {
    switch (coder) {
        case COMP_CODE_NONE:
            map.coder = QUORVEL_COMPRESS_NONE;
            return;
        case COMP_CODE_DEFLATE:
            map.coder = QUORVEL_COMPRESS_DEFLATE;
            map.coder_params[0] = info.deflate.level;
            return;
        case COMP_CODE_RLE:
            map.coder = QUORVEL_COMPRESS_RLE;
            return;
        case COMP_CODE_SKPHUFF:
            map.coder = QUORVEL_COMPRESS_SKPHUFF;
            map.coder_params[0] = info.skphuff.skp_size;
            return;
        case COMP_CODE_NBIT:
            map.coder = QUORVEL_COMPRESS_NBIT;
            map.coder_params[0] = info.nbit.start_bit;
            map.coder_params[1] = info.nbit.bit_len;
            map.coder_params[2] = info.nbit.sign_ext;
            map.coder_params[3] = info.nbit.fill_one;
            return;
        case COMP_CODE_SZIP:
            map.coder = QUORVEL_COMPRESS_SZIP;
            map.coder_params[0] = info.szip.options_mask;
            map.coder_params[1] = info.szip.pixels_per_block;
            return;
        default:
            map.coder = QUORVEL_COMPRESS_OTHER;
            return;
    }
}

// Pieces of every written chunk, in row-major order of the coordinates;
// `first_absent` gets the coordinates of the first unwritten chunk.
int32_t map_chunks(int32 sds_id, quorvel_map &map, std::size_t &capacity, bool &any_absent,
                   std::array<int32, H4_MAX_VAR_DIMS> &first_absent) {
    std::array<int32, H4_MAX_VAR_DIMS> grid{};
    for (int32_t d = 0; d < map.rank; ++d) {
        if (map.dims[d] == 0) return QUORVEL_OK;
        grid[d] = (map.dims[d] + map.chunk_lengths[d] - 1) / map.chunk_lengths[d];
    }
    std::array<int32, H4_MAX_VAR_DIMS> coord{};
    for (;;) {
        const std::size_t before = map.piece_count;
        const int32_t status = add_blocks(
            map, capacity, coord.data(), map.rank,
            [&](uintn count, int32 *offsets, int32 *lengths) {
                return SDgetdatainfo(sds_id, coord.data(), 0, count, offsets, lengths);
            },
            "SDgetdatainfo of a chunk");
        if (status != QUORVEL_OK) return status;
        if (map.piece_count == before && !any_absent) {
            any_absent = true;
            first_absent = coord;
        }
        int32_t d = map.rank - 1;
        while (d >= 0 && ++coord[d] == grid[d]) coord[d--] = 0;
        if (d < 0) return QUORVEL_OK;
    }
}

int32_t map_external(int32 sds_id, quorvel_map &map, std::size_t &capacity, intn name_length) {
    const auto size = static_cast<std::size_t>(name_length) + 1;
    map.external_path = static_cast<char *>(quorvel::heap_calloc(size, 1));
    if (map.external_path == nullptr) return QUORVEL_NO_MEMORY;
    int32 offset = 0;
    int32 length = 0;
    // HDF4 copies exactly name_length bytes and no zero byte: calloc gave it.
    if (SDgetexternalinfo(sds_id, static_cast<uintn>(name_length), map.external_path, &offset,
                          &length) == FAIL) {
        QV_ERROR("SDgetexternalinfo(%d) of \"%s\" failed.\n", sds_id, map.name);
        return QUORVEL_HDF_FAILED;
    }
    map.layout = QUORVEL_LAYOUT_EXTERNAL;
    quorvel_map_piece piece{};
    piece.offset = offset;
    piece.length = length;
    return add_piece(map, capacity, piece) ? QUORVEL_OK : QUORVEL_NO_MEMORY;
}

int64_t value_bytes(const quorvel_map &map) {
    int64_t bytes = map.element_size;
    for (int32_t d = 0; d < map.rank; ++d) bytes *= map.dims[d];
    return bytes;
}

// What HDF4 reads at `start`, where nothing is stored.
void read_absent_value(int32 sds_id, quorvel_map &map, int32 *start) {
    std::array<int32, H4_MAX_VAR_DIMS> edge{};
    for (int32_t d = 0; d < map.rank; ++d) edge[d] = 1;
    alignas(8) std::array<unsigned char, 8> value{};
    if (SDreaddata(sds_id, start, nullptr, edge.data(), value.data()) != FAIL)
        std::memcpy(map.absent_value, value.data(), value.size());
}

}  // namespace

namespace quorvel {

int32_t describe_sds(int32_t sds_id, quorvel_map &map, int32_t &attributes) {
    std::array<int32, H4_MAX_VAR_DIMS> dims{};
    int32 number_type = 0;
    int32 rank = 0;
    if (SDgetinfo(sds_id, map.name, &rank, dims.data(), &number_type, &attributes) == FAIL) {
        QV_ERROR("SDgetinfo(%d) failed.\n", sds_id);
        return QUORVEL_HDF_FAILED;
    }
    map.number_type = number_type;
    map.little_endian = stored_little_endian(number_type) ? 1 : 0;
    map.element_size = element_size_of(number_type);
    map.rank = rank;
    map.interlaced = 1;
    std::memcpy(map.dims, dims.data(), sizeof(int32) * static_cast<std::size_t>(rank));
    return QUORVEL_OK;
}

int32_t map_storage(int32_t sds_id, quorvel_map &map) {
    const int32 number_type = map.number_type;
    const int32 rank = map.rank;
    map.unlimited = rank > 0 && SDisrecord(sds_id) == TRUE ? 1 : 0;

    alignas(8) std::array<unsigned char, 8> fill{};
    // Never SDgetfillvalue: a _FillValue of another type or count would
    // overrun the 8 bytes.
    const quorvel::FillState fill_state =
        map.element_size > 0 ? quorvel::read_fill_value(sds_id, number_type, fill.data())
                             : quorvel::FillState::absent;
    if (fill_state == quorvel::FillState::read) {
        map.has_fill = 1;
        std::memcpy(map.fill_value, fill.data(), fill.size());
        std::memcpy(map.absent_value, fill.data(), fill.size());
    }

    HDF_CHUNK_DEF chunk_def{};
    int32 chunk_flags = HDF_NONE;
    if (SDgetchunkinfo(sds_id, &chunk_def, &chunk_flags) == FAIL) chunk_flags = HDF_NONE;
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info info{};
    if (SDgetcompinfo(sds_id, &coder, &info) == FAIL) coder = COMP_CODE_NONE;
    set_coder(map, coder, info);

    std::size_t capacity = 0;
    std::array<int32, H4_MAX_VAR_DIMS> absent_at{};
    bool any_absent = false;
    if ((chunk_flags & HDF_CHUNK) != 0) {
        map.layout = QUORVEL_LAYOUT_CHUNKED;
        std::memcpy(map.chunk_lengths, chunk_def.chunk_lengths,
                    sizeof(int32) * static_cast<std::size_t>(rank));
        const int32_t status = map_chunks(sds_id, map, capacity, any_absent, absent_at);
        if (status != QUORVEL_OK) return status;
    } else {
        const int32_t status = add_blocks(
            map, capacity, nullptr, 0,
            [&](uintn count, int32 *offsets, int32 *lengths) {
                return SDgetdatainfo(sds_id, nullptr, 0, count, offsets, lengths);
            },
            "SDgetdatainfo");
        if (status != QUORVEL_OK) return status;
        // HDF4 gives no blocks for an external element: only then is it
        // asked for one (each inquiry opens an access to the element).
        if (map.piece_count == 0) {
            const intn name_length = SDgetexternalinfo(sds_id, 0, nullptr, nullptr, nullptr);
            if (name_length > 0) return map_external(sds_id, map, capacity, name_length);
        }
        if (map.piece_count == 0)
            map.layout = QUORVEL_LAYOUT_EMPTY;
        else if (map.coder != QUORVEL_COMPRESS_NONE)
            map.layout = QUORVEL_LAYOUT_COMPRESSED;
        else if (map.piece_count > 1)
            map.layout = QUORVEL_LAYOUT_LINKED;
        else
            map.layout = QUORVEL_LAYOUT_CONTIGUOUS;
        const bool uncoded =
            map.layout == QUORVEL_LAYOUT_CONTIGUOUS || map.layout == QUORVEL_LAYOUT_LINKED;
        int64_t stored = 0;
        for (std::size_t i = 0; i < map.piece_count; ++i) stored += map.pieces[i].length;
        const int64_t wanted = value_bytes(map);
        if (map.layout == QUORVEL_LAYOUT_EMPTY || (uncoded && stored < wanted)) {
            // The first value past the stored bytes, as an index vector.
            int64_t index = map.element_size > 0 ? stored / map.element_size : 0;
            for (int32_t d = rank - 1; d >= 0; --d) {
                if (map.dims[d] == 0) return QUORVEL_OK;
                absent_at[d] = static_cast<int32>(index % map.dims[d]);
                index /= map.dims[d];
            }
            any_absent = wanted > 0;
        }
    }
    // HDF4 fills absent values from _FillValue as one value of the dataset's
    // type, reading past a narrower attribute: not asked then.
    if (any_absent && fill_state != quorvel::FillState::mismatched)
        read_absent_value(sds_id, map, absent_at.data());
    return QUORVEL_OK;
}

}  // namespace quorvel

namespace {

int32_t map_open_sds(int32 sds_id, quorvel_map &map) {
    int32_t attributes = 0;
    const int32_t status = quorvel::describe_sds(sds_id, map, attributes);
    return status == QUORVEL_OK ? quorvel::map_storage(sds_id, map) : status;
}

// Maps a dataset selected by name or index; *map was cleared by the caller.
int32_t map_selected(int32_t sd_id, quorvel::Selection selected, quorvel_map **map) {
    if (selected.index == FAIL) return QUORVEL_NOT_FOUND;
    SdsAccess access(selected.sds_id);
    if (access.id() == FAIL) {
        QV_ERROR("SDselect(%d,%d) failed.\n", sd_id, selected.index);
        return QUORVEL_HDF_FAILED;
    }
    MapHolder holder;
    if (!holder.allocate()) return QUORVEL_NO_MEMORY;
    const int32_t status = map_open_sds(access.id(), holder.get());
    if (status == QUORVEL_OK) *map = holder.release();
    return status;
}

int32_t map_vdata_fields(int32 vdata_id, quorvel_map &map) {
    const int32 count = VFnfields(vdata_id);
    if (count == FAIL) {
        QV_ERROR("VFnfields(%d) failed.\n", vdata_id);
        return QUORVEL_HDF_FAILED;
    }
    if (count == 0) return QUORVEL_OK;
    map.fields = static_cast<quorvel_map_field *>(
        quorvel::heap_calloc(static_cast<std::size_t>(count), sizeof(quorvel_map_field)));
    if (map.fields == nullptr) return QUORVEL_NO_MEMORY;
    map.field_count = count;
    int32_t offset = 0;
    for (int32 i = 0; i < count; ++i) {
        quorvel_map_field &field = map.fields[i];
        const char *name = VFfieldname(vdata_id, i);
        const int32 type = VFfieldtype(vdata_id, i);
        const int32 order = VFfieldorder(vdata_id, i);
        const int32 size = VFfieldesize(vdata_id, i);
        if (name == nullptr || type == FAIL || order == FAIL || size == FAIL) {
            QV_ERROR("field %d of vdata \"%s\" cannot be inquired.\n", i, map.name);
            return QUORVEL_HDF_FAILED;
        }
        std::strncpy(field.name, name, sizeof field.name - 1);
        field.number_type = type;
        field.little_endian = stored_little_endian(type) ? 1 : 0;
        field.order = order;
        field.offset = offset;
        offset += size;
    }
    map.element_size = offset;
    return QUORVEL_OK;
}

}  // namespace

extern "C" {

QUORVEL_API int32_t quorvel_map_sds(int32_t sd_id, const char *sds_name, quorvel_map **map) {
    if (sds_name == nullptr || map == nullptr) {
        QV_ERROR("quorvel_map_sds: no dataset name or no map pointer given.\n");
        return QUORVEL_REFUSED;
    }
    *map = nullptr;
    return map_selected(sd_id, quorvel::select_by_name(sd_id, sds_name), map);
}

QUORVEL_API int32_t quorvel_map_sds_at(int32_t sd_id, int32_t sds_index, quorvel_map **map) {
    if (map == nullptr) {
        QV_ERROR("quorvel_map_sds: no map pointer given.\n");
        return QUORVEL_REFUSED;
    }
    *map = nullptr;
    return map_selected(sd_id, quorvel::select_by_index(sd_id, sds_index), map);
}

QUORVEL_API int32_t quorvel_map_vdata(int32_t file_id, int32_t vdata_ref, quorvel_map **map) {
    if (map == nullptr) {
        QV_ERROR("quorvel_map_vdata: no map pointer given.\n");
        return QUORVEL_REFUSED;
    }
    *map = nullptr;
    if (vdata_ref <= 0) return QUORVEL_NOT_FOUND;
    VdataAccess vdata(VSattach(file_id, vdata_ref, "r"));
    if (vdata.id() == FAIL) return QUORVEL_NOT_FOUND;
    MapHolder holder;
    if (!holder.allocate()) return QUORVEL_NO_MEMORY;
    quorvel_map &m = holder.get();
    int32 records = 0;
    int32 interlace = 0;
    if (VSinquire(vdata.id(), &records, &interlace, nullptr, nullptr, m.name) == FAIL) {
        QV_ERROR("VSinquire(%d) failed.\n", vdata.id());
        return QUORVEL_HDF_FAILED;
    }
    m.rank = 1;
    m.dims[0] = records;
    m.interlaced = interlace == FULL_INTERLACE ? 1 : 0;
    int32_t status = map_vdata_fields(vdata.id(), m);
    if (status != QUORVEL_OK) return status;
    std::size_t capacity = 0;
    status = add_blocks(
        m, capacity, nullptr, 0,
        [&](uintn count, int32 *offsets, int32 *lengths) {
            return VSgetdatainfo(vdata.id(), 0, count, offsets, lengths);
        },
        "VSgetdatainfo");
    if (status != QUORVEL_OK) return status;
    m.layout = m.piece_count == 0   ? QUORVEL_LAYOUT_EMPTY
               : m.piece_count == 1 ? QUORVEL_LAYOUT_CONTIGUOUS
                                    : QUORVEL_LAYOUT_LINKED;
    *map = holder.release();
    return QUORVEL_OK;
}

QUORVEL_API void quorvel_map_free(quorvel_map *map) {
    if (map == nullptr) return;
    std::free(map->external_path);
    std::free(map->fields);
    std::free(map->pieces);
    std::free(map);
}

}  // extern "C"
