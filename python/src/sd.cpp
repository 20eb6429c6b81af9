// The SD interface as a host uses it: files, datasets by index, their
// dimensions and attributes, plain reads and writes.  A dataset call
// selects the dataset, works and ends the access within one locked call,
// so no access outlives it.  Two host-side helpers batch calls under one
// lock: write_pieces, and dataset_structures, which gives what a reader
// needs of every dataset before its values (an xarray open of 1,000
// datasets made four locked calls a dataset before it).
#include <mfhdf.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "errors.h"
#include "families.h"
#include "handles.h"
#include "quorvel.h"
#include "sd_access.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

int open_sd_files = 0;  // SdFile handles open in this process, under the lock

// Room for `wanted` open SD files in HDF4's table, raised within what the
// descriptor limit allows; false when it cannot grow that far.
bool make_room(int wanted) {
    intn current = 0;
    intn system = 0;
    if (SDget_maxopenfiles(&current, &system) == FAIL) return false;
    if (wanted <= current) return true;
    if (wanted > system) return false;
    const intn target = std::min<intn>(system, std::max<intn>(wanted, 2 * current));
    return SDreset_maxopenfiles(target) >= wanted;
}

[[noreturn]] void fail_limit(const std::string &path) {
    intn current = 0;
    intn system = 0;
    SDget_maxopenfiles(&current, &system);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    fail(QUORVEL_REFUSED, "cannot open \"" + path + "\": " + std::to_string(open_sd_files) +
                              " files are open and HDF4 holds at most " + std::to_string(system) +
                              " in this process (descriptor limit " +
                              std::to_string(limit.rlim_cur) +
                              "); close some files or raise RLIMIT_NOFILE");
}

std::int32_t start_sd(const std::string &path, std::int32_t access) {
    if (!make_room(open_sd_files + 1)) fail_limit(path);
    const std::int32_t id = SDstart(path.c_str(), access);
    if (id == FAIL) fail(QUORVEL_HDF_FAILED, "SDstart(\"" + path + "\") failed");
    ++open_sd_files;
    return id;
}

std::int32_t object_of(SdFile &file, std::int32_t index, std::unique_ptr<Access> &access) {
    if (index < 0) return file.id();
    access = std::make_unique<Access>(file.id(), index);
    return access->id();
}

// Attributes of dataset `index`, or of the file for index -1.
std::vector<Attribute> object_attributes(SdFile &file, std::int32_t index) {
    return locked([&] {
        std::unique_ptr<Access> access;
        const std::int32_t obj = object_of(file, index, access);
        std::int32_t nattrs = 0;
        if (index < 0) {
            int32 ndatasets = 0;
            if (SDfileinfo(obj, &ndatasets, &nattrs) == FAIL)
                fail(QUORVEL_HDF_FAILED, "SDfileinfo failed");
        } else {
            nattrs = get_info(obj).nattrs;
        }
        return read_attributes(obj, nattrs);
    });
}

void set_attribute(SdFile &file, std::int32_t index, const std::string &name,
                   std::int32_t number_type, std::int32_t count, const py::buffer &values) {
    const py::buffer_info info = values.request();
    const std::int32_t size = element_size(number_type);
    if (count < 1 || static_cast<std::size_t>(info.size * info.itemsize) !=
                         static_cast<std::size_t>(size) * static_cast<std::size_t>(count))
        throw StatusError(QUORVEL_REFUSED, "the values of \"" + name + "\" do not hold " +
                                               std::to_string(count) + " values of type " +
                                               std::to_string(number_type));
    locked([&] {
        std::unique_ptr<Access> access;
        const std::int32_t obj = object_of(file, index, access);
        if (SDsetattr(obj, name.c_str(), number_type, count, info.ptr) == FAIL)
            fail(QUORVEL_HDF_FAILED, "SDsetattr(\"" + name + "\") failed");
    });
}

// Writes the request [start, start + edge) from `values`: in pieces of whole
// rows of dimension 0 when the dataset is plain (HDF4 then stores the same
// bytes as one write; a chunk or compressed stream written twice would be
// coded twice), else in one call.  Under the lock.
void write_in_pieces(SdFile &file, std::int32_t index, const Info &info,
                     std::vector<std::int32_t> start, std::vector<std::int32_t> edge,
                     const char *values) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::int32_t sd_id = file.id();
    std::size_t row_bytes = static_cast<std::size_t>(element_size(info.number_type));
    for (std::size_t i = 1; i < edge.size(); ++i) row_bytes *= static_cast<std::size_t>(edge[i]);
    std::int32_t rows = edge[0];
    if (row_bytes * static_cast<std::size_t>(edge[0]) > kPiece) {
        quorvel_storage storage = QUORVEL_STORAGE_INIT;
        Access probe(sd_id, index);
        const bool plain = SDisrecord(probe.id()) == 0 &&
                           quorvel_get_storage_at(sd_id, index, &storage, nullptr) == QUORVEL_OK &&
                           storage.compression == QUORVEL_COMPRESS_NONE &&
                           storage.chunking == QUORVEL_CHUNK_NONE;
        if (plain) rows = std::max<std::int32_t>(1, static_cast<std::int32_t>(kPiece / row_bytes));
    }
    Access access(sd_id, index);
    const std::int32_t first = start[0];
    const std::int32_t total = edge[0];
    for (std::int32_t done = 0; done < total; done += rows) {
        start[0] = first + done;
        edge[0] = std::min(rows, total - done);
        const char *piece = values + static_cast<std::size_t>(done) * row_bytes;
        if (SDwritedata(access.id(), start.data(), nullptr, edge.data(),
                        const_cast<char *>(piece)) == FAIL)
            fail(QUORVEL_HDF_FAILED, "SDwritedata of rows " + std::to_string(start[0]) + "+" +
                                         std::to_string(edge[0]) + " failed");
    }
}

// What dataset_structures gives of one dataset.
struct Structure {
    Info info;
    Dimensions dims;
    std::vector<Attribute> attributes;
    StorageFound storage;
    std::int32_t convention = QUORVEL_SCALING_NONE;
    double scale = 1.0;
    double offset = 0.0;
};

// The structure of datasets `indices` (all when none), under the lock: one
// access a dataset for HDF4's inquiries, then the library's own calls,
// which select the dataset themselves.
std::vector<Structure> read_structures(SdFile &file,
                                       const std::optional<std::vector<std::int32_t>> &indices) {
    const std::int32_t sd_id = file.id();
    std::vector<std::int32_t> wanted;
    if (indices) {
        wanted = *indices;
    } else {
        int32 ndatasets = 0;
        int32 nattrs = 0;
        if (SDfileinfo(sd_id, &ndatasets, &nattrs) == FAIL)
            fail(QUORVEL_HDF_FAILED, "SDfileinfo failed");
        for (std::int32_t i = 0; i < ndatasets; ++i) wanted.push_back(i);
    }
    std::vector<Structure> found(wanted.size());
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        const std::int32_t index = wanted[at];
        Structure &s = found[at];
        {
            Access access(sd_id, index);
            s.info = get_info(access.id());
            s.dims = read_dimensions(access.id(), s.info.dims.size());
            s.attributes = read_attributes(access.id(), s.info.nattrs);
        }
        const std::string where = "(" + std::to_string(index) + ")";
        s.storage.rank = s.info.dims.size();
        check_status(
            quorvel_get_storage_at(sd_id, index, &s.storage.storage, s.storage.fill.data()),
            "quorvel_get_storage_at" + where);
        check_status(quorvel_get_scaling_at(sd_id, index, &s.convention, &s.scale, &s.offset),
                     "quorvel_get_scaling_at" + where);
    }
    return found;
}

}  // namespace

// ---------------------------------------------------------------- structure

std::vector<Attribute> read_attributes(std::int32_t obj, std::int32_t nattrs) {
    std::vector<Attribute> found;
    found.reserve(static_cast<std::size_t>(std::max<std::int32_t>(nattrs, 0)));
    for (std::int32_t i = 0; i < nattrs; ++i) {
        std::array<char, H4_MAX_NC_NAME + 1> name{};
        int32 type = 0;
        int32 count = 0;
        if (SDattrinfo(obj, i, name.data(), &type, &count) == FAIL)
            fail(QUORVEL_HDF_FAILED, "SDattrinfo of attribute " + std::to_string(i) + " failed");
        const int32 size = DFKNTsize(type);
        if (size <= 0 || count < 0)
            fail(QUORVEL_HDF_FAILED,
                 "attribute \"" + std::string(name.data()) + "\" has an unknown type");
        // Sized from what SDattrinfo says, and never less than HDF4 may write.
        std::string data(static_cast<std::size_t>(size) * static_cast<std::size_t>(count), '\0');
        if (count > 0 && SDreadattr(obj, i, data.data()) == FAIL)
            fail(QUORVEL_HDF_FAILED, "SDreadattr of \"" + std::string(name.data()) + "\" failed");
        found.push_back({name.data(), type, count, std::move(data)});
    }
    return found;
}

py::list attribute_list(const std::vector<Attribute> &attributes) {
    py::list result;
    for (const Attribute &a : attributes)
        result.append(py::make_tuple(py::bytes(a.name), a.number_type, a.count, py::bytes(a.data)));
    return result;
}

Dimensions read_dimensions(std::int32_t sds_id, std::size_t rank) {
    Dimensions found;
    for (std::size_t i = 0; i < rank; ++i) {
        const int32 dim_id = SDgetdimid(sds_id, static_cast<intn>(i));
        std::array<char, H4_MAX_NC_NAME + 1> name{};
        int32 size = 0, type = 0, nattrs = 0;
        if (dim_id == FAIL || SDdiminfo(dim_id, name.data(), &size, &type, &nattrs) == FAIL)
            fail(QUORVEL_HDF_FAILED, "SDdiminfo of dimension " + std::to_string(i) + " failed");
        found.dims.push_back({name.data(), size, type, nattrs});
    }
    found.record = SDisrecord(sds_id) != 0;
    return found;
}

py::tuple dimension_tuple(const Dimensions &dims) {
    py::tuple result(dims.dims.size());
    for (std::size_t i = 0; i < dims.dims.size(); ++i) {
        const Dimension &d = dims.dims[i];
        result[i] = py::make_tuple(py::bytes(d.name), d.size, d.number_type, d.nattrs);
    }
    return py::make_tuple(result, dims.record);
}

// ---------------------------------------------------------------- handles

std::string path_argument(const py::handle &path) {
    py::object fs = py::module_::import("os").attr("fsencode")(path);
    std::string text = fs.cast<std::string>();
    if (text.find('\0') != std::string::npos)
        throw StatusError(QUORVEL_REFUSED, "a path with a zero byte");
    return text;
}

std::int32_t OpenFile::id() {
    if (foreign_)
        fail(kClosed,
             "\"" + path_ + "\" was opened for writing by the parent process; open it again here");
    if (stale_) {
        stale_ = false;
        open();
    }
    if (id_ < 0) fail(kClosed, "the file is closed");
    return id_;
}

void OpenFile::close() {
    stale_ = false;
    if (id_ < 0) return;
    const std::int32_t id = id_;
    id_ = -1;
    if (!foreign_) end(id, false);
}

void OpenFile::after_fork() {
    if (id_ < 0) return;
    if (access_ == DFACC_READ) {
        // The descriptor is shared with the parent: close this copy and
        // open one of the child's own on first use.
        end(id_, true);
        id_ = -1;
        stale_ = true;
    } else {
        foreign_ = true;
    }
}

void OpenFile::close_at_release() noexcept {
    if (id_ < 0 && !stale_) return;
    try {
        locked([&] { close(); });
    } catch (const StatusError &) {
        // Released by the garbage collector: nobody to tell.
    }
}

SdFile::SdFile(std::string path, std::int32_t access) : OpenFile(std::move(path), access) {
    open();
}

void SdFile::open() {
    id_ = start_sd(path(), access());
}

void SdFile::end(std::int32_t id, bool quiet) {
    --open_sd_files;
    if (SDend(id) == FAIL && !quiet) fail(QUORVEL_HDF_FAILED, "SDend(\"" + path() + "\") failed");
}

// ---------------------------------------------------------------- bindings

void register_sd(py::module_ &m) {
    py::class_<SdFile>(m, "SD",
                       "An SD file open in HDF4 (SDstart); SDend on close() or when released.")
        .def_property_readonly("closed", &SdFile::closed)
        .def_property_readonly("path", [](const SdFile &f) { return py::bytes(f.path()); })
        .def_property_readonly("access", &SdFile::access)
        .def_property_readonly(
            "id", [](SdFile &f) { return locked([&] { return f.id(); }); },
            "The SD id; valid while the file is open.")
        .def(
            "close", [](SdFile &f) { locked([&] { f.close(); }); }, "SDend; idempotent.");

    m.def(
        "SDstart",
        [](const py::object &path, std::int32_t access) {
            std::string text = path_argument(path);
            return locked([&] { return std::make_unique<SdFile>(text, access); });
        },
        py::arg("path"), py::arg("access"),
        "Opens a file for the SD interface (DFACC_READ, DFACC_WRITE, DFACC_CREATE).");

    m.def("SDend", [](SdFile &f) { locked([&] { f.close(); }); });

    m.def(
        "SDfileinfo",
        [](SdFile &f) {
            return locked([&] {
                int32 ndatasets = 0;
                int32 nattrs = 0;
                if (SDfileinfo(f.id(), &ndatasets, &nattrs) == FAIL)
                    fail(QUORVEL_HDF_FAILED, "SDfileinfo failed");
                return std::make_pair(ndatasets, nattrs);
            });
        },
        "(number of datasets, number of file attributes).");

    m.def(
        "SDgetinfo",
        [](SdFile &f, std::int32_t index) {
            return info_tuple(locked([&] { return dataset_info(f, index); }));
        },
        py::arg("sd"), py::arg("index"), "(name bytes, dims, number type, number of attributes).");

    m.def(
        "SDgetinfo_all",
        [](SdFile &f) {
            std::vector<Info> all = locked([&] {
                const std::int32_t sd_id = f.id();
                int32 ndatasets = 0;
                int32 nattrs = 0;
                if (SDfileinfo(sd_id, &ndatasets, &nattrs) == FAIL)
                    fail(QUORVEL_HDF_FAILED, "SDfileinfo failed");
                std::vector<Info> infos;
                infos.reserve(static_cast<std::size_t>(std::max<int32>(ndatasets, 0)));
                for (std::int32_t i = 0; i < ndatasets; ++i) {
                    Access access(sd_id, i);
                    infos.push_back(get_info(access.id()));
                }
                return infos;
            });
            py::list result;
            for (const Info &info : all) result.append(info_tuple(info));
            return result;
        },
        "SDgetinfo of every dataset, in index order, in one call.");

    m.def(
        "SDnametoindices",
        [](SdFile &f, const std::string &name) {
            return locked([&] {
                const std::int32_t sd_id = f.id();
                int32 count = 0;
                std::vector<std::int32_t> indices;
                if (SDgetnumvars_byname(sd_id, name.c_str(), &count) == FAIL || count <= 0)
                    return indices;
                std::vector<hdf_varlist_t> list(static_cast<std::size_t>(count));
                if (SDnametoindices(sd_id, name.c_str(), list.data()) == FAIL) return indices;
                for (const hdf_varlist_t &v : list)
                    if (v.var_type == IS_SDSVAR) indices.push_back(v.var_index);
                return indices;
            });
        },
        "Indices of the datasets (not dimension scales) of that name.");

    m.def(
        "SDdiminfo",
        [](SdFile &f, std::int32_t index) {
            return dimension_tuple(locked([&] {
                Access access(f.id(), index);
                return read_dimensions(access.id(), get_info(access.id()).dims.size());
            }));
        },
        py::arg("sd"), py::arg("index"),
        "(((name bytes, size (0: unlimited), scale number type, attributes), ...), SDisrecord).");

    m.def(
        "dataset_structures",
        [](SdFile &f, const std::optional<std::vector<std::int32_t>> &indices) {
            std::vector<Structure> found = locked([&] { return read_structures(f, indices); });
            py::list result;
            for (const Structure &s : found)
                result.append(py::make_tuple(info_tuple(s.info), dimension_tuple(s.dims),
                                             attribute_list(s.attributes), storage_tuple(s.storage),
                                             py::make_tuple(s.convention, s.scale, s.offset)));
            return result;
        },
        py::arg("sd"), py::arg("indices") = py::none(),
        "A host-side helper, not one C call: for each dataset of `indices` (default: all, in "
        "index order) the results of SDgetinfo, SDdiminfo, SDattributes, "
        "quorvel_get_storage_at and quorvel_get_scaling_at, as those calls give them, "
        "gathered under one acquisition of the HDF4 lock.  Raises the first failure.");

    m.def(
        "SDattributes",
        [](SdFile &f, std::int32_t index) { return attribute_list(object_attributes(f, index)); },
        py::arg("sd"), py::arg("index"),
        "[(name bytes, number type, count, native value bytes)] of dataset `index`, or of the "
        "file for index -1 (SDattrinfo sizes the buffer, then SDreadattr).");
    m.def("SDsetattr", &set_attribute, py::arg("sd"), py::arg("index"), py::arg("name"),
          py::arg("number_type"), py::arg("count"), py::arg("values"),
          "SDsetattr on dataset `index`, or on the file for index -1.");

    m.def(
        "SDcreate",
        [](SdFile &f, const std::string &name, std::int32_t number_type,
           std::vector<std::int32_t> dims) {
            if (dims.empty() || dims.size() > H4_MAX_VAR_DIMS)
                throw StatusError(QUORVEL_REFUSED, "a rank outside 1-32");
            return locked([&] {
                const std::int32_t sd_id = f.id();
                const int32 sds_id = SDcreate(sd_id, name.c_str(), number_type,
                                              static_cast<int32>(dims.size()), dims.data());
                if (sds_id == FAIL) fail(QUORVEL_HDF_FAILED, "SDcreate(\"" + name + "\") failed");
                const int32 index = SDreftoindex(sd_id, SDidtoref(sds_id));
                SDendaccess(sds_id);
                return index;
            });
        },
        py::arg("sd"), py::arg("name"), py::arg("number_type"), py::arg("dims"),
        "Creates a dataset (a first size of 0 is unlimited); returns its index.");

    m.def("SDsetdimname",
          [](SdFile &f, std::int32_t index, std::int32_t dim, const std::string &name) {
              locked([&] {
                  Access access(f.id(), index);
                  const Info info = get_info(access.id());
                  if (dim < 0 || static_cast<std::size_t>(dim) >= info.dims.size())
                      fail(QUORVEL_REFUSED, "no dimension " + std::to_string(dim));
                  if (SDsetdimname(SDgetdimid(access.id(), dim), name.c_str()) == FAIL)
                      fail(QUORVEL_HDF_FAILED, "SDsetdimname(\"" + name + "\") failed");
              });
          });

    m.def(
        "SDreaddata",
        [](SdFile &f, std::int32_t index, std::vector<std::int32_t> start,
           std::optional<std::vector<std::int32_t>> stride, std::vector<std::int32_t> edge,
           py::array out) {
            void *data = request_buffer(locked([&] { return dataset_info(f, index); }), start,
                                        stride, edge, out, true);
            locked([&] {
                Access access(f.id(), index);
                if (SDreaddata(access.id(), start.data(), stride ? stride->data() : nullptr,
                               edge.data(), data) == FAIL)
                    fail(QUORVEL_HDF_FAILED, "SDreaddata failed");
            });
        },
        py::arg("sd"), py::arg("index"), py::arg("start"), py::arg("stride"), py::arg("edge"),
        py::arg("out"),
        "SDreaddata of dataset `index` into `out` (C-contiguous, exactly the request).");

    m.def(
        "SDwritedata",
        [](SdFile &f, std::int32_t index, std::vector<std::int32_t> start,
           std::optional<std::vector<std::int32_t>> stride, std::vector<std::int32_t> edge,
           const py::array &data) {
            const void *values = request_buffer(locked([&] { return dataset_info(f, index); }),
                                                start, stride, edge, data, false);
            locked([&] {
                Access access(f.id(), index);
                if (SDwritedata(access.id(), start.data(), stride ? stride->data() : nullptr,
                                edge.data(), const_cast<void *>(values)) == FAIL)
                    fail(QUORVEL_HDF_FAILED, "SDwritedata failed");
            });
        },
        py::arg("sd"), py::arg("index"), py::arg("start"), py::arg("stride"), py::arg("edge"),
        py::arg("data"),
        "SDwritedata of `data` (C-contiguous, exactly the request) into dataset `index`.");

    m.def(
        "write_pieces",
        [](SdFile &f, std::int32_t index, std::vector<std::int32_t> start,
           std::vector<std::int32_t> edge, const py::array &data) {
            const Info info = locked([&] { return dataset_info(f, index); });
            const auto *values = static_cast<const char *>(
                request_buffer(info, start, std::nullopt, edge, data, false));
            locked([&] { write_in_pieces(f, index, info, start, edge, values); });
        },
        py::arg("sd"), py::arg("index"), py::arg("start"), py::arg("edge"), py::arg("data"),
        "SDwritedata of a contiguous request (`data` C-contiguous, exactly the request); a plain "
        "dataset (neither chunked, compressed nor unlimited) is written in pieces of whole "
        "first-dimension rows of at most 1 MiB, the same bytes in the file and HDF4's "
        "conversion buffer kept in cache (3x faster for a 64 MiB slab).");

    m.def(
        "SDidtoref",
        [](SdFile &f, std::int32_t index) {
            return locked([&] {
                Access access(f.id(), index);
                return SDidtoref(access.id());
            });
        },
        "The reference number of dataset `index` (for vgroups and annotations).");
    m.def("SDreftoindex", [](SdFile &f, std::int32_t ref) {
        return locked([&] { return SDreftoindex(f.id(), ref); });
    });
    m.def("SDiscoordvar", [](SdFile &f, std::int32_t index) {
        return locked([&] {
            Access access(f.id(), index);
            return SDiscoordvar(access.id()) != 0;
        });
    });

    m.def(
        "SDget_maxopenfiles",
        [] {
            return locked([] {
                intn current = 0, system = 0;
                SDget_maxopenfiles(&current, &system);
                return std::make_tuple(current, system, open_sd_files);
            });
        },
        "(HDF4's current limit, its ceiling in this process, SD files open through this module).");
    m.def("SDreset_maxopenfiles",
          [](int wanted) { return locked([&] { return SDreset_maxopenfiles(wanted); }); });
}

}  // namespace quorvel_python
