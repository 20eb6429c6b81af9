// SD call wrappers, dataset creation, vgroup membership, readers by name,
// vdata reading, the file description and the element size of number types.
#include "quorvel.h"

#include <mfhdf.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "internal.h"
#include "number_types.h"
#include "report.h"

static_assert(std::is_same_v<int32, int32_t>, "HDF4's int32 must be the header's int32_t");
static_assert(QUORVEL_NAME_SIZE == H4_MAX_NC_NAME && QUORVEL_MAX_DIMS == H4_MAX_VAR_DIMS);

namespace {

constexpr int32_t status_ok = 0;
constexpr int32_t status_hdf_failed = 3;
constexpr int32_t status_refused = 4;

constexpr int32_t max_wrapper_rank = 3;
constexpr int32_t unlimited_block_size = 0x400000;  // 4 MiB
constexpr int32_t dfnt_char8 = DFNT_CHAR8;
constexpr int32_t dfnt_float32 = DFNT_FLOAT32;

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

// One hyperslab transfer by name; `call_name` is echoed in the report.
template <typename Transfer, typename Data>
int32_t transfer_by_name(Transfer transfer, const char *call_name, int32_t sd_id,
                         const char *sds_name, Data *data, int32_t start0, int32_t start1,
                         int32_t start2, int32_t edge0, int32_t edge1, int32_t edge2) {
    int32_t sds_id = FAIL;
    const int32_t status = sd_select(sd_id, sds_name, &sds_id);
    if (status != status_ok) return status;

    HyperslabVector start = hyperslab(start0, start1, start2, 0);
    HyperslabVector edge = hyperslab(edge0, edge1, edge2, 1);
    // HDF4 takes non-const data for both directions.
    void *buffer = const_cast<void *>(static_cast<const void *>(data));
    if (transfer(sds_id, start.data(), nullptr, edge.data(), buffer) == FAIL) {
        QV_ERROR("%s(%d,[%d,%d,%d],NULL,[%d,%d,%d],0x%p) ", call_name, sds_id, start0, start1,
                 start2, edge0, edge1, edge2, static_cast<const void *>(data));
        std::fputs("failed.\n", stderr);
        return status_hdf_failed;  // the access stays open on this path
    }
    return sd_endaccess(sds_id);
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

}  // namespace

namespace quorvel {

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
        return status_hdf_failed;
    }
    return status_ok;
}

int32_t sd_endaccess(int32_t sds_id) {
    if (SDendaccess(sds_id) != 0) {
        QV_ERROR("SDendaccess(%d) failed.  ", sds_id);
        return status_hdf_failed;
    }
    return status_ok;
}

int32_t sd_setdimname(int32_t sds_id, int32_t dim_index, const char *dim_name) {
    const int32 dim_id = SDgetdimid(sds_id, dim_index);
    if (dim_id == FAIL) {
        QV_ERROR("SDgetdimid(%d,%d) failed.\n", sds_id, dim_index);
        return status_hdf_failed;
    }
    if (SDsetdimname(dim_id, dim_name) != 0) {
        QV_ERROR("SDsetdimname(%d,\"%s\") failed.\n", dim_id, dim_name);
        return status_hdf_failed;
    }
    return status_ok;
}

int32_t sd_create(int32_t sd_id, const char *sds_name, int32_t number_type, int32_t rank,
                  int32_t dim0, int32_t dim1, int32_t dim2, int32_t *sds_id_out) {
    if (rank > max_wrapper_rank) {
        QV_ERROR("sd_create() expects to be passed a rank <= 3.  ");
        return status_refused;
    }
    std::array<int32, max_wrapper_rank> dims{dim0, dim1, dim2};
    *sds_id_out = SDcreate(sd_id, sds_name, number_type, rank, dims.data());
    if (*sds_id_out == FAIL) {
        QV_ERROR("SDcreate(%d,\"%s\",%d,%d,[%d,%d,%d]) failed.  ", sd_id, sds_name, number_type,
                 rank, dim0, dim1, dim2);
        return status_hdf_failed;
    }
    return status_ok;
}

int32_t sd_setdimnames(int32_t sds_id, const char *dim_name0, const char *dim_name1,
                       const char *dim_name2) {
    int32_t status = sd_setdimname(sds_id, 0, dim_name0);
    if (status != status_ok) return status;
    if (is_given(dim_name1)) {
        status = sd_setdimname(sds_id, 1, dim_name1);
        if (status != status_ok) return status;
    }
    if (is_given(dim_name2)) return sd_setdimname(sds_id, 2, dim_name2);
    return status_ok;
}

int32_t sd_select(int32_t sd_id, const char *sds_name, int32_t *sds_id_out) {
    const int32 index = SDnametoindex(sd_id, sds_name);
    if (index == FAIL) return status_hdf_failed;  // a missing name is not reported
    *sds_id_out = SDselect(sd_id, index);
    if (*sds_id_out == FAIL) {
        QV_ERROR("SDselect(%d,%d) failed.\n", sd_id, index);
        return status_hdf_failed;
    }
    return status_ok;
}

int32_t sd_writedata(int32_t sd_id, const char *sds_name, const void *data, int32_t start0,
                     int32_t start1, int32_t start2, int32_t edge0, int32_t edge1, int32_t edge2) {
    return transfer_by_name(SDwritedata, "SDwritedata", sd_id, sds_name, data, start0, start1,
                            start2, edge0, edge1, edge2);
}

int32_t sd_readdata(int32_t sd_id, const char *sds_name, void *data, int32_t start0, int32_t start1,
                    int32_t start2, int32_t edge0, int32_t edge1, int32_t edge2) {
    return transfer_by_name(SDreaddata, "SDreaddata", sd_id, sds_name, data, start0, start1, start2,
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
    if (status != status_ok) return status;

    // From here on every failure leaves the new dataset's access open.
    if (dim0 != 0) {
        status = sd_setdimnames(sds_id, dim_name0, dim_name1, dim_name2);
        if (status != status_ok) return status;
    } else if (SDsetblocksize(sds_id, unlimited_block_size) == FAIL) {
        // Appending to an unlimited dataset with HDF4's small default block is slow.
        QV_REPORT(stdout, "Could not enlarge the HDF block size.\n");
        return status_hdf_failed;
    }

    const auto text_count = [](const char *text) {
        return static_cast<int32_t>(std::strlen(text) + 1);
    };
    status = sd_setattr(sds_id, "long_name", dfnt_char8, text_count(long_name), long_name);
    if (status != status_ok) return status;

    if (high > low) {
        std::array<unsigned char, 2 * sizeof(double)> pair{};
        if (quorvel::encode_valid_range(number_type, low, high, pair.data()) == 0) {
            QV_ERROR("Got unsupported number type (%d) ", number_type);
            std::fprintf(stderr, "while trying to create SDS, \"%s\", ", sds_name);
            return status_refused;
        }
        status = sd_setattr(sds_id, "valid_range", number_type, 2, pair.data());
        if (status != status_ok) return status;
    }

    if (slope != 1.0F || intercept != 0.0F) {
        status = sd_setattr(sds_id, "slope", dfnt_float32, 1, &slope);
        if (status != status_ok) return status;
        status = sd_setattr(sds_id, "intercept", dfnt_float32, 1, &intercept);
        if (status != status_ok) return status;
    }

    if (is_given(units)) {
        status = sd_setattr(sds_id, "units", dfnt_char8, text_count(units), units);
        if (status != status_ok) return status;
    }
    if (is_given(standard_name)) {
        status = sd_setattr(sds_id, "standard_name", dfnt_char8, text_count(standard_name),
                            standard_name);
        if (status != status_ok) return status;
    }
    return sd_endaccess(sds_id);
}

}  // extern "C"
