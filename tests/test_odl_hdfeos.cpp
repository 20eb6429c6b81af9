// The metadata reader against HDF-EOS2 itself: the swaths, grids and
// points that HDF-EOS2's inquiry calls report are the ones the tree of
// StructMetadata holds, with the same dimension names and sizes and field
// names, on the samples and on a file HDF-EOS2 writes here.
#include <gtest/gtest.h>
#include <mfhdf.h>
// HDF-EOS2's header after HDF4's.
#include <HdfEosDef.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

struct FreeTree {
    void operator()(quorvel_odl *tree) const { quorvel_odl_free(tree); }
};
using Tree = std::unique_ptr<quorvel_odl, FreeTree>;

std::vector<std::string> split(const char *list) {
    std::vector<std::string> names;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) names.push_back(name);
    return names;
}

std::string get(const quorvel_odl *tree, const std::string &path) {
    char value[4096] = "";
    const int32_t status = quorvel_odl_get(tree, path.c_str(), value, sizeof value, nullptr);
    return status == QUORVEL_OK ? value : "#" + std::to_string(status);
}

// Names of the groups and objects under `path`, in text order.
std::vector<std::string> children(const quorvel_odl *tree, const std::string &path) {
    int32_t node = -1, found = 0;
    std::vector<std::string> names;
    if (quorvel_odl_find(tree, path.c_str(), &node, 1, &found) != QUORVEL_OK) return names;
    for (int32_t i = 0; i < quorvel_odl_child_count(tree, node); ++i) {
        const int32_t child = quorvel_odl_child(tree, node, i);
        if (quorvel_odl_kind(tree, child) != QUORVEL_ODL_STATEMENT)
            names.push_back(quorvel_odl_name(tree, child));
    }
    return names;
}

// Statement `field` of each group or object under `path`.
std::vector<std::string> values(const quorvel_odl *tree, const std::string &path,
                                const char *field) {
    std::vector<std::string> all;
    for (const std::string &child : children(tree, path))
        all.push_back(
            get(tree, (path[0] == '/' ? path.substr(1) : path) + "/" + child + "/" + field));
    return all;
}

double element(const quorvel_odl *tree, const std::string &path, int32_t index) {
    char value[64] = "";
    EXPECT_EQ(quorvel_odl_get_element(tree, path.c_str(), index, value, sizeof value, nullptr),
              QUORVEL_OK)
        << path;
    return std::strtod(value, nullptr);
}

Tree struct_metadata(const std::string &file) {
    qvtest::SdFile sd(file, DFACC_READ);
    quorvel_odl *tree = nullptr;
    quorvel_odl_error error{};
    EXPECT_EQ(quorvel_odl_read(sd.id(), "StructMetadata", &tree, &error), QUORVEL_OK)
        << "line " << error.line << ": " << error.message;
    return Tree(tree);
}

std::vector<std::string> sized(const std::vector<int32> &sizes, size_t count) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) texts.push_back(std::to_string(sizes[i]));
    return texts;
}

constexpr int32 most = 512;  // fields or dimensions a structure may have here

// Returns how many swaths, grids and points were compared.
int check_file(const std::string &file) {
    SCOPED_TRACE(file);
    const Tree tree = struct_metadata(file);
    if (tree == nullptr) return 0;
    const quorvel_odl *t = tree.get();
    int compared = 0;
    std::vector<char> list(65536);
    std::vector<int32> sizes(most), ranks(most), types(most);
    int32 length = 0;

    const int32 swaths = SWinqswath(file.c_str(), list.data(), &length);
    EXPECT_EQ(values(t, "/SwathStructure", "SwathName"),
              swaths > 0 ? split(list.data()) : std::vector<std::string>{});
    const std::vector<std::string> swath_groups = children(t, "/SwathStructure");
    if (swaths > 0) {
        const int32 file_id = SWopen(file.c_str(), DFACC_READ);
        const std::vector<std::string> names = split(list.data());
        for (size_t k = 0; k < names.size() && k < swath_groups.size(); ++k) {
            SCOPED_TRACE(names[k]);
            const std::string base = "SwathStructure/" + swath_groups[k];
            const int32 swath = SWattach(file_id, names[k].c_str());
            const int32 dims = SWinqdims(swath, list.data(), sizes.data());
            EXPECT_EQ(values(t, base + "/Dimension", "DimensionName"), split(list.data()));
            EXPECT_EQ(values(t, base + "/Dimension", "Size"),
                      sized(sizes, static_cast<size_t>(dims)));
            SWinqgeofields(swath, list.data(), ranks.data(), types.data());
            EXPECT_EQ(values(t, base + "/GeoField", "GeoFieldName"), split(list.data()));
            SWinqdatafields(swath, list.data(), ranks.data(), types.data());
            EXPECT_EQ(values(t, base + "/DataField", "DataFieldName"), split(list.data()));
            SWdetach(swath);
            ++compared;
        }
        SWclose(file_id);
    }

    const int32 grids = GDinqgrid(const_cast<char *>(file.c_str()), list.data(), &length);
    EXPECT_EQ(values(t, "/GridStructure", "GridName"),
              grids > 0 ? split(list.data()) : std::vector<std::string>{});
    const std::vector<std::string> grid_groups = children(t, "/GridStructure");
    if (grids > 0) {
        const int32 file_id = GDopen(const_cast<char *>(file.c_str()), DFACC_READ);
        const std::vector<std::string> names = split(list.data());
        for (size_t k = 0; k < names.size() && k < grid_groups.size(); ++k) {
            SCOPED_TRACE(names[k]);
            const std::string base = "GridStructure/" + grid_groups[k];
            const int32 grid = GDattach(file_id, const_cast<char *>(names[k].c_str()));
            int32 x = 0, y = 0;
            float64 upleft[2] = {}, lowright[2] = {};
            EXPECT_EQ(GDgridinfo(grid, &x, &y, upleft, lowright), 0);
            EXPECT_EQ(get(t, base + "/XDim"), std::to_string(x));
            EXPECT_EQ(get(t, base + "/YDim"), std::to_string(y));
            for (int32_t i = 0; i < 2; ++i) {
                EXPECT_DOUBLE_EQ(element(t, base + "/UpperLeftPointMtrs", i), upleft[i]);
                EXPECT_DOUBLE_EQ(element(t, base + "/LowerRightMtrs", i), lowright[i]);
            }
            const int32 dims = GDinqdims(grid, list.data(), sizes.data());
            EXPECT_EQ(values(t, base + "/Dimension", "DimensionName"),
                      dims > 0 ? split(list.data()) : std::vector<std::string>{});
            EXPECT_EQ(values(t, base + "/Dimension", "Size"),
                      sized(sizes, static_cast<size_t>(dims > 0 ? dims : 0)));
            const int32 fields = GDinqfields(grid, list.data(), ranks.data(), types.data());
            EXPECT_EQ(values(t, base + "/DataField", "DataFieldName"),
                      fields > 0 ? split(list.data()) : std::vector<std::string>{});
            GDdetach(grid);
            ++compared;
        }
        GDclose(file_id);
    }

    const int32 points = PTinqpoint(const_cast<char *>(file.c_str()), list.data(), &length);
    EXPECT_EQ(values(t, "/PointStructure", "PointName"),
              points > 0 ? split(list.data()) : std::vector<std::string>{});
    const std::vector<std::string> point_groups = children(t, "/PointStructure");
    if (points > 0) {
        const int32 file_id = PTopen(const_cast<char *>(file.c_str()), DFACC_READ);
        const std::vector<std::string> names = split(list.data());
        for (size_t k = 0; k < names.size() && k < point_groups.size(); ++k) {
            SCOPED_TRACE(names[k]);
            const std::string base = "PointStructure/" + point_groups[k] + "/Level";
            const int32 point = PTattach(file_id, const_cast<char *>(names[k].c_str()));
            const int32 levels = PTnlevels(point);
            const std::vector<std::string> level_groups = children(t, base);
            EXPECT_EQ(level_groups.size(), static_cast<size_t>(levels));
            for (int32 level = 0; level < levels && level < static_cast<int32>(level_groups.size());
                 ++level) {
                const std::string here = base + "/" + level_groups[static_cast<size_t>(level)];
                int32 size = 0;
                std::vector<char> name(1024);
                PTgetlevelname(point, level, name.data(), &size);
                EXPECT_EQ(get(t, here + "/LevelName"), name.data());
                PTlevelinfo(point, level, list.data(), types.data(), sizes.data());
                EXPECT_EQ(values(t, here, "PointFieldName"), split(list.data()));
            }
            PTdetach(point);
            ++compared;
        }
        PTclose(file_id);
    }
    return compared;
}

TEST(OdlHdfeos, SamplesAgree) {
    for (const char *sample : {"Swath219.hdf", "Point219.hdf", "test_modis.hdf"}) {
        if (!qvtest::sample_exists(sample)) GTEST_SKIP() << sample << " not found";
        EXPECT_GE(check_file(qvtest::sample(sample)), 1) << sample;
    }
}

class OdlHdfeosWritten : public qvtest::HdfTest {};

// Two swaths (one with a hundred fields), a grid and a point of two levels.
TEST_F(OdlHdfeosWritten, WrittenStructuresAgree) {
    {
        const int32 file = SWopen(path().c_str(), DFACC_CREATE);
        ASSERT_NE(file, FAIL);
        for (const char *name : {"Swath1", "Wide swath"}) {
            const int32 swath = SWcreate(file, name);
            ASSERT_NE(swath, FAIL);
            ASSERT_EQ(SWdefdim(swath, "Track", 10), 0);
            ASSERT_EQ(SWdefdim(swath, "Xtrack", 4), 0);
            ASSERT_EQ(SWdefdim(swath, "Band", 3), 0);
            ASSERT_EQ(SWdefgeofield(swath, "Latitude", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE),
                      0);
            ASSERT_EQ(SWdefgeofield(swath, "Longitude", "Track,Xtrack", DFNT_FLOAT32, HDFE_NOMERGE),
                      0);
            const int fields = std::string(name) == "Swath1" ? 2 : 100;
            for (int i = 0; i < fields; ++i) {
                const std::string field = "Radiance_band_" + std::to_string(i);
                ASSERT_EQ(SWdefdatafield(swath, field.c_str(), "Band,Track,Xtrack", DFNT_UINT16,
                                         HDFE_NOMERGE),
                          0);
            }
            ASSERT_EQ(SWdetach(swath), 0);
        }
        ASSERT_EQ(SWclose(file), 0);
    }
    {
        const int32 file = GDopen(const_cast<char *>(path().c_str()), DFACC_RDWR);
        ASSERT_NE(file, FAIL);
        float64 upleft[2] = {-180000000.0, 90000000.0};
        float64 lowright[2] = {180000000.0, -90000000.0};
        const int32 grid = GDcreate(file, const_cast<char *>("Grid1"), 36, 18, upleft, lowright);
        ASSERT_NE(grid, FAIL);
        ASSERT_EQ(GDdefproj(grid, GCTP_GEO, 0, 0, nullptr), 0);
        ASSERT_EQ(GDdefdim(grid, "Time", 12), 0);
        ASSERT_EQ(GDdeffield(grid, "Temperature", "Time,YDim,XDim", DFNT_FLOAT32, HDFE_NOMERGE), 0);
        ASSERT_EQ(GDdeffield(grid, "Mask", "YDim,XDim", DFNT_UINT8, HDFE_NOMERGE), 0);
        ASSERT_EQ(GDdetach(grid), 0);
        ASSERT_EQ(GDclose(file), 0);
    }
    {
        const int32 file = PTopen(const_cast<char *>(path().c_str()), DFACC_RDWR);
        ASSERT_NE(file, FAIL);
        const int32 point = PTcreate(file, const_cast<char *>("Buoys"));
        ASSERT_NE(point, FAIL);
        int32 types[3] = {DFNT_CHAR8, DFNT_FLOAT64, DFNT_FLOAT64};
        int32 orders[3] = {8, 1, 1};
        ASSERT_EQ(PTdeflevel(point, const_cast<char *>("Description"),
                             const_cast<char *>("Label,Longitude,Latitude"), types, orders),
                  0);
        int32 obs_types[2] = {DFNT_FLOAT64, DFNT_FLOAT32};
        int32 obs_orders[2] = {1, 1};
        ASSERT_EQ(PTdeflevel(point, const_cast<char *>("Observations"),
                             const_cast<char *>("Time,Rainfall"), obs_types, obs_orders),
                  0);
        ASSERT_EQ(PTdetach(point), 0);
        ASSERT_EQ(PTclose(file), 0);
    }
    EXPECT_EQ(check_file(path()), 4);
}

}  // namespace
