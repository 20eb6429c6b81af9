// The structural check against what it guards: quorvel_check_file on a file
// against SDstart + SDend on the same file, on each sample file and on a
// file of a thousand datasets.  Wall time: both sides read the file
// (system calls that instruction counts would leave out).
#include <hdf.h>
#include <mfhdf.h>

#include <filesystem>
#include <string>

#include "file_check_writers.h"
#include "harness.h"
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

const qvbench::Family family(add_file_check_cases);

}  // namespace
