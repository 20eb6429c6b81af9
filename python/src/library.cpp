// The library's own calls: the structural check, strided reads, storage,
// scaling and unpacking, dataset creation and the legacy readers that a
// Python host can use safely.  Calls that select a dataset by name take
// the first of that name, as the library does; their _at forms take an index.
#include <mfhdf.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <memory>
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

// A dataset as the library's calls select it: by name (the first of that
// name) or, in the _at forms, by index.
struct Target {
    std::string name;
    std::int32_t index = -1;

    bool by_index() const { return index >= 0; }
    std::string label(const char *call) const {
        return by_index() ? std::string(call) + "_at(" + std::to_string(index) + ")"
                          : std::string(call) + "(\"" + name + "\")";
    }
    // SDgetinfo of the dataset, under the lock.
    Info info(SdFile &file) const {
        const std::int32_t sd_id = file.id();
        std::int32_t selected = index;
        if (!by_index()) {
            selected = SDnametoindex(sd_id, name.c_str());
            if (selected == FAIL) fail(QUORVEL_NOT_FOUND, "no dataset named \"" + name + "\"");
        }
        return dataset_info(file, selected);
    }
};

Target by_name(const std::string &name) {
    return Target{name, -1};
}
Target at(std::int32_t index) {
    if (index < 0)
        throw StatusError(QUORVEL_NOT_FOUND, "no dataset of index " + std::to_string(index));
    return Target{{}, index};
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

py::tuple get_storage(SdFile &file, const Target &target) {
    return storage_tuple(locked([&] {
        StorageFound found;
        found.rank = target.info(file).dims.size();
        const std::int32_t sd_id = file.id();
        check_status(target.by_index() ? quorvel_get_storage_at(sd_id, target.index, &found.storage,
                                                                found.fill.data())
                                       : quorvel_get_storage(sd_id, target.name.c_str(),
                                                             &found.storage, found.fill.data()),
                     target.label("quorvel_get_storage"));
        return found;
    }));
}

void set_storage(SdFile &file, const Target &target, std::int32_t compression,
                 std::int32_t deflate_level, std::int32_t skip_size, std::int32_t chunking,
                 const std::vector<std::int32_t> &chunk_lengths, const py::object &fill) {
    if (chunk_lengths.size() > QUORVEL_MAX_DIMS)
        throw StatusError(QUORVEL_REFUSED, "more than 32 chunk lengths");
    std::optional<std::string> fill_value;
    if (!fill.is_none()) fill_value = fill.cast<std::string>();
    locked([&] {
        const Info info = target.info(file);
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
        const std::int32_t sd_id = file.id();
        check_status(target.by_index() ? quorvel_set_storage_at(sd_id, target.index, &storage)
                                       : quorvel_set_storage(sd_id, target.name.c_str(), &storage),
                     target.label("quorvel_set_storage"));
    });
}

void read(SdFile &file, const Target &target, const std::vector<std::int32_t> &start,
          const std::optional<std::vector<std::int32_t>> &stride,
          const std::vector<std::int32_t> &edge, py::array &out) {
    void *data =
        request_buffer(locked([&] { return target.info(file); }), start, stride, edge, out, true);
    locked([&] {
        const std::int32_t sd_id = file.id();
        const std::int32_t *step = stride ? stride->data() : nullptr;
        check_status(
            target.by_index()
                ? quorvel_read_at(sd_id, target.index, start.data(), step, edge.data(), data)
                : quorvel_read(sd_id, target.name.c_str(), start.data(), step, edge.data(), data),
            target.label("quorvel_read"));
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

std::tuple<std::int32_t, double, double> get_scaling(SdFile &file, const Target &target) {
    return locked([&] {
        int32_t convention = 0;
        double scale = 1.0;
        double offset = 0.0;
        const std::int32_t sd_id = file.id();
        check_status(
            target.by_index()
                ? quorvel_get_scaling_at(sd_id, target.index, &convention, &scale, &offset)
                : quorvel_get_scaling(sd_id, target.name.c_str(), &convention, &scale, &offset),
            target.label("quorvel_get_scaling"));
        return std::make_tuple(convention, scale, offset);
    });
}

void set_scaling(SdFile &file, const Target &target, std::int32_t convention, double scale,
                 double offset) {
    locked([&] {
        const std::int32_t sd_id = file.id();
        check_status(
            target.by_index()
                ? quorvel_set_scaling_at(sd_id, target.index, convention, scale, offset)
                : quorvel_set_scaling(sd_id, target.name.c_str(), convention, scale, offset),
            target.label("quorvel_set_scaling"));
    });
}

struct FreeMap {
    void operator()(quorvel_map *map) const { quorvel_map_free(map); }
};
using MapPtr = std::unique_ptr<quorvel_map, FreeMap>;

// A storage map as a dict of its members; the map is freed with `map`.
py::dict map_dict(const MapPtr &map) {
    const auto rank = static_cast<std::size_t>(map->rank);
    const auto ints = [](const int32_t *values, std::size_t n) {
        return py::tuple(py::cast(std::vector<int32_t>(values, values + n)));
    };
    py::list pieces;
    for (std::size_t i = 0; i < map->piece_count; ++i) {
        const quorvel_map_piece &p = map->pieces[i];
        pieces.append(py::make_tuple(p.offset, p.length, p.position, ints(p.chunk, rank)));
    }
    py::list fields;
    for (int32_t i = 0; i < map->field_count; ++i) {
        const quorvel_map_field &field = map->fields[i];
        fields.append(py::make_tuple(py::bytes(field.name), field.number_type,
                                     field.little_endian != 0, field.order, field.offset));
    }
    const auto raw = [](const unsigned char *bytes) {
        return py::bytes(reinterpret_cast<const char *>(bytes), 8);
    };
    py::dict d;
    d["name"] = py::bytes(map->name);
    d["number_type"] = map->number_type;
    d["little_endian"] = map->little_endian != 0;
    d["element_size"] = map->element_size;
    d["dims"] = ints(map->dims, rank);
    d["unlimited"] = map->unlimited != 0;
    d["layout"] = map->layout;
    d["chunk_lengths"] = ints(map->chunk_lengths, rank);
    d["coder"] = map->coder;
    d["coder_params"] = ints(map->coder_params, 4);
    d["fill_value"] = map->has_fill != 0 ? py::object(raw(map->fill_value)) : py::none();
    d["absent_value"] = raw(map->absent_value);
    d["external_path"] =
        map->external_path != nullptr ? py::object(py::bytes(map->external_path)) : py::none();
    d["interlaced"] = map->interlaced != 0;
    d["fields"] = fields;
    d["pieces"] = pieces;
    return d;
}

const char *or_null(const std::optional<std::string> &text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

py::tuple storage_tuple(const StorageFound &found) {
    const quorvel_storage &storage = found.storage;
    std::vector<std::int32_t> chunks(storage.chunk_lengths, storage.chunk_lengths + found.rank);
    py::object fill = py::none();
    if (storage.fill_value != nullptr)
        fill = py::bytes(reinterpret_cast<const char *>(found.fill.data()), found.fill.size());
    return py::make_tuple(storage.compression, storage.deflate_level, storage.skip_size,
                          storage.chunking, py::tuple(py::cast(chunks)), fill);
}

void register_library(py::module_ &m) {
    m.def(
        "quorvel_check_file_flags",
        [](const py::object &path, std::uint32_t flags) {
            const std::string text = path_argument(path);
            std::array<char, 512> reason{};
            int32_t status = 0;
            {
                py::gil_scoped_release nogil;
                status =
                    quorvel_check_file_flags(text.c_str(), flags, reason.data(), reason.size());
            }
            return std::make_pair(status, py::bytes(reason.data()));
        },
        py::arg("path"), py::arg("flags"),
        "The structural check with flags (QUORVEL_CHECK_PAYLOADS): (status, reason bytes).");

    m.def(
        "quorvel_map_sds_at",
        [](SdFile &f, std::int32_t index) {
            return map_dict(locked([&] {
                quorvel_map *map = nullptr;
                check_status(quorvel_map_sds_at(f.id(), index, &map),
                             "quorvel_map_sds_at(" + std::to_string(index) + ")");
                return MapPtr(map);
            }));
        },
        py::arg("sd"), py::arg("index"), "The storage map of dataset `index` as a dict.");
    m.def(
        "quorvel_map_vdata",
        [](HFile &f, std::int32_t ref) {
            return map_dict(locked([&] {
                quorvel_map *map = nullptr;
                check_status(quorvel_map_vdata(f.id(), ref, &map),
                             "quorvel_map_vdata(" + std::to_string(ref) + ")");
                return MapPtr(map);
            }));
        },
        py::arg("h"), py::arg("ref"), "The storage map of the vdata of reference `ref` as a dict.");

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

    // Each dataset call twice: by name (the first dataset of that name) and,
    // as name_at, by index.
    using Vector = std::vector<std::int32_t>;
    using Stride = std::optional<Vector>;
    const char *read_doc =
        "Strided read into `out` (C-contiguous, exactly the request, in the dataset's memory "
        "type); stride None means 1 everywhere.";
    m.def(
        "quorvel_read",
        [](SdFile &f, const std::string &name, const Vector &start, const Stride &stride,
           const Vector &edge,
           py::array &out) { read(f, by_name(name), start, stride, edge, out); },
        py::arg("sd"), py::arg("name"), py::arg("start"), py::arg("stride"), py::arg("edge"),
        py::arg("out"), read_doc);
    m.def(
        "quorvel_read_at",
        [](SdFile &f, std::int32_t index, const Vector &start, const Stride &stride,
           const Vector &edge, py::array &out) { read(f, at(index), start, stride, edge, out); },
        py::arg("sd"), py::arg("index"), py::arg("start"), py::arg("stride"), py::arg("edge"),
        py::arg("out"), read_doc);

    const char *get_storage_doc =
        "(compression, deflate level, skip size, chunking, chunk lengths, fill value bytes or "
        "None).";
    m.def(
        "quorvel_get_storage",
        [](SdFile &f, const std::string &name) { return get_storage(f, by_name(name)); },
        py::arg("sd"), py::arg("name"), get_storage_doc);
    m.def(
        "quorvel_get_storage_at",
        [](SdFile &f, std::int32_t index) { return get_storage(f, at(index)); }, py::arg("sd"),
        py::arg("index"), get_storage_doc);

    const char *set_storage_doc =
        "Storage of a dataset that holds no data yet; the fill value as bytes of one value.";
    m.def(
        "quorvel_set_storage",
        [](SdFile &f, const std::string &name, std::int32_t compression, std::int32_t level,
           std::int32_t skip, std::int32_t chunking, const Vector &lengths,
           const py::object &fill) {
            set_storage(f, by_name(name), compression, level, skip, chunking, lengths, fill);
        },
        py::arg("sd"), py::arg("name"), py::arg("compression"), py::arg("deflate_level"),
        py::arg("skip_size"), py::arg("chunking"), py::arg("chunk_lengths"), py::arg("fill_value"),
        set_storage_doc);
    m.def(
        "quorvel_set_storage_at",
        [](SdFile &f, std::int32_t index, std::int32_t compression, std::int32_t level,
           std::int32_t skip, std::int32_t chunking, const Vector &lengths,
           const py::object &fill) {
            set_storage(f, at(index), compression, level, skip, chunking, lengths, fill);
        },
        py::arg("sd"), py::arg("index"), py::arg("compression"), py::arg("deflate_level"),
        py::arg("skip_size"), py::arg("chunking"), py::arg("chunk_lengths"), py::arg("fill_value"),
        set_storage_doc);

    m.def(
        "quorvel_get_scaling",
        [](SdFile &f, const std::string &name) { return get_scaling(f, by_name(name)); },
        py::arg("sd"), py::arg("name"), "(convention, scale, offset).");
    m.def(
        "quorvel_get_scaling_at",
        [](SdFile &f, std::int32_t index) { return get_scaling(f, at(index)); }, py::arg("sd"),
        py::arg("index"), "(convention, scale, offset).");
    m.def(
        "quorvel_set_scaling",
        [](SdFile &f, const std::string &name, std::int32_t convention, double scale,
           double offset) { set_scaling(f, by_name(name), convention, scale, offset); },
        py::arg("sd"), py::arg("name"), py::arg("convention"), py::arg("scale"), py::arg("offset"));
    m.def(
        "quorvel_set_scaling_at",
        [](SdFile &f, std::int32_t index, std::int32_t convention, double scale, double offset) {
            set_scaling(f, at(index), convention, scale, offset);
        },
        py::arg("sd"), py::arg("index"), py::arg("convention"), py::arg("scale"),
        py::arg("offset"));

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
