// Damaged variants of the samples and of written files (cut short, single
// bytes changed, fields of the headers overwritten; seeded, so every run
// tries the same inputs).  For each, what quorvel_check_file says, and what
// HDF4 does when a child process opens and walks the file anyway.  Every
// variant on which HDF4 crashes must be refused, unless it is one of the
// known misses below.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_check_writers.h"
#include "hdf_fixture.h"
#include "quorvel.h"
#include "sweep.h"

namespace {

using qvsweep::Element;
using qvsweep::elements;
using qvsweep::read_bytes;
using qvsweep::Result;
using qvsweep::walk_all;
using qvsweep::write_bytes;

// Crashes the check lets through, each with the HDF4 function that dies and
// why a structural check cannot see it.  Names are the sweep's own.
struct KnownMiss {
    const char *variant;
    const char *function;
    const char *why;
};
constexpr KnownMiss known_misses[] = {
    {"", "", ""},  // none met by this sweep: keeps the table in shape
};

struct Variant {
    std::string name;
    std::vector<unsigned char> bytes;
};

// Byte ranges of an undamaged file that hold structure: the descriptor
// blocks and every element that is not bulk data.
std::vector<std::pair<std::size_t, std::size_t>> structure(const std::vector<unsigned char> &b) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks, ranges;
    const std::vector<Element> all = qvsweep::descriptors(b, &blocks);
    std::size_t next = 0;
    for (const auto &[start, length] : blocks) {
        ranges.emplace_back(start, length);  // each block, then its elements
        for (; next < all.size() && all[next].entry < start + length; ++next) {
            const Element &e = all[next];
            const unsigned tag = e.tag;
            const bool bulk = tag == DFTAG_SD || tag == DFTAG_VS || tag == DFTAG_COMPRESSED ||
                              tag == DFTAG_LINKED || tag == DFTAG_CHUNK || tag == DFTAG_RI ||
                              tag == DFTAG_CI || tag == DFTAG_RI8 || tag == DFTAG_CI8 ||
                              tag == DFTAG_LUT || tag == DFTAG_IP8 || tag == DFTAG_NULL;
            if (!bulk && e.length > 0 && e.length < (1U << 20) && e.offset + e.length <= b.size())
                ranges.emplace_back(e.offset, e.length);
        }
    }
    return ranges;
}

// Cuts, single bytes changed, and 2- and 4-byte fields of the structure
// overwritten with the values that break counts (0, all ones, a sign bit).
std::vector<Variant> variants_of(const std::string &label, const std::vector<unsigned char> &bytes,
                                 unsigned seed, int changes) {
    std::vector<Variant> out;
    const std::size_t size = bytes.size();
    if (size == 0) return out;
    const auto ranges = structure(bytes);
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int i = 0; i < 12; ++i) {
        std::size_t cut =
            i < 6 && !ranges.empty() ? ranges[pick(ranges.size())].first + pick(8) : pick(size);
        cut = std::min(cut, size - 1);
        out.push_back({label + " cut at " + std::to_string(cut),
                       {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)}});
    }
    constexpr std::array<std::uint32_t, 6> stamps = {0,           0xffffffffU, 0x80000000U,
                                                     0x7fffffffU, 1,           0x00010000U};
    for (int i = 0; i < changes; ++i) {
        std::size_t offset = pick(size);
        if (i % 4 != 3 && !ranges.empty()) {
            const auto &[start, length] = ranges[pick(ranges.size())];
            offset = start + pick(length);
        }
        std::vector<unsigned char> changed = bytes;
        char what[64];
        if (i % 3 == 2 && offset + 4 <= size) {
            const std::uint32_t stamp = stamps[pick(stamps.size())];
            const int width = pick(2) == 0 ? 2 : 4;
            for (int k = 0; k < width; ++k)
                changed[offset + static_cast<std::size_t>(k)] =
                    static_cast<unsigned char>(stamp >> (8 * (width - 1 - k)));
            std::snprintf(what, sizeof what, " bytes %zu..%zu = 0x%0*x", offset,
                          offset + static_cast<std::size_t>(width) - 1, 2 * width,
                          width == 2 ? stamp >> 16 : stamp);
        } else {
            const auto mask = static_cast<unsigned char>(1 + pick(255));
            changed[offset] ^= mask;
            std::snprintf(what, sizeof what, " byte %zu ^ 0x%02x", offset, mask);
        }
        out.push_back({label + what, std::move(changed)});
    }
    return out;
}

TEST(FileCheckSweep, CrashingVariantsAreRefused) {
    qvtest::TempDir dir;
    std::vector<std::pair<std::string, std::vector<unsigned char>>> sources;
    for (const char *name : {"Example6.hdf", "General_HDFobjects.hdf", "Point219.hdf",
                             "Swath219.hdf", "hdf4_util_test.hdf", "test_modis.hdf"}) {
        if (qvtest::sample_exists(name))
            sources.emplace_back(name, read_bytes(qvtest::sample(name)));
    }
    const std::pair<const char *, qvcheck::Writer> writers[] = {
        {"library.hdf", qvcheck::write_library}, {"storage.hdf", qvcheck::write_storage},
        {"general.hdf", qvcheck::write_general}, {"dfsd.hdf", qvcheck::write_dfsd},
#ifdef QUORVEL_WITH_HDFEOS
        {"hdfeos.hdf", qvcheck::write_hdfeos},
#endif
    };
    for (const auto &[name, write] : writers) {
        const std::string file = dir.file(name);
        ASSERT_TRUE(write(file)) << name;
        sources.emplace_back(name, read_bytes(file));
    }

    std::vector<std::string> paths;
    std::vector<Result> results;
    // QUORVEL_SWEEP_CHANGES and QUORVEL_SWEEP_SEED widen a run by hand.
    const char *changes_env = std::getenv("QUORVEL_SWEEP_CHANGES");
    const char *seed_env = std::getenv("QUORVEL_SWEEP_SEED");
    const int changes = changes_env != nullptr ? std::atoi(changes_env) : 120;
    unsigned seed = seed_env != nullptr ? static_cast<unsigned>(std::atol(seed_env)) : 20261221;
    for (const auto &[label, bytes] : sources) {
        // The undamaged file first: it must pass and walk cleanly.
        std::vector<Variant> variants{{label + " as it is", bytes}};
        const std::vector<Variant> more = variants_of(label, bytes, seed++, changes);
        variants.insert(variants.end(), more.begin(), more.end());
        for (const Variant &v : variants) {
            const std::string path = dir.file("v" + std::to_string(paths.size()) + ".hdf");
            write_bytes(path, v.bytes);
            Result r;
            r.name = v.name;
            char reason[256];
            r.status = quorvel_check_file(path.c_str(), reason, sizeof reason);
            r.reason = reason;
            paths.push_back(path);
            results.push_back(r);
        }
    }
    walk_all(paths, results, 6);

    const qvsweep::Tally t = qvsweep::tally(results);
    std::printf("%zu variants of %zu files: %d refused, %d crash HDF4\n", results.size(),
                sources.size(), t.malformed, t.crashing);
    std::printf("crashing variants refused: %d / %d\n", t.refused, t.crashing);
    for (const Result *r : t.misses) {
        const bool known = std::any_of(std::begin(known_misses), std::end(known_misses),
                                       [&](const KnownMiss &k) { return r->name == k.variant; });
        std::printf("  miss%s: %s: %s in %s\n", known ? " (known)" : "", r->name.c_str(),
                    r->how.c_str(), r->where.empty() ? "?" : r->where.c_str());
        EXPECT_TRUE(known) << "HDF4 crashes on " << r->name << " (" << r->how << " in " << r->where
                           << ") and the check passed it";
    }
    for (const Result &r : results) {
        if (r.seconds > 2) std::printf("  slow walk (%.1f s): %s\n", r.seconds, r.name.c_str());
    }
    std::printf("refused although HDF4 walks them cleanly: %d\n", t.clean_refused);
    for (const Result *r : t.refused_clean)
        std::printf("  %s: %s\n", r->name.c_str(), r->reason.c_str());
}

Element first_element(const std::vector<unsigned char> &b, unsigned tag) {
    const std::vector<Element> all = elements(b, tag);
    return all.empty() ? Element{} : all.front();
}

void put16(std::vector<unsigned char> &b, std::size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

void put32(std::vector<unsigned char> &b, std::size_t at, std::size_t v) {
    put16(b, at, static_cast<unsigned>(v >> 16));
    put16(b, at + 2, static_cast<unsigned>(v & 0xffff));
}

// The place in a dataset group of its first member with a tag.
std::size_t member(const std::vector<unsigned char> &b, const Element &group, unsigned tag) {
    for (std::size_t at = group.offset; at + 4 <= group.offset + group.length; at += 4)
        if (static_cast<unsigned>(b[at] << 8 | b[at + 1]) == tag) return at;
    return 0;
}

// Datasets SDstart reads from their groups, each damaged where HDF4's
// hdf_read_ndgs trusts them.  On any of the first three it fails after
// freeing its shared buffer without forgetting it, and the next open in
// the process frees it again; on the last it writes past its array of 100
// attributes.  HDF4 crashes walking each twice; the check refuses them.
TEST(FileCheckSweep, DatasetGroupsHdf4MishandlesAreRefused) {
    qvtest::TempDir dir;
    const std::string original = dir.file("dfsd.hdf");
    ASSERT_TRUE(qvcheck::write_dfsd(original));
    const std::vector<unsigned char> bytes = read_bytes(original);
    const Element group = first_element(bytes, DFTAG_NDG);
    const Element sdd = first_element(bytes, DFTAG_SDD);
    const Element nt = first_element(bytes, DFTAG_NT);
    ASSERT_GT(group.length, 0U);
    ASSERT_GT(sdd.length, 0U);
    ASSERT_GT(nt.length, 0U);
    ASSERT_NE(member(bytes, group, DFTAG_SDD), 0U);
    ASSERT_NE(member(bytes, group, DFTAG_CAL), 0U);

    using Damage =
        void (*)(std::vector<unsigned char> &, const Element &, const Element &, const Element &);
    struct Case {
        const char *name;
        Damage damage;
        const char *reason;
    };
    const Case cases[] = {
        {"a member names a dimension record that is not there",
         [](std::vector<unsigned char> &b, const Element &g, const Element &, const Element &) {
             put16(b, member(b, g, DFTAG_SDD) + 2, 0x909);
         },
         "dataset group (tag 700 ref 2) names dimension record 2313, which is not in the file"},
        {"its dimension record has rank 0",
         [](std::vector<unsigned char> &b, const Element &, const Element &d, const Element &) {
             put16(b, d.offset, 0);
         },
         "dataset group (tag 700 ref 2): dimension record 2 has rank 0"},
        {"its number type is in a format of another machine",
         [](std::vector<unsigned char> &b, const Element &, const Element &, const Element &n) {
             b[n.offset + 3] = DFNTF_CRAY;
         },
         "dataset group (tag 700 ref 2): dimension record 2 names number type 2, which HDF4 "
         "cannot read as a dataset's"},
        {"it names 21 more calibrations",
         [](std::vector<unsigned char> &b, const Element &g, const Element &, const Element &) {
             // The group moved to the end of the file, with its members and 21 more.
             const std::size_t cal = member(b, g, DFTAG_CAL);
             std::vector<unsigned char> members(
                 b.begin() + static_cast<std::ptrdiff_t>(g.offset),
                 b.begin() + static_cast<std::ptrdiff_t>(g.offset + g.length));
             for (int i = 0; i < 21; ++i) members.insert(members.end(), &b[cal], &b[cal] + 4);
             put32(b, g.entry + 4, b.size());
             put32(b, g.entry + 8, members.size());
             b.insert(b.end(), members.begin(), members.end());
         },
         "dataset group (tag 720 ref 2) makes more than 100 attributes, the most HDF4 keeps for "
         "one"},
    };
    std::vector<std::string> paths{original};
    std::vector<Result> results(1);
    for (const Case &c : cases) {
        std::vector<unsigned char> damaged = bytes;
        c.damage(damaged, group, sdd, nt);
        paths.push_back(dir.file("group" + std::to_string(paths.size()) + ".hdf"));
        write_bytes(paths.back(), damaged);
        results.emplace_back();
    }
    walk_all(paths, results, 4);
    EXPECT_FALSE(results[0].crashed) << "the undamaged file: " << results[0].how;
    char reason[256];
    EXPECT_EQ(quorvel_check_file(original.c_str(), reason, sizeof reason), QUORVEL_OK) << reason;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i + 1].crashed);
        EXPECT_EQ(quorvel_check_file(paths[i + 1].c_str(), reason, sizeof reason),
                  QUORVEL_MALFORMED);
        EXPECT_STREQ(reason, cases[i].reason);
    }
}

// A file the library wrote, its SD vgroup's first member no longer tagged
// as a vgroup (the special-element bit set: the element is still there).
// HDF4's Vgetnext stops at that member, so hdf_read_dims finds no
// dimension, keeps its table NULL, and NC_dimid reads through it for the
// first variable that names one.  HDF4 crashes; the check refuses it.
TEST(FileCheckSweep, SdVgroupWithoutReadableDimensionsIsRefused) {
    qvtest::TempDir dir;
    const std::string original = dir.file("library.hdf");
    ASSERT_TRUE(qvcheck::write_library(original));
    std::vector<unsigned char> bytes = read_bytes(original);
    const std::string sd_class = "CDF0.0";
    std::size_t first_tag = 0;
    for (const Element &vg : elements(bytes, DFTAG_VG)) {
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(vg.offset);
        if (std::search(begin, begin + static_cast<std::ptrdiff_t>(vg.length), sd_class.begin(),
                        sd_class.end()) != begin + static_cast<std::ptrdiff_t>(vg.length))
            first_tag = vg.offset + 2;
    }
    ASSERT_NE(first_tag, 0U);
    ASSERT_EQ(bytes[first_tag] << 8 | bytes[first_tag + 1], DFTAG_VG);
    bytes[first_tag] |= 0x40;
    const std::string damaged = dir.file("damaged.hdf");
    write_bytes(damaged, bytes);

    std::vector<std::string> paths{original, damaged};
    std::vector<Result> results(2);
    walk_all(paths, results, 2);
    EXPECT_FALSE(results[0].crashed) << results[0].how;
    EXPECT_TRUE(results[1].crashed);
    char reason[256];
    EXPECT_EQ(quorvel_check_file(original.c_str(), reason, sizeof reason), QUORVEL_OK) << reason;
    EXPECT_EQ(quorvel_check_file(damaged.c_str(), reason, sizeof reason), QUORVEL_MALFORMED);
    EXPECT_NE(std::string(reason).find("holds no dimension HDF4 reads"), std::string::npos)
        << reason;
}

}  // namespace
