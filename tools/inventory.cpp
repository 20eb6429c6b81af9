// The walk of one HDF4 file: datasets by index through the SD interface,
// vdatas, vgroups and file annotations through the low-level interfaces.
#include "inventory.h"

#include <fcntl.h>
#include <hdf.h>
#include <mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "quorvel.h"
#include "sd_file.h"

namespace qvlist {

const char *status_word(Status status) {
    switch (status) {
        case Status::ok:
            return "ok";
        case Status::invalid:
            return "invalid";
        case Status::not_found:
            return "not-found";
        case Status::not_a_file:
            return "not-a-file";
        case Status::not_hdf4:
            return "not-hdf4";
        case Status::crashed:
            return "crashed";
        case Status::timeout:
            return "timeout";
    }
    return "crashed";
}

namespace {

// Ends an SD access on every path.
struct SdsAccess {
    int32 id;
    explicit SdsAccess(int32 sds_id) : id(sds_id) {}
    SdsAccess(const SdsAccess &) = delete;
    SdsAccess &operator=(const SdsAccess &) = delete;
    ~SdsAccess() {
        if (id != FAIL) SDendaccess(id);
    }
};

// HDF4's file handles of one walk, closed in the reverse order of opening.
// `file` is either the SD interface's own HDF file (not ours to close) or a
// file opened here.
struct Handles {
    int32 sd = FAIL, file = FAIL, an = FAIL;
    bool own_file = false;
    bool leave_open = false;  // the process ends right after the walk
    Handles() = default;
    Handles(const Handles &) = delete;
    Handles &operator=(const Handles &) = delete;
    ~Handles() {
        // A file read only has nothing to write back; freeing HDF4's
        // records of it costs a process about to end 3 % of the walk.
        if (leave_open) return;
        if (an != FAIL) ANend(an);
        if (own_file) {
            Vend(file);
            Hclose(file);
        }
        if (sd != FAIL) SDend(sd);
    }
};

std::size_t element_size(int32 type) {
    const int32 size = DFKNTsize(type);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// One attribute by index, through the library's record loader.
bool read_attribute(int32 obj_id, int32 index, Attribute *out) {
    att_record record;
    const int32_t status = load_att(obj_id, index, &record);
    out->name = record.name;
    out->type = record.number_type;
    out->count = record.count;
    if (record.data != nullptr && record.count > 0) {
        const auto *bytes = static_cast<const unsigned char *>(record.data);
        out->bytes.assign(bytes, bytes + element_size(record.number_type) *
                                             static_cast<std::size_t>(record.count));
    }
    std::free(record.data);  // a record loaded on its own is ours to release
    return status == 0;
}

bool read_attributes(int32 obj_id, int32 count, std::vector<Attribute> *out) {
    bool ok = true;
    out->resize(static_cast<std::size_t>(std::max(count, 0)));
    for (int32 i = 0; i < count; ++i) ok = read_attribute(obj_id, i, &(*out)[i]) && ok;
    return ok;
}

Compression compression_of(int32 sds_id) {
    Compression c;
    comp_coder_t code = COMP_CODE_NONE;
    comp_info info;
    std::memset(&info, 0, sizeof info);
    if (SDgetcompinfo(sds_id, &code, &info) == FAIL) return c;
    switch (code) {
        case COMP_CODE_NONE:
            break;
        case COMP_CODE_RLE:
            c.method = "rle";
            break;
        case COMP_CODE_NBIT:
            c.method = "nbit";
            c.parameters = {{"sign_ext", info.nbit.sign_ext},
                            {"fill_one", info.nbit.fill_one},
                            {"start_bit", info.nbit.start_bit},
                            {"bit_len", info.nbit.bit_len}};
            break;
        case COMP_CODE_SKPHUFF:
            c.method = "skphuff";
            c.parameters = {{"skip_size", info.skphuff.skp_size}};
            break;
        case COMP_CODE_DEFLATE:
            c.method = "deflate";
            c.parameters = {{"level", info.deflate.level}};
            break;
        case COMP_CODE_SZIP:
            c.method = "szip";
            c.parameters = {{"options_mask", info.szip.options_mask},
                            {"pixels_per_block", info.szip.pixels_per_block}};
            break;
        case COMP_CODE_JPEG:
            c.method = "jpeg";
            c.parameters = {{"quality", info.jpeg.quality},
                            {"force_baseline", info.jpeg.force_baseline}};
            break;
        default:
            c.method = "unknown";
            c.parameters = {{"code", static_cast<std::int64_t>(code)}};
            break;
    }
    return c;
}

std::vector<int32> chunks_of(int32 sds_id, int32 rank) {
    HDF_CHUNK_DEF def;
    std::memset(&def, 0, sizeof def);
    int32 flags = HDF_NONE;
    if (SDgetchunkinfo(sds_id, &def, &flags) == FAIL || flags == HDF_NONE) return {};
    // Every member of the union starts with the chunk lengths.
    return {def.chunk_lengths, def.chunk_lengths + std::clamp(rank, 0, H4_MAX_VAR_DIMS)};
}

// The scaling convention of a dataset, as the library's quorvel_get_scaling_at
// tells it.  Without any of the attributes it reads the answer is "none",
// asked of no one.
Scaling scaling_of(int32 sd_id, int32 index, const std::vector<Attribute> &attributes) {
    Scaling s;
    const bool any = std::any_of(attributes.begin(), attributes.end(), [](const Attribute &a) {
        return a.name == "calibrated_nt" || a.name == "scale_factor" || a.name == "add_offset" ||
               a.name == "slope" || a.name == "intercept";
    });
    if (!any) return s;
    int32_t convention = QUORVEL_SCALING_NONE;
    if (quorvel_get_scaling_at(sd_id, index, &convention, &s.scale, &s.offset) != QUORVEL_OK) {
        s.convention = "unreadable";  // the library has said why on standard error
        return s;
    }
    s.with_values = convention != QUORVEL_SCALING_NONE;
    s.code = convention;
    switch (convention) {
        case QUORVEL_SCALING_CF:
            s.convention = "CF";
            break;
        case QUORVEL_SCALING_HDF4_CAL:
            s.convention = "HDF4 calibration";
            break;
        case QUORVEL_SCALING_LEGACY:
            s.convention = "legacy slope/intercept";
            break;
        default:
            s.convention = "none";
            break;
    }
    return s;
}

// The fill value as the library's quorvel_get_storage_at tells it, which
// never lets HDF4 copy a _FillValue of another type or count into a
// buffer sized for one value.
void fill_of(int32 sd_id, int32 index, int32 type, Dataset *out) {
    quorvel_storage storage = QUORVEL_STORAGE_INIT;
    alignas(8) unsigned char fill[8] = {};
    if (quorvel_get_storage_at(sd_id, index, &storage, fill) != QUORVEL_OK) return;
    out->fill_unusable = storage.fill_status == QUORVEL_FILL_UNUSABLE;
    if (storage.fill_value != nullptr)
        out->fill.assign(fill, fill + std::min<std::size_t>(element_size(type), sizeof fill));
}

// The first `wanted` values in storage order, read as runs along the last
// dimension so that no read is larger than what is kept.
void read_first_values(int32 sds_id, const int32 *dims, int32 rank, int32 type, std::int64_t wanted,
                       Dataset *out) {
    const std::size_t size = element_size(type);
    if (rank <= 0 || size == 0 || wanted <= 0 || out->total_values <= 0) return;
    // A damaged shape must not make the walk ask for more memory than the
    // listing could ever show.
    constexpr std::int64_t most_bytes = std::int64_t{64} << 20;
    const std::int64_t n =
        std::min({wanted, out->total_values, most_bytes / static_cast<std::int64_t>(size)});
    std::vector<int32> start(static_cast<std::size_t>(rank), 0);
    std::vector<int32> edge(static_cast<std::size_t>(rank), 1);
    out->data.resize(static_cast<std::size_t>(n) * size);
    std::int64_t done = 0;
    const int32 last = rank - 1;
    while (done < n) {
        edge[last] = static_cast<int32>(std::min<std::int64_t>(dims[last] - start[last], n - done));
        if (SDreaddata(sds_id, start.data(), nullptr, edge.data(),
                       out->data.data() + static_cast<std::size_t>(done) * size) == FAIL) {
            out->data.resize(static_cast<std::size_t>(done) * size);
            return;
        }
        done += edge[last];
        // Next position in row-major order.
        start[last] += edge[last];
        for (int32 d = last; d > 0 && start[d] >= dims[d]; --d) {
            start[d] = 0;
            ++start[d - 1];
        }
    }
}

bool read_dataset(int32 sd_id, int32 index, const WalkOptions &options, Dataset *out, int32 *ref,
                  std::string *reason) {
    const SdsAccess sds(SDselect(sd_id, index));
    char name[H4_MAX_NC_NAME + 1] = "";
    int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, natts = 0;
    if (sds.id == FAIL || SDgetinfo(sds.id, name, &rank, dims, &type, &natts) == FAIL || rank < 0 ||
        rank > H4_MAX_VAR_DIMS) {
        *reason = "HDF4 cannot read the description of dataset " + std::to_string(index);
        return false;
    }
    out->name = name;
    out->type = type;
    *ref = SDidtoref(sds.id);
    out->total_values = rank > 0 ? 1 : 0;
    for (int32 d = 0; d < rank; ++d) {
        Dimension dim;
        char dim_name[H4_MAX_NC_NAME + 1] = "";
        int32 size = 0, dim_type = 0, dim_atts = 0;
        if (SDdiminfo(SDgetdimid(sds.id, d), dim_name, &size, &dim_type, &dim_atts) == FAIL) {
            *reason = "HDF4 cannot read dimension " + std::to_string(d) + " of dataset " +
                      std::to_string(index);
            return false;
        }
        dim.name = dim_name;
        dim.unlimited = size == SD_UNLIMITED;
        dim.size = dims[d];
        out->dims.push_back(dim);
        if (__builtin_mul_overflow(out->total_values, std::max<std::int64_t>(dims[d], 0),
                                   &out->total_values))
            out->total_values = INT64_MAX;
    }
    out->compression = compression_of(sds.id);
    out->chunks = chunks_of(sds.id, rank);
    if (element_size(type) > 0) fill_of(sd_id, index, type, out);
    if (!read_attributes(sds.id, natts, &out->attributes)) {
        *reason = "HDF4 cannot read an attribute of dataset " + std::to_string(index);
        return false;
    }
    // HDF4 fills unwritten values from _FillValue as one value of the
    // dataset's type, reading past an attribute narrower than that: a
    // dataset without data and with such a fill value is not read.
    int32 empty = 0;
    if (!out->fill_unusable || SDcheckempty(sds.id, &empty) == FAIL || !empty)
        read_first_values(sds.id, dims, rank, type, options.data, out);
    return true;
}

std::string vdata_text(int32 vs, int32 (*get)(int32, char *)) {
    // VSNAMELENMAX bounds both texts in this version.
    char text[VSNAMELENMAX + 2] = "";
    if (get(vs, text) == FAIL) return "";
    text[VSNAMELENMAX + 1] = '\0';
    return text;
}

// The references to walk: every vdata or vgroup, or only those not kept by
// HDF4's SD layer for itself, which HDF4 lists without attaching each one.
std::vector<int32> refs_of(int32 file, bool vgroups, bool all) {
    std::vector<int32> refs;
    if (all) {
        const auto next = vgroups ? Vgetid : VSgetid;
        for (int32 ref = next(file, -1); ref != FAIL; ref = next(file, ref)) refs.push_back(ref);
        return refs;
    }
    const auto list = vgroups ? Vgetvgroups : VSgetvdatas;
    const intn n = list(file, 0, static_cast<uintn>(-1), nullptr);
    if (n <= 0) return refs;
    std::vector<uint16> found(static_cast<std::size_t>(n));
    const intn got = list(file, 0, static_cast<uintn>(n), found.data());
    refs.assign(found.begin(), found.begin() + std::clamp<intn>(got, 0, n));
    return refs;
}

std::string vdata_name(int32 file, int32 ref) {
    const int32 vs = VSattach(file, ref, "r");
    if (vs == FAIL) return "";
    std::string name = vdata_text(vs, VSgetname);
    VSdetach(vs);
    return name;
}

void read_vdatas(int32 file, bool all, std::vector<Vdata> *out) {
    for (const int32 ref : refs_of(file, false, all)) {
        const int32 vs = VSattach(file, ref, "r");
        if (vs == FAIL) continue;
        Vdata v;
        v.ref = ref;
        v.name = vdata_text(vs, VSgetname);
        v.klass = vdata_text(vs, VSgetclass);
        v.internal = VSisinternal(v.klass.c_str()) != 0;
        v.records = VSelts(vs);
        const int32 nfields = VFnfields(vs);
        for (int32 f = 0; f < nfields; ++f) {
            const char *field = VFfieldname(vs, f);
            v.fields.push_back(
                {field != nullptr ? field : "", VFfieldtype(vs, f), VFfieldorder(vs, f)});
        }
        VSdetach(vs);
        out->push_back(std::move(v));
    }
}

std::string vgroup_text(int32 vg, int32 (*length)(int32, uint16 *), int32 (*get)(int32, char *)) {
    uint16 n = 0;
    if (length(vg, &n) == FAIL) return "";
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    if (get(vg, text.data()) == FAIL) return "";
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string vgroup_name(int32 file, int32 ref) {
    const int32 vg = Vattach(file, ref, "r");
    if (vg == FAIL) return "";
    std::string name = vgroup_text(vg, Vgetnamelen, Vgetname);
    Vdetach(vg);
    return name;
}

void read_vgroups(int32 file, bool all, std::vector<Vgroup> *out) {
    for (const int32 ref : refs_of(file, true, all)) {
        const int32 vg = Vattach(file, ref, "r");
        if (vg == FAIL) continue;
        Vgroup g;
        g.ref = ref;
        g.name = vgroup_text(vg, Vgetnamelen, Vgetname);
        g.klass = vgroup_text(vg, Vgetclassnamelen, Vgetclass);
        g.internal = Vgisinternal(vg) != 0;
        const int32 n = Vntagrefs(vg);
        if (n > 0) {
            std::vector<int32> tags(static_cast<std::size_t>(n)), refs(tags.size());
            const int32 got = Vgettagrefs(vg, tags.data(), refs.data(), n);
            for (int32 i = 0; i < got; ++i) g.members.push_back({tags[i], refs[i], "", false});
        }
        Vdetach(vg);
        out->push_back(std::move(g));
    }
}

// Member names: datasets by their reference, vdatas and vgroups from the
// walk or, for those it left out, attached on their own.
void name_members(int32 file, const Inventory &inv, const std::map<int32, std::size_t> &datasets,
                  std::vector<Vgroup> *groups) {
    std::map<int32, std::string> vdatas, vgroups;
    for (const Vdata &v : inv.vdatas) vdatas[v.ref] = v.name;
    for (const Vgroup &g : *groups) vgroups[g.ref] = g.name;
    const auto name_in = [&](std::map<int32, std::string> *known, int32 ref,
                             std::string (*attach)(int32, int32)) {
        auto it = known->find(ref);
        if (it == known->end()) it = known->emplace(ref, attach(file, ref)).first;
        return it->second;
    };
    for (Vgroup &g : *groups) {
        for (Member &m : g.members) {
            if (m.tag == DFTAG_NDG || m.tag == DFTAG_SD) {
                const auto it = datasets.find(m.ref);
                if (it == datasets.end()) continue;
                m.name = inv.datasets[it->second].name;
            } else if (m.tag == DFTAG_VH) {
                m.name = name_in(&vdatas, m.ref, vdata_name);
            } else if (m.tag == DFTAG_VG) {
                m.name = name_in(&vgroups, m.ref, vgroup_name);
            } else {
                continue;
            }
            m.named = true;
        }
    }
}

void read_annotations(int32 an, ann_type type, int32 count, std::vector<std::string> *out) {
    for (int32 i = 0; i < count; ++i) {
        const int32 ann = ANselect(an, i, type);
        if (ann == FAIL) continue;
        const int32 length = ANannlen(ann);
        std::string text;
        if (length > 0) {
            // ANreadann keeps one byte for a terminating zero.
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
            if (ANreadann(ann, buffer.data(), length + 1) != FAIL)
                text.assign(buffer.data(), static_cast<std::size_t>(length));
        }
        ANendaccess(ann);
        out->push_back(std::move(text));
    }
}

// The library's structural check (quorvel_check_file_flags), with the
// payloads when asked: a file it refuses is never opened in HDF4, where
// its damage could crash the walk.
Status structural_check(const char *path, bool payloads, std::string *reason) {
    char text[512] = "";
    const int32_t status =
        quorvel_check_file_flags(path, payloads ? QUORVEL_CHECK_PAYLOADS : 0, text, sizeof text);
    if (status == QUORVEL_OK) return Status::ok;
    *reason = text[0] != '\0' ? text : "refused by the structural check";
    return status == QUORVEL_NOT_FOUND ? Status::not_found : Status::invalid;
}

// What the path is, before HDF4 sees it: a missing path, a FIFO or a
// device is never opened by HDF4 (a FIFO would block it).
Status classify_path(const char *path, std::string *reason) {
    struct stat info;
    if (stat(path, &info) != 0) {
        *reason = std::strerror(errno);
        return Status::not_found;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
        return Status::not_a_file;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return Status::not_found;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const ssize_t got = read(fd, magic, sizeof magic);
    close(fd);
    static constexpr unsigned char hdf4_magic[4] = {0x0e, 0x03, 0x13, 0x01};
    if (got != 4 || std::memcmp(magic, hdf4_magic, 4) != 0) {
        *reason = "not an HDF4 file";
        return Status::not_hdf4;
    }
    return Status::ok;
}

}  // namespace

Status screen_file(const char *path, bool check, std::string *reason, bool payloads) {
    const Status kind = classify_path(path, reason);
    if (kind != Status::ok || !check) return kind;
    return structural_check(path, payloads, reason);
}

Status walk_file(const char *path, const WalkOptions &options, Inventory *inv,
                 std::string *reason) {
    const Status screened = screen_file(path, options.check, reason, options.payloads);
    if (screened != Status::ok) return screened;

    Handles h;
    h.leave_open = options.leave_open;
    int32 ndatasets = 0, nattrs = 0;
    h.sd = SDstart(path, DFACC_READ);
    if (h.sd == FAIL || SDfileinfo(h.sd, &ndatasets, &nattrs) == FAIL) {
        *reason = "HDF4 cannot read the file";
        return Status::invalid;
    }
    inv->datasets.resize(static_cast<std::size_t>(std::max(ndatasets, 0)));
    std::map<int32, std::size_t> dataset_refs;  // vgroups name their datasets by reference
    for (int32 i = 0; i < ndatasets; ++i) {
        int32 ref = FAIL;
        const auto at = static_cast<std::size_t>(i);
        if (!read_dataset(h.sd, i, options, &inv->datasets[at], &ref, reason))
            return Status::invalid;
        dataset_refs.emplace(ref, at);
    }
    for (int32 i = 0; i < ndatasets; ++i) {
        Dataset &d = inv->datasets[static_cast<std::size_t>(i)];
        d.scaling = scaling_of(h.sd, i, d.attributes);
    }
    if (!read_attributes(h.sd, nattrs, &inv->attributes)) {
        *reason = "HDF4 cannot read a file attribute";
        return Status::invalid;
    }

    h.file = sd_file_id(h.sd, path);
    if (h.file == FAIL) {
        h.file = Hopen(path, DFACC_READ, 0);
        if (h.file == FAIL || Vstart(h.file) == FAIL) {
            if (h.file != FAIL) Hclose(h.file);
            h.file = FAIL;
            *reason = "HDF4 cannot read the file's vgroups";
            return Status::invalid;
        }
        h.own_file = true;
    }
    read_vdatas(h.file, options.all, &inv->vdatas);
    read_vgroups(h.file, options.all, &inv->vgroups);
    name_members(h.file, *inv, dataset_refs, &inv->vgroups);

    h.an = ANstart(h.file);
    int32 file_labels = 0, file_descs = 0, data_labels = 0, data_descs = 0;
    if (h.an != FAIL &&
        ANfileinfo(h.an, &file_labels, &file_descs, &data_labels, &data_descs) != FAIL) {
        read_annotations(h.an, AN_FILE_LABEL, file_labels, &inv->labels);
        read_annotations(h.an, AN_FILE_DESC, file_descs, &inv->descriptions);
    }
    return Status::ok;
}

}  // namespace qvlist
