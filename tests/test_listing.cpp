// The listing, byte for byte, for records loaded from real HDF4 files and
// for hand-made records that HDF4 cannot produce.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::Output;

std::string listed(const sds_record &r) {
    return capture([&] { print_sds_info(r); }).out;
}
std::string info(const att_record &a) {
    return capture([&] { print_att_info(a); }).out;
}
std::string vals(const att_record &a) {
    return capture([&] { print_att_vals(a); }).out;
}

sds_record dataset(const char *name, int32 type, std::vector<int32> dims) {
    sds_record r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.sds_id = 1;  // any id but -1: listed as found
    r.number_type = type;
    r.rank = static_cast<int32>(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) r.dims[i] = dims[i];
    return r;
}

att_record attribute(const char *name, int32 type, int32 count, void *data) {
    att_record a{};
    std::strncpy(a.name, name, sizeof a.name - 1);
    a.number_type = type;
    a.count = count;
    a.data = data;
    return a;
}

TEST(PrintSdsInfo, Lines) {
    const std::string long_name = "a_dataset_name_of_thirty_chars";
    const std::string name255(255, 'x');
    sds_record missing = dataset("absent", DFNT_INT16, {3});
    missing.sds_id = FAIL;
    const struct {
        sds_record record;
        const char *line;
    } cases[] = {
        {dataset("grid", DFNT_INT16, {10, 20}), "    grid                       int16 [10,20]\n"},
        {dataset("row", DFNT_FLOAT64, {7}), "    row                      float64 [7]\n"},
        {dataset("cube", DFNT_UINT8, {2, 1200, 1200}),
         "    cube                       uint8 [2,1200,1200]\n"},
        {dataset("exactly_twenty_two_ch", DFNT_CHAR8, {0}),
         "    exactly_twenty_two_ch      char8 [0]\n"},
        {missing, "    absent                \n"},
        {dataset("scalar", DFNT_INT32, {}), "    scalar                     int32 [\n"},
        {dataset(long_name.c_str(), DFNT_UINT16, {4, 5}),
         "    a_dataset_name_of_thirty_chars    uint16 [4,5]\n"},
        // A code without a name shows "unknown"; a code above 27 is "unknown" anyway.
        {dataset("gap", 10, {3}), "    gap                      unknown [3]\n"},
        {dataset("flagged", DFNT_NFLOAT32, {3}), "    flagged                  unknown [3]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.name);
        EXPECT_EQ(listed(c.record), c.line);
    }
    EXPECT_EQ(listed(dataset(name255.c_str(), DFNT_INT8, {1})),
              "    " + name255 + "      int8 [1]\n");

    // A record whose name fills the field without a zero byte is not read past it.
    sds_record full = dataset("", DFNT_INT8, {1});
    std::memset(full.name, 'y', sizeof full.name);
    EXPECT_EQ(listed(full), "    " + std::string(255, 'y') + "      int8 [1]\n");
}

TEST(PrintAttInfo, Lines) {
    float one_float = 2.5F;
    float three_floats[3] = {1.0F, 2.0F, 3.0F};
    int16 minus_two = -2;
    char letters[5] = {'a', 'b', 'c', 'd', 'e'};
    char x = 'x';
    const struct {
        att_record record;
        const char *line;
    } cases[] = {
        {attribute("scale", DFNT_FLOAT32, 1, &one_float),
         "        scale                      float32 [1] = 2.500000\n"},
        {attribute("triple", DFNT_FLOAT32, 3, three_floats),
         "        triple                     float32 [3]\n"},
        {attribute("offset", DFNT_INT16, 1, &minus_two),
         "        offset                       int16 [1] = -2\n"},
        {attribute("units", DFNT_CHAR8, 5, letters),
         "        units                        char8 [5]\n"},
        {attribute("flag", DFNT_CHAR8, 1, &x),
         "        flag                         char8 [1] = x\n"},
        {attribute("a_long_attribute_name_here", DFNT_FLOAT32, 3, three_floats),
         "        a_long_attribute_name_here     float32 [3]\n"},
        {attribute("no_data", DFNT_FLOAT32, 1, nullptr), ""},
        {attribute("gap", 10, 2, letters), "        gap                        unknown [2]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.name);
        EXPECT_EQ(info(c.record), c.line);
    }

    // One value of a type without a format: an empty value text, and
    // fmt_hdf_val's own report.
    const Output output = capture([&] { print_att_info(attribute("odd", 10, 1, letters)); });
    EXPECT_EQ(output.out, "        odd                        unknown [1] = \n");
    EXPECT_EQ(output.err, "Unknown type code: 10\n");
}

TEST(PrintAttVals, Lines) {
    char abc[4] = {'a', 'b', 'c', '\0'};
    char five[5] = {'h', 'e', 'l', 'l', 'o'};
    char early[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    int32 ints[3] = {1, 2, 3};
    double one_double = -0.125;
    uint16 shorts[2] = {65535, 0};
    const struct {
        att_record record;
        const char *text;
    } cases[] = {
        {attribute("title", DFNT_CHAR8, 4, abc), "title                  = \"abc\"\n"},
        {attribute("word", DFNT_CHAR8, 5, five), "word                   = \"hello\"\n"},
        {attribute("cut", DFNT_CHAR8, 6, early), "cut                    = \"ab\"\n"},
        {attribute("prefix", DFNT_CHAR8, 2, five), "prefix                 = \"he\"\n"},
        {attribute("ints", DFNT_INT32, 3, ints), "ints                   = [1, 2, 3]\n"},
        {attribute("one", DFNT_FLOAT64, 1, &one_double), "one                    = -0.125000\n"},
        {attribute("pair", DFNT_UINT16, 2, shorts), "pair                   = [65535, 0]\n"},
        {attribute("none", DFNT_INT32, 0, ints), "none                   = [\n"},
        {attribute("negative", DFNT_CHAR8, -1, abc), "negative               = \"\"\n"},
        {attribute("no_data", DFNT_INT32, 3, nullptr), "no_data                = "},
        {attribute("the_name_is_longer_than_22", DFNT_INT32, 1, ints),
         "the_name_is_longer_than_22 = 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.name);
        EXPECT_EQ(vals(c.record), c.text);
    }
}

using ListingFile = qvtest::NewSdFile;

TEST_F(ListingFile, RecordsLoadedFromTheFile) {
    ASSERT_EQ(CreateSDS(sd_, "temperature", "air", nullptr, "K", 200.0, 330.0, 0.5F, 1.0F,
                        DFNT_FLOAT32, 2, 3, 4, 0, "y", "x", nullptr),
              QUORVEL_OK);
    sds_record r;
    ASSERT_EQ(init_sds_byname(sd_, "temperature", &r), 0);
    ASSERT_EQ(init_attlist(&r), 0);
    std::string out = listed(r);
    for (int32 i = 0; i < r.natts; ++i) out += info(r.atts[i]);
    for (int32 i = 0; i < r.natts; ++i) out += vals(r.atts[i]);
    EXPECT_EQ(free_sds(&r), 0);
    EXPECT_EQ(out,
              "    temperature              float32 [3,4]\n"
              "        long_name                    char8 [4]\n"
              "        valid_range                float32 [2]\n"
              "        slope                      float32 [1] = 0.500000\n"
              "        intercept                  float32 [1] = 1.000000\n"
              "        units                        char8 [2]\n"
              "long_name              = \"air\"\n"
              "valid_range            = [200.000000, 330.000000]\n"
              "slope                  = 0.500000\n"
              "intercept              = 1.000000\n"
              "units                  = \"K\"\n");
}

TEST_F(ListingFile, ListOfNames) {
    make("first", DFNT_INT16, {10, 20});
    make("third", DFNT_UINT32, {5});
    make("scalar", DFNT_FLOAT64, {});
    const char *names[] = {"first", "second", "third", "scalar", "first", nullptr};
    int32_t count = 0;
    const Output output = capture([&] { count = init_sdslist(sd_, names); });
    EXPECT_EQ(count, 5);
    EXPECT_EQ(output.out,
              "    first                      int16 [10,20]\n"
              "    second                \n"
              "    third                     uint32 [5]\n"
              "    scalar                   float64 [\n"
              "    first                      int16 [10,20]\n");
    EXPECT_EQ(output.err, "");

    const char *none[] = {nullptr};
    const Output empty = capture([&] { count = init_sdslist(sd_, none); });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(empty.out, "");
}

TEST(ListingSamples, ModisDatasetAndItsAttributes) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    qvtest::SdFile file(qvtest::sample("test_modis.hdf"), DFACC_READ);
    ASSERT_NE(file.id(), FAIL);
    sds_record r;
    ASSERT_EQ(init_sds_byname(file.id(), "Lai_1km", &r), 0);
    ASSERT_EQ(init_attlist(&r), 0);
    std::string out = listed(r);
    for (int32 i = 0; i < r.natts; ++i) {
        const std::string name = r.atts[i].name;
        // The long documentation text is left out; the rest is byte for byte.
        if (name.find("_DOC") != std::string::npos) continue;
        out += info(r.atts[i]);
        out += vals(r.atts[i]);
    }
    free_sds(&r);
    // As `hdp dumpsds -h` and pyhdf report them: in file order, units and
    // long_name counted without a zero byte.
    EXPECT_EQ(out,
              "    Lai_1km                    uint8 [1200,1200]\n"
              "        scale_factor               float64 [1] = 0.100000\n"
              "scale_factor           = 0.100000\n"
              "        scale_factor_err           float64 [1] = 0.000000\n"
              "scale_factor_err       = 0.000000\n"
              "        add_offset                 float64 [1] = 0.000000\n"
              "add_offset             = 0.000000\n"
              "        add_offset_err             float64 [1] = 0.000000\n"
              "add_offset_err         = 0.000000\n"
              "        calibrated_nt                int32 [1] = 21\n"
              "calibrated_nt          = 21\n"
              "        valid_range                  uint8 [2]\n"
              "valid_range            = [0, 100]\n"
              "        _FillValue                   uint8 [1] = 255\n"
              "_FillValue             = 255\n"
              "        long_name                    char8 [74]\n"
              "long_name              = \"MCD15A2 MODIS/Terra+Aqua Gridded 1KM Leaf Area Index LAI "
              "(8-day composite)\"\n"
              "        units                        char8 [7]\n"
              "units                  = \"m^2/m^2\"\n");
}

}  // namespace
