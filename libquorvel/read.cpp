// Strided reads, and writes in pieces.
#include "quorvel.h"

#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "internal.h"
#include "io.h"
#include "report.h"

namespace {

using Vector = std::array<int32, H4_MAX_VAR_DIMS>;

// Shape of a dataset; a dimension that is unlimited holds its records.
struct Shape {
    int32 rank = 0;
    Vector dims{};
    int32 number_type = 0;
    std::size_t element = 0;  // bytes of one value in memory
};

bool get_shape(int32 sds_id, Shape &shape) {
    int32 natts = 0;
    if (SDgetinfo(sds_id, nullptr, &shape.rank, shape.dims.data(), &shape.number_type, &natts) ==
            FAIL ||
        shape.rank < 1 || shape.rank > H4_MAX_VAR_DIMS)
        return false;
    const int32 size = DFKNTsize(shape.number_type);
    shape.element = size > 0 ? static_cast<std::size_t>(size) : 0;
    return shape.element > 0;
}

// True when every used start, stride and edge is one HDF4 accepts and the
// request lies inside the dataset: only such requests are ever split.
bool inside(const Shape &shape, const int32 *start, const int32 *stride, const int32 *edge) {
    for (int32 i = 0; i < shape.rank; ++i) {
        const std::int64_t step = stride != nullptr ? stride[i] : 1;
        if (start[i] < 0 || edge[i] < 1 || step < 1 ||
            start[i] + (edge[i] - std::int64_t{1}) * step >= std::int64_t{shape.dims[i]})
            return false;
    }
    return true;
}

// What a second access tells about how the dataset is stored.  Asked on an
// access of its own, ended at once: SDgetchunkinfo on the caller's access
// before its first write would make that write fail.
struct Storage {
    bool compressed = true;
    bool chunked = true;
    bool empty = false;
};

Storage inquire_storage(int32 sd_id, int32 sds_id) {
    Storage storage;
    const int32 probe = SDselect(sd_id, SDreftoindex(sd_id, SDidtoref(sds_id)));
    if (probe == FAIL) return storage;
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info compression{};
    HDF_CHUNK_DEF chunking{};
    int32 flags = HDF_NONE;
    int32 empty = 0;
    storage.compressed =
        SDgetcompinfo(probe, &coder, &compression) == FAIL || coder != COMP_CODE_NONE;
    storage.chunked = SDgetchunkinfo(probe, &chunking, &flags) == FAIL || flags != HDF_NONE;
    storage.empty = SDcheckempty(probe, &empty) == FAIL || empty != 0;
    SDendaccess(probe);
    return storage;
}

// True when the SD interface is open for writing.  HDF4 has no inquiry for
// it; its netCDF layer checks the mode before the argument of
// SDsetfillmode, so an invalid fill mode is refused with NC_EPERM on a
// read-only interface and NC_EINVAL otherwise, changing nothing.  The
// layer's error and option globals are left as they were.
bool open_for_writing(int32 sd_id) {
    constexpr intn no_fill_mode = -1;
    const int saved_error = ncerr;
    const int saved_options = ncopts;
    ncopts = 0;  // neither a message nor an exit for the refusal
    ncerr = NC_NOERR;
    const intn result = SDsetfillmode(sd_id, no_fill_mode);
    const bool writable = result == FAIL && ncerr == NC_EINVAL;
    ncerr = saved_error;
    ncopts = saved_options;
    return writable;
}

// Bytes of the request from its used edges, capped once it passes a piece.
std::size_t request_bytes(const Shape &shape, const int32 *edge) {
    std::size_t bytes = shape.element;
    for (int32 i = 0; i < shape.rank && bytes <= quorvel::transfer_piece_bytes; ++i)
        bytes *= static_cast<std::size_t>(std::max<int32>(edge[i], 1));
    return bytes;
}

}  // namespace

namespace quorvel {

int32_t write_in_pieces(int32_t sd_id, int32_t sds_id, int32_t *start, int32_t *edge, void *data) {
    // Small requests are one call without a look at the dataset: the edges
    // past the rank are 1, and no value is wider than 8 bytes.
    Shape shape;
    shape.rank = H4_MAX_VAR_DIMS;
    shape.element = sizeof(float64);
    if (data == nullptr || request_bytes(shape, edge) <= transfer_piece_bytes ||
        !get_shape(sds_id, shape) || request_bytes(shape, edge) <= transfer_piece_bytes ||
        !inside(shape, start, nullptr, edge))
        return SDwritedata(sds_id, start, nullptr, edge, data);

    std::size_t row = shape.element;
    for (int32 i = 1; i < shape.rank; ++i) row *= static_cast<std::size_t>(edge[i]);
    const auto rows_per_piece = static_cast<int32>(
        std::min<std::size_t>(INT32_MAX, std::max<std::size_t>(1, transfer_piece_bytes / row)));
    if (rows_per_piece >= edge[0]) return SDwritedata(sds_id, start, nullptr, edge, data);

    // A compressed dataset takes one write only; a chunked one goes through
    // HDF4's chunk cache, whose order of flushing places the chunks in the
    // file.  On a dataset without data a read-only interface accepts a
    // first write and refuses the next.
    const Storage storage = inquire_storage(sd_id, sds_id);
    if (storage.compressed || storage.chunked || (storage.empty && !open_for_writing(sd_id)))
        return SDwritedata(sds_id, start, nullptr, edge, data);

    Vector piece_start{};
    Vector piece_edge{};
    std::copy_n(start, H4_MAX_VAR_DIMS, piece_start.begin());
    std::copy_n(edge, H4_MAX_VAR_DIMS, piece_edge.begin());
    for (int32 done = 0; done < edge[0]; done += piece_edge[0]) {
        piece_start[0] = start[0] + done;
        piece_edge[0] = std::min(rows_per_piece, edge[0] - done);
        void *at = static_cast<unsigned char *>(data) + static_cast<std::size_t>(done) * row;
        if (SDwritedata(sds_id, piece_start.data(), nullptr, piece_edge.data(), at) == FAIL)
            return FAIL;
    }
    return SUCCEED;
}

}  // namespace quorvel
