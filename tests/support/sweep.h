// The sweeps' child-process walker: damaged files walked by HDF4 in
// children, each death recorded with HDF4's frame; and the descriptors of
// a file's bytes, to find the elements a sweep damages.
#ifndef QUORVEL_TEST_SWEEP_H
#define QUORVEL_TEST_SWEEP_H

#include <execinfo.h>
#include <gtest/gtest.h>
#include <hdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hdf4_walk.h"
#include "quorvel.h"

namespace qvsweep {

// In the child: where it died, written to its log before dying of the signal.
inline void on_fatal_signal(int signal_number) {
    void *frames[32];
    const int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The first frame in HDF4's libraries of a child's log: "Hopen", "VSPgetinfo".
inline std::string hdf4_frame(const std::string &log) {
    std::size_t at = 0;
    std::string fallback;
    while (at < log.size()) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        const bool hdf4 = line.find("libdf.so") != std::string::npos ||
                          line.find("libmfhdf.so") != std::string::npos;
        std::string name;
        if (const std::size_t open = line.find('('); open != std::string::npos) {
            const std::size_t close = line.find_first_of("+)", open);
            name = line.substr(open + 1, close - open - 1);  // backtrace_symbols
        }
        if (const std::size_t in = line.find(" in "); name.empty() && in != std::string::npos)
            name = line.substr(in + 4, line.find(' ', in + 4) - in - 4);  // sanitizer frames
        if (hdf4 && !name.empty()) return name;
        if (fallback.empty() && line.find("ERROR: AddressSanitizer") != std::string::npos)
            fallback = line.substr(line.find("ERROR"));
    }
    return fallback;
}

inline std::vector<unsigned char> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Every descriptor of a file: its tag, its place in its block and its
// element's bytes; the blocks' own ranges go to `blocks`.
struct Element {
    unsigned tag = 0;
    std::size_t entry = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};
inline std::vector<Element> descriptors(const std::vector<unsigned char> &b,
                                        std::vector<std::pair<std::size_t, std::size_t>> *blocks) {
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); };
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::size_t>(u16(at)) << 16 | u16(at + 2);
    };
    std::vector<Element> found;
    for (std::size_t block = 4, guard = 0; block != 0 && block + 6 <= b.size() && guard < 4096;
         ++guard) {
        const std::size_t n = u16(block);
        if (block + 6 + 12 * n > b.size()) break;
        if (blocks != nullptr) blocks->emplace_back(block, 6 + 12 * n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t dd = block + 6 + 12 * i;
            found.push_back({u16(dd), dd, u32(dd + 4), u32(dd + 8)});
        }
        block = u32(block + 2);
    }
    return found;
}

inline std::vector<Element> elements(const std::vector<unsigned char> &b, unsigned tag) {
    std::vector<Element> all = descriptors(b, nullptr);
    all.erase(
        std::remove_if(all.begin(), all.end(), [&](const Element &e) { return e.tag != tag; }),
        all.end());
    return all;
}

struct Result {
    std::string name;
    int32_t status = QUORVEL_OK;
    std::string reason;
    bool crashed = false;
    std::string how;    // signal or exit
    std::string where;  // HDF4 frame
    double seconds = 0;
};

using Walker = int (*)(const char *path);  // the calls that failed (not used here)

// Walks each file in a child, up to `parallel` at a time, with `walker`
// (HDF4's walk of every dataset, vdata, vgroup and annotation by default).
inline void walk_all(const std::vector<std::string> &paths, std::vector<Result> &results,
                     int parallel, Walker walker = qvwalk::walk) {
    std::map<pid_t, std::size_t> running;
    std::map<pid_t, std::chrono::steady_clock::time_point> started;
    std::size_t next = 0;
    const auto reap = [&]() {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid <= 0) return;
        const std::size_t i = running.at(pid);
        running.erase(pid);
        Result &r = results[i];
        r.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started[pid]).count();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        r.crashed = true;
        r.how = WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                    : "exit " + std::to_string(WEXITSTATUS(status));
        std::ifstream in(paths[i] + ".log");
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        r.where = hdf4_frame(log);
    };
    while (next < paths.size() || !running.empty()) {
        if (next < paths.size() && static_cast<int>(running.size()) < parallel) {
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                if (std::freopen((paths[next] + ".log").c_str(), "w", stderr) == nullptr ||
                    std::freopen("/dev/null", "w", stdout) == nullptr)
                    _exit(3);
                for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
                    std::signal(s, on_fatal_signal);
                alarm(10);
                // Twice: HDF4 can fail on a file and leave state behind
                // (a freed buffer it still points to) that the next open trips on.
                walker(paths[next].c_str());
                walker(paths[next].c_str());
                _exit(0);
            }
            started[pid] = std::chrono::steady_clock::now();
            running[pid] = next++;
            continue;
        }
        reap();
    }
}

// A sweep's counts.  Undamaged files (named "... as it is") must pass and
// walk cleanly; every status is OK or MALFORMED.
struct Tally {
    int crashing = 0;       // the child died or hung
    int refused = 0;        // of those, refused
    int clean_refused = 0;  // refused, although HDF4 walked them cleanly
    int malformed = 0;      // refused in all
    std::vector<const Result *> misses, refused_clean;
};

inline Tally tally(const std::vector<Result> &results) {
    Tally t;
    for (const Result &r : results) {
        if (r.name.find(" as it is") != std::string::npos) {
            EXPECT_EQ(r.status, QUORVEL_OK) << r.name << ": " << r.reason;
            EXPECT_FALSE(r.crashed) << r.name << ": " << r.how;
        }
        EXPECT_TRUE(r.status == QUORVEL_OK || r.status == QUORVEL_MALFORMED) << r.name;
        if (r.status == QUORVEL_MALFORMED) ++t.malformed;
        if (r.crashed) {
            ++t.crashing;
            if (r.status == QUORVEL_MALFORMED)
                ++t.refused;
            else
                t.misses.push_back(&r);
        } else if (r.status == QUORVEL_MALFORMED) {
            ++t.clean_refused;
            t.refused_clean.push_back(&r);
        }
    }
    return t;
}

}  // namespace qvsweep

#endif
