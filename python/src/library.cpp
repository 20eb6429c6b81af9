// The library's own calls: the structural check, strided reads, storage,
// scaling and unpacking, dataset creation and the legacy readers that a
// Python host can use safely.  Calls that select a dataset by name take
// the first of that name, as the library does.
#include <mfhdf.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "errors.h"
#include "families.h"
#include "handles.h"
#include "quorvel.h"
#include "sd_access.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

// SDgetinfo of the first dataset of that name, as the library selects it.
Info named_info(SdFile &file, const std::string &name) {
    const std::int32_t sd_id = file.id();
    const int32 index = SDnametoindex(sd_id, name.c_str());
    if (index == FAIL) fail(QUORVEL_NOT_FOUND, "no dataset named \"" + name + "\"");
    Access access(sd_id, index);
    return get_info(access.id());
}

// One value of `number_type` as bytes, or none.
std::optional<std::string> fill_bytes(const py::object &fill, std::int32_t number_type) {
    if (fill.is_none()) return std::nullopt;
    std::string bytes = fill.cast<std::string>();
    if (bytes.size() != static_cast<std::size_t>(element_size(number_type)))
        throw StatusError(QUORVEL_REFUSED, "a fill value of " + std::to_string(bytes.size()) +
                                               " bytes for number type " +
                                               std::to_string(number_type));
    return bytes;
}

py::tuple get_storage(SdFile &file, const std::string &name) {
    struct Result {
        quorvel_storage storage;
        std::size_t rank;
        std::array<unsigned char, 8> fill;
    };
    const Result r = locked([&] {
        Result result{};
        result.storage = QUORVEL_STORAGE_INIT;
        result.rank = named_info(file, name).dims.size();
        check_status(
            quorvel_get_storage(file.id(), name.c_str(), &result.storage, result.fill.data()),
            "quorvel_get_storage(\"" + name + "\")");
        return result;
    });
    std::vector<std::int32_t> chunks(r.storage.chunk_lengths, r.storage.chunk_lengths + r.rank);
    py::object fill = py::none();
    if (r.storage.fill_value != nullptr)
        fill = py::bytes(reinterpret_cast<const char *>(r.fill.data()), r.fill.size());
    return py::make_tuple(r.storage.compression, r.storage.deflate_level, r.storage.skip_size,
                          r.storage.chunking, py::tuple(py::cast(chunks)), fill);
}

void set_storage(SdFile &file, const std::string &name, std::int32_t compression,
                 std::int32_t deflate_level, std::int32_t skip_size, std::int32_t chunking,
                 const std::vector<std::int32_t> &chunk_lengths, const py::object &fill) {
    if (chunk_lengths.size() > QUORVEL_MAX_DIMS)
        throw StatusError(QUORVEL_REFUSED, "more than 32 chunk lengths");
    std::optional<std::string> fill_value;
    if (!fill.is_none()) fill_value = fill.cast<std::string>();
    locked([&] {
        const Info info = named_info(file, name);
        if (fill_value &&
            fill_value->size() != static_cast<std::size_t>(element_size(info.number_type)))
            fail(QUORVEL_REFUSED, "a fill value of " + std::to_string(fill_value->size()) +
                                      " bytes for a dataset of number type " +
                                      std::to_string(info.number_type));
        quorvel_storage storage = QUORVEL_STORAGE_INIT;
        storage.compression = compression;
        storage.deflate_level = deflate_level;
        storage.skip_size = skip_size;
        storage.chunking = chunking;
        std::copy(chunk_lengths.begin(), chunk_lengths.end(), storage.chunk_lengths);
        storage.fill_value = fill_value ? fill_value->data() : nullptr;
        check_status(quorvel_set_storage(file.id(), name.c_str(), &storage),
                     "quorvel_set_storage(\"" + name + "\")");
    });
}

void read_named(SdFile &file, const std::string &name, const std::vector<std::int32_t> &start,
                const std::optional<std::vector<std::int32_t>> &stride,
                const std::vector<std::int32_t> &edge, py::array &out) {
    void *data = request_buffer(locked([&] { return named_info(file, name); }), start, stride, edge,
                                out, true);
    locked([&] {
        check_status(quorvel_read(file.id(), name.c_str(), start.data(),
                                  stride ? stride->data() : nullptr, edge.data(), data),
                     "quorvel_read(\"" + name + "\")");
    });
}

py::array_t<double> unpack(std::int32_t convention, double scale, double offset,
                           std::int32_t number_type, const py::array &stored,
                           const py::object &fill) {
    if (!(stored.flags() & py::array::c_style))
        throw StatusError(QUORVEL_REFUSED, "the stored values are not C-contiguous");
    const std::int32_t size = element_size(number_type);
    if (stored.itemsize() != size)
        throw StatusError(QUORVEL_REFUSED, "stored values of " + std::to_string(stored.itemsize()) +
                                               " bytes for number type " +
                                               std::to_string(number_type));
    const std::optional<std::string> fill_value = fill_bytes(fill, number_type);
    std::vector<py::ssize_t> shape(stored.shape(), stored.shape() + stored.ndim());
    py::array_t<double> out(shape);
    const void *in = stored.data();
    double *values = out.mutable_data();
    const auto count = static_cast<std::size_t>(stored.size());
    locked([&] {
        check_status(quorvel_unpack(convention, scale, offset, number_type, in, count,
                                    fill_value ? fill_value->data() : nullptr, values),
                     "quorvel_unpack");
    });
    return out;
}

const char *or_null(const std::optional<std::string> &text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

void register_library(py::module_ &m) {
    m.def(
        "quorvel_check_file",
        [](const py::object &path) {
            const std::string text = path_argument(path);
            std::array<char, 512> reason{};
            int32_t status = 0;
            {
                // No HDF4 call and no state: no lock.
                py::gil_scoped_release nogil;
                status = quorvel_check_file(text.c_str(), reason.data(), reason.size());
            }
            return std::make_pair(status, py::bytes(reason.data()));
        },
        py::arg("path"), "The structural check: (status, reason bytes).");

    m.def("quorvel_read", &read_named, py::arg("sd"), py::arg("name"), py::arg("start"),
          py::arg("stride"), py::arg("edge"), py::arg("out"),
          "Strided read of the named dataset into `out` (C-contiguous, exactly the request, in "
          "the dataset's memory type).");

    m.def("quorvel_get_storage", &get_storage, py::arg("sd"), py::arg("name"),
          "(compression, deflate level, skip size, chunking, chunk lengths, fill value bytes or "
          "None).");
    m.def("quorvel_set_storage", &set_storage, py::arg("sd"), py::arg("name"),
          py::arg("compression"), py::arg("deflate_level"), py::arg("skip_size"),
          py::arg("chunking"), py::arg("chunk_lengths"), py::arg("fill_value"),
          "Storage of a dataset that holds no data yet; the fill value as bytes of one value.");

    m.def(
        "quorvel_get_scaling",
        [](SdFile &f, const std::string &name) {
            return locked([&] {
                int32_t convention = 0;
                double scale = 1.0;
                double offset = 0.0;
                check_status(
                    quorvel_get_scaling(f.id(), name.c_str(), &convention, &scale, &offset),
                    "quorvel_get_scaling(\"" + name + "\")");
                return std::make_tuple(convention, scale, offset);
            });
        },
        py::arg("sd"), py::arg("name"), "(convention, scale, offset).");
    m.def(
        "quorvel_set_scaling",
        [](SdFile &f, const std::string &name, std::int32_t convention, double scale,
           double offset) {
            locked([&] {
                check_status(quorvel_set_scaling(f.id(), name.c_str(), convention, scale, offset),
                             "quorvel_set_scaling(\"" + name + "\")");
            });
        },
        py::arg("sd"), py::arg("name"), py::arg("convention"), py::arg("scale"), py::arg("offset"));

    m.def("quorvel_unpack", &unpack, py::arg("convention"), py::arg("scale"), py::arg("offset"),
          py::arg("number_type"), py::arg("stored"), py::arg("fill_value"),
          "Physical values (float64, the shape of `stored`); the fill value as bytes or None.");

    m.def("CreateSDS", [](SdFile &f, const std::string &name, const std::string &long_name,
                          const std::optional<std::string> &standard_name,
                          const std::optional<std::string> &units, double low, double high,
                          float slope, float intercept, std::int32_t number_type, std::int32_t rank,
                          std::int32_t dim0, std::int32_t dim1, std::int32_t dim2,
                          const std::string &dim_name0, const std::optional<std::string> &dim_name1,
                          const std::optional<std::string> &dim_name2) {
        locked([&] {
            const std::int32_t status =
                CreateSDS(f.id(), name.c_str(), long_name.c_str(), or_null(standard_name),
                          or_null(units), low, high, slope, intercept, number_type, rank, dim0,
                          dim1, dim2, dim_name0.c_str(), or_null(dim_name1), or_null(dim_name2));
            check_status(status, "CreateSDS(\"" + name + "\")");
        });
    });

    m.def("hdf_sizeof", &hdf_sizeof);
    m.def("hdf_typename", [](std::int32_t number_type) -> py::object {
        const char *name = hdf_typename(number_type);
        if (name == nullptr) return py::none();
        return py::str(name);
    });
    m.def(
        "parse_odl",
        [](const std::string &text, const std::string &item) -> py::object {
            std::string value(text.size() + 1, '\0');
            if (parse_odl(text.c_str(), item.c_str(), value.data()) == 0) return py::none();
            return py::bytes(value.c_str());
        },
        "The first-occurrence lookup of the legacy interface: value bytes, or None.");
    m.def(
        "GetFileDesc",
        [](const py::object &path) -> py::object {
            const std::string text = path_argument(path);
            const char *desc = locked([&] { return GetFileDesc(text.c_str()); });
            if (desc == nullptr) return py::none();
            return py::bytes(desc);
        },
        "The first file description with ';' placed after it (legacy), or None.");
}

}  // namespace quorvel_python
