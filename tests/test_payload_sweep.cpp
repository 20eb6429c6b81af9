// Damaged payloads of files written with each coder (bytes and bits
// flipped, streams cut, run and count bytes changed, stated lengths grown;
// seeded, so every run tries the same inputs).  For each, what the check
// says with QUORVEL_CHECK_PAYLOADS, and what HDF4 does when a child reads
// every dataset and image whole, and the last row of each (a seek), twice.
// Every variant on which HDF4 crashes or hangs must be refused; no
// undamaged file may be.
#include <gtest/gtest.h>
#include <hdf.h>
#include <mfhdf.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hdf_fixture.h"
#include "payload_writers.h"
#include "quorvel.h"
#include "sweep.h"

namespace {

using qvsweep::Element;
using qvsweep::Result;

// Every dataset and GR image read whole and then its last row alone (HDF4
// seeks within the coded stream for it).  Returns the
// calls that failed.
int read_payloads(const char *path) {
    int failed = 0;
    std::vector<unsigned char> buffer;
    const int32 sd = SDstart(path, DFACC_READ);
    if (sd != FAIL) {
        int32 ndatasets = 0, nattrs = 0;
        SDfileinfo(sd, &ndatasets, &nattrs);
        for (int32 i = 0; i < std::min(ndatasets, 64); ++i) {
            const int32 id = SDselect(sd, i);
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 rank = 0, type = 0, natts = 0;
            int32 dims[H4_MAX_VAR_DIMS] = {};
            if (SDgetinfo(id, name, &rank, dims, &type, &natts) == 0 && rank == 2) {
                const std::size_t bytes =
                    qvwalk::bounded(std::int64_t{dims[0]} * dims[1], DFKNTsize(type));
                const std::size_t row = qvwalk::bounded(dims[1], DFKNTsize(type));
                int32 start[2] = {0, 0};
                if (bytes > 0) {
                    buffer.assign(bytes, 0);
                    failed += SDreaddata(id, start, nullptr, dims, buffer.data()) == FAIL;
                }
                if (row > 0 && dims[0] > 0) {
                    buffer.resize(std::max(buffer.size(), row));
                    start[0] = dims[0] - 1;
                    int32 edge[2] = {1, dims[1]};
                    failed += SDreaddata(id, start, nullptr, edge, buffer.data()) == FAIL;
                }
            }
            SDendaccess(id);
        }
        SDend(sd);
    }
    const int32 file = Hopen(path, DFACC_READ, 0);
    if (file == FAIL) return failed + 1;
    const int32 gr = GRstart(file);
    int32 nimages = 0, ngattrs = 0;
    if (gr != FAIL && GRfileinfo(gr, &nimages, &ngattrs) == SUCCEED) {
        for (int32 i = 0; i < std::min(nimages, 64); ++i) {
            const int32 ri = GRselect(gr, i);
            char name[H4_MAX_GR_NAME + 1] = {};
            int32 ncomp = 0, type = 0, interlace = 0, n = 0;
            int32 dims[2] = {};
            if (GRgetiminfo(ri, name, &ncomp, &type, &interlace, dims, &n) == SUCCEED) {
                const std::int64_t pixel = std::int64_t{std::max(ncomp, 1)} * DFKNTsize(type);
                const std::size_t bytes = qvwalk::bounded(std::int64_t{dims[0]} * dims[1], pixel);
                const std::size_t line = qvwalk::bounded(dims[0], pixel);
                int32 start[2] = {0, 0};
                if (bytes > 0) {
                    buffer.assign(bytes, 0);
                    failed += GRreadimage(ri, start, nullptr, dims, buffer.data()) == FAIL;
                }
                if (line > 0 && dims[1] > 0) {
                    buffer.resize(std::max(buffer.size(), line));
                    start[1] = dims[1] - 1;
                    int32 edge[2] = {dims[0], 1};
                    failed += GRreadimage(ri, start, nullptr, edge, buffer.data()) == FAIL;
                }
            }
            GRendaccess(ri);
        }
        GRend(gr);
    }
    Hclose(file);
    return failed;
}

unsigned get16(const std::vector<unsigned char> &b, std::size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}
void put32(std::vector<unsigned char> &b, std::size_t at, std::size_t v) {
    for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// The payloads: coded streams and compressed images.
bool is_payload(unsigned tag) {
    return tag == DFTAG_COMPRESSED || tag == DFTAG_CI || tag == DFTAG_CI8 || tag == DFTAG_II8;
}

struct Variant {
    std::string name;
    std::vector<unsigned char> bytes;
};

// Damage at seeded places of the payloads: a byte changed, a bit flipped,
// a count byte set to an extreme, the stream cut, a dataset's dimension or
// an image's height doubled, and a compression header's stated length
// doubled.
std::vector<Variant> variants_of(const std::string &label, const std::vector<unsigned char> &bytes,
                                 unsigned seed, int changes) {
    std::vector<Element> payloads, headers, dimensions, images;
    for (const Element &e : qvsweep::descriptors(bytes, nullptr)) {
        if (e.length == 0 || e.offset + e.length > bytes.size()) continue;
        if (is_payload(e.tag)) payloads.push_back(e);
        if (e.tag == DFTAG_VS && e.length == 4) dimensions.push_back(e);  // a dimension's size
        if (e.tag == DFTAG_ID && e.length >= 8) images.push_back(e);
        if ((e.tag & 0x4000) != 0 && e.length >= 8 && get16(bytes, e.offset) == SPECIAL_COMP)
            headers.push_back(e);
    }
    std::vector<Variant> out;
    if (payloads.empty()) return out;
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int i = 0; i < changes; ++i) {
        const Element &e = payloads[pick(payloads.size())];
        // The first bytes hold headers and the first codes: weighted there.
        const std::size_t at =
            e.offset + (i % 2 == 0 ? pick(std::min<std::size_t>(e.length, 64)) : pick(e.length));
        std::vector<unsigned char> changed = bytes;
        char what[96];
        switch (i % 7) {
            case 0: {
                const auto mask = static_cast<unsigned char>(1 + pick(255));
                changed[at] ^= mask;
                std::snprintf(what, sizeof what, " tag %u byte %zu ^ 0x%02x", e.tag, at, mask);
                break;
            }
            case 1: {
                const auto bit = static_cast<unsigned>(pick(8));
                changed[at] ^= static_cast<unsigned char>(1U << bit);
                std::snprintf(what, sizeof what, " tag %u byte %zu bit %u flipped", e.tag, at, bit);
                break;
            }
            case 2: {
                constexpr unsigned char counts[] = {0x00, 0x7f, 0x80, 0xff};
                changed[at] = counts[pick(4)];
                std::snprintf(what, sizeof what, " tag %u byte %zu = 0x%02x", e.tag, at,
                              changed[at]);
                break;
            }
            case 3: {
                const std::size_t keep = pick(e.length);
                put32(changed, e.entry + 8, keep);
                std::snprintf(what, sizeof what, " tag %u at %zu cut to %zu of %zu bytes", e.tag,
                              e.offset, keep, e.length);
                break;
            }
            case 4: {
                // A dataset grown past its stream: a dimension's size doubled.
                if (dimensions.empty()) continue;
                const Element &d = dimensions[pick(dimensions.size())];
                const std::size_t size =
                    std::size_t{get16(bytes, d.offset)} << 16 | get16(bytes, d.offset + 2);
                put32(changed, d.offset, 2 * size);
                std::snprintf(what, sizeof what, " dimension size at %zu: %zu, not %zu", d.offset,
                              2 * size, size);
                break;
            }
            case 5: {
                // An image grown past its stream: its height doubled.
                if (images.empty()) continue;
                const Element &d = images[pick(images.size())];
                const std::size_t height =
                    std::size_t{get16(bytes, d.offset + 4)} << 16 | get16(bytes, d.offset + 6);
                put32(changed, d.offset + 4, 2 * height);
                std::snprintf(what, sizeof what, " image dimensions at %zu: height %zu, not %zu",
                              d.offset, 2 * height, height);
                break;
            }
            default: {
                if (headers.empty()) continue;
                const Element &h = headers[pick(headers.size())];
                const std::size_t length =
                    std::size_t{get16(bytes, h.offset + 4)} << 16 | get16(bytes, h.offset + 6);
                put32(changed, h.offset + 4, 2 * length + 4096);
                std::snprintf(what, sizeof what, " header at %zu says %zu bytes, not %zu", h.offset,
                              2 * length + 4096, length);
                break;
            }
        }
        out.push_back({label + what, std::move(changed)});
    }
    return out;
}

// Larger streams than the fixtures': a stream cut short leaves HDF4
// far more to read past it.
bool write_large(const std::string &path) {
    const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
    if (sd == FAIL) return false;
    int32 dims[2] = {300, 256};
    int32 start[2] = {0, 0};
    bool ok = true;
    const auto values = qvpayload::pattern<int32>(300 * 256, 900);
    for (const comp_coder_t coder : {COMP_CODE_SKPHUFF, COMP_CODE_DEFLATE, COMP_CODE_NBIT}) {
        const std::string name = "large" + std::to_string(coder);
        const int32 id = SDcreate(sd, name.c_str(), DFNT_INT32, 2, dims);
        comp_info info{};
        info.skphuff.skp_size = 4;
        info.deflate.level = 1;
        ok = ok && id != FAIL &&
             (coder == COMP_CODE_NBIT ? SDsetnbitdataset(id, 20, 21, 1, 0) != FAIL
                                      : SDsetcompress(id, coder, &info) == 0) &&
             SDwritedata(id, start, nullptr, dims, const_cast<int32 *>(values.data())) == 0;
        if (id != FAIL) SDendaccess(id);
    }
    SDend(sd);
    return ok;
}

TEST(PayloadSweep, CrashingVariantsAreRefused) {
    qvtest::TempDir dir;
    const std::pair<const char *, bool (*)(const std::string &)> writers[] = {
        {"datasets.hdf", qvpayload::write_datasets},
        {"gr.hdf", qvpayload::write_gr_images},
        {"raster.hdf", qvpayload::write_raster_images},
        {"large.hdf", write_large},
    };
    // QUORVEL_SWEEP_CHANGES and QUORVEL_SWEEP_SEED widen a run by hand.
    const char *changes_env = std::getenv("QUORVEL_SWEEP_CHANGES");
    const char *seed_env = std::getenv("QUORVEL_SWEEP_SEED");
    const int changes = changes_env != nullptr ? std::atoi(changes_env) : 100;
    unsigned seed = seed_env != nullptr ? static_cast<unsigned>(std::atol(seed_env)) : 20261221;
    std::vector<std::string> paths;
    std::vector<Result> results;
    for (const auto &[name, write] : writers) {
        const std::string file = dir.file(name);
        ASSERT_TRUE(write(file)) << name;
        const std::vector<unsigned char> bytes = qvsweep::read_bytes(file);
        std::vector<Variant> variants{{std::string(name) + " as it is", bytes}};
        std::vector<Variant> more = variants_of(name, bytes, seed++, changes);
        for (Variant &v : more) variants.push_back(std::move(v));
        for (const Variant &v : variants) {
            const std::string path = dir.file("v" + std::to_string(paths.size()) + ".hdf");
            qvsweep::write_bytes(path, v.bytes);
            Result r;
            r.name = v.name;
            char reason[256];
            // Only structurally sound variants test the payload check.
            if (quorvel_check_file(path.c_str(), reason, sizeof reason) != QUORVEL_OK) continue;
            r.status = quorvel_check_file_flags(path.c_str(), QUORVEL_CHECK_PAYLOADS, reason,
                                                sizeof reason);
            r.reason = reason;
            paths.push_back(path);
            results.push_back(r);
        }
    }
    qvsweep::walk_all(paths, results, 6, read_payloads);

    const qvsweep::Tally t = qvsweep::tally(results);
    for (const Result *r : t.misses)
        ADD_FAILURE() << "HDF4 " << r->how << " in " << (r->where.empty() ? "?" : r->where)
                      << " on " << r->name << " and the payload check passed it";
    std::printf("%zu structurally sound variants of %zu files: %d refused, %d crash or hang HDF4\n",
                results.size(), std::size(writers), t.malformed, t.crashing);
    std::printf("crashing variants refused: %d / %d\n", t.refused, t.crashing);
    for (const Result &r : results) {
        if (r.crashed)
            std::printf("  %s: %s in %s; %s\n", r.name.c_str(), r.how.c_str(),
                        r.where.empty() ? "?" : r.where.c_str(), r.reason.c_str());
    }
    std::printf("refused although HDF4 reads them without crashing: %d\n", t.clean_refused);
    for (const Result *r : t.refused_clean)
        std::printf("  %s: %s\n", r->name.c_str(), r->reason.c_str());
}

// A dataset whose dimension says 1000 times the rows its stream holds, one
// per coder, and a GR image likewise: reading the last row, HDF4 seeks
// through the stream and far past it.  Skipping Huffman reads past
// Hbitread's buffer until it faults, deflate loops; each is refused.
TEST(PayloadSweep, DatasetsGrownPastTheirStreamsAreRefused) {
    qvtest::TempDir dir;
    const comp_coder_t coders[] = {COMP_CODE_SKPHUFF, COMP_CODE_DEFLATE};
    std::vector<std::string> paths;
    for (const comp_coder_t coder : coders) {
        const std::string path = dir.file("grown" + std::to_string(coder) + ".hdf");
        const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[2] = {300, 256};
        int32 start[2] = {0, 0};
        const auto values = qvpayload::pattern<int32>(300 * 256, 900);
        const int32 id = SDcreate(sd, "grown", DFNT_INT32, 2, dims);
        comp_info info{};
        info.skphuff.skp_size = 4;
        info.deflate.level = 1;
        ASSERT_EQ(SDsetcompress(id, coder, &info), 0);
        ASSERT_EQ(SDwritedata(id, start, nullptr, dims, const_cast<int32 *>(values.data())), 0);
        SDendaccess(id);
        SDend(sd);
        std::vector<unsigned char> bytes = qvsweep::read_bytes(path);
        bool grown = false;
        for (const Element &e : qvsweep::descriptors(bytes, nullptr)) {
            if (e.tag == DFTAG_VS && e.length == 4 && get16(bytes, e.offset + 2) == 300) {
                put32(bytes, e.offset, 300000);
                grown = true;
            }
        }
        ASSERT_TRUE(grown);
        qvsweep::write_bytes(path, bytes);
        paths.push_back(path);
    }
    // A GR image, its height in its dimension record.
    {
        const std::string path = dir.file("grown_image.hdf");
        const int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
        const int32 gr = GRstart(file);
        int32 dims[2] = {256, 300};
        int32 start[2] = {0, 0};
        const int32 ri = GRcreate(gr, "grown", 1, DFNT_INT32, MFGR_INTERLACE_PIXEL, dims);
        comp_info info{};
        info.skphuff.skp_size = 4;
        const auto values = qvpayload::pattern<int32>(300 * 256, 900);
        ASSERT_EQ(GRsetcompress(ri, COMP_CODE_SKPHUFF, &info), 0);
        ASSERT_EQ(GRwriteimage(ri, start, nullptr, dims, const_cast<int32 *>(values.data())), 0);
        GRendaccess(ri);
        GRend(gr);
        Hclose(file);
        std::vector<unsigned char> bytes = qvsweep::read_bytes(path);
        const std::vector<Element> ids = qvsweep::elements(bytes, DFTAG_ID);
        ASSERT_EQ(ids.size(), 1U);
        put32(bytes, ids[0].offset + 4, 300000);
        qvsweep::write_bytes(path, bytes);
        paths.push_back(path);
    }
    std::vector<Result> results(paths.size());
    qvsweep::walk_all(paths, results, 3, read_payloads);
    const char *expected[] = {"skipping-Huffman data (tag 17086 ref 3) ends after",
                              "deflate data (tag 17086 ref 3) ends after 307200 of 307200000 bytes",
                              "skipping-Huffman data (tag 16686 ref"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_TRUE(results[i].crashed);
        char reason[256];
        EXPECT_EQ(quorvel_check_file(paths[i].c_str(), reason, sizeof reason), QUORVEL_OK);
        EXPECT_EQ(quorvel_check_file_flags(paths[i].c_str(), QUORVEL_CHECK_PAYLOADS, reason,
                                           sizeof reason),
                  QUORVEL_MALFORMED);
        EXPECT_EQ(std::string(reason).rfind(expected[i], 0), 0U) << reason;
        std::printf("%s: HDF4 %s in %s; refused: %s\n", paths[i].c_str(), results[i].how.c_str(),
                    results[i].where.empty() ? "?" : results[i].where.c_str(), reason);
    }
}

}  // namespace
