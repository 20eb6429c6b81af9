// The metadata reader against the kept parse_odl on the samples' real
// metadata: one parse and 10 lookups against 10 parse_odl calls for the same
// items, and one lookup on a parsed tree against one parse_odl call.  The
// cases are left out when the sample files are not in QUORVEL_SAMPLE_DIR.
#include <benchmark/benchmark.h>
#include <mfhdf.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

// One metadata text and the items looked up in it, as paths for the reader
// and as item names for parse_odl.
struct Metadata {
    const char *name;
    std::string text;
    std::vector<std::string> paths;
    std::vector<std::string> items;
    std::unique_ptr<quorvel_odl, void (*)(quorvel_odl *)> tree{nullptr, quorvel_odl_free};
};

std::string read_text(const std::string &file, const char *attribute) {
    const int32 sd = SDstart(file.c_str(), DFACC_READ);
    check(sd != FAIL, file.c_str());
    const int32 index = SDfindattr(sd, attribute);
    char name[H4_MAX_NC_NAME];
    int32 type = 0, count = 0;
    check(index != FAIL && SDattrinfo(sd, index, name, &type, &count) == 0, attribute);
    std::string text(static_cast<std::size_t>(count), '\0');
    check(SDreadattr(sd, index, text.data()) == 0, attribute);
    SDend(sd);
    return text;  // zero padding kept: parse_odl stops at it, the reader too
}

std::array<char, 32768> value;

std::vector<Metadata> &metadata() {
    static std::vector<Metadata> all;
    return all;
}

void add_pair(Metadata &m) {
    const std::string base = std::string("odl_") + m.name;
    cases().push_back({base + "_parse_and_10_lookups",
                       {[] {},
                        [&m] {
                            quorvel_odl *tree = nullptr;
                            quorvel_odl_parse(m.text.data(), m.text.size(), &tree, nullptr);
                            for (const std::string &path : m.paths)
                                quorvel_odl_get(tree, path.c_str(), value.data(), value.size(),
                                                nullptr);
                            quorvel_odl_free(tree);
                        }},
                       {[] {},
                        [&m] {
                            for (const std::string &item : m.items)
                                parse_odl(m.text.c_str(), item.c_str(), value.data());
                        }},
                       Measure::instructions,
                       0,
                       50});
    const auto parse_once = [&m] {
        quorvel_odl *tree = nullptr;  // parsed once, freed at exit
        if (m.tree == nullptr &&
            quorvel_odl_parse(m.text.data(), m.text.size(), &tree, nullptr) == QUORVEL_OK)
            m.tree.reset(tree);
    };
    // The middle one of the items stands for a single lookup.
    const std::size_t middle = m.paths.size() / 2;
    cases().push_back(
        {base + "_one_lookup",
         {parse_once,
          [&m, middle] {
              quorvel_odl_get(m.tree.get(), m.paths[middle].c_str(), value.data(), value.size(),
                              nullptr);
          }},
         {[] {},
          [&m, middle] { parse_odl(m.text.c_str(), m.items[middle].c_str(), value.data()); }},
         Measure::instructions,
         0,
         500});
}

void add_odl_reader_cases() {
    const std::filesystem::path samples = QUORVEL_SAMPLE_DIR;
    const std::string modis = (samples / "test_modis.hdf").string();
    const std::string swath = (samples / "Swath219.hdf").string();
    if (!std::filesystem::exists(modis) || !std::filesystem::exists(swath)) return;
    metadata().reserve(2);  // the cases keep references
    // Items in text order; parse_odl finds each of them right.
    const std::vector<std::string> core{
        "LOCALGRANULEID",     "PRODUCTIONDATETIME", "DAYNIGHTFLAG", "QAPERCENTMISSINGDATA",
        "RANGEBEGINNINGDATE", "RANGEENDINGDATE",    "SHORTNAME",    "REPROCESSINGACTUAL",
        "GRINGPOINTLATITUDE", "PGEVERSION"};
    metadata().push_back({"core", read_text(modis, "CoreMetadata.0"), core, core});
    // StructMetadata has no VALUE keyword: parse_odl scans on to the end.
    std::vector<std::string> paths, items;
    for (int i = 1; i <= 5; ++i) {
        const std::string dim = "SwathStructure/SWATH_1/Dimension/Dimension_" + std::to_string(i);
        paths.push_back(dim + "/Size");
        items.push_back("Dimension_" + std::to_string(i));
        const std::string field = "SwathStructure/SWATH_1/DataField/DataField_" + std::to_string(i);
        paths.push_back(field + "/DataFieldName");
        items.push_back("DataField_" + std::to_string(i));
    }
    metadata().push_back({"struct", read_text(swath, "StructMetadata.0"), paths, items});
    for (Metadata &m : metadata()) add_pair(m);
}

const Family family(add_odl_reader_cases);

}  // namespace
