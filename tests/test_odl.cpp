// The ODL value lookup: the walk's rules on hand-written texts, file
// attributes of every size around the 32 KiB buffer, and the MODIS sample's
// CoreMetadata.0 with its traps.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <string>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using namespace std::string_literals;
using qvtest::capture;
using qvtest::Output;

struct OdlCase {
    const char *what;
    std::string text;
    const char *item;
    int32_t found;
    std::string value;  // expected when found
};

const OdlCase odl_cases[] = {
    {"quoted single value", "OBJECT = SHORTNAME\n  NUM_VAL = 1\n  VALUE = \"MOD15A2\"\nEND\n",
     "SHORTNAME", 1, "MOD15A2"},
    {"list over two lines", "OBJECT = PAIR\n  VALUE = (\"a b\",\n      \"c d\")\nEND\n", "PAIR", 1,
     "a b, c d"},
    {"unquoted number", "ITEM\n  VALUE = 42\n", "ITEM", 1, "42"},
    {"no space around =", "ITEM VALUE=abc\n", "ITEM", 1, "abc"},
    {"last line without line end", "ITEM\n  VALUE = 7", "ITEM", 0, ""},
    {"only spaces after =", "ITEM\n  VALUE =    \nNEXT\n", "ITEM", 1, ""},
    {"only a quote after =", "ITEM VALUE = \"\n", "ITEM", 1, ""},
    {"empty list", "ITEM VALUE = ()\n", "ITEM", 1, ""},
    {"missing item", "OTHER VALUE = 1\n", "ITEM", 0, ""},
    {"item case differs", "SHORTNAME VALUE = 1\n", "ShortName", 0, ""},
    {"VALUE only before the item", "VALUE = 1\nITEM = 2\n", "ITEM", 0, ""},
    {"lower-case value", "ITEM value = 1\n", "ITEM", 0, ""},
    {"no = after VALUE", "ITEM VALUE 1\n", "ITEM", 0, ""},
    {"list without )", "ITEM VALUE = (1, 2\n", "ITEM", 0, ""},
    {"list ends at its first )", "ITEM VALUE = (\"f(x)\", 2)\n", "ITEM", 1, "f(x"},
    {"single value keeps )", "ITEM VALUE = a)b\n", "ITEM", 1, "a)b"},
    {"list on one line", "ITEM VALUE = (1, 2, 3)\nX\n", "ITEM", 1, "1, 2, 3"},
    {"= before VALUE is passed", "ITEM = 1\n  VALUE = 2\n", "ITEM", 1, "2"},
    {"block without VALUE takes the next one",
     "OBJECT = A\n  NUM_VAL = 1\nEND_OBJECT = A\nOBJECT = B\n  VALUE = \"b\"\n", "A", 1, "b"},
    {"item inside a longer name",
     "OBJECT = LOCALVERSIONID\n VALUE = \"5.0.4\"\nOBJECT = VERSIONID\n VALUE = 5\n", "VERSIONID",
     1, "5.0.4"},
    {"VALUE inside a longer word", "ITEM\n PARAMETERVALUE = \"p\"\n VALUE = \"v\"\n", "ITEM", 1,
     "p"},
    {"spaces collapse", "ITEM VALUE = \"a    b  c \"\n", "ITEM", 1, "a b c "},
    {"leading spaces skipped", "ITEM VALUE =      \"x\"\n", "ITEM", 1, "x"},
    {"tabs and carriage returns kept", "ITEM VALUE = \"a\t\tb\"\r\n", "ITEM", 1, "a\t\tb\r"},
    {"tab after = kept", "ITEM VALUE =\t5\n", "ITEM", 1, "\t5"},
    {"space before a line end and indentation", "ITEM VALUE = (\"a\", \n    \"b\")\n", "ITEM", 1,
     "a,  b"},
    {"break after an opening quote", "ITEM VALUE = (\"a\", \"\n    b\")\n", "ITEM", 1, "a,  b"},
    {"inner quotes dropped", "ITEM VALUE = x\"y\"z\n", "ITEM", 1, "xyz"},
    {"opening ( and quotes skipped", "ITEM VALUE = ((\"\"a)\n", "ITEM", 1, "a"},
    {"empty item name", "VALUE = 3\n", "", 1, "3"},
};

TEST(ParseOdl, FollowsTheWalk) {
    for (const OdlCase &c : odl_cases) {
        SCOPED_TRACE(c.what);
        std::string value = "previous";
        value.resize(c.text.size() + 1, '\0');
        EXPECT_EQ(parse_odl(c.text.c_str(), c.item, value.data()), c.found);
        EXPECT_EQ(std::string(value.c_str()), c.found != 0 ? c.value : "previous");
    }
}

// A text cut at its zero byte is searched only up to it.
TEST(ParseOdl, ZeroByteEndsTheText) {
    const std::string text = "ITEM VALUE = (ab\0cd)\nX VALUE = (1)\n"s;
    char value[64] = "";
    EXPECT_EQ(parse_odl(text.c_str(), "X", value), 0);
}

// File attributes of an SD file, written with raw HDF4.
class HdfeosMeta : public qvtest::HdfTest {
  protected:
    void write(const std::vector<std::pair<std::string, std::string>> &attributes) {
        qvtest::SdFile file(path(), DFACC_CREATE);
        ASSERT_NE(file.id(), FAIL);
        for (const auto &[name, text] : attributes)
            ASSERT_EQ(SDsetattr(file.id(), name.c_str(), DFNT_CHAR8,
                                static_cast<int32>(text.size()), text.data()),
                      0)
                << name;
    }
};

TEST_F(HdfeosMeta, LooksItemsUpInAFileAttribute) {
    write({{"CoreMetadata.0",
            "GROUP = INVENTORY\n  OBJECT = SHORTNAME\n    VALUE = \"MOD15A2\"\n  END_OBJECT\n"
            "  OBJECT = POINTERS\n    VALUE = (\"a.hdf\",\n      \"b.hdf\")\n  END_OBJECT\n"
            "  OBJECT = LAST\n    VALUE = 9"},
           {"title", "none"}});
    qvtest::SdFile file(path(), DFACC_READ);
    const struct {
        const char *item;
        int32_t result;
        const char *value;
    } cases[] = {
        {"SHORTNAME", 0, "MOD15A2"},
        {"POINTERS", 0, "a.hdf, b.hdf"},
        {"LAST", -1, "untouched"},  // no line end after its value
        {"ABSENT", -1, "untouched"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        char value[128] = "untouched";
        const Output output = capture([&] {
            EXPECT_EQ(get_hdfeos_meta(file.id(), "CoreMetadata.0", c.item, value), c.result);
        });
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_STREQ(value, c.value);
    }
}

TEST_F(HdfeosMeta, MissingAttributeIsReported) {
    write({{"CoreMetadata.0", "ITEM VALUE = 1\n"}});
    qvtest::SdFile file(path(), DFACC_READ);
    for (const char *name : {"ArchiveMetadata.0", "coremetadata.0", ""}) {
        SCOPED_TRACE(name);
        char value[16] = "untouched";
        const Output output =
            capture([&] { EXPECT_EQ(get_hdfeos_meta(file.id(), name, "ITEM", value), -1); });
        EXPECT_EQ(output.out, "Error reading attribute "s + name + "\n");
        EXPECT_EQ(output.err, "");
        EXPECT_STREQ(value, "untouched");
    }
    char value[16] = "untouched";
    const Output output =
        capture([&] { EXPECT_EQ(get_hdfeos_meta(FAIL, "CoreMetadata.0", "ITEM", value), -1); });
    EXPECT_EQ(output.out, "Error reading attribute CoreMetadata.0\n");
}

// Attributes around and above the 32 KiB stack buffer, the item's line end
// as their very last byte, and a long list whose end lies past 32 KiB.
TEST_F(HdfeosMeta, AttributesOfAnySizeAreSearchedWhole) {
    const std::string item = "  OBJECT = TAIL\n    VALUE = \"found\"\n";
    const auto text_of = [&](std::size_t size) {
        std::string text = "GROUP = LONG\n";
        while (text.size() + item.size() < size) text += "  OBJECT = FILLER\n";
        text.resize(size - item.size(), ' ');
        return text + item;
    };
    std::string list = "OBJECT = LIST\n VALUE = (";
    while (list.size() < 36000) list += "\"0123456789\",\n      ";
    list += "\"last\")\n";

    const std::vector<std::size_t> sizes = {32766, 32767, 32768, 32769, 40000, 65535};
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const std::size_t size : sizes)
        attributes.emplace_back(std::to_string(size), text_of(size));
    attributes.emplace_back("list", list);
    write(attributes);

    qvtest::SdFile file(path(), DFACC_READ);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        char value[64] = "";
        EXPECT_EQ(get_hdfeos_meta(file.id(), std::to_string(size).c_str(), "TAIL", value), 0);
        EXPECT_STREQ(value, "found");
    }
    std::string value(list.size(), '\0');
    EXPECT_EQ(get_hdfeos_meta(file.id(), "list", "LIST", value.data()), 0);
    const std::string got = value.c_str();
    EXPECT_EQ(got.substr(0, 24), "0123456789, 0123456789, ");
    EXPECT_EQ(got.size() % 12, 4u);
    EXPECT_EQ(got.substr(got.size() - 16), "0123456789, last");
}

// The MODIS granule's inventory metadata (17,400 bytes, zero-padded).
TEST(HdfeosMetaOnSample, ModisCoreMetadata) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    qvtest::SdFile file(qvtest::sample("test_modis.hdf"), DFACC_READ);
    ASSERT_NE(file.id(), FAIL);

    std::string inputs;
    const char *names[] = {
        "MYD15A1.A2002192.h00v08.005.2007163003336.hdf",
        "MYD15A1.A2002191.h00v08.005.2007162041734.hdf",
        "MYD15A1.A2002190.h00v08.005.2007162123032.hdf",
        "MYD15A1.A2002189.h00v08.005.2007161224413.hdf",
        "MYD15A1.A2002188.h00v08.005.2007161131544.hdf",
        "MYD15A1.A2002187.h00v08.005.2007161091207.hdf",
        "MYD15A1.A2002186.h00v08.005.2007161012618.hdf",
        "MYD15A1.A2002185.h00v08.005.2007161162353.hdf",
        "MOD15A1.A2002192.h00v08.005.2007163032016.hdf",
        "MOD15A1.A2002191.h00v08.005.2007162231101.hdf",
        "MOD15A1.A2002190.h00v08.005.2007162191231.hdf",
        "MOD15A1.A2002189.h00v08.005.2007161205339.hdf",
        "MOD15A1.A2002188.h00v08.005.2007161174820.hdf",
        "MOD15A1.A2002187.h00v08.005.2007160201623.hdf",
        "MOD15A1.A2002186.h00v08.005.2007152194041.hdf",
        "MOD15A1.A2002185.h00v08.005.2007152040714.hdf",
        "MCD15A2_ANC_RI4.hdf",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (i > 0) inputs += i % 5 == 0 ? ",  " : ", ";  // lines break after `", "`
        inputs += names[i];
    }

    const struct {
        const char *item, *value;
    } cases[] = {
        {"SHORTNAME", "MCD15A2"},
        {"RANGEBEGINNINGDATE", "2002-07-04"},
        {"QAPERCENTMISSINGDATA", "100"},
        // First occurrences inside longer names.
        {"VERSIONID", "5.0.4"},  // LOCALVERSIONID's
        {"AUTOMATICQUALITYFLAG", "No automatic quality assessment is performed in the PGE"},
        {"PGEVERSION", "5.0.6"},
        {"INPUTPOINTER", inputs.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        std::string value(17400, '\0');
        const Output output = capture([&] {
            EXPECT_EQ(get_hdfeos_meta(file.id(), "CoreMetadata.0", c.item, value.data()), 0);
        });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(std::string(value.c_str()), c.value);
    }

    // Key=Value lines without VALUE: nothing is found there.
    char value[64] = "untouched";
    EXPECT_EQ(get_hdfeos_meta(file.id(), "StructMetadata.0", "GridName", value), -1);
    EXPECT_STREQ(value, "untouched");
}

}  // namespace
