// SD call wrappers, dataset creation, vgroup membership, readers by name,
// vdata reading, the file description and the element size of number types.
#include "quorvel.h"

#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "alloc.h"
#include "internal.h"
#include "io.h"
#include "number_types.h"
#include "report.h"

static_assert(std::is_same_v<int32, int32_t>, "HDF4's int32 must be the header's int32_t");
static_assert(QUORVEL_NAME_SIZE == H4_MAX_NC_NAME && QUORVEL_MAX_DIMS == H4_MAX_VAR_DIMS);

namespace {

constexpr int32_t max_wrapper_rank = 3;
constexpr int32_t unlimited_block_size = 0x400000;  // 4 MiB

using HyperslabVector = std::array<int32, H4_MAX_VAR_DIMS>;

// Vectors of HDF4's full length, so a dataset of any rank reads only what is
// set: dimensions past the third stay at index 0 with edge 1.
HyperslabVector hyperslab(int32_t v0, int32_t v1, int32_t v2, int32_t rest) {
    HyperslabVector v{};
    v.fill(rest);
    v[0] = v0;
    v[1] = v1;
    v[2] = v2;
    return v;
}

bool is_given(const char *text) {
    return text != nullptr && text[0] != '\0';
}

// Shape of one dataset as SDgetinfo gives it; zeroed, so a failed call
// leaves sizes of 0.
struct SdsInfo {
    std::array<char, H4_MAX_NC_NAME> name{};
    int32 rank = 0;
    HyperslabVector dims{};
    int32 number_type = 0;
    int32 natts = 0;
};

intn get_info(int32 sds_id, SdsInfo &info, int32 *dims) {
    return SDgetinfo(sds_id, info.name.data(), &info.rank, dims, &info.number_type, &info.natts);
}

// Largest element of any number type: bounds a request's bytes before its
// type is known.
constexpr std::size_t widest_element = 8;

// Upper bound of a request's bytes from its edges alone (unused edges are 0
// or 1), capped once it passes a piece.
std::size_t estimated_bytes(const int32 *edge) {
    std::size_t bytes = widest_element;
    for (int i = 0; i < H4_MAX_VAR_DIMS && bytes <= quorvel::transfer_piece_bytes; ++i)
        bytes *= static_cast<std::size_t>(std::max<int32>(edge[i], 1));
    return bytes;
}

// Bytes of one first-dimension row of the request, or 0 when the request
// is not one HDF4 accepts whole: every used start and edge in range, the
// dataset holding records and a known type.
std::size_t row_bytes(const SdsInfo &info, const int32 *start, const int32 *edge) {
    if (info.rank < 1 || info.rank > H4_MAX_VAR_DIMS) return 0;
    const int32 size = DFKNTsize(info.number_type);
    if (size <= 0) return 0;
    std::size_t bytes = static_cast<std::size_t>(size);
    for (int32 i = 0; i < info.rank; ++i) {
        if (start[i] < 0 || edge[i] < 1 ||
            std::int64_t{start[i]} + std::int64_t{edge[i]} > std::int64_t{info.dims[i]})
            return 0;
        if (i > 0 && __builtin_mul_overflow(bytes, static_cast<std::size_t>(edge[i]), &bytes))
            return 0;
    }
    return bytes;
}

// A compressed dataset would be decoded from its start again for every
// piece.
bool is_compressed(int32 sds_id) {
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info compression{};
    return SDgetcompinfo(sds_id, &coder, &compression) == FAIL || coder != COMP_CODE_NONE;
}

// Asked only once the access has moved data: SDgetchunkinfo as the first
// data call of an access leaves it refusing every later SDwritedata.
bool is_chunked(int32 sds_id) {
    HDF_CHUNK_DEF chunking{};
    int32 flags = HDF_NONE;
    return SDgetchunkinfo(sds_id, &chunking, &flags) == FAIL || flags != HDF_NONE;
}

// One hyperslab transfer by name; `call_name` is echoed in the report.
template <typename Transfer, typename Data>
int32_t transfer_by_name(Transfer transfer, const char *call_name, int32_t sd_id,
                         const char *sds_name, Data *data, int32_t start0, int32_t start1,
                         int32_t start2, int32_t edge0, int32_t edge1, int32_t edge2) {
    int32_t sds_id = FAIL;
    const int32_t status = sd_select(sd_id, sds_name, &sds_id);
    if (status != QUORVEL_OK) return status;

    HyperslabVector start = hyperslab(start0, start1, start2, 0);
    HyperslabVector edge = hyperslab(edge0, edge1, edge2, 1);
    // HDF4 takes non-const data for both directions.
    void *buffer = const_cast<void *>(static_cast<const void *>(data));
    if (transfer(sds_id, start.data(), edge.data(), buffer) == FAIL) {
        QV_ERROR("%s(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) failed.\n", call_name, sds_id, start0,
                 start1, start2, edge0, edge1, edge2, static_cast<const void *>(data));
        return QUORVEL_HDF_FAILED;  // the access stays open on this path
    }
    return sd_endaccess(sds_id);
}

// One attribute CreateSDS may set, and whether this call sets it.
struct OptionalAttribute {
    const char *name;
    int32 number_type;
    int32 count;
    const void *data;
    bool wanted;
    bool refused;  // wanted, but the values cannot be written
};

// A text attribute with its zero byte; its length is taken only when wanted.
OptionalAttribute text_attribute(const char *name, const char *text, bool wanted) {
    const auto count = wanted ? static_cast<int32>(std::strlen(text) + 1) : 0;
    return {name, DFNT_CHAR8, count, text, wanted, false};
}

// Saturating conversions: bounds beyond the intermediate type are clamped so
// that the conversion is always defined.
int32_t saturate_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

int64_t saturate_int64(double v) {
    constexpr double two_pow_63 = 9223372036854775808.0;
    if (std::isnan(v)) return 0;
    if (v < -two_pow_63) return INT64_MIN;
    if (v >= two_pow_63) return INT64_MAX;
    return static_cast<int64_t>(v);
}

float saturate_float(double v) {
    if (v > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (v < static_cast<double>(-FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(v);
}

template <typename T>
std::size_t store_pair(unsigned char *out, T low, T high) {
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + sizeof low, &high, sizeof high);
    return 2 * sizeof(T);
}

constexpr int32_t read_sds_failed = -2;

// getDims and get_type: look up, SDgetinfo into `dims`, end the access.
int32_t info_by_name(int32_t sd_id, const char *sds_name, SdsInfo &info, int32 *dims) {
    const quorvel::Selection selected = quorvel::select_by_name(sd_id, sds_name);
    if (selected.index == FAIL) {
        quorvel::report_seek_error();
        return QUORVEL_NOT_FOUND;
    }
    get_info(selected.sds_id, info, dims);
    SDendaccess(selected.sds_id);
    return QUORVEL_OK;
}

// Closes an HDF4 file opened with Hopen when it goes out of scope.
class OpenFile {
  public:
    explicit OpenFile(int32 id) : id_(id) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() {
        if (id_ != FAIL) Hclose(id_);
    }
    int32 id() const { return id_; }

  private:
    int32 id_;
};

// The text of the latest GetFileDesc; earlier texts are kept for their holders.
char *desc_buffer = nullptr;

// Every description text stays valid for the life of the process.  Holding
// them all from one place keeps them reachable, so that leak checkers (the
// host's, valgrind) can tell them from real leaks.
class KeptTexts {
  public:
    // Makes room for one more text before it is allocated, so that a text is
    // never handed out unlisted.  False when memory runs out.
    bool reserve() {
        if (count_ < capacity_) return true;
        const std::size_t capacity = capacity_ == 0 ? 8 : 2 * capacity_;
        void *grown = quorvel::heap_realloc(texts_, capacity * sizeof *texts_);
        if (grown == nullptr) return false;
        texts_ = static_cast<char **>(grown);
        capacity_ = capacity;
        return true;
    }
    void keep(char *text) { texts_[count_++] = text; }  // after reserve()

  private:
    char **texts_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};
KeptTexts kept_texts;

}  // namespace

namespace quorvel {

Selection select_by_name(int32_t sd_id, const char *sds_name) {
    Selection selected{SDnametoindex(sd_id, sds_name), FAIL};
    if (selected.index != FAIL) selected.sds_id = SDselect(sd_id, selected.index);
    return selected;
}

Selection select_by_index(int32_t sd_id, int32_t sds_index) {
    int32 datasets = 0;
    int32 file_attributes = 0;
    if (sds_index < 0 || SDfileinfo(sd_id, &datasets, &file_attributes) == FAIL ||
        sds_index >= datasets)
        return {FAIL, FAIL};
    return {sds_index, SDselect(sd_id, sds_index)};
}

std::size_t encode_valid_range(int32_t number_type, double low, double high, unsigned char *out) {
    switch (number_type) {
        case DFNT_FLOAT32:
            return store_pair(out, saturate_float(low), saturate_float(high));
        case DFNT_INT8:
        case DFNT_UINT8:
            return store_pair(out, static_cast<uint8_t>(saturate_int32(low)),
                              static_cast<uint8_t>(saturate_int32(high)));
        case DFNT_INT16:
        case DFNT_UINT16:
            return store_pair(out, static_cast<uint16_t>(saturate_int32(low)),
                              static_cast<uint16_t>(saturate_int32(high)));
        case DFNT_INT32:
            return store_pair(out, saturate_int32(low), saturate_int32(high));
        case DFNT_UINT32:
            return store_pair(out, static_cast<uint32_t>(saturate_int64(low)),
                              static_cast<uint32_t>(saturate_int64(high)));
        default:
            return 0;
    }
}

int32_t read_in_pieces(int32_t sds_id, int32_t *start, int32_t *edge, void *data) {
    if (data == nullptr || estimated_bytes(edge) <= transfer_piece_bytes)
        return SDreaddata(sds_id, start, nullptr, edge, data);

    SdsInfo info;
    if (get_info(sds_id, info, info.dims.data()) == FAIL)
        return SDreaddata(sds_id, start, nullptr, edge, data);
    const std::size_t row = row_bytes(info, start, edge);
    const auto rows_per_piece = static_cast<int32>(
        std::max<std::size_t>(1, transfer_piece_bytes / std::max<std::size_t>(row, 1)));
    if (row == 0 || rows_per_piece >= edge[0] || is_compressed(sds_id))
        return SDreaddata(sds_id, start, nullptr, edge, data);

    HyperslabVector piece_start{};
    HyperslabVector piece_edge{};
    std::copy_n(start, H4_MAX_VAR_DIMS, piece_start.begin());
    std::copy_n(edge, H4_MAX_VAR_DIMS, piece_edge.begin());
    for (int32 done = 0; done < edge[0];) {
        piece_start[0] = start[0] + done;
        piece_edge[0] = std::min(rows_per_piece, edge[0] - done);
        // Chunks are cached by HDF4 itself: after the first piece, the rest in one call.
        if (done > 0 && done == rows_per_piece && is_chunked(sds_id))
            piece_edge[0] = edge[0] - done;
        void *at = static_cast<unsigned char *>(data) + static_cast<std::size_t>(done) * row;
        if (SDreaddata(sds_id, piece_start.data(), nullptr, piece_edge.data(), at) == FAIL)
            return FAIL;
        done += piece_edge[0];
    }
    return SUCCEED;
}

std::size_t place_semicolon(char *text, std::size_t length) {
    const auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t last = length;
    while (last > 0 && is_blank(text[last - 1])) --last;
    if (last > 0 && text[last - 1] != ';') {
        // Takes the place of the first trailing blank, or extends the text.
        text[last] = ';';
        if (last == length) ++length;
    }
    text[length] = '\0';
    return length;
}

}  // namespace quorvel

extern "C" {

int32_t hdf_sizeof(int32_t number_type) {
    for (const int32_t flag : {0, quorvel::native_flag, quorvel::litend_flag}) {
        if (number_type < flag) continue;
        const quorvel::NumberType *type = quorvel::find_number_type(number_type - flag);
        if (type == nullptr) continue;
        // HDF4 has no flagged character types.
        const bool character =
            type->kind == quorvel::ValueKind::char8 || type->kind == quorvel::ValueKind::uchar8;
        if (flag == 0 || !character) return type->size;
    }
    return 0;
}

int32_t sd_setattr(int32_t sds_id, const char *attr_name, int32_t number_type, int32_t count,
                   const void *data) {
    if (SDsetattr(sds_id, attr_name, number_type, count, data) != 0) {
        QV_ERROR("SDsetattr(%d,\"%s\",%d,%d,data) failed.  ", sds_id, attr_name, number_type,
                 count);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t sd_endaccess(int32_t sds_id) {
    if (SDendaccess(sds_id) != 0) {
        QV_ERROR("SDendaccess(%d) failed.  ", sds_id);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t sd_setdimname(int32_t sds_id, int32_t dim_index, const char *dim_name) {
    const int32 dim_id = SDgetdimid(sds_id, dim_index);
    if (dim_id == FAIL) {
        QV_ERROR("SDgetdimid(%d,%d) failed.\n", sds_id, dim_index);
        return QUORVEL_HDF_FAILED;
    }
    if (SDsetdimname(dim_id, dim_name) != 0) {
        QV_ERROR("SDsetdimname(%d,\"%s\") failed.\n", dim_id, dim_name);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t sd_create(int32_t sd_id, const char *sds_name, int32_t number_type, int32_t rank,
                  int32_t dim0, int32_t dim1, int32_t dim2, int32_t *sds_id_out) {
    if (rank > max_wrapper_rank) {
        quorvel::report_rank_refused();
        return QUORVEL_REFUSED;
    }
    std::array<int32, max_wrapper_rank> dims{dim0, dim1, dim2};
    *sds_id_out = SDcreate(sd_id, sds_name, number_type, rank, dims.data());
    if (*sds_id_out == FAIL) {
        QV_ERROR("SDcreate(%d,\"%s\",%d,%d,[%d,%d,%d]) failed.  ", sd_id, sds_name, number_type,
                 rank, dim0, dim1, dim2);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t sd_setdimnames(int32_t sds_id, const char *dim_name0, const char *dim_name1,
                       const char *dim_name2) {
    int32_t status = sd_setdimname(sds_id, 0, dim_name0);
    if (status != QUORVEL_OK) return status;
    if (is_given(dim_name1)) {
        status = sd_setdimname(sds_id, 1, dim_name1);
        if (status != QUORVEL_OK) return status;
    }
    if (is_given(dim_name2)) return sd_setdimname(sds_id, 2, dim_name2);
    return QUORVEL_OK;
}

int32_t sd_select(int32_t sd_id, const char *sds_name, int32_t *sds_id_out) {
    const quorvel::Selection selected = quorvel::select_by_name(sd_id, sds_name);
    if (selected.index == FAIL) return QUORVEL_HDF_FAILED;  // a missing name is not reported
    *sds_id_out = selected.sds_id;
    if (*sds_id_out == FAIL) {
        QV_ERROR("SDselect(%d,%d) failed.\n", sd_id, selected.index);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t sd_writedata(int32_t sd_id, const char *sds_name, const void *data, int32_t start0,
                     int32_t start1, int32_t start2, int32_t edge0, int32_t edge1, int32_t edge2) {
    const auto write = [sd_id](int32 sds_id, int32 *start, int32 *edge, void *buffer) {
        return quorvel::write_in_pieces(sd_id, sds_id, start, edge, buffer);
    };
    return transfer_by_name(write, "SDwritedata", sd_id, sds_name, data, start0, start1, start2,
                            edge0, edge1, edge2);
}

int32_t sd_readdata(int32_t sd_id, const char *sds_name, void *data, int32_t start0, int32_t start1,
                    int32_t start2, int32_t edge0, int32_t edge1, int32_t edge2) {
    const auto read = [sd_id](int32 sds_id, int32 *start, int32 *edge, void *buffer) {
        return quorvel::read_plain(sd_id, sds_id, start, edge, buffer);
    };
    return transfer_by_name(read, "SDreaddata", sd_id, sds_name, data, start0, start1, start2,
                            edge0, edge1, edge2);
}

int32_t CreateSDS(int32_t sd_id, const char *sds_name, const char *long_name,
                  const char *standard_name, const char *units, double low, double high,
                  float slope, float intercept, int32_t number_type, int32_t rank, int32_t dim0,
                  int32_t dim1, int32_t dim2, const char *dim_name0, const char *dim_name1,
                  const char *dim_name2) {
    if (rank <= 2) {
        dim2 = 1;
        dim_name2 = nullptr;
    }
    if (rank < 2) {
        dim1 = 1;
        dim_name1 = nullptr;
    }

    int32_t sds_id = FAIL;
    int32_t status = sd_create(sd_id, sds_name, number_type, rank, dim0, dim1, dim2, &sds_id);
    if (status != QUORVEL_OK) return status;

    // From here on every failure leaves the new dataset's access open.
    if (dim0 != 0) {
        status = sd_setdimnames(sds_id, dim_name0, dim_name1, dim_name2);
        if (status != QUORVEL_OK) return status;
    } else if (SDsetblocksize(sds_id, unlimited_block_size) == FAIL) {
        // Appending to an unlimited dataset with HDF4's small default block is slow.
        quorvel::report_block_size_refused();
        return QUORVEL_HDF_FAILED;
    }

    // The optional attributes in their documented order.  The valid range is
    // encoded now but refused only in its turn, after the long name.
    const bool ranged = high > low;
    std::array<unsigned char, 2 * sizeof(double)> pair{};
    const bool encoded =
        ranged && quorvel::encode_valid_range(number_type, low, high, pair.data()) != 0;
    const bool scaled = slope != 1.0F || intercept != 0.0F;
    const std::array<OptionalAttribute, 6> attributes{{
        text_attribute("long_name", long_name, true),
        {"valid_range", number_type, 2, pair.data(), ranged, !encoded},
        {"slope", DFNT_FLOAT32, 1, &slope, scaled, false},
        {"intercept", DFNT_FLOAT32, 1, &intercept, scaled, false},
        text_attribute("units", units, is_given(units)),
        text_attribute("standard_name", standard_name, is_given(standard_name)),
    }};
    for (const OptionalAttribute &attribute : attributes) {
        if (!attribute.wanted) continue;
        if (attribute.refused) {
            quorvel::report_range_type_refused(number_type, sds_name);
            return QUORVEL_REFUSED;
        }
        status = sd_setattr(sds_id, attribute.name, attribute.number_type, attribute.count,
                            attribute.data);
        if (status != QUORVEL_OK) return status;
    }
    return sd_endaccess(sds_id);
}

int32_t v_attach(int32_t file_id, int32_t *vgroup_id_out) {
    *vgroup_id_out = Vattach(file_id, -1, "w");
    if (*vgroup_id_out == FAIL) {
        QV_ERROR("Vattach(%d,-1,\"w\") failed.\n", file_id);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t AddSdsToVgroup(int32_t sd_id, int32_t vgroup_id, const char *sds_name) {
    int32_t sds_id = FAIL;
    const int32_t status = sd_select(sd_id, sds_name, &sds_id);
    if (status != QUORVEL_OK) return status;

    // On both failures below the dataset access stays open.
    const int32 ref = SDidtoref(sds_id);
    if (ref == FAIL) {
        QV_ERROR("SDidtoref(%d) failed.\n", sds_id);
        return QUORVEL_HDF_FAILED;
    }
    if (Vaddtagref(vgroup_id, DFTAG_NDG, ref) == FAIL) {
        QV_ERROR("Vaddtagref(%d,%d,%d) failed.\n", vgroup_id, DFTAG_NDG, ref);
        return QUORVEL_HDF_FAILED;
    }
    return sd_endaccess(sds_id);
}

int32_t rdSDS(int32_t sd_id, const char *sds_name, int32_t start0, int32_t start1, int32_t edge0,
              int32_t edge1, void *data) {
    const quorvel::Selection selected = quorvel::select_by_name(sd_id, sds_name);
    if (selected.index == FAIL) {
        quorvel::report_dataset_not_found(sds_name);
        SDend(sd_id);
        std::exit(1);
    }
    const int32 sds_id = selected.sds_id;
    SdsInfo info;
    get_info(sds_id, info, info.dims.data());

    // Dimensions past the second are read at index 0 only.
    HyperslabVector start = hyperslab(start0, 0, 0, 0);
    HyperslabVector edge = hyperslab(edge0 != 0 ? edge0 : info.dims[0], 0, 1, 1);
    if (info.rank > 1) {
        start[1] = start1;
        edge[1] = edge1 != 0 ? edge1 : info.dims[1];
    }
    quorvel::read_plain(sd_id, sds_id, start.data(), edge.data(), data);
    SDendaccess(sds_id);
    return QUORVEL_OK;
}

int32_t getDims(int32_t sd_id, const char *sds_name, int32_t *dims) {
    SdsInfo info;
    return info_by_name(sd_id, sds_name, info, dims);
}

int32_t get_type(int32_t sd_id, const char *sds_name, int32_t *number_type) {
    SdsInfo info;
    const int32_t status = info_by_name(sd_id, sds_name, info, info.dims.data());
    if (status == QUORVEL_OK) *number_type = info.number_type;
    return status;
}

int32_t getHDFattr(int32_t sd_id, const char *attr_name, const char *sds_name, void *data) {
    int32 object_id = sd_id;
    const bool on_dataset = sds_name[0] != '\0';
    if (on_dataset) {
        const quorvel::Selection selected = quorvel::select_by_name(sd_id, sds_name);
        if (selected.index == FAIL) {
            quorvel::report_seek_error();
            return QUORVEL_NOT_FOUND;
        }
        object_id = selected.sds_id;
    }
    const int32 attr_index = SDfindattr(object_id, attr_name);
    if (attr_index == FAIL) return FAIL;  // a selected dataset's access stays open
    SDreadattr(object_id, attr_index, data);
    if (on_dataset) SDendaccess(object_id);
    return QUORVEL_OK;
}

int32_t read_SDS(int32_t sd_id, const char *sds_name, void *data) {
    const int32 sds_id = quorvel::select_by_name(sd_id, sds_name).sds_id;
    if (sds_id < 0) return read_sds_failed;

    // From here on a failure leaves the access open.
    SdsInfo info;
    if (get_info(sds_id, info, info.dims.data()) < 0) return read_sds_failed;
    HyperslabVector start{};
    if (quorvel::read_plain(sd_id, sds_id, start.data(), info.dims.data(), data) < 0)
        return read_sds_failed;
    if (SDendaccess(sds_id) < 0) return read_sds_failed;
    return QUORVEL_OK;
}

int32_t attach_vdata(int32_t file_id, const char *vdata_name) {
    const int32 ref = VSfind(file_id, vdata_name);  // 0 when absent: VSattach refuses it
    const int32 vdata_id = VSattach(file_id, ref, "r");
    return vdata_id < 0 ? FAIL : vdata_id;
}

int32_t rdvdata(int32_t vdata_id, const char *fields, int32_t first_record, int32_t nrecords,
                void *buffer) {
    if (VSsetfields(vdata_id, fields) < 0) return FAIL;
    if (VSseek(vdata_id, first_record) < 0) return FAIL;
    const int32 count = VSread(vdata_id, static_cast<uint8 *>(buffer), nrecords, FULL_INTERLACE);
    return count < 0 ? FAIL : count;
}

const char *GetFileDesc(const char *path) {
    const OpenFile file(Hopen(path, DFACC_READ, 0));
    const int32 length = DFANgetfdslen(file.id(), 1);
    // A damaged file can claim INT32_MAX bytes, one too many to ask HDF4 for.
    if (length < 0 || length == INT32_MAX) {
        desc_buffer = nullptr;
        return nullptr;
    }
    // The text, a ';' that may extend it, and the zero byte.
    const auto size = static_cast<std::size_t>(length) + 2;
    if (!kept_texts.reserve()) {
        desc_buffer = nullptr;
        return nullptr;
    }
    desc_buffer = static_cast<char *>(quorvel::heap_malloc(size));
    if (desc_buffer == nullptr) return nullptr;
    if (length == 0) {
        desc_buffer[0] = '\0';  // HDF4 mishandles a read of size 0
        kept_texts.keep(desc_buffer);
        return desc_buffer;
    }
    // HDF4 keeps size - 1 bytes for its zero byte: ask for one more than the text.
    const int32 count = DFANgetfds(file.id(), desc_buffer, length + 1, 1);
    if (count < 0) {
        std::free(desc_buffer);
        desc_buffer = nullptr;
        return nullptr;
    }
    quorvel::place_semicolon(desc_buffer, static_cast<std::size_t>(count));
    kept_texts.keep(desc_buffer);
    return desc_buffer;
}

}  // extern "C"
