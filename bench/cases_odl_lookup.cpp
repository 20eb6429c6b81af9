// parse_odl over a 32 KiB text and get_hdfeos_meta on a file attribute
// holding it, against one strstr pass, by instructions.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "files.h"
#include "harness.h"
#include "quorvel.h"

namespace {

using namespace qvbench;

int32 odl_sd = FAIL;
std::array<char, 4096> value;

void open_odl() {
    if (odl_sd == FAIL) odl_sd = open_sd(odl_file(), DFACC_READ);
}

// Find, size, read, and one pass for the item.
void raw_meta() {
    static std::array<char, 32768> text;
    const int32 index = SDfindattr(odl_sd, "CoreMetadata.0");
    char name[H4_MAX_NC_NAME];
    int32 type, count;
    SDattrinfo(odl_sd, index, name, &type, &count);
    SDreadattr(odl_sd, index, text.data());
    text[static_cast<std::size_t>(count)] = '\0';
    benchmark::DoNotOptimize(std::strstr(text.data(), "LASTITEM"));
}

void add_odl_cases() {
    Case parse;
    parse.name = "parse_odl_32KiB";
    parse.lib = {[] { odl_text(); },
                 [] { parse_odl(odl_text().c_str(), "LASTITEM", value.data()); }};
    parse.raw = {[] { odl_text(); },
                 [] { benchmark::DoNotOptimize(std::strstr(odl_text().c_str(), "LASTITEM")); }};
    parse.measure = Measure::instructions;
    parse.count_iterations = 200;
    cases().push_back(std::move(parse));

    Case meta;
    meta.name = "get_hdfeos_meta";
    meta.lib = {open_odl,
                [] { get_hdfeos_meta(odl_sd, "CoreMetadata.0", "LASTITEM", value.data()); }};
    meta.raw = {open_odl, raw_meta};
    meta.measure = Measure::instructions;
    meta.count_iterations = 200;
    cases().push_back(std::move(meta));
}

const Family family(add_odl_cases);

}  // namespace
