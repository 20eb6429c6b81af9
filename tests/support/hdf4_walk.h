// What a host does with a file it opens: every dataset with its
// dimensions, attributes and data; every vdata read whole; every vgroup with
// its members and attributes; every annotation.  Sizes are bounded, so a
// damaged count is not a test of the machine's memory.  Shared by the file
// check's sweep, its fuzz target and the corpus run's walker, which counts
// the calls that failed (a file HDF4 reads cleanly fails none).
#ifndef QUORVEL_TEST_HDF4_WALK_H
#define QUORVEL_TEST_HDF4_WALK_H

#include <hdf.h>
#include <mfhdf.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvwalk {

inline constexpr std::size_t most_bytes = std::size_t{4} << 20;

inline std::size_t bounded(std::int64_t count, std::int64_t size) {
    if (count < 0 || size <= 0 || count > static_cast<std::int64_t>(most_bytes) / size) return 0;
    return static_cast<std::size_t>(count * size);
}

// Each walk returns how many of its calls failed.
inline int walk_sd(const char *path) {
    int failed = 0;
    const auto ok = [&failed](intn status) { failed += status == FAIL ? 1 : 0; };
    const int32 sd = SDstart(path, DFACC_READ);
    if (sd == FAIL) return 1;
    int32 ndatasets = 0, nattrs = 0;
    ok(SDfileinfo(sd, &ndatasets, &nattrs));
    std::vector<unsigned char> buffer;
    const auto read_attrs = [&](int32 id, int32 count) {
        for (int32 a = 0; a < std::min(count, 64); ++a) {
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 type = 0, n = 0;
            if (SDattrinfo(id, a, name, &type, &n) != 0) {
                ++failed;
                continue;
            }
            const std::size_t bytes = bounded(n, DFKNTsize(type));
            if (bytes == 0) continue;
            buffer.assign(bytes, 0);
            ok(SDreadattr(id, a, buffer.data()));
        }
    };
    read_attrs(sd, nattrs);
    for (int32 i = 0; i < std::min(ndatasets, 256); ++i) {
        const int32 id = SDselect(sd, i);
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 rank = 0, type = 0, natts = 0;
        int32 dims[H4_MAX_VAR_DIMS] = {};
        const intn got = SDgetinfo(id, name, &rank, dims, &type, &natts);
        ok(got);
        if (got == 0 && rank >= 0 && rank <= H4_MAX_VAR_DIMS) {
            for (int32 d = 0; d < rank; ++d) {
                char dim_name[H4_MAX_NC_NAME + 1] = {};
                int32 size = 0, dim_type = 0, dim_attrs = 0;
                ok(SDdiminfo(SDgetdimid(id, d), dim_name, &size, &dim_type, &dim_attrs));
            }
            read_attrs(id, natts);
            // A slab of the leading rows, at most a quarter of a MiB: what
            // breaks in the decoders breaks in the first chunks and blocks.
            std::int64_t values = 1;
            for (int32 d = 1; d < rank && values > 0; ++d)
                values = dims[d] <= 0 || values > static_cast<std::int64_t>(most_bytes) / dims[d]
                             ? 0
                             : values * dims[d];
            const std::int64_t row = values * std::max(DFKNTsize(type), 1);
            if (rank > 0 && row > 0 && dims[0] > 0)
                dims[0] = static_cast<int32>(
                    std::min<std::int64_t>(dims[0], std::max<std::int64_t>(1, (1 << 18) / row)));
            values *= rank > 0 ? dims[0] : 0;
            const std::size_t bytes = bounded(values, DFKNTsize(type));
            if (bytes > 0 && rank > 0) {
                buffer.assign(bytes, 0);
                std::vector<int32> start(static_cast<std::size_t>(rank), 0);
                // An unlimited dataset without records fails the read: no fault.
                intn empty = FALSE;
                if (SDreaddata(id, start.data(), nullptr, dims, buffer.data()) == FAIL &&
                    (SDcheckempty(id, &empty) == FAIL || empty == FALSE))
                    ++failed;
            }
        }
        ok(SDendaccess(id));
    }
    ok(SDend(sd));
    return failed;
}

inline int walk_v(int32 file) {
    int failed = 0;
    const auto ok = [&failed](intn status) { failed += status == FAIL ? 1 : 0; };
    std::vector<unsigned char> buffer;
    std::vector<char> fields(VSFIELDMAX * (FIELDNAMELENMAX + 1) + 1);
    int32 ref = -1;
    for (int n = 0; n < 512 && (ref = VSgetid(file, ref)) != FAIL; ++n) {
        const int32 vs = VSattach(file, ref, "r");
        if (vs == FAIL) {
            ++failed;
            continue;
        }
        char name[VSNAMELENMAX + 1] = {};
        int32 count = 0, interlace = 0, size = 0;
        if (VSinquire(vs, &count, &interlace, fields.data(), &size, name) == SUCCEED) {
            const std::size_t bytes = bounded(count, size);
            if (bytes > 0 && VSsetfields(vs, fields.data()) == SUCCEED) {
                buffer.assign(bytes, 0);
                ok(VSread(vs, buffer.data(), count, FULL_INTERLACE));
            }
        } else {
            ++failed;
        }
        const intn nattrs = VSfnattrs(vs, _HDF_VDATA);
        for (intn a = 0; a < std::min(nattrs, 64); ++a) {
            char attr[VSNAMELENMAX + 1] = {};
            int32 type = 0, values = 0, attr_size = 0;
            if (VSattrinfo(vs, _HDF_VDATA, a, attr, &type, &values, &attr_size) == FAIL) {
                ++failed;
                continue;
            }
            const std::size_t bytes = bounded(attr_size, 1);
            if (bytes == 0) continue;
            buffer.assign(bytes + 64, 0);
            ok(VSgetattr(vs, _HDF_VDATA, a, buffer.data()));
        }
        ok(VSdetach(vs));
    }
    ref = -1;
    for (int n = 0; n < 512 && (ref = Vgetid(file, ref)) != FAIL; ++n) {
        const int32 vg = Vattach(file, ref, "r");
        if (vg == FAIL) {
            ++failed;
            continue;
        }
        uint16 name_len = 0, class_len = 0;
        if (Vgetnamelen(vg, &name_len) == SUCCEED) {
            std::vector<char> name(name_len + 1U);
            Vgetname(vg, name.data());
        }
        if (Vgetclassnamelen(vg, &class_len) == SUCCEED) {
            std::vector<char> vclass(class_len + 1U);
            Vgetclass(vg, vclass.data());
        }
        const int32 members = Vntagrefs(vg);
        if (members > 0 && members < 1 << 20) {
            std::vector<int32> tags(static_cast<std::size_t>(members));
            std::vector<int32> refs(static_cast<std::size_t>(members));
            ok(Vgettagrefs(vg, tags.data(), refs.data(), members));
        }
        const intn nattrs = Vnattrs(vg);
        for (intn a = 0; a < std::min(nattrs, 64); ++a) {
            char attr[VSNAMELENMAX + 1] = {};
            int32 type = 0, values = 0, attr_size = 0;
            if (Vattrinfo(vg, a, attr, &type, &values, &attr_size) == FAIL) {
                ++failed;
                continue;
            }
            const std::size_t bytes = bounded(attr_size, 1);
            if (bytes == 0) continue;
            buffer.assign(bytes + 64, 0);
            ok(Vgetattr(vg, a, buffer.data()));
        }
        ok(Vdetach(vg));
    }
    return failed;
}

inline int walk_annotations(int32 file) {
    int failed = 0;
    const int32 an = ANstart(file);
    if (an == FAIL) return 1;
    int32 counts[4] = {};
    if (ANfileinfo(an, &counts[0], &counts[1], &counts[2], &counts[3]) == SUCCEED) {
        const ann_type types[4] = {AN_FILE_LABEL, AN_FILE_DESC, AN_DATA_LABEL, AN_DATA_DESC};
        for (int t = 0; t < 4; ++t) {
            for (int32 i = 0; i < std::min(counts[t], 256); ++i) {
                const int32 ann = ANselect(an, i, types[t]);
                if (ann == FAIL) {
                    ++failed;
                    continue;
                }
                const int32 len = ANannlen(ann);
                if (len >= 0 && static_cast<std::size_t>(len) < most_bytes) {
                    std::vector<char> text(static_cast<std::size_t>(len) + 1);
                    failed += ANreadann(ann, text.data(), len + 1) == FAIL ? 1 : 0;
                } else {
                    ++failed;
                }
                ANendaccess(ann);
            }
        }
    } else {
        ++failed;
    }
    failed += ANend(an) == FAIL ? 1 : 0;
    return failed;
}

inline int walk(const char *path) {
    int failed = walk_sd(path);
    const int32 file = Hopen(path, DFACC_READ, 0);
    if (file == FAIL) return failed + 1;
    if (Vstart(file) != FAIL) {
        failed += walk_v(file);
        failed += Vend(file) == FAIL ? 1 : 0;
    } else {
        ++failed;
    }
    failed += walk_annotations(file);
    failed += Hclose(file) == FAIL ? 1 : 0;
    return failed;
}

}  // namespace qvwalk

#endif
