// What the dataset calls share: an access that ends with its scope, a
// dataset's SDgetinfo, and the checks of a caller's buffer against a
// request, so that no call lets HDF4 write past an array.
#ifndef QUORVEL_PYTHON_SD_ACCESS_H
#define QUORVEL_PYTHON_SD_ACCESS_H

#include <mfhdf.h>
#include <pybind11/numpy.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "handles.h"
#include "quorvel.h"

namespace quorvel_python {

// An access to dataset `index`, ended when it goes out of scope.
class Access {
  public:
    Access(std::int32_t sd_id, std::int32_t index) : id_(SDselect(sd_id, index)) {
        if (id_ == FAIL) fail(QUORVEL_NOT_FOUND, "no dataset of index " + std::to_string(index));
    }
    ~Access() { SDendaccess(id_); }
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;
    std::int32_t id() const { return id_; }

  private:
    std::int32_t id_;
};

struct Info {
    std::string name;
    std::vector<std::int32_t> dims;
    std::int32_t number_type = 0;
    std::int32_t nattrs = 0;
};

inline Info get_info(std::int32_t sds_id) {
    std::array<char, H4_MAX_NC_NAME + 1> name{};
    std::array<int32, H4_MAX_VAR_DIMS> dims{};
    int32 rank = 0;
    Info info;
    if (SDgetinfo(sds_id, name.data(), &rank, dims.data(), &info.number_type, &info.nattrs) ==
            FAIL ||
        rank < 0 || rank > H4_MAX_VAR_DIMS)
        fail(QUORVEL_HDF_FAILED, "SDgetinfo failed");
    info.name = name.data();
    info.dims.assign(dims.begin(), dims.begin() + rank);
    return info;
}

inline pybind11::tuple info_tuple(const Info &info) {
    return pybind11::make_tuple(pybind11::bytes(info.name),
                                pybind11::tuple(pybind11::cast(info.dims)), info.number_type,
                                info.nattrs);
}

inline std::int32_t element_size(std::int32_t number_type) {
    const int32 size = DFKNTsize(number_type);
    if (size <= 0)
        fail(QUORVEL_REFUSED, "number type " + std::to_string(number_type) + " has no size");
    return size;
}

// Checks the vectors against the rank and the buffer against the request;
// returns the buffer's bytes.  Called with the GIL held.
inline std::size_t request_bytes(std::size_t rank, const std::vector<std::int32_t> &start,
                                 const std::vector<std::int32_t> *stride,
                                 const std::vector<std::int32_t> &edge, std::int32_t size) {
    if (start.size() != rank || edge.size() != rank || (stride && stride->size() != rank))
        throw StatusError(QUORVEL_REFUSED, "start, stride and edge need one value per dimension (" +
                                               std::to_string(rank) + ")");
    std::size_t bytes = static_cast<std::size_t>(size);
    for (std::int32_t e : edge) {
        if (e < 1) throw StatusError(QUORVEL_REFUSED, "an edge below 1");
        bytes *= static_cast<std::size_t>(e);
    }
    return bytes;
}

inline void check_buffer(const pybind11::array &array, std::size_t bytes, bool writable) {
    if (!(array.flags() & pybind11::array::c_style))
        throw StatusError(QUORVEL_REFUSED, "the array is not C-contiguous");
    if (writable && !array.writeable())
        throw StatusError(QUORVEL_REFUSED, "the array is not writable");
    if (static_cast<std::size_t>(array.nbytes()) != bytes)
        throw StatusError(QUORVEL_REFUSED, "the array holds " + std::to_string(array.nbytes()) +
                                               " bytes, the request " + std::to_string(bytes));
}

// The array's data after checking it against dataset `info` and the
// request; called with the GIL held.
inline void *request_buffer(const Info &info, const std::vector<std::int32_t> &start,
                            const std::optional<std::vector<std::int32_t>> &stride,
                            const std::vector<std::int32_t> &edge, const pybind11::array &array,
                            bool writable) {
    check_buffer(array,
                 request_bytes(info.dims.size(), start, stride ? &*stride : nullptr, edge,
                               element_size(info.number_type)),
                 writable);
    return const_cast<void *>(array.data());
}

// Rank and number type of dataset `index`, under the lock.
inline Info dataset_info(SdFile &file, std::int32_t index) {
    const std::int32_t sd_id = file.id();
    Access access(sd_id, index);
    return get_info(access.id());
}

// What a dataset is before its values, each part gathered by one function
// (under the lock) and given to Python by one other (with the GIL), the
// same for the one-to-one calls (SDattributes, SDdiminfo,
// quorvel_get_storage_at) and the batched structure call (SDstructure).

struct Attribute {
    std::string name;
    std::int32_t number_type = 0;
    std::int32_t count = 0;
    std::string data;  // count values, native order
};

// The `nattrs` attributes of a dataset's access or of the file (sd_id).
std::vector<Attribute> read_attributes(std::int32_t obj, std::int32_t nattrs);
// [(name bytes, number type, count, value bytes)].
pybind11::list attribute_list(const std::vector<Attribute> &attributes);

struct Dimension {
    std::string name;
    std::int32_t size = 0;  // 0: unlimited
    std::int32_t number_type = 0;
    std::int32_t nattrs = 0;
};

struct Dimensions {
    std::vector<Dimension> dims;
    bool record = false;  // SDisrecord
};

Dimensions read_dimensions(std::int32_t sds_id, std::size_t rank);
// (((name bytes, size, scale number type, attributes), ...), record): hashable.
pybind11::tuple dimension_tuple(const Dimensions &dims);

struct StorageFound {
    quorvel_storage storage = QUORVEL_STORAGE_INIT;
    std::size_t rank = 0;
    std::array<unsigned char, 8> fill{};  // the value when storage.fill_value is not null
};

// (compression, deflate level, skip size, chunking, chunk lengths, fill
// value bytes or None).
pybind11::tuple storage_tuple(const StorageFound &found);

}  // namespace quorvel_python

#endif
