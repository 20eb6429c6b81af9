// The structural check against what it guards: quorvel_check_file on a file
// against SDstart + SDend on the same file, on each sample file and on a
// file of a thousand datasets.  Wall time: both sides read the file
// (system calls that instruction counts would leave out).
#include <hdf.h>
#include <mfhdf.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_check_writers.h"
#include "harness.h"
#include "payload_writers.h"
#include "quorvel.h"

namespace {

void add_check_case(const std::string &name, const std::string &path,
                    const std::function<void()> &setup) {
    qvbench::Case c;
    c.name = "check_file_" + name;
    c.lib = {setup, [path] {
                 char reason[256];
                 qvbench::check(
                     quorvel_check_file(path.c_str(), reason, sizeof reason) == QUORVEL_OK,
                     path.c_str());
             }};
    c.raw = {setup, [path] {
                 const int32 sd = SDstart(path.c_str(), DFACC_READ);
                 qvbench::check(sd != FAIL, path.c_str());
                 SDend(sd);
             }};
    c.measure = qvbench::Measure::wall_time;
    c.file_bytes = [path] { return static_cast<double>(std::filesystem::file_size(path)); };
    qvbench::cases().push_back(std::move(c));
}

void add_file_check_cases() {
    for (const char *sample : {"Example6.hdf", "General_HDFobjects.hdf", "Point219.hdf",
                               "Swath219.hdf", "hdf4_util_test.hdf", "test_modis.hdf"}) {
        const std::filesystem::path path = std::filesystem::path(QUORVEL_SAMPLE_DIR) / sample;
        if (!std::filesystem::exists(path)) continue;
        add_check_case(std::filesystem::path(sample).stem().string(), path.string(), [] {});
    }
    const int count = qvbench::small() ? 20 : 1000;
    const std::string many = qvbench::folder().file("check_many.hdf");
    add_check_case("datasets" + std::to_string(count), many, [many, count] {
        static bool written = false;
        if (!written) qvbench::check(qvcheck::write_many_datasets(many, count), "many datasets");
        written = true;
    });
}

// The payload check decodes every skipping-Huffman stream once; HDF4's
// read of the same dataset decodes it once too, a bit at a time.  A 2400 x
// 2400 int16 dataset, skip size 2, one stream.
void add_payload_check_case() {
    const int32 side = qvbench::small() ? 240 : 2400;
    const std::string path = qvbench::folder().file("check_huffman.hdf");
    const auto setup = [path, side] {
        static bool written = false;
        if (written) return;
        const int32 sd = SDstart(path.c_str(), DFACC_CREATE);
        int32 dims[2] = {side, side};
        int32 start[2] = {0, 0};
        const int32 id = SDcreate(sd, "huffman", DFNT_INT16, 2, dims);
        comp_info info{};
        info.skphuff.skp_size = 2;
        const auto values = qvpayload::pattern<int16>(static_cast<std::size_t>(side) * side, 40);
        qvbench::check(
            id != FAIL && SDsetcompress(id, COMP_CODE_SKPHUFF, &info) == 0 &&
                SDwritedata(id, start, nullptr, dims, const_cast<int16 *>(values.data())) == 0,
            "skipping-Huffman dataset");
        SDendaccess(id);
        SDend(sd);
        written = true;
    };
    qvbench::Case c;
    c.name = "check_payloads_huffman_" + std::to_string(side);
    c.lib = {setup, [path] {
                 char reason[256];
                 qvbench::check(quorvel_check_file_flags(path.c_str(), QUORVEL_CHECK_PAYLOADS,
                                                         reason, sizeof reason) == QUORVEL_OK,
                                reason);
             }};
    c.raw = {setup, [path, side] {
                 static std::vector<int16> values;
                 values.resize(static_cast<std::size_t>(side) * side);
                 const int32 sd = SDstart(path.c_str(), DFACC_READ);
                 const int32 id = SDselect(sd, 0);
                 int32 start[2] = {0, 0};
                 int32 edge[2] = {side, side};
                 qvbench::check(SDreaddata(id, start, nullptr, edge, values.data()) == 0,
                                "SDreaddata");
                 SDendaccess(id);
                 SDend(sd);
             }};
    c.measure = qvbench::Measure::wall_time;
    c.bytes = std::int64_t{side} * side * 2;
    qvbench::cases().push_back(std::move(c));
}

void add_check_families() {
    add_file_check_cases();
    add_payload_check_case();
}

const qvbench::Family family(add_check_families);

}  // namespace
