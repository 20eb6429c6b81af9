// The ODL lookup on metadata written by the HDF-EOS2 library itself.
#include <gtest/gtest.h>
#include <mfhdf.h>
// HDF-EOS2's header after HDF4's.
#include <HdfEosDef.h>

#include <string>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using qvtest::capture;
using qvtest::Output;

// A swath of two dimensions, a geolocation field and the given data fields.
void write_swath(const std::string &path, const char *const *data_fields) {
    const int32 file = SWopen(path.c_str(), DFACC_CREATE);
    ASSERT_NE(file, FAIL);
    const int32 swath = SWcreate(file, "Swath1");
    ASSERT_NE(swath, FAIL);
    ASSERT_EQ(SWdefdim(swath, "Track", 10), 0);
    ASSERT_EQ(SWdefdim(swath, "Xtrack", 4), 0);
    ASSERT_EQ(SWdefgeofield(swath, "Latitude", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE), 0);
    for (; *data_fields != nullptr; ++data_fields)
        ASSERT_EQ(SWdefdatafield(swath, *data_fields, "Track", DFNT_UINT8, HDFE_NOMERGE), 0);
    ASSERT_EQ(SWdetach(swath), 0);
    ASSERT_EQ(SWclose(file), 0);
}

class HdfeosFiles : public qvtest::HdfTest {};

// StructMetadata.0 holds Name=Value lines and no VALUE keyword.
TEST_F(HdfeosFiles, StructMetadataHasNoValues) {
    const char *fields[] = {"Radiance", nullptr};
    write_swath(path(), fields);
    qvtest::SdFile file(path(), DFACC_READ);
    for (const char *item : {"SwathName", "Swath1", "DimensionName", "Size", "Radiance"}) {
        SCOPED_TRACE(item);
        char value[64] = "untouched";
        const Output output = capture(
            [&] { EXPECT_EQ(get_hdfeos_meta(file.id(), "StructMetadata.0", item, value), -1); });
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_STREQ(value, "untouched");
    }
}

// A field whose name holds VALUE: every earlier item then lands on the
// '=' of the line after that name, DataType=DFNT_UINT8.
TEST_F(HdfeosFiles, FieldNamedWithValueCatchesEarlierItems) {
    const char *fields[] = {"Radiance", "VALUE_QA", nullptr};
    write_swath(path(), fields);
    qvtest::SdFile file(path(), DFACC_READ);
    for (const char *item : {"SwathName", "Track", "Radiance", "VALUE_QA"}) {
        SCOPED_TRACE(item);
        char value[64] = "";
        EXPECT_EQ(get_hdfeos_meta(file.id(), "StructMetadata.0", item, value), 0);
        EXPECT_STREQ(value, "DFNT_UINT8");
    }
    char value[64] = "untouched";
    EXPECT_EQ(get_hdfeos_meta(file.id(), "StructMetadata.0", "MergedFields", value), -1);
}

// A grid with an ODL inventory attribute beside HDF-EOS's own metadata.
TEST_F(HdfeosFiles, GridWithInventoryMetadata) {
    {
        const int32 file = GDopen(const_cast<char *>(path().c_str()), DFACC_CREATE);
        ASSERT_NE(file, FAIL);
        float64 upleft[2] = {-180000000.0, 90000000.0};
        float64 lowright[2] = {180000000.0, -90000000.0};
        const int32 grid = GDcreate(file, const_cast<char *>("Grid1"), 36, 18, upleft, lowright);
        ASSERT_NE(grid, FAIL);
        ASSERT_EQ(GDdefproj(grid, GCTP_GEO, 0, 0, nullptr), 0);
        ASSERT_EQ(GDdetach(grid), 0);
        ASSERT_EQ(GDclose(file), 0);
    }
    const std::string inventory =
        "GROUP                  = INVENTORYMETADATA\n"
        "  OBJECT                 = SHORTNAME\n"
        "    NUM_VAL              = 1\n"
        "    VALUE                = \"GRD01\"\n"
        "  END_OBJECT             = SHORTNAME\n"
        "  OBJECT                 = GRIDNAMES\n"
        "    NUM_VAL              = 2\n"
        "    VALUE                = (\"Grid1\",\n"
        "                            \"Grid2\")\n"
        "  END_OBJECT             = GRIDNAMES\n"
        "END_GROUP              = INVENTORYMETADATA\n"
        "\n"
        "END\n";
    {
        qvtest::SdFile file(path(), DFACC_RDWR);
        ASSERT_NE(file.id(), FAIL);
        ASSERT_EQ(SDsetattr(file.id(), "CoreMetadata.0", DFNT_CHAR8,
                            static_cast<int32>(inventory.size() + 1), inventory.c_str()),
                  0);
    }
    qvtest::SdFile file(path(), DFACC_READ);
    char value[64] = "";
    EXPECT_EQ(get_hdfeos_meta(file.id(), "CoreMetadata.0", "SHORTNAME", value), 0);
    EXPECT_STREQ(value, "GRD01");
    EXPECT_EQ(get_hdfeos_meta(file.id(), "CoreMetadata.0", "GRIDNAMES", value), 0);
    EXPECT_STREQ(value, "Grid1, Grid2");
    EXPECT_EQ(get_hdfeos_meta(file.id(), "StructMetadata.0", "GridName", value), -1);
    const Output output = capture([&] {
        EXPECT_EQ(get_hdfeos_meta(file.id(), "ArchiveMetadata.0", "SHORTNAME", value), -1);
    });
    EXPECT_EQ(output.out, "Error reading attribute ArchiveMetadata.0\n");
}

}  // namespace
