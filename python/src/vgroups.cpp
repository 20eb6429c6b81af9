// The V, VS and AN interfaces on an H file: vdatas (headers and records),
// vgroups with their members, and labels and descriptions.
#include <mfhdf.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "families.h"
#include "handles.h"
#include "quorvel.h"

namespace py = pybind11;

namespace quorvel_python {

namespace {

struct Field {
    std::string name;
    std::int32_t number_type;
    std::int32_t order;
    std::int32_t size;  // bytes in memory (type size x order)
};

struct VdataInfo {
    std::int32_t ref;
    std::string name;
    std::string cls;
    std::int32_t records;
    std::int32_t record_size;
    std::vector<Field> fields;
    bool internal;
};

// A vdata attached read-only, detached when it goes out of scope.
class Vdata {
  public:
    Vdata(std::int32_t file_id, std::int32_t ref) : id_(VSattach(file_id, ref, "r")) {
        if (id_ == FAIL) fail(QUORVEL_NOT_FOUND, "no vdata of reference " + std::to_string(ref));
    }
    ~Vdata() { VSdetach(id_); }
    Vdata(const Vdata &) = delete;
    Vdata &operator=(const Vdata &) = delete;
    std::int32_t id() const { return id_; }

  private:
    std::int32_t id_;
};

class Vgroup {
  public:
    Vgroup(std::int32_t file_id, std::int32_t ref) : id_(Vattach(file_id, ref, "r")) {
        if (id_ == FAIL) fail(QUORVEL_NOT_FOUND, "no vgroup of reference " + std::to_string(ref));
    }
    ~Vgroup() { Vdetach(id_); }
    Vgroup(const Vgroup &) = delete;
    Vgroup &operator=(const Vgroup &) = delete;
    std::int32_t id() const { return id_; }

  private:
    std::int32_t id_;
};

VdataInfo vdata_info(std::int32_t file_id, std::int32_t ref) {
    Vdata vdata(file_id, ref);
    VdataInfo info{};
    info.ref = ref;
    std::array<char, VSNAMELENMAX + 1> name{};
    std::array<char, VSNAMELENMAX + 1> cls{};
    int32 records = 0;
    int32 interlace = 0;
    int32 size = 0;
    if (VSinquire(vdata.id(), &records, &interlace, nullptr, &size, name.data()) == FAIL)
        fail(QUORVEL_HDF_FAILED, "VSinquire of vdata " + std::to_string(ref) + " failed");
    VSgetclass(vdata.id(), cls.data());
    info.name = name.data();
    info.cls = cls.data();
    info.records = records;
    info.internal = VSisinternal(cls.data()) != 0;
    const int32 nfields = VFnfields(vdata.id());
    std::int32_t record_size = 0;
    for (int32 i = 0; i < nfields; ++i) {
        const char *field_name = VFfieldname(vdata.id(), i);
        Field field{field_name != nullptr ? field_name : "", VFfieldtype(vdata.id(), i),
                    VFfieldorder(vdata.id(), i), VFfieldisize(vdata.id(), i)};
        if (field.number_type == FAIL || field.order == FAIL || field.size == FAIL)
            fail(QUORVEL_HDF_FAILED, "field " + std::to_string(i) + " of vdata " +
                                         std::to_string(ref) + " cannot be described");
        record_size += field.size;
        info.fields.push_back(field);
    }
    info.record_size = record_size;
    return info;
}

py::tuple vdata_tuple(const VdataInfo &v) {
    py::list fields;
    for (const Field &f : v.fields)
        fields.append(py::make_tuple(py::bytes(f.name), f.number_type, f.order, f.size));
    return py::make_tuple(v.ref, py::bytes(v.name), py::bytes(v.cls), v.records, v.record_size,
                          fields, v.internal);
}

std::vector<std::int32_t> vdata_refs(std::int32_t file_id) {
    std::vector<std::int32_t> refs;
    for (int32 ref = VSgetid(file_id, -1); ref != FAIL; ref = VSgetid(file_id, ref))
        refs.push_back(ref);
    return refs;
}

std::vector<std::int32_t> vgroup_refs(std::int32_t file_id) {
    std::vector<std::int32_t> refs;
    for (int32 ref = Vgetid(file_id, -1); ref != FAIL; ref = Vgetid(file_id, ref))
        refs.push_back(ref);
    return refs;
}

struct VgroupInfo {
    std::int32_t ref;
    std::string name;
    std::string cls;
    std::vector<std::pair<std::int32_t, std::int32_t>> members;  // (tag, ref)
    bool internal;
};

VgroupInfo vgroup_info(std::int32_t file_id, std::int32_t ref) {
    Vgroup vgroup(file_id, ref);
    VgroupInfo info{ref, {}, {}, {}, Vgisinternal(vgroup.id()) == TRUE};
    uint16 length = 0;
    if (Vgetnamelen(vgroup.id(), &length) == FAIL) fail(QUORVEL_HDF_FAILED, "Vgetnamelen failed");
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    if (Vgetname(vgroup.id(), name.data()) == FAIL) fail(QUORVEL_HDF_FAILED, "Vgetname failed");
    info.name = name.c_str();
    if (Vgetclassnamelen(vgroup.id(), &length) == FAIL)
        fail(QUORVEL_HDF_FAILED, "Vgetclassnamelen failed");
    std::string cls(static_cast<std::size_t>(length) + 1, '\0');
    if (Vgetclass(vgroup.id(), cls.data()) == FAIL) fail(QUORVEL_HDF_FAILED, "Vgetclass failed");
    info.cls = cls.c_str();
    const int32 count = Vntagrefs(vgroup.id());
    if (count > 0) {
        std::vector<int32> tags(static_cast<std::size_t>(count));
        std::vector<int32> refs(static_cast<std::size_t>(count));
        const int32 got = Vgettagrefs(vgroup.id(), tags.data(), refs.data(), count);
        for (int32 i = 0; i < got; ++i)
            info.members.emplace_back(tags[static_cast<std::size_t>(i)],
                                      refs[static_cast<std::size_t>(i)]);
    }
    return info;
}

// Texts of the annotations of one kind: of the file (tag and ref 0) or of
// an object.
std::vector<std::string> annotations(std::int32_t an_id, ann_type kind, std::int32_t tag,
                                     std::int32_t ref) {
    std::vector<std::string> texts;
    std::vector<int32> ids;
    if (kind == AN_FILE_LABEL || kind == AN_FILE_DESC) {
        int32 file_labels = 0, file_descs = 0, data_labels = 0, data_descs = 0;
        if (ANfileinfo(an_id, &file_labels, &file_descs, &data_labels, &data_descs) == FAIL)
            fail(QUORVEL_HDF_FAILED, "ANfileinfo failed");
        const int32 n = kind == AN_FILE_LABEL ? file_labels : file_descs;
        for (int32 i = 0; i < n; ++i) ids.push_back(ANselect(an_id, i, kind));
    } else {
        const intn n = ANnumann(an_id, kind, static_cast<uint16>(tag), static_cast<uint16>(ref));
        if (n > 0) {
            ids.resize(static_cast<std::size_t>(n));
            if (ANannlist(an_id, kind, static_cast<uint16>(tag), static_cast<uint16>(ref),
                          ids.data()) == FAIL)
                fail(QUORVEL_HDF_FAILED, "ANannlist failed");
        }
    }
    for (int32 ann : ids) {
        if (ann == FAIL) fail(QUORVEL_HDF_FAILED, "ANselect failed");
        const int32 length = ANannlen(ann);
        if (length < 0) {
            ANendaccess(ann);
            fail(QUORVEL_HDF_FAILED, "ANannlen failed");
        }
        // ANreadann keeps the last byte of the buffer for a zero byte (of
        // labels only); one more byte than the length reads them whole.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        const intn status = ANreadann(ann, text.data(), length + 1);
        ANendaccess(ann);
        if (status == FAIL) fail(QUORVEL_HDF_FAILED, "ANreadann failed");
        text.resize(static_cast<std::size_t>(length));
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

// ---------------------------------------------------------------- HFile

HFile::HFile(std::string path, std::int32_t access) : OpenFile(std::move(path), access) {
    open();
}

void HFile::open() {
    const int32 id = Hopen(path().c_str(), access(), 0);
    if (id == FAIL) fail(QUORVEL_HDF_FAILED, "Hopen(\"" + path() + "\") failed");
    if (Vstart(id) == FAIL) {
        Hclose(id);
        fail(QUORVEL_HDF_FAILED, "Vstart(\"" + path() + "\") failed");
    }
    id_ = id;
}

std::int32_t HFile::an_id() {
    const std::int32_t file_id = id();
    if (an_id_ < 0) {
        an_id_ = ANstart(file_id);
        if (an_id_ == FAIL) fail(QUORVEL_HDF_FAILED, "ANstart failed");
    }
    return an_id_;
}

void HFile::end(std::int32_t id, bool quiet) {
    if (an_id_ >= 0) ANend(an_id_);
    an_id_ = -1;
    Vend(id);
    if (Hclose(id) == FAIL && !quiet) fail(QUORVEL_HDF_FAILED, "Hclose(\"" + path() + "\") failed");
}

// ---------------------------------------------------------------- bindings

void register_vgroups(py::module_ &m) {
    py::class_<HFile>(m, "H", "A file open for the V, VS and AN interfaces (Hopen + Vstart).")
        .def_property_readonly("closed", &HFile::closed)
        .def_property_readonly("path", [](const HFile &f) { return py::bytes(f.path()); })
        .def(
            "close", [](HFile &f) { locked([&] { f.close(); }); },
            "ANend, Vend, Hclose; idempotent.");

    m.def(
        "Hopen",
        [](const py::object &path, std::int32_t access) {
            std::string text = path_argument(path);
            return locked([&] { return std::make_unique<HFile>(text, access); });
        },
        py::arg("path"), py::arg("access"));

    m.def(
        "vdatas",
        [](HFile &f) {
            std::vector<VdataInfo> all = locked([&] {
                const std::int32_t file_id = f.id();
                std::vector<VdataInfo> infos;
                for (std::int32_t ref : vdata_refs(file_id))
                    infos.push_back(vdata_info(file_id, ref));
                return infos;
            });
            py::list result;
            for (const VdataInfo &v : all) result.append(vdata_tuple(v));
            return result;
        },
        "[(ref, name, class, records, record bytes, [(field, number type, order, bytes)], "
        "internal)] of every vdata (VSgetid order).");

    m.def(
        "VSread",
        [](HFile &f, std::int32_t ref, std::int32_t first, std::int32_t count) {
            std::string records = locked([&] {
                const std::int32_t file_id = f.id();
                const VdataInfo info = vdata_info(file_id, ref);
                if (first < 0 || count < 0 || first > info.records || count > info.records - first)
                    fail(QUORVEL_REFUSED, "records " + std::to_string(first) + "+" +
                                              std::to_string(count) + " of a vdata of " +
                                              std::to_string(info.records));
                std::string buffer(
                    static_cast<std::size_t>(info.record_size) * static_cast<std::size_t>(count),
                    '\0');
                if (count == 0 || info.fields.empty()) return buffer;
                Vdata vdata(file_id, ref);
                std::string names;
                for (const Field &field : info.fields)
                    names += (names.empty() ? "" : ",") + field.name;
                if (VSsetfields(vdata.id(), names.c_str()) == FAIL)
                    fail(QUORVEL_HDF_FAILED, "VSsetfields failed");
                if (first > 0 && VSseek(vdata.id(), first) == FAIL)
                    fail(QUORVEL_HDF_FAILED, "VSseek failed");
                if (VSread(vdata.id(), reinterpret_cast<uint8 *>(buffer.data()), count,
                           FULL_INTERLACE) != count)
                    fail(QUORVEL_HDF_FAILED, "VSread failed");
                return buffer;
            });
            return py::bytes(records);
        },
        py::arg("h"), py::arg("ref"), py::arg("first"), py::arg("count"),
        "`count` records from `first`, every field, packed in field order, native values.");

    m.def(
        "vdata_attributes",
        [](HFile &f, std::int32_t ref) {
            struct Attribute {
                std::string name;
                std::int32_t number_type, count;
                std::string data;
            };
            std::vector<Attribute> all = locked([&] {
                Vdata vdata(f.id(), ref);
                std::vector<Attribute> found;
                const intn n = VSnattrs(vdata.id());
                for (intn i = 0; i < n; ++i) {
                    std::array<char, H4_MAX_NC_NAME + 1> name{};
                    int32 type = 0, count = 0, size = 0;
                    if (VSattrinfo(vdata.id(), _HDF_VDATA, i, name.data(), &type, &count, &size) ==
                        FAIL)
                        fail(QUORVEL_HDF_FAILED, "VSattrinfo failed");
                    const int32 element = DFKNTsize(type);
                    if (element <= 0 || count < 0)
                        fail(QUORVEL_HDF_FAILED, "an attribute of unknown type");
                    std::string data(
                        static_cast<std::size_t>(element) * static_cast<std::size_t>(count), '\0');
                    if (count > 0 && VSgetattr(vdata.id(), _HDF_VDATA, i, data.data()) == FAIL)
                        fail(QUORVEL_HDF_FAILED, "VSgetattr failed");
                    found.push_back({name.data(), type, count, std::move(data)});
                }
                return found;
            });
            py::list result;
            for (const Attribute &a : all)
                result.append(
                    py::make_tuple(py::bytes(a.name), a.number_type, a.count, py::bytes(a.data)));
            return result;
        },
        "[(name, number type, count, native value bytes)] of the vdata itself.");

    m.def(
        "vgroups",
        [](HFile &f) {
            std::vector<VgroupInfo> all = locked([&] {
                const std::int32_t file_id = f.id();
                std::vector<VgroupInfo> infos;
                for (std::int32_t ref : vgroup_refs(file_id))
                    infos.push_back(vgroup_info(file_id, ref));
                return infos;
            });
            py::list result;
            for (const VgroupInfo &v : all)
                result.append(py::make_tuple(v.ref, py::bytes(v.name), py::bytes(v.cls),
                                             py::cast(v.members), v.internal));
            return result;
        },
        "[(ref, name, class, [(tag, ref)], internal)] of every vgroup (Vgetid order).");

    m.def(
        "annotations",
        [](HFile &f, std::int32_t kind, std::int32_t tag, std::int32_t ref) {
            if (kind < AN_DATA_LABEL || kind > AN_FILE_DESC)
                throw StatusError(QUORVEL_REFUSED,
                                  "unknown annotation kind " + std::to_string(kind));
            std::vector<std::string> texts = locked(
                [&] { return annotations(f.an_id(), static_cast<ann_type>(kind), tag, ref); });
            py::list result;
            for (const std::string &t : texts) result.append(py::bytes(t));
            return result;
        },
        py::arg("h"), py::arg("kind"), py::arg("tag") = 0, py::arg("ref") = 0,
        "Texts of the file's (AN_FILE_LABEL, AN_FILE_DESC) or an object's (AN_DATA_LABEL, "
        "AN_DATA_DESC with tag and ref) annotations.");

    m.attr("AN_DATA_LABEL") = static_cast<int>(AN_DATA_LABEL);
    m.attr("AN_DATA_DESC") = static_cast<int>(AN_DATA_DESC);
    m.attr("AN_FILE_LABEL") = static_cast<int>(AN_FILE_LABEL);
    m.attr("AN_FILE_DESC") = static_cast<int>(AN_FILE_DESC);
    m.attr("DFTAG_NDG") = DFTAG_NDG;
    m.attr("DFTAG_SDG") = DFTAG_SDG;
    m.attr("DFTAG_VG") = DFTAG_VG;
    m.attr("DFTAG_VH") = DFTAG_VH;
}

}  // namespace quorvel_python
