// Storage choices and scaling conventions of new datasets.
#include <mfhdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal.h"
#include "number_types.h"
#include "quorvel.h"
#include "report.h"

namespace {

constexpr std::size_t auto_chunk_bytes = std::size_t{512} * 1024;

// A dataset access, ended when the object goes unless ended on purpose.
class Access {
  public:
    Access() = default;
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;
    ~Access() {
        if (id_ != FAIL) SDendaccess(id_);
    }
    int32 id() const { return id_; }
    void set(int32 id) { id_ = id; }
    // The final end, reported when it fails.
    int32_t end() {
        const int32 id = id_;
        id_ = FAIL;
        if (SDendaccess(id) == FAIL) {
            QV_ERROR("SDendaccess(%d) failed.\n", id);
            return QUORVEL_HDF_FAILED;
        }
        return QUORVEL_OK;
    }

  private:
    int32 id_ = FAIL;
};

// The dataset a call names, by name (the by-name exports) or by index (the
// _at forms), and the export's name for its reports.  Both forms share one
// implementation that takes a Target.
struct Target {
    int32 sd_id;
    const char *call;  // the by-name export's name
    bool by_name;
    const char *name;  // by_name only; NULL is refused
    int32 index;       // the _at forms only
};

// How reports name the call and its dataset: quorvel_set_storage("d") and
// "d", or quorvel_set_storage_at(3) and dataset 3.  A name longer than HDF4
// allows (never in a file) is cut in reports.
class Label {
  public:
    explicit Label(const Target &target) {
        if (target.by_name) {
            std::snprintf(call_.data(), call_.size(), "%s(\"%s\")", target.call, target.name);
            std::snprintf(dataset_.data(), dataset_.size(), "\"%s\"", target.name);
        } else {
            std::snprintf(call_.data(), call_.size(), "%s_at(%d)", target.call, target.index);
            std::snprintf(dataset_.data(), dataset_.size(), "dataset %d", target.index);
        }
    }
    const char *call() const { return call_.data(); }
    const char *dataset() const { return dataset_.data(); }

  private:
    std::array<char, std::size_t{2} * H4_MAX_NC_NAME + 64> call_{};
    std::array<char, std::size_t{2} * H4_MAX_NC_NAME> dataset_{};
};

// The library's one lookup by name or index, its access held by the guard.
int32_t select(const Target &target, Access &access) {
    const quorvel::Selection selected = target.by_name
                                            ? quorvel::select_by_name(target.sd_id, target.name)
                                            : quorvel::select_by_index(target.sd_id, target.index);
    if (selected.index == FAIL) return QUORVEL_NOT_FOUND;
    access.set(selected.sds_id);
    if (access.id() == FAIL) {
        QV_ERROR("SDselect(%d,%d) failed.\n", target.sd_id, selected.index);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

struct Shape {
    int32 rank = 0;
    std::array<int32, H4_MAX_VAR_DIMS> dims{};
    int32 number_type = 0;
};

int32_t get_shape(int32 sds_id, Shape &shape) {
    int32 natts = 0;
    std::array<char, H4_MAX_NC_NAME> name{};
    if (SDgetinfo(sds_id, name.data(), &shape.rank, shape.dims.data(), &shape.number_type,
                  &natts) == FAIL) {
        QV_ERROR("SDgetinfo(%d) failed.\n", sds_id);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

// ---- Values of any numeric type as doubles

// Calls f with a value of the C type of number_type (flags ignored: values
// in memory are native).  False for a type without one.
template <typename F>
bool with_value_type(int32_t number_type, F &&f) {
    const quorvel::NumberType *type = quorvel::find_number_type(quorvel::base_code(number_type));
    if (type == nullptr || type->kind == quorvel::ValueKind::char8) return false;
    quorvel::visit_kind(type->kind, f);
    return true;
}

// Flags are only valid on the types above, never on the character types.
bool is_numeric(int32_t number_type) {
    const bool flagged = (number_type & (quorvel::native_flag | quorvel::litend_flag)) != 0;
    if (flagged && (number_type & 0xff) == DFNT_UCHAR8) return false;
    return with_value_type(number_type, [](auto) {});
}

// physical = stored * a + b, or a * (stored - b) when subtract_first.
template <typename T, bool subtract_first>
void unpack_values(double a, double b, const void *stored, std::size_t count,
                   const void *fill_value, double *out) {
    const auto *bytes = static_cast<const unsigned char *>(stored);
    T fill{};
    if (fill_value != nullptr) std::memcpy(&fill, fill_value, sizeof fill);
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, bytes + i * sizeof v, sizeof v);
        if (fill_value != nullptr && v == fill) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const auto x = static_cast<double>(v);
        out[i] = subtract_first ? a * (x - b) : x * a + b;
    }
}

void unpack_by_type(int32_t convention, double scale, double offset, int32_t number_type,
                    const void *stored, std::size_t count, const void *fill_value, double *out) {
    if (convention == QUORVEL_SCALING_NONE) {
        scale = 1.0;
        offset = 0.0;
    }
    with_value_type(number_type, [&](auto tag) {
        using T = decltype(tag);
        if (convention == QUORVEL_SCALING_HDF4_CAL)
            unpack_values<T, true>(scale, offset, stored, count, fill_value, out);
        else
            unpack_values<T, false>(scale, offset, stored, count, fill_value, out);
    });
}

// ---- Scaling attributes

enum class Found { absent, value, malformed, failed };

// One numeric attribute value of a dataset as a double.
Found read_number(int32 sds_id, const Target &target, const char *attr_name, double &value) {
    const int32 index = SDfindattr(sds_id, attr_name);
    if (index == FAIL) return Found::absent;
    std::array<char, H4_MAX_NC_NAME> name{};
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sds_id, index, name.data(), &type, &count) == FAIL) {
        QV_ERROR("SDattrinfo(%d,%d) failed.\n", sds_id, index);
        return Found::failed;
    }
    if (count != 1 || !is_numeric(type)) {
        QV_ERROR("attribute \"%s\" of %s is not one number (type %d, %d values).\n", attr_name,
                 Label(target).dataset(), type, count);
        return Found::malformed;
    }
    alignas(8) std::array<unsigned char, 8> raw{};
    if (SDreadattr(sds_id, index, raw.data()) == FAIL) {
        QV_ERROR("SDreadattr(%d,%d) failed.\n", sds_id, index);
        return Found::failed;
    }
    unpack_by_type(QUORVEL_SCALING_NONE, 1.0, 0.0, type, raw.data(), 1, nullptr, &value);
    return Found::value;
}

struct Scaling {
    int32_t convention = QUORVEL_SCALING_NONE;
    double scale = 1.0;
    double offset = 0.0;
};

struct ScalingNames {
    int32_t convention;
    const char *marker;  // decides the convention by its presence alone
    const char *scale;
    const char *offset;
};

// First match wins: SDsetcal's marker, then CF's pair, then CreateSDS's.
constexpr std::array<ScalingNames, 3> scaling_names{{
    {QUORVEL_SCALING_HDF4_CAL, "calibrated_nt", "scale_factor", "add_offset"},
    {QUORVEL_SCALING_CF, nullptr, "scale_factor", "add_offset"},
    {QUORVEL_SCALING_LEGACY, nullptr, "slope", "intercept"},
}};

int32_t status_of(Found f) {
    return f == Found::malformed ? QUORVEL_MALFORMED : QUORVEL_HDF_FAILED;
}

int32_t read_scaling(int32 sds_id, const Target &target, Scaling &scaling) {
    for (const ScalingNames &names : scaling_names) {
        if (names.marker != nullptr && SDfindattr(sds_id, names.marker) == FAIL) continue;
        Scaling found{names.convention, 1.0, 0.0};
        const Found scale = read_number(sds_id, target, names.scale, found.scale);
        if (scale == Found::malformed || scale == Found::failed) return status_of(scale);
        const Found offset = read_number(sds_id, target, names.offset, found.offset);
        if (offset == Found::malformed || offset == Found::failed) return status_of(offset);
        if (names.marker != nullptr || scale == Found::value || offset == Found::value) {
            scaling = found;
            return QUORVEL_OK;
        }
    }
    scaling = Scaling{};
    return QUORVEL_OK;
}

constexpr const char *convention_name(int32_t convention) {
    switch (convention) {
        case QUORVEL_SCALING_CF:
            return "CF";
        case QUORVEL_SCALING_HDF4_CAL:
            return "HDF4 calibration";
        case QUORVEL_SCALING_LEGACY:
            return "slope/intercept";
        default:
            return "no";
    }
}

int32_t set_attr(int32 sds_id, const char *name, int32 type, const void *value) {
    if (SDsetattr(sds_id, name, type, 1, value) == FAIL) {
        QV_ERROR("SDsetattr(%d,\"%s\",%d,1,data) failed.\n", sds_id, name, type);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

int32_t write_scaling(int32 sds_id, int32_t convention, double scale, double offset) {
    switch (convention) {
        case QUORVEL_SCALING_CF: {
            const int32_t status = set_attr(sds_id, "scale_factor", DFNT_FLOAT64, &scale);
            return status != QUORVEL_OK ? status
                                        : set_attr(sds_id, "add_offset", DFNT_FLOAT64, &offset);
        }
        case QUORVEL_SCALING_HDF4_CAL: {
            Shape shape;
            const int32_t status = get_shape(sds_id, shape);
            if (status != QUORVEL_OK) return status;
            if (SDsetcal(sds_id, scale, 0.0, offset, 0.0, shape.number_type) == FAIL) {
                QV_ERROR("SDsetcal(%d,%g,0,%g,0,%d) failed.\n", sds_id, scale, offset,
                         shape.number_type);
                return QUORVEL_HDF_FAILED;
            }
            return QUORVEL_OK;
        }
        case QUORVEL_SCALING_LEGACY: {
            // As CreateSDS writes them.
            const auto slope = static_cast<float>(scale);
            const auto intercept = static_cast<float>(offset);
            const int32_t status = set_attr(sds_id, "slope", DFNT_FLOAT32, &slope);
            return status != QUORVEL_OK ? status
                                        : set_attr(sds_id, "intercept", DFNT_FLOAT32, &intercept);
        }
        default:
            return QUORVEL_OK;
    }
}

// ---- Storage

bool is_known_convention(int32_t convention) {
    return convention >= QUORVEL_SCALING_NONE && convention <= QUORVEL_SCALING_LEGACY;
}

// A name, and a struct at least as large as the first version.
int32_t check_arguments(const Target &target, const quorvel_storage *storage) {
    if (target.by_name && (target.name == nullptr || storage == nullptr)) {
        QV_ERROR("%s: no dataset name or no storage given.\n", target.call);
        return QUORVEL_REFUSED;
    }
    if (storage == nullptr) {
        QV_ERROR("%s: no storage given.\n", Label(target).call());
        return QUORVEL_REFUSED;
    }
    if (storage->size < QUORVEL_STORAGE_SIZE_V1) {
        QV_ERROR("%s: storage size %u is below %u, that of the first version.\n",
                 Label(target).call(), storage->size, QUORVEL_STORAGE_SIZE_V1);
        return QUORVEL_REFUSED;
    }
    return QUORVEL_OK;
}

// The refusals that need no dataset.  Returns QUORVEL_OK or QUORVEL_REFUSED
// after a report.
int32_t check_choices(const Target &target, const quorvel_storage &storage) {
    switch (storage.compression) {
        case QUORVEL_COMPRESS_NONE:
        case QUORVEL_COMPRESS_RLE:
            break;
        case QUORVEL_COMPRESS_DEFLATE:
            if (storage.deflate_level < 1 || storage.deflate_level > 9) {
                QV_ERROR("%s: deflate level %d is outside 1-9.\n", Label(target).call(),
                         storage.deflate_level);
                return QUORVEL_REFUSED;
            }
            break;
        case QUORVEL_COMPRESS_SKPHUFF:
            if (storage.skip_size < 0) {
                QV_ERROR("%s: skip size %d is negative.\n", Label(target).call(),
                         storage.skip_size);
                return QUORVEL_REFUSED;
            }
            break;
        case QUORVEL_COMPRESS_SZIP:
            QV_ERROR(
                "%s: szip is not available: Debian's HDF4 is built "
                "without szip.\n",
                Label(target).call());
            return QUORVEL_REFUSED;
        default:
            QV_ERROR("%s: unknown compression code %d.\n", Label(target).call(),
                     storage.compression);
            return QUORVEL_REFUSED;
    }
    if (storage.chunking < QUORVEL_CHUNK_NONE || storage.chunking > QUORVEL_CHUNK_AUTO) {
        QV_ERROR("%s: unknown chunking code %d.\n", Label(target).call(), storage.chunking);
        return QUORVEL_REFUSED;
    }
    return QUORVEL_OK;
}

// Halves the longest dimension (the first of equal ones, rounding up) until
// a chunk holds at most auto_chunk_bytes.
void choose_chunk(const Shape &shape, int32 element_size, int32 *lengths) {
    std::copy_n(shape.dims.begin(), shape.rank, lengths);
    const auto bytes = [&] {
        auto b = static_cast<std::size_t>(element_size);
        for (int32 i = 0; i < shape.rank; ++i) b *= static_cast<std::size_t>(lengths[i]);
        return b;
    };
    while (bytes() > auto_chunk_bytes) {
        int32 *longest = std::max_element(lengths, lengths + shape.rank);
        if (*longest <= 1) break;
        *longest = (*longest + 1) / 2;
    }
}

int32_t set_chunking(int32 sds_id, const Shape &shape, const quorvel_storage &storage) {
    HDF_CHUNK_DEF def{};
    const bool compress = storage.compression != QUORVEL_COMPRESS_NONE;
    int32 *lengths = compress ? def.comp.chunk_lengths : def.chunk_lengths;
    if (storage.chunking == QUORVEL_CHUNK_EXPLICIT) {
        std::copy_n(storage.chunk_lengths, shape.rank, lengths);  // checked by the caller
    } else {
        choose_chunk(shape, DFKNTsize(shape.number_type), lengths);
    }
    int32 flags = HDF_CHUNK;
    if (compress) {
        flags |= HDF_COMP;
        def.comp.model_type = COMP_MODEL_STDIO;
        switch (storage.compression) {
            case QUORVEL_COMPRESS_DEFLATE:
                def.comp.comp_type = COMP_CODE_DEFLATE;
                def.comp.cinfo.deflate.level = storage.deflate_level;
                break;
            case QUORVEL_COMPRESS_SKPHUFF:
                def.comp.comp_type = COMP_CODE_SKPHUFF;
                def.comp.cinfo.skphuff.skp_size =
                    storage.skip_size > 0 ? storage.skip_size : DFKNTsize(shape.number_type);
                break;
            default:
                def.comp.comp_type = COMP_CODE_RLE;
                break;
        }
    }
    if (SDsetchunk(sds_id, def, flags) == FAIL) {
        std::array<char, 64> text{};
        int used = 0;
        for (int32 i = 0; i < shape.rank && used < static_cast<int>(text.size()); ++i)
            used += std::snprintf(text.data() + used, text.size() - static_cast<std::size_t>(used),
                                  i > 0 ? ",%d" : "%d", lengths[i]);
        QV_ERROR("SDsetchunk(%d,[%s],%d) failed.\n", sds_id, text.data(), flags);
        return QUORVEL_HDF_FAILED;
    }
    return QUORVEL_OK;
}

// The refusals that depend on the dataset, asked before anything is set:
// SDcheckempty after SDsetchunk on the same access makes HDF4 refuse every
// later write of the dataset.
int32_t check_dataset(int32 sds_id, const Target &target, const Shape &shape, bool layout) {
    int32 empty = 0;
    if (SDcheckempty(sds_id, &empty) == FAIL) {
        QV_ERROR("SDcheckempty(%d) failed.\n", sds_id);
        return QUORVEL_HDF_FAILED;
    }
    if (!empty) {
        QV_ERROR("%s: the dataset already holds data.\n", Label(target).call());
        return QUORVEL_REFUSED;
    }
    // Asked on an access that is never written, so SDgetchunkinfo is harmless.
    HDF_CHUNK_DEF chunking{};
    int32 flags = HDF_NONE;
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info compression{};
    if (SDgetchunkinfo(sds_id, &chunking, &flags) == FAIL ||
        SDgetcompinfo(sds_id, &coder, &compression) == FAIL) {
        QV_ERROR("SDgetchunkinfo(%d) or SDgetcompinfo(%d) failed.\n", sds_id, sds_id);
        return QUORVEL_HDF_FAILED;
    }
    // A fill value set after chunking would not reach unwritten chunks.
    if (flags != HDF_NONE || coder != COMP_CODE_NONE) {
        QV_ERROR("%s: the dataset's storage is already set.\n", Label(target).call());
        return QUORVEL_REFUSED;
    }
    if (!layout) return QUORVEL_OK;
    if (shape.rank < 1 || shape.rank > H4_MAX_VAR_DIMS) {
        QV_ERROR(
            "%s: a dataset of rank %d cannot be chunked or "
            "compressed.\n",
            Label(target).call(), shape.rank);
        return QUORVEL_REFUSED;
    }
    if (SDisrecord(sds_id)) {
        QV_ERROR(
            "%s: HDF4 cannot chunk or compress a dataset with an "
            "unlimited dimension.\n",
            Label(target).call());
        return QUORVEL_REFUSED;
    }
    return QUORVEL_OK;
}

int32_t apply_storage(int32 sds_id, const Target &target, const quorvel_storage &storage) {
    Shape shape;
    int32_t status = get_shape(sds_id, shape);
    if (status != QUORVEL_OK) return status;
    const bool layout =
        storage.compression != QUORVEL_COMPRESS_NONE || storage.chunking != QUORVEL_CHUNK_NONE;
    status = check_dataset(sds_id, target, shape, layout);
    if (status != QUORVEL_OK) return status;
    // Explicit lengths are checked before the fill value is set, so a
    // refusal changes nothing.
    if (storage.chunking == QUORVEL_CHUNK_EXPLICIT) {
        for (int32 i = 0; i < shape.rank; ++i) {
            if (storage.chunk_lengths[i] < 1 || storage.chunk_lengths[i] > shape.dims[i]) {
                QV_ERROR(
                    "%s: chunk length %d of dimension %d is "
                    "outside 1-%d.\n",
                    Label(target).call(), storage.chunk_lengths[i], i, shape.dims[i]);
                return QUORVEL_REFUSED;
            }
        }
    }
    if (storage.fill_value != nullptr &&
        SDsetfillvalue(sds_id, const_cast<void *>(storage.fill_value)) == FAIL) {
        QV_ERROR("SDsetfillvalue(%d,fill) failed.\n", sds_id);
        return QUORVEL_HDF_FAILED;
    }
    return layout ? set_chunking(sds_id, shape, storage) : QUORVEL_OK;
}

constexpr int32_t compression_code(comp_coder_t coder) {
    switch (coder) {
        case COMP_CODE_NONE:
            return QUORVEL_COMPRESS_NONE;
        case COMP_CODE_DEFLATE:
            return QUORVEL_COMPRESS_DEFLATE;
        case COMP_CODE_RLE:
            return QUORVEL_COMPRESS_RLE;
        case COMP_CODE_SKPHUFF:
            return QUORVEL_COMPRESS_SKPHUFF;
        case COMP_CODE_SZIP:
            return QUORVEL_COMPRESS_SZIP;
        default:
            return QUORVEL_COMPRESS_OTHER;
    }
}

// The access is never written, so SDgetchunkinfo is harmless here.
int32_t describe_storage(int32 sds_id, quorvel_storage &out, void *fill_value_out) {
    HDF_CHUNK_DEF chunking{};
    int32 flags = HDF_NONE;
    comp_coder_t coder = COMP_CODE_NONE;
    comp_info compression{};
    Shape shape;
    if (get_shape(sds_id, shape) != QUORVEL_OK) return QUORVEL_HDF_FAILED;
    if (SDgetchunkinfo(sds_id, &chunking, &flags) == FAIL ||
        SDgetcompinfo(sds_id, &coder, &compression) == FAIL) {
        QV_ERROR("SDgetchunkinfo(%d) or SDgetcompinfo(%d) failed.\n", sds_id, sds_id);
        return QUORVEL_HDF_FAILED;
    }
    out.compression = compression_code(coder);
    out.deflate_level = coder == COMP_CODE_DEFLATE ? compression.deflate.level : 0;
    out.skip_size = coder == COMP_CODE_SKPHUFF ? compression.skphuff.skp_size : 0;
    out.chunking = flags == HDF_NONE ? QUORVEL_CHUNK_NONE : QUORVEL_CHUNK_EXPLICIT;
    std::fill(std::begin(out.chunk_lengths), std::end(out.chunk_lengths), 0);
    if (flags != HDF_NONE)
        std::copy_n(chunking.chunk_lengths, std::min<int32>(shape.rank, H4_MAX_VAR_DIMS),
                    out.chunk_lengths);
    out.fill_value = nullptr;
    switch (quorvel::read_fill_value(sds_id, shape.number_type, fill_value_out)) {
        case quorvel::FillState::failed:
            return QUORVEL_HDF_FAILED;
        case quorvel::FillState::read:
            out.fill_value = fill_value_out;
            out.fill_status = QUORVEL_FILL_SET;
            break;
        case quorvel::FillState::mismatched:
            out.fill_status = QUORVEL_FILL_UNUSABLE;
            break;
        case quorvel::FillState::absent:
            out.fill_status = QUORVEL_FILL_NONE;
            break;
    }
    return QUORVEL_OK;
}

int32_t get_storage(const Target &target, quorvel_storage *storage, void *fill_value_out) {
    int32_t status = check_arguments(target, storage);
    if (status != QUORVEL_OK) return status;
    Access access;
    status = select(target, access);
    if (status != QUORVEL_OK) return status;
    // Filled in a copy of the members the caller's size covers, written
    // back as far: an older caller's smaller struct is neither read nor
    // written past its end, and members past this version's stay its own.
    quorvel_storage found{};
    std::memcpy(&found, storage, std::min<std::size_t>(storage->size, sizeof found));
    status = describe_storage(access.id(), found, fill_value_out);
    if (status != QUORVEL_OK) return status;
    status = access.end();
    if (status != QUORVEL_OK) return status;
    // Only the members the caller's size covers.
    std::memcpy(storage, &found, std::min<std::size_t>(storage->size, sizeof found));
    return QUORVEL_OK;
}

int32_t set_storage(const Target &target, const quorvel_storage *storage) {
    int32_t status = check_arguments(target, storage);
    if (status != QUORVEL_OK) return status;
    status = check_choices(target, *storage);
    if (status != QUORVEL_OK) return status;
    Access access;
    status = select(target, access);
    if (status != QUORVEL_OK) return status;
    status = apply_storage(access.id(), target, *storage);
    if (status != QUORVEL_OK) return status;
    return access.end();
}

int32_t set_scaling(const Target &target, int32_t convention, double scale, double offset) {
    if (target.by_name && target.name == nullptr) {
        QV_ERROR("%s: no dataset name given.\n", target.call);
        return QUORVEL_REFUSED;
    }
    if (!is_known_convention(convention)) {
        QV_ERROR("%s: unknown scaling convention %d.\n", Label(target).call(), convention);
        return QUORVEL_REFUSED;
    }
    Access access;
    int32_t status = select(target, access);
    if (status != QUORVEL_OK) return status;
    Scaling present;
    status = read_scaling(access.id(), target, present);
    if (status != QUORVEL_OK) return status;
    if (present.convention != QUORVEL_SCALING_NONE && present.convention != convention) {
        QV_ERROR("%s: the dataset already carries %s scaling.\n", Label(target).call(),
                 convention_name(present.convention));
        return QUORVEL_REFUSED;
    }
    status = write_scaling(access.id(), convention, scale, offset);
    if (status != QUORVEL_OK) return status;
    return access.end();
}

int32_t get_scaling(const Target &target, int32_t *convention, double *scale, double *offset) {
    if ((target.by_name && target.name == nullptr) || convention == nullptr || scale == nullptr ||
        offset == nullptr) {
        QV_ERROR("%s: a NULL %s.\n", target.by_name ? target.call : Label(target).call(),
                 target.by_name ? "name or output" : "output");
        return QUORVEL_REFUSED;
    }
    Access access;
    int32_t status = select(target, access);
    if (status != QUORVEL_OK) return status;
    Scaling found;
    status = read_scaling(access.id(), target, found);
    if (status != QUORVEL_OK) return status;
    status = access.end();
    if (status != QUORVEL_OK) return status;
    *convention = found.convention;
    *scale = found.scale;
    *offset = found.offset;
    return QUORVEL_OK;
}

constexpr Target by_name(int32_t sd_id, const char *call, const char *sds_name) {
    return {sd_id, call, true, sds_name, FAIL};
}

constexpr Target at(int32_t sd_id, const char *call, int32_t sds_index) {
    return {sd_id, call, false, nullptr, sds_index};
}

}  // namespace

namespace quorvel {

FillState read_fill_value(int32_t sds_id, int32_t number_type, void *out) {
    const int32 index = SDfindattr(sds_id, "_FillValue");
    if (index == FAIL) return FillState::absent;
    std::array<char, H4_MAX_NC_NAME> name{};
    int32 type = 0;
    int32 count = 0;
    if (SDattrinfo(sds_id, index, name.data(), &type, &count) == FAIL) {
        QV_ERROR("SDattrinfo(%d,%d) failed.\n", sds_id, index);
        return FillState::failed;
    }
    const int32 flags = native_flag | litend_flag;
    const int32 size = DFKNTsize(type | DFNT_NATIVE);
    if (count != 1 || (type & ~flags) != (number_type & ~flags) || size <= 0 || size > 8)
        return FillState::mismatched;
    if (out == nullptr) return FillState::read;
    if (SDreadattr(sds_id, index, out) == FAIL) {
        QV_ERROR("SDreadattr(%d,%d) failed.\n", sds_id, index);
        return FillState::failed;
    }
    return FillState::read;
}

}  // namespace quorvel

extern "C" {

int32_t quorvel_get_storage(int32_t sd_id, const char *sds_name, quorvel_storage *storage,
                            void *fill_value_out) {
    return get_storage(by_name(sd_id, "quorvel_get_storage", sds_name), storage, fill_value_out);
}

int32_t quorvel_get_storage_at(int32_t sd_id, int32_t sds_index, quorvel_storage *storage,
                               void *fill_value_out) {
    return get_storage(at(sd_id, "quorvel_get_storage", sds_index), storage, fill_value_out);
}

int32_t quorvel_set_storage(int32_t sd_id, const char *sds_name, const quorvel_storage *storage) {
    return set_storage(by_name(sd_id, "quorvel_set_storage", sds_name), storage);
}

int32_t quorvel_set_storage_at(int32_t sd_id, int32_t sds_index, const quorvel_storage *storage) {
    return set_storage(at(sd_id, "quorvel_set_storage", sds_index), storage);
}

int32_t quorvel_set_scaling(int32_t sd_id, const char *sds_name, int32_t convention, double scale,
                            double offset) {
    return set_scaling(by_name(sd_id, "quorvel_set_scaling", sds_name), convention, scale, offset);
}

int32_t quorvel_set_scaling_at(int32_t sd_id, int32_t sds_index, int32_t convention, double scale,
                               double offset) {
    return set_scaling(at(sd_id, "quorvel_set_scaling", sds_index), convention, scale, offset);
}

int32_t quorvel_get_scaling(int32_t sd_id, const char *sds_name, int32_t *convention, double *scale,
                            double *offset) {
    return get_scaling(by_name(sd_id, "quorvel_get_scaling", sds_name), convention, scale, offset);
}

int32_t quorvel_get_scaling_at(int32_t sd_id, int32_t sds_index, int32_t *convention, double *scale,
                               double *offset) {
    return get_scaling(at(sd_id, "quorvel_get_scaling", sds_index), convention, scale, offset);
}

int32_t quorvel_unpack(int32_t convention, double scale, double offset, int32_t number_type,
                       const void *stored, size_t count, const void *fill_value, double *out) {
    if (!is_known_convention(convention)) {
        QV_ERROR("quorvel_unpack: unknown scaling convention %d.\n", convention);
        return QUORVEL_REFUSED;
    }
    if (!is_numeric(number_type)) {
        QV_ERROR("quorvel_unpack: number type %d is not numeric.\n", number_type);
        return QUORVEL_REFUSED;
    }
    if (count == 0) return QUORVEL_OK;
    if (stored == nullptr || out == nullptr) {
        QV_ERROR("quorvel_unpack: NULL values or output.\n");
        return QUORVEL_REFUSED;
    }
    unpack_by_type(convention, scale, offset, number_type, stored, count, fill_value, out);
    return QUORVEL_OK;
}

}  // extern "C"
