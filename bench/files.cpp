// The legacy cases' files, made once each on first use.
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "harness.h"

namespace qvbench {

int32 slab_rows() {
    return small() ? 64 : 4096;
}

int32 slab_cols() {
    return small() ? 256 : 4096;
}

std::size_t slab_values() {
    return static_cast<std::size_t>(slab_rows()) * static_cast<std::size_t>(slab_cols());
}

std::int64_t slab_bytes() {
    return static_cast<std::int64_t>(slab_values() * sizeof(float));
}

std::vector<float> &slab_values_buffer() {
    static std::vector<float> v = [] {
        std::vector<float> values(slab_values());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i % 65521) * 0.25F;
        return values;
    }();
    return v;
}

std::vector<float> &read_buffer() {
    static std::vector<float> v(slab_values());
    return v;
}

const std::string &slab_file() {
    static const std::string path = [] {
        const std::string p = folder().file("slab.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        int32 dims[2] = {slab_rows(), slab_cols()};
        const int32 id = SDcreate(sd, "slab", DFNT_FLOAT32, 2, dims);
        int32 start[2] = {0, 0};
        check(SDwritedata(id, start, nullptr, dims, slab_values_buffer().data()) == SUCCEED,
              "slab");
        SDendaccess(id);
        SDend(sd);
        return p;
    }();
    return path;
}

std::string rows_file(int count) {
    const std::string p = folder().file("rows" + std::to_string(count) + ".hdf");
    if (std::filesystem::exists(p)) return p;
    const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
    std::vector<float> values(10 * 1000, 1.5F);
    for (int i = 0; i < count; ++i) {
        int32 dims[2] = {10, 1000};
        const int32 id =
            SDcreate(sd, ("row_set_" + std::to_string(i)).c_str(), DFNT_FLOAT32, 2, dims);
        int32 start[2] = {0, 0};
        SDwritedata(id, start, nullptr, dims, values.data());
        SDendaccess(id);
    }
    SDend(sd);
    return p;
}

const std::string &record_file() {
    static const std::string path = [] {
        const std::string p = folder().file("record.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        int32 dims[2] = {100, 100};
        const int32 id = SDcreate(sd, "record", DFNT_FLOAT32, 2, dims);
        std::vector<float> values(100 * 100, 2.0F);
        int32 start[2] = {0, 0};
        SDwritedata(id, start, nullptr, dims, values.data());
        SDsetattr(id, "long_name", DFNT_CHAR8, 12, "sea surface");
        SDsetattr(id, "units", DFNT_CHAR8, 2, "K");
        const std::array<float, 2> range{0.0F, 400.0F};
        SDsetattr(id, "valid_range", DFNT_FLOAT32, 2, range.data());
        const float slope = 0.01F, intercept = 273.0F;
        SDsetattr(id, "slope", DFNT_FLOAT32, 1, &slope);
        SDsetattr(id, "intercept", DFNT_FLOAT32, 1, &intercept);
        SDendaccess(id);
        SDend(sd);
        return p;
    }();
    return path;
}

const std::string &odl_text() {
    static const std::string text = [] {
        std::string t;
        int n = 0;
        while (t.size() < 32000 - 200) {
            t += "  OBJECT                 = ITEM_" + std::to_string(n) +
                 "\n    NUM_VAL              = 1\n    VALUE                = \"filler\"\n  "
                 "END_OBJECT             = ITEM_" +
                 std::to_string(n) + "\n";
            ++n;
        }
        t += "  OBJECT                 = LASTITEM\n    VALUE                = \"found it\"\n  "
             "END_OBJECT             = LASTITEM\nEND\n";
        return t;
    }();
    return text;
}

const std::string &odl_file() {
    static const std::string path = [] {
        const std::string p = folder().file("odl.hdf");
        const int32 sd = SDstart(p.c_str(), DFACC_CREATE);
        SDsetattr(sd, "CoreMetadata.0", DFNT_CHAR8, static_cast<int32>(odl_text().size()),
                  odl_text().data());
        SDend(sd);
        return p;
    }();
    return path;
}

const std::string &desc_file() {
    static const std::string path = [] {
        const std::string p = folder().file("desc.hdf");
        const int32 file = Hopen(p.c_str(), DFACC_CREATE, 0);
        std::string text(2000, 'd');
        DFANaddfds(file, text.data(), static_cast<int32>(text.size()));
        Hclose(file);
        return p;
    }();
    return path;
}

NullStdout::NullStdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
}

NullStdout::~NullStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

}  // namespace qvbench
