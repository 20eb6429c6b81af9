// Damaged files: the sample files and a file the library writes, cut short
// at several offsets and with bytes changed (seeded, so every run tries the
// same inputs), each walked in a child process with the readers, the
// records and the listing tool.  The library must never be what crashes:
// when a walk dies, the same HDF4 calls made without the library must die
// on that input too, or the test fails.
#include <gtest/gtest.h>
#include <hdf.h>
#include <mfhdf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

// HDF4 4.2.15 crashes found by this test, each reproduced with raw HDF4
// calls alone.  A build need not meet all of them (some show only under a
// sanitizer or valgrind), but a crash outside the table fails the test even
// when raw HDF4 reproduces it: a new one is looked at before it is listed.
struct KnownCrash {
    const char *input;     // "<file> <change>" as the test names inputs
    const char *function;  // where HDF4 dies
};
constexpr KnownCrash known_hdf4_crashes[] = {
    // Stack smashing detected on leaving Hopen (a damaged descriptor block).
    {"written.hdf byte 392 ^ 0x4a", "Hopen"},
    {"General_HDFobjects.hdf byte 20 ^ 0x93", "Hopen"},
    // Heap overflow under SDstart (hdf_read_attrs -> VSread -> Hread ->
    // HP_read); it kills the process only if a later malloc trips on it.
    {"Point219.hdf byte 246 ^ 0xf5", "HP_read"},
    // Heap overflow in VPgetinfo under SDstart, seen by the sanitizer build.
    {"Swath219.hdf byte 377 ^ 0xdf", "VPgetinfo"},
    // Segmentation fault reading a compressed chunk (SDreaddata -> HMCPread
    // -> HCPstread).
    {"test_modis.hdf byte 690 ^ 0x92", "HCPstread"},
};

// Walks larger than this are not read whole: a damaged size is not a test
// of the machine's memory.
constexpr std::size_t most_bytes = std::size_t{64} << 20;

bool product_fits(int32 rank, const int32 *dims, int32 type, std::size_t *bytes) {
    const int32 size = DFKNTsize(type);
    if (rank < 0 || rank > H4_MAX_VAR_DIMS || size <= 0) return false;
    std::size_t total = static_cast<std::size_t>(size);
    for (int32 i = 0; i < rank; ++i) {
        if (dims[i] < 0 || __builtin_mul_overflow(total, static_cast<std::size_t>(dims[i]), &total))
            return false;
    }
    *bytes = total;
    return total <= most_bytes;
}

// One walk over a file.  With `library` true the library's routines are
// called; with it false the same HDF4 calls are made directly, which is how
// a crash is told to be HDF4's own.  Shapes are always learnt with raw calls.
template <bool library>
void walk(const std::string &path) {
    const char *p = path.c_str();
    if constexpr (library) {
        GetFileDesc(p);
    } else {
        const int32 file = Hopen(p, DFACC_READ, 0);
        const int32 length = DFANgetfdslen(file, 1);
        if (length > 0 && length < INT32_MAX) {
            std::vector<char> text(static_cast<std::size_t>(length) + 2);
            DFANgetfds(file, text.data(), length + 1, 1);
        }
        if (file != FAIL) Hclose(file);
    }

    const int32 sd = SDstart(p, DFACC_READ);
    if (sd != FAIL) {
        int32 ndatasets = 0;
        int32 nattrs = 0;
        SDfileinfo(sd, &ndatasets, &nattrs);
        for (int32 i = 0; i < std::min(ndatasets, 64); ++i) {
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 rank = 0, type = 0, natts = 0;
            int32 dims[H4_MAX_VAR_DIMS] = {};
            const int32 id = SDselect(sd, i);
            const bool described = SDgetinfo(id, name, &rank, dims, &type, &natts) == 0;
            SDendaccess(id);
            if (!described || name[0] == '\0') continue;

            // The dataset the name-based routines reach is the first of its
            // name: learn its shape and its largest attribute.
            const int32 named = SDselect(sd, SDnametoindex(sd, name));
            SDgetinfo(named, nullptr, &rank, dims, &type, &natts);
            std::size_t att_bytes = 1;
            for (int32 a = 0; a < std::min(natts, 256); ++a) {
                char att_name[H4_MAX_NC_NAME + 1] = {};
                int32 att_type = 0, count = 0;
                if (SDattrinfo(named, a, att_name, &att_type, &count) == 0 && count > 0)
                    att_bytes = std::max(
                        att_bytes, static_cast<std::size_t>(count) *
                                       static_cast<std::size_t>(std::max(DFKNTsize(att_type), 1)));
            }
            SDendaccess(named);
            std::size_t bytes = 0;
            const bool whole = product_fits(rank, dims, type, &bytes) && att_bytes <= most_bytes;

            if constexpr (library) {
                std::vector<int32_t> shape(H4_MAX_VAR_DIMS);
                int32_t number_type = 0;
                getDims(sd, name, shape.data());
                get_type(sd, name, &number_type);
                std::vector<unsigned char> data(whole ? std::max<std::size_t>(bytes, 1) : 0);
                if (whole) read_SDS(sd, name, data.data());

                sds_record record;
                init_sds_byname(sd, name, &record);
                if (whole) readall_sds(&record);
                if (whole && init_attlist(&record) >= -1 && record.atts != nullptr) {
                    std::vector<unsigned char> value(att_bytes);
                    for (int32 a = 0; a < std::min(record.natts, 16); ++a)
                        getHDFattr(sd, record.atts[a].name, name, value.data());
                }
                free_sds(&record);
            } else {
                const int32 id2 = SDselect(sd, SDnametoindex(sd, name));
                SDgetinfo(id2, nullptr, &rank, dims, &type, &natts);
                if (whole) {
                    std::vector<unsigned char> data(std::max<std::size_t>(bytes, 1));
                    std::vector<int32> start(H4_MAX_VAR_DIMS, 0);
                    SDreaddata(id2, start.data(), nullptr, dims, data.data());
                    std::vector<unsigned char> value(att_bytes);
                    for (int32 a = 0; a < natts; ++a) {
                        char att_name[H4_MAX_NC_NAME + 1] = {};
                        int32 att_type = 0, count = 0;
                        if (SDattrinfo(id2, a, att_name, &att_type, &count) == 0 && count > 0)
                            SDreadattr(id2, a, value.data());
                        if (a < 16) SDreadattr(id2, SDfindattr(id2, att_name), value.data());
                    }
                }
                SDendaccess(id2);
            }
        }

        // Reads by name reach the first attribute of a name: room for the largest.
        std::size_t file_att_bytes = 0;
        for (int32 a = 0; a < std::min(nattrs, 64); ++a) {
            char att_name[H4_MAX_NC_NAME + 1] = {};
            int32 att_type = 0, count = 0;
            if (SDattrinfo(sd, a, att_name, &att_type, &count) == 0 && count > 0)
                file_att_bytes = std::max(
                    file_att_bytes, static_cast<std::size_t>(count) *
                                        static_cast<std::size_t>(std::max(DFKNTsize(att_type), 1)));
        }
        for (int32 a = 0; a < std::min(nattrs, 64) && file_att_bytes <= most_bytes; ++a) {
            char att_name[H4_MAX_NC_NAME + 1] = {};
            int32 att_type = 0, count = 0;
            if (SDattrinfo(sd, a, att_name, &att_type, &count) != 0 || count < 0) continue;
            std::vector<char> value(file_att_bytes + 1);
            if constexpr (library) {
                att_record att;
                load_att(sd, a, &att);
                std::free(att.data);
                getHDFattr(sd, att_name, "", value.data());
                get_hdfeos_meta(sd, att_name, "SHORTNAME", value.data());
            } else {
                SDreadattr(sd, a, value.data());
                SDreadattr(sd, SDfindattr(sd, att_name), value.data());
            }
        }
        SDend(sd);
    }

    const int32 file = Hopen(p, DFACC_READ, 0);
    if (file == FAIL) return;
    Vstart(file);
    int32 ref = -1;
    for (int n = 0; n < 64 && (ref = VSgetid(file, ref)) != FAIL; ++n) {
        char name[VSNAMELENMAX + 1] = {};
        char fields[4096] = {};
        int32 nrecords = 0, interlace = 0, record_size = 0;
        int32 probe = VSattach(file, ref, "r");
        const bool named = probe != FAIL && VSgetname(probe, name) == 0;
        if (probe != FAIL) VSdetach(probe);
        // Reads by name reach the first vdata of the name: learn its shape.
        probe = named ? VSattach(file, VSfind(file, name), "r") : FAIL;
        const bool described = probe != FAIL && VSinquire(probe, &nrecords, &interlace, fields,
                                                          &record_size, nullptr) == 0;
        // VSinquire gives the record size in the file; a read is in memory sizes.
        if (described) record_size = std::max(record_size, VSsizeof(probe, fields));
        if (probe != FAIL) VSdetach(probe);
        if (!described || name[0] == '\0' || fields[0] == '\0') continue;
        const std::size_t bytes = static_cast<std::size_t>(std::max(nrecords, 0)) *
                                  static_cast<std::size_t>(std::max(record_size, 0));
        if (bytes > most_bytes) continue;
        std::vector<unsigned char> buffer(std::max<std::size_t>(bytes, 1));
        int32 vdata = FAIL;
        if constexpr (library) {
            vdata = attach_vdata(file, name);
            if (vdata != FAIL) rdvdata(vdata, fields, 0, nrecords, buffer.data());
        } else {
            vdata = VSattach(file, VSfind(file, name), "r");
            if (vdata != FAIL && VSsetfields(vdata, fields) == 0 && VSseek(vdata, 0) != FAIL)
                VSread(vdata, buffer.data(), nrecords, FULL_INTERLACE);
        }
        if (vdata != FAIL) VSdetach(vdata);
    }
    Vend(file);
    Hclose(file);
}

struct Outcome {
    bool died = false;
    std::string how;     // signal or sanitizer exit
    std::string report;  // the child's standard error
};

// Runs fn in a child with its output sent to `log`; a child that does not
// come back to _exit(0) within the time limit has died.
template <typename F>
Outcome in_child(F fn, const std::string &log) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE *out = std::freopen(log.c_str(), "w", stderr);
        if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
        alarm(60);
        fn();
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return o;
    o.died = true;
    o.how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status));
    std::ifstream in(log);
    o.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
}

// The first frame of a sanitizer report that is not the sanitizer's own.
std::string top_frame(const std::string &report) {
    std::size_t at = 0;
    while ((at = report.find("    #", at)) != std::string::npos) {
        const std::size_t in = report.find(" in ", at);
        const std::size_t end = report.find('\n', at);
        if (in == std::string::npos || in > end) break;
        std::string frame = report.substr(in + 4, report.find(' ', in + 4) - in - 4);
        at = end;
        if (frame.rfind("__", 0) == 0 || frame.find("memcpy") != std::string::npos ||
            frame.find("memmove") != std::string::npos || frame.find("memset") != std::string::npos)
            continue;
        return frame;
    }
    return "";
}

std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct Damaged {
    std::string name;  // "<file> <change>"
    std::string path;
    std::string logs;  // beginning of the paths of its logs
};

// Cuts at fixed fractions and at the first bytes, then single bytes changed:
// half of them in the first KiB, where the descriptor blocks start.
std::vector<Damaged> damage(const std::string &source, const std::string &label,
                            const qvtest::TempDir &dir, unsigned seed, int flips) {
    const std::vector<unsigned char> bytes = read_file(source);
    // The file as it is comes first: a walk that dies on it is the test's fault.
    std::vector<Damaged> out{{label + " as it is", source, dir.file(label)}};
    if (bytes.empty()) return out;
    const std::size_t size = bytes.size();
    std::vector<std::size_t> cuts{
        0, 4, 16, 200, size / 10, size / 4, size / 2, 3 * size / 4, size - size / 10, size - 1};
    for (const std::size_t cut : cuts) {
        if (cut >= size) continue;
        Damaged d{label + " cut at " + std::to_string(cut),
                  dir.file(label + ".cut" + std::to_string(cut)), ""};
        d.logs = d.path;
        write_file(d.path, std::vector<unsigned char>(
                               bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        out.push_back(d);
    }
    std::mt19937 random(seed);
    for (int i = 0; i < flips; ++i) {
        const std::size_t span = i % 2 == 0 ? std::min<std::size_t>(size, 1024) : size;
        const std::size_t offset = std::uniform_int_distribution<std::size_t>(0, span - 1)(random);
        const auto mask =
            static_cast<unsigned char>(std::uniform_int_distribution<int>(1, 255)(random));
        std::vector<unsigned char> changed = bytes;
        changed[offset] ^= mask;
        char what[64];
        std::snprintf(what, sizeof what, " byte %zu ^ 0x%02x", offset, mask);
        Damaged d{label + what, dir.file(label + ".flip" + std::to_string(i)), ""};
        d.logs = d.path;
        write_file(d.path, changed);
        out.push_back(d);
    }
    return out;
}

// A file the library wrote: datasets, attributes, ODL text beyond the
// stack buffer, a description and a vdata.
void write_library_file(const std::string &path) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    ASSERT_NE(sd, FAIL);
    ASSERT_EQ(CreateSDS(sd, "radiance", "Radiance", "toa_radiance", "W m-2", 0, 100, 0.5F, 1,
                        DFNT_FLOAT32, 2, 8, 6, 0, "rows", "columns", nullptr),
              QUORVEL_OK);
    std::vector<float> values(48);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    ASSERT_EQ(sd_writedata(sd, "radiance", values.data(), 0, 0, 0, 8, 6, 1), QUORVEL_OK);
    ASSERT_EQ(CreateSDS(sd, "counts", "Counts", nullptr, nullptr, -10, 10, 1, 0, DFNT_INT16, 3, 2,
                        3, 4, "a", "b", "c"),
              QUORVEL_OK);
    std::string odl = "GROUP = INVENTORYMETADATA\n";
    while (odl.size() < 40000) odl += "  OBJECT = PAD\n    VALUE = \"padding\"\n  END_OBJECT\n";
    odl += "  OBJECT = SHORTNAME\n    VALUE = \"MOD021KM\"\n  END_OBJECT\nEND_GROUP\n";
    ASSERT_EQ(
        sd_setattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(odl.size()), odl.data()),
        QUORVEL_OK);
    SDend(sd);

    const int32 file = Hopen(path.c_str(), DFACC_RDWR, 0);
    ASSERT_NE(file, FAIL);
    char text[] = "Written by the damaged-file test";
    DFANaddfds(file, text, static_cast<int32>(std::strlen(text)));
    Vstart(file);
    const int32 vdata = VSattach(file, -1, "w");
    VSsetname(vdata, "samples");
    VSfdefine(vdata, "time", DFNT_FLOAT64, 1);
    VSfdefine(vdata, "flag", DFNT_INT32, 1);
    VSsetfields(vdata, "time,flag");
    struct {
        double time;
        int32 flag;
    } records[5];
    std::vector<unsigned char> packed;
    for (int i = 0; i < 5; ++i) {
        records[i] = {0.25 * i, i};
        const auto *b = reinterpret_cast<const unsigned char *>(&records[i].time);
        packed.insert(packed.end(), b, b + 8);
        const auto *f = reinterpret_cast<const unsigned char *>(&records[i].flag);
        packed.insert(packed.end(), f, f + 4);
    }
    VSwrite(vdata, packed.data(), 5, FULL_INTERLACE);
    VSdetach(vdata);
    Vend(file);
    Hclose(file);
}

std::vector<std::string> run_list_tool(const std::string &path, const std::string &logs,
                                       int *status) {
#ifdef QUORVEL_LIST_TOOL
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A sanitizer finding must reach the tool as a signal, as a crash does.
        setenv("ASAN_OPTIONS",
               "allocator_may_return_null=1:abort_on_error=1:handle_abort=0:handle_segv=0:"
               "handle_sigbus=0:handle_sigfpe=0:detect_leaks=0",
               1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
        if (std::freopen((logs + ".list").c_str(), "w", stderr) == nullptr) _exit(3);
        execl(QUORVEL_LIST_TOOL, QUORVEL_LIST_TOOL, path.c_str(), static_cast<char *>(nullptr));
        _exit(4);
    }
    waitpid(pid, status, 0);
    std::ifstream in(logs + ".list");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
#else
    (void)path;
    (void)logs;
    *status = -1;
    return {};
#endif
}

// HDF4's heap overflows kill a process only when a later allocation trips
// on the damage, which depends on what ran before.  Without a sanitizer in
// this build, valgrind tells whether raw HDF4 calls alone overrun memory.
Outcome raw_walk_under_valgrind(const Damaged &input) {
    Outcome o;
#if !defined(__SANITIZE_ADDRESS__) && defined(QUORVEL_VALGRIND)
    const std::string log = input.logs + ".valgrind";
    const std::string command = "QUORVEL_RAW_WALK='" + input.path +
                                "' " QUORVEL_VALGRIND " -q --error-exitcode=99 --log-file='" + log +
                                "' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=DamagedFiles.* >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return o;
    o.died = true;
    o.how = "valgrind";
    std::ifstream in(log);
    for (std::string line; std::getline(in, line) && o.how == "valgrind";) {
        if (line.find("Invalid") != std::string::npos) o.how = line.substr(line.find("Invalid"));
    }
    in.clear();
    in.seekg(0);
    o.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#else
    (void)input;
#endif
    return o;
}

// Whether a sanitizer report's first frame below the interceptors is in
// HDF4's own libraries: the backtrace says the crash is HDF4's.
bool hdf4_at_top(const std::string &report) {
    std::size_t at = 0;
    while ((at = report.find("    #", at)) != std::string::npos) {
        const std::string line = report.substr(at, report.find('\n', at) - at);
        at += line.size();
        if (line.find("interceptor") != std::string::npos ||
            line.find("libsanitizer") != std::string::npos)
            continue;
        return line.find("/libdf.so") != std::string::npos ||
               line.find("/libmfhdf.so") != std::string::npos;
    }
    return false;
}

// The first HDF4 function of a valgrind report (the frame below libc's).
std::string valgrind_frame(const std::string &report) {
    std::size_t at = 0;
    while ((at = report.find(": ", report.find("by 0x", at))) != std::string::npos) {
        const std::string frame = report.substr(at + 2, report.find(' ', at + 2) - at - 2);
        if (frame.find('_') == 0 || frame == "fread" || frame.find("mem") == 0) {
            at += 2;
            continue;
        }
        return frame;
    }
    return "";
}

TEST(DamagedFiles, OnlyHdf4ItselfEverCrashes) {
    // The raw walk alone, for the reproduction under valgrind below.
    if (const char *raw_only = std::getenv("QUORVEL_RAW_WALK")) {
        walk<false>(raw_only);
        return;
    }
    qvtest::TempDir dir;
    std::vector<Damaged> inputs;
    unsigned seed = 20240601;
    const std::string written = dir.file("written.hdf");
    write_library_file(written);
    inputs = damage(written, "written.hdf", dir, seed++, 40);
    int samples = 0;
    for (const char *name : {"Example6.hdf", "General_HDFobjects.hdf", "Point219.hdf",
                             "Swath219.hdf", "hdf4_util_test.hdf", "test_modis.hdf"}) {
        if (!qvtest::sample_exists(name)) continue;
        ++samples;
        const std::vector<Damaged> more = damage(qvtest::sample(name), name, dir, seed++, 30);
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    if (samples == 0)
        std::printf("sample files not found in %s: only the written file is damaged\n",
                    qvtest::sample_dir().c_str());

    int hdf4_crashes = 0;
    for (const Damaged &input : inputs) {
        SCOPED_TRACE(input.name);
        const Outcome with_library = in_child([&] { walk<true>(input.path); }, input.logs + ".lib");
        int tool_status = 0;
        const std::vector<std::string> tool = run_list_tool(input.path, input.logs, &tool_status);
#ifdef QUORVEL_LIST_TOOL
        // The tool itself never crashes: its children may, and it says so.
        EXPECT_TRUE(WIFEXITED(tool_status) && WEXITSTATUS(tool_status) <= 1)
            << "quorvel_list ended with status " << tool_status;
#endif
        std::string tool_report;
        for (const std::string &line : tool) tool_report += line + "\n";
        const bool tool_saw_crash = std::any_of(tool.begin(), tool.end(), [](const std::string &l) {
            return l.find("HDF4 crashed") != std::string::npos;
        });
        if (!with_library.died && !tool_saw_crash) continue;

        Outcome raw = in_child([&] { walk<false>(input.path); }, input.logs + ".raw");
        if (!raw.died) raw = raw_walk_under_valgrind(input);
        // Sanitizer builds: the tool's child may trip on HDF4's heap damage
        // where the raw walk's heap did not; its backtrace then tells.
        if (!raw.died && tool_saw_crash && hdf4_at_top(tool_report)) {
            raw.died = true;
            raw.how = "sanitizer report of the listing tool";
            raw.report = tool_report;
        }
        EXPECT_TRUE(raw.died) << "the library's walk ("
                              << (with_library.died ? with_library.how : "ok")
                              << ") or the listing tool (" << (tool_saw_crash ? "crashed" : "ok")
                              << ") died where raw HDF4 calls did not:\n"
                              << with_library.report;
        if (!raw.died) continue;
        ++hdf4_crashes;
        std::string where =
            raw.how.find("Invalid") == 0 ? valgrind_frame(raw.report) : top_frame(raw.report);
        if (where.empty()) {
            // No frames: the line that says what killed it (glibc, a signal).
            std::size_t line = raw.report.find("ERROR");
            if (line == std::string::npos) line = raw.report.find("***");
            if (line == std::string::npos) line = 0;
            where = raw.report.substr(line, raw.report.find('\n', line) - line);
        }
        const bool known = std::any_of(std::begin(known_hdf4_crashes), std::end(known_hdf4_crashes),
                                       [&](const KnownCrash &k) { return input.name == k.input; });
        std::printf("HDF4 crash%s: %s: %s%s%s\n", known ? "" : " (not in the table)",
                    input.name.c_str(), raw.how.c_str(), where.empty() ? "" : " in ",
                    where.c_str());
        EXPECT_TRUE(known) << "an HDF4 crash not in known_hdf4_crashes: " << input.name << ": "
                           << raw.how << (where.empty() ? "" : " in ") << where;
    }
    std::printf("%zu damaged inputs walked, %d HDF4 crashes reproduced without the library\n",
                inputs.size(), hdf4_crashes);
    EXPECT_GE(inputs.size(), 40U);
}

}  // namespace
