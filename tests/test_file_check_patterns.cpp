// Patterns of real files that HDF4 reads cleanly, each beside the damage of
// the same shape on which HDF4 crashes or hangs: the first passes the check
// and HDF4 walks it twice in a child without a failed call; the second is
// refused, and HDF4, walking it anyway in a child, dies.  The files are
// written with raw HDF4 and, for the damage, a few bytes patched.
#include <gtest/gtest.h>
#include <hdf.h>
#include <mfhdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "file_check_writers.h"
#include "hdf4_walk.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

// How HDF4's walk of a file, twice in a child process, ended.
enum class Walk { clean, failed_calls, crashed, hung };

Walk walk_in_child(const std::string &path) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(3);
        alarm(5);  // a clean walk of these takes milliseconds
        const int failed = qvwalk::walk(path.c_str()) + qvwalk::walk(path.c_str());
        _exit(failed == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return Walk::crashed;
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? Walk::hung : Walk::crashed;
    return WEXITSTATUS(status) == 0   ? Walk::clean
           : WEXITSTATUS(status) == 1 ? Walk::failed_calls
                                      : Walk::crashed;
}

struct Element {
    std::uint16_t tag;
    std::uint16_t ref;
    std::size_t offset;
    std::size_t length;
};

std::uint16_t u16(const std::vector<unsigned char> &b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::size_t u32(const std::vector<unsigned char> &b, std::size_t at) {
    return std::size_t{u16(b, at)} << 16 | u16(b, at + 2);
}
void put16(std::vector<unsigned char> &b, std::size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<unsigned char> &b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<Element> elements(const std::vector<unsigned char> &b) {
    std::vector<Element> all;
    for (std::size_t block = 4; block != 0 && block + 6 <= b.size();) {
        const std::size_t n = u16(b, block);
        for (std::size_t i = 0; i < n && block + 6 + 12 * (i + 1) <= b.size(); ++i) {
            const std::size_t dd = block + 6 + 12 * i;
            all.push_back({u16(b, dd), u16(b, dd + 2), u32(b, dd + 4), u32(b, dd + 8)});
        }
        block = u32(b, block + 2);
    }
    return all;
}

// A vgroup's bytes: members (tags, refs), then its name and class.
struct Vgroup {
    Element at;
    std::size_t members;
    std::string name, vclass;
    std::size_t name_offset;  // of the name's first byte, in the file
};

std::vector<Vgroup> vgroups(const std::vector<unsigned char> &b) {
    std::vector<Vgroup> found;
    for (const Element &e : elements(b)) {
        if (e.tag != DFTAG_VG) continue;
        const std::size_t n = u16(b, e.offset);
        const std::size_t name_len = u16(b, e.offset + 2 + 4 * n);
        const std::size_t name_at = e.offset + 4 + 4 * n;
        const std::size_t class_len = u16(b, name_at + name_len);
        found.push_back({e, n, std::string(b.begin() + name_at, b.begin() + name_at + name_len),
                         std::string(b.begin() + name_at + name_len + 2,
                                     b.begin() + name_at + name_len + 2 + class_len),
                         name_at});
    }
    return found;
}

// Where the descriptor of tag/ref is, in the file, or 0.
std::size_t descriptor_at(const std::vector<unsigned char> &b, std::uint16_t tag,
                          std::uint16_t ref) {
    for (std::size_t block = 4; block != 0 && block + 6 <= b.size(); block = u32(b, block + 2)) {
        const std::size_t n = u16(b, block);
        for (std::size_t i = 0; i < n && block + 6 + 12 * (i + 1) <= b.size(); ++i) {
            const std::size_t dd = block + 6 + 12 * i;
            if (u16(b, dd) == tag && u16(b, dd + 2) == ref) return dd;
        }
    }
    return 0;
}

// Where the ref of member i of a vgroup is, in the file.
std::size_t member_ref_at(const Vgroup &v, std::size_t i) {
    return v.at.offset + 2 + 2 * (v.members + i);
}

const Vgroup *of_class(const std::vector<Vgroup> &all, const char *vclass, std::size_t nth = 0) {
    for (const Vgroup &v : all)
        if (v.vclass == vclass && nth-- == 0) return &v;
    return nullptr;
}

// A 2-D int16 dataset through the SD interface, both dimensions named, the
// first with a scale.
bool write_sd(const std::string &path, const char *dim0, const char *dim1) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    // A name shared by both dimensions needs one size.
    int32 dims[2] = {4, std::strcmp(dim0, dim1) == 0 ? 4 : 3}, start[2] = {0, 0};
    const int32 id = SDcreate(sd, "field", DFNT_INT16, 2, dims);
    std::vector<int16> data(16, 7);
    bool ok = id != FAIL && SDsetdimname(SDgetdimid(id, 0), dim0) == 0 &&
              SDsetdimname(SDgetdimid(id, 1), dim1) == 0 &&
              SDwritedata(id, start, nullptr, dims, data.data()) == 0;
    // Dimension scales make dimension vdata of class DimVal0.1 too.
    int16 scale[4] = {1, 2, 3, 4};
    ok = ok && SDsetdimscale(SDgetdimid(id, 0), 4, DFNT_INT16, scale) == 0;
    if (id != FAIL) SDendaccess(id);
    return SDend(sd) == 0 && ok;
}

// write_sd's file whose dataset group names a dimension record it lacks.
bool write_sd_beside_bad_group(const std::string &p) {
    if (!write_sd(p, "x", "y")) return false;
    std::vector<unsigned char> b = read_file(p);
    bool patched = false;
    for (const Element &e : elements(b)) {
        for (std::size_t at = e.offset; e.tag == DFTAG_NDG && at + 4 <= e.offset + e.length;
             at += 4) {
            if (u16(b, at) != DFTAG_SDD) continue;
            put16(b, at + 2, 29999);
            patched = true;
        }
    }
    write_file(p, b);
    return patched;
}

// A new file of one vgroup, made by the V interface and `make`.
bool write_vgroup(const std::string &path, const std::function<bool(int32)> &make) {
    const int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    if (file == FAIL || Vstart(file) == FAIL) return false;
    const int32 vg = Vattach(file, -1, "w");
    const bool ok = vg != FAIL && make(vg);
    if (vg != FAIL) Vdetach(vg);
    Vend(file);
    return Hclose(file) == 0 && ok;
}

struct Pattern {
    const char *name;
    // The file HDF4 reads cleanly, and its damaged twin (patched bytes).
    std::function<bool(const std::string &)> write;
    std::function<bool(std::vector<unsigned char> &)> damage;
    const char *refused_with;  // the start of the damaged twin's reason
};

const Pattern patterns[] = {
    // A dataset whose two dimensions share a name: its variable vgroup
    // lists the same dimension vgroup twice (hdf_read_vars reads it by
    // index).  A ref met twice in the SD vgroup's leading run sends Vgetnext
    // back for ever.
    {"dimension_named_twice", [](const std::string &p) { return write_sd(p, "x", "x"); },
     [](std::vector<unsigned char> &b) {
         const std::vector<Vgroup> all = vgroups(b);
         const Vgroup *sd = of_class(all, "CDF0.0");
         if (sd == nullptr || sd->members < 2) return false;
         put16(b, member_ref_at(*sd, 1), u16(b, member_ref_at(*sd, 0)));
         return true;
     },
     "vgroup (ref"},
    // A dimension vgroup without a name that the SD layer never reaches
    // (a vgroup of the V interface with that class, no members, no SD
    // vgroup).  One the SD vgroup makes a dimension of: the next
    // dimension's compare reads the null name.
    {"dimension_vgroup_unnamed",
     [](const std::string &p) {
         return write_vgroup(p, [](int32 vg) { return Vsetclass(vg, "Dim0.0") == 0; });
     },
     nullptr, nullptr},
    {"dimension_vgroup_unnamed_read", [](const std::string &p) { return write_sd(p, "x", "y"); },
     [](std::vector<unsigned char> &b) {
         const std::vector<Vgroup> all = vgroups(b);
         const Vgroup *dim = of_class(all, "Dim0.0");
         if (dim == nullptr || dim->name.empty()) return false;
         b[dim->name_offset] = 0;  // HDF4 reads names as C strings
         return true;
     },
     "SD vgroup (ref"},
    // A member naming an element the file does not hold, in a vgroup no
    // reader of the SD layer follows.
    {"member_not_in_file",
     [](const std::string &p) {
         return write_vgroup(p, [](int32 vg) {
             return Vsetname(vg, "group") == 0 && Vaddtagref(vg, 1000, 12345) != FAIL;
         });
     },
     nullptr, nullptr},
    // Dataset groups naming a dimension record the file does not hold: the
    // SD layer reads the SD vgroup and never them.  In a file without one
    // (DFSD), hdf_read_ndgs fails on them and frees its buffer but keeps
    // it: the second open frees it again.
    // Unless a vdata of the variable vgroup has lost its data element:
    // VSattach fails, and SDstart reads the groups after all.
    {"group_without_its_record_beside_sd_vgroup", write_sd_beside_bad_group,
     [](std::vector<unsigned char> &b) {
         const std::vector<Vgroup> all = vgroups(b);
         const Vgroup *var = of_class(all, "Var0.0");
         if (var == nullptr) return false;
         for (std::size_t i = 0; i < var->members; ++i) {
             if (u16(b, var->at.offset + 2 + 2 * i) != DFTAG_VH) continue;
             const std::size_t dd = descriptor_at(b, DFTAG_VS, u16(b, member_ref_at(*var, i)));
             if (dd == 0) continue;
             put16(b, dd + 2, 29998);
             return true;
         }
         return false;
     },
     "dataset group (tag"},
    {"group_without_its_record", qvcheck::write_dfsd,
     [](std::vector<unsigned char> &b) {
         for (const Element &e : elements(b)) {
             for (std::size_t at = e.offset; e.tag == DFTAG_NDG && at + 4 <= e.offset + e.length;
                  at += 4) {
                 if (u16(b, at) != DFTAG_SDD) continue;
                 put16(b, at + 2, 29999);
                 return true;
             }
         }
         return false;
     },
     "dataset group (tag"},
};

class FileCheckPatterns : public qvtest::HdfTest {};

TEST_F(FileCheckPatterns, CleanFilesPassDamagedTwinsAreRefused) {
    for (const Pattern &p : patterns) {
        SCOPED_TRACE(p.name);
        const std::string file = path(std::string(p.name) + ".hdf");
        ASSERT_TRUE(p.write(file));
        char reason[256] = "";
        EXPECT_EQ(quorvel_check_file(file.c_str(), reason, sizeof reason), QUORVEL_OK) << reason;
        EXPECT_EQ(walk_in_child(file), Walk::clean);
        if (!p.damage) continue;
        std::vector<unsigned char> bytes = read_file(file);
        ASSERT_TRUE(p.damage(bytes));
        const std::string damaged = path(std::string(p.name) + ".damaged.hdf");
        write_file(damaged, bytes);
        EXPECT_EQ(quorvel_check_file(damaged.c_str(), reason, sizeof reason), QUORVEL_MALFORMED);
        EXPECT_EQ(std::string(reason).rfind(p.refused_with, 0), 0U) << reason;
        const Walk walked = walk_in_child(damaged);
        EXPECT_TRUE(walked == Walk::crashed || walked == Walk::hung)
            << "HDF4 walks the damaged twin without crashing";
    }
}

// A crash the wide sweeps met once a rule was tied to HDF4's SD layer: in
// hdf4_util_test.hdf, a variable vgroup's number-type member whose tag
// changed (byte 29393 ^ 0x90) makes HDF4 read the data with no type
// (SIGSEGV in HLPread): refused by the rule on variables with data.
TEST_F(FileCheckPatterns, VariableWithDataButNoTypeIsRefused) {
    if (!qvtest::sample_exists("hdf4_util_test.hdf")) GTEST_SKIP() << "sample not found";
    std::vector<unsigned char> bytes = read_file(qvtest::sample("hdf4_util_test.hdf"));
    ASSERT_GT(bytes.size(), 29393U);
    bytes[29393] ^= 0x90;
    const std::string file = path("no_type.hdf");
    write_file(file, bytes);
    char reason[256] = "";
    EXPECT_EQ(quorvel_check_file(file.c_str(), reason, sizeof reason), QUORVEL_MALFORMED);
    EXPECT_STREQ(reason,
                 "SD vgroup (ref 171): its variable vgroup 159 names its data but no number type");
    EXPECT_EQ(walk_in_child(file), Walk::crashed);
}

// Datasets created with each coder, chunked or not, and never written: HDF4
// reads them as fill values.  A skip size past all reason stays refused.
TEST_F(FileCheckPatterns, UnwrittenDatasetsOfEveryCoderPass) {
    const std::string file = path("unwritten.hdf");
    const int32 sd = SDstart(file.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, FAIL);
    struct Coder {
        const char *name;
        comp_coder_t coder;
        int value;  // deflate level or skip size
    };
    constexpr Coder coders[] = {
        {"deflate", COMP_CODE_DEFLATE, 6},  {"rle", COMP_CODE_RLE, 0},
        {"huffman1", COMP_CODE_SKPHUFF, 1}, {"huffman2", COMP_CODE_SKPHUFF, 2},
        {"huffman4", COMP_CODE_SKPHUFF, 4}, {"huffman8", COMP_CODE_SKPHUFF, 8}};
    int32 dims[2] = {6, 5};
    for (const bool chunked : {false, true}) {
        for (const Coder &c : coders) {
            const std::string name = std::string(c.name) + (chunked ? "_chunked" : "");
            const int32 id = SDcreate(sd, name.c_str(), DFNT_INT32, 2, dims);
            ASSERT_NE(id, FAIL);
            comp_info info{};
            if (c.coder == COMP_CODE_DEFLATE) info.deflate.level = c.value;
            if (c.coder == COMP_CODE_SKPHUFF) info.skphuff.skp_size = c.value;
            if (chunked) {
                HDF_CHUNK_DEF def{};
                def.comp.chunk_lengths[0] = 3;
                def.comp.chunk_lengths[1] = 5;
                def.comp.comp_type = c.coder;
                def.comp.cinfo = info;
                EXPECT_EQ(SDsetchunk(id, def, HDF_CHUNK | HDF_COMP), 0) << name;
            } else {
                EXPECT_EQ(SDsetcompress(id, c.coder, &info), 0) << name;
            }
            SDendaccess(id);
        }
        const std::string name = chunked ? "nbit_chunked" : "nbit";
        const int32 id = SDcreate(sd, name.c_str(), DFNT_INT32, 2, dims);
        ASSERT_NE(id, FAIL);
        if (chunked) {
            HDF_CHUNK_DEF def{};
            def.nbit.chunk_lengths[0] = 3;
            def.nbit.chunk_lengths[1] = 5;
            def.nbit.start_bit = 12;
            def.nbit.bit_len = 10;
            EXPECT_EQ(SDsetchunk(id, def, HDF_CHUNK | HDF_NBIT), 0);
        } else {
            EXPECT_NE(SDsetnbitdataset(id, 12, 10, 0, 0), FAIL);
        }
        SDendaccess(id);
    }
    ASSERT_EQ(SDend(sd), 0);
    char reason[256] = "";
    EXPECT_EQ(quorvel_check_file(file.c_str(), reason, sizeof reason), QUORVEL_OK) << reason;
    EXPECT_EQ(walk_in_child(file), Walk::clean);

    // The Huffman skip size of the first unwritten one set past reason
    // (HCIcskphuff_init builds one code tree per byte of it).
    std::vector<unsigned char> bytes = read_file(file);
    bool patched = false;
    for (const Element &e : elements(bytes)) {
        if (patched || e.tag != (DFTAG_SD | 0x4000) || u16(bytes, e.offset) != SPECIAL_COMP ||
            u16(bytes, e.offset + 12) != COMP_CODE_SKPHUFF)
            continue;
        for (std::size_t at : {e.offset + 14, e.offset + 18}) {
            put16(bytes, at, 0x7fff);
            put16(bytes, at + 2, 0xffff);
        }
        patched = true;
    }
    ASSERT_TRUE(patched);
    const std::string damaged = path("unwritten.damaged.hdf");
    write_file(damaged, bytes);
    EXPECT_EQ(quorvel_check_file(damaged.c_str(), reason, sizeof reason), QUORVEL_MALFORMED);
    EXPECT_NE(std::string(reason).find("Huffman skip size 2147483647"), std::string::npos)
        << reason;
}

}  // namespace
