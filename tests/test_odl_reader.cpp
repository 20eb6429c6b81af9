// The metadata reader: path rules and value texts on hand-written texts,
// malformed texts with their lines, the samples' metadata, and texts split
// over .0/.1/.2 attributes of real HDF4 files.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using namespace std::string_literals;

struct FreeTree {
    void operator()(quorvel_odl *tree) const { quorvel_odl_free(tree); }
};
using Tree = std::unique_ptr<quorvel_odl, FreeTree>;

Tree parse(const std::string &text) {
    quorvel_odl *tree = nullptr;
    quorvel_odl_error error{};
    const int32_t status = quorvel_odl_parse(text.data(), text.size(), &tree, &error);
    EXPECT_EQ(status, QUORVEL_OK) << "line " << error.line << ": " << error.message;
    return Tree(tree);
}

// The value at `path`, or "#<status>" when there is none.
std::string get(const quorvel_odl *tree, const std::string &path) {
    size_t needed = 0;
    const int32_t status = quorvel_odl_get(tree, path.c_str(), nullptr, 0, &needed);
    if (status != QUORVEL_TRUNCATED) return "#" + std::to_string(status);
    std::string value(needed, '\0');
    EXPECT_EQ(quorvel_odl_get(tree, path.c_str(), value.data(), value.size(), &needed), QUORVEL_OK);
    value.resize(needed - 1);
    return value;
}

std::string text_of(const quorvel_odl *tree, int32_t node) {
    size_t needed = 0;
    quorvel_odl_text(tree, node, nullptr, 0, &needed);
    std::string value(needed, '\0');
    if (quorvel_odl_text(tree, node, value.data(), value.size(), &needed) != QUORVEL_OK) return "#";
    value.resize(needed - 1);
    return value;
}

std::string path_of(const quorvel_odl *tree, int32_t node) {
    char path[1024] = "";
    EXPECT_EQ(quorvel_odl_path(tree, node, path, sizeof path, nullptr), QUORVEL_OK);
    return path;
}

// Every node in text order as "kind name = text", nested by depth, through
// the walk alone: two trees with the same dump hold the same metadata.
void dump(const quorvel_odl *tree, int32_t node, int depth, std::string *out) {
    *out += std::string(static_cast<size_t>(depth), ' ') +
            std::to_string(quorvel_odl_kind(tree, node)) + " " + quorvel_odl_name(tree, node);
    if (quorvel_odl_kind(tree, node) >= QUORVEL_ODL_STATEMENT) *out += " = " + text_of(tree, node);
    *out += "\n";
    for (int32_t i = 0; i < quorvel_odl_child_count(tree, node); ++i)
        dump(tree, quorvel_odl_child(tree, node, i), depth + 1, out);
}

// Every statement's full path with what quorvel_odl_get answers for it,
// and the same for each object's path.
std::map<std::string, std::string> answers(const quorvel_odl *tree) {
    std::map<std::string, std::string> all;
    std::vector<int32_t> todo{0};
    while (!todo.empty()) {
        const int32_t node = todo.back();
        todo.pop_back();
        const int32_t kind = quorvel_odl_kind(tree, node);
        if (node != 0 && kind <= QUORVEL_ODL_STATEMENT) {
            const std::string path = path_of(tree, node);
            all[path] = get(tree, path);
            all[quorvel_odl_name(tree, node)] = get(tree, quorvel_odl_name(tree, node));
        }
        if (kind == QUORVEL_ODL_GROUP || kind == QUORVEL_ODL_OBJECT)
            for (int32_t i = 0; i < quorvel_odl_child_count(tree, node); ++i)
                todo.push_back(quorvel_odl_child(tree, node, i));
    }
    return all;
}

const std::string nested_text =
    "/* A label of every kind of value */\n"
    "PDS_VERSION_ID = PDS3\n"
    "Title = \"two\n"
    "  lines\"\n"
    "GROUP = Inventory\n"
    "  GroupType = MASTERGROUP\n"
    "  OBJECT = ShortName\n"
    "    NUM_VAL = 1\n"
    "    VALUE = \"MOD021KM\"\n"
    "  END_OBJECT = ShortName\n"
    "  OBJECT = LocalShortName\n"
    "    VALUE = \"wrong one\"\n"
    "  END_OBJECT = LocalShortName\n"
    "  OBJECT = Container\n"
    "    CLASS = \"1\"\n"
    "    OBJECT = Platform\n"
    "      CLASS = \"1\"\n"
    "      VALUE = \"Terra\"\n"
    "    END_OBJECT = Platform\n"
    "  END_OBJECT = Container\n"
    "  OBJECT = Container\n"
    "    CLASS = \"2\"\n"
    "    OBJECT = Platform\n"
    "      CLASS = \"2\"\n"
    "      VALUE = \"Aqua\"\n"
    "    END_OBJECT = Platform\n"
    "  END_OBJECT = Container\n"
    "  OBJECT = Temperature\n"
    "    VALUE = 273.15 <K>   /* units dropped */\n"
    "  END_OBJECT\n"
    "  OBJECT = Pointer\n"
    "    NUM_VAL = 64\n"
    "    VALUE = (\"a\", \"b\",\n"
    "             \"c\")\n"
    "  END_OBJECT = Pointer\n"
    "  OBJECT = Matrix\n"
    "    VALUE = ((1, 2), (3, 4), 5)\n"
    "  END_OBJECT = Matrix\n"
    "  OBJECT = Empty\n"
    "    VALUE = ()\n"
    "  END_OBJECT = Empty\n"
    "  OBJECT = Set\n"
    "    VALUE = {RED, 'dark green', 16#FF#}\n"
    "  END_OBJECT = Set\n"
    "  OBJECT = NoValue\n"
    "    NUM_VAL = 0\n"
    "  END_OBJECT = NoValue\n"
    "  GROUP = Dates\n"
    "    Begin = 2002-07-04\n"
    "    Time = 12:00:00.5Z\n"
    "  END_GROUP = Dates\n"
    "END_GROUP = Inventory\n"
    "END\n"
    "anything after END is ignored ( \" \n";

TEST(OdlPaths, FollowTheRules) {
    const Tree tree = parse(nested_text);
    ASSERT_NE(tree, nullptr);
    const struct {
        const char *path;
        std::string value;  // "#<status>" for a failure
    } cases[] = {
        {"ShortName", "MOD021KM"},  // not LocalShortName's
        {"SHORTNAME", "MOD021KM"},
        {"shortname", "MOD021KM"},
        {"Inventory/ShortName", "MOD021KM"},
        {"/Inventory/ShortName", "MOD021KM"},
        {"INVENTORY/SHORTNAME/num_val", "1"},
        {"Inventory/GroupType", "MASTERGROUP"},
        {"GroupType", "#1"},  // a statement below the top level has a path
        {"PDS_VERSION_ID", "PDS3"},
        {"/PDS_VERSION_ID", "PDS3"},
        {"Title", "two\n  lines"},
        {"Name", "#1"},  // never a part of a name
        {"Short", "#1"},
        {"Platform", "#7"},
        {"Platform[2]", "Aqua"},
        {"Platform[3]", "#1"},
        {"Inventory/Container/Platform", "#7"},
        {"Inventory/Container[1]/Platform", "Terra"},
        {"Inventory/Container[2]/Platform", "Aqua"},
        {"Inventory/Container[2]/Platform[2]", "Aqua"},
        {"Inventory/Container[2]/Platform[1]", "#1"},
        {"Inventory/Container[2]/CLASS", "2"},
        {"Inventory/Container[\"2\"]/Platform", "#1"},  // compared without quotes
        {"Temperature", "273.15"},
        {"Pointer", "a, b, c"},
        {"Matrix", "(1, 2), (3, 4), 5"},
        {"Empty", ""},
        {"Set", "RED, dark green, 16#FF#"},
        {"NoValue", "#1"},
        {"NoValue/NUM_VAL", "#1"},  // a path with '/' starts at the top
        {"Inventory/NoValue", "#1"},
        {"Inventory/NoValue/NUM_VAL", "0"},
        {"Inventory", "#1"},  // a group has no value
        {"Inventory/Dates", "#1"},
        {"Inventory/Dates/Begin", "2002-07-04"},
        {"Inventory/Dates/Time", "12:00:00.5Z"},
        {"Dates/Begin", "#1"},
        {"", "#1"},
        {"/", "#1"},
        {"Inventory/", "#1"},
        {"Inventory//ShortName", "#1"},
        {"Platform[2", "#1"},
        {"Platform]", "#1"},
        {"[2]", "#1"},
        {"anything", "#1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get(tree.get(), c.path), c.value);
    }
}

// Names are indexed by their length and first and last eight bytes with
// each byte's 0x20 bit cleared: names that share those, or differ only in
// that bit outside letters, must still be told apart by the whole name.
TEST(OdlPaths, NamesAlikeInTheIndexStayApart) {
    const Tree tree = parse(
        "GROUP = G\n"
        "  Field_Name_AAAA_Last = 1\n"
        "  Field_Name_BBBB_Last = 2\n"
        "  A^B = 3\n"
        "  A~B = 4\n"
        "  @X = 5\n"
        "  `X = 6\n"
        "  OBJECT = LongObjectNameOfTwentyNine\n"
        "    VALUE = 7\n"
        "  END_OBJECT\n"
        "  OBJECT = LongObjectNameOfTwentyNinf\n"
        "    VALUE = 8\n"
        "  END_OBJECT\n"
        "  a = 9\n"
        "  abcdefg = 10\n"
        "  abcdefgh = 11\n"
        "END_GROUP\n");
    ASSERT_NE(tree, nullptr);
    const struct {
        const char *path;
        std::string value;
    } cases[] = {
        {"G/Field_Name_AAAA_Last", "1"},
        {"G/field_name_bbbb_LAST", "2"},
        {"G/Field_Name_CCCC_Last", "#1"},
        {"G/A^B", "3"},
        {"G/A~B", "4"},
        {"G/a^b", "3"},
        {"G/@X", "5"},
        {"G/`x", "6"},
        {"LongObjectNameOfTwentyNine", "7"},
        {"longobjectnameoftwentyninf", "8"},
        {"G/LONGOBJECTNAMEOFTWENTYNINE", "7"},
        {"G/A", "9"},
        {"G/ABCDEFG", "10"},
        {"G/ABCDEFGH", "11"},
        {"G/ABCDEF", "#1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get(tree.get(), c.path), c.value);
    }
}

TEST(OdlPaths, CountsAndElements) {
    const Tree tree = parse(nested_text);
    ASSERT_NE(tree, nullptr);
    const struct {
        const char *path;
        int32_t count;
        std::vector<std::string> elements;
    } cases[] = {
        {"ShortName", 1, {"MOD021KM"}},
        {"Pointer", 3, {"a", "b", "c"}},  // not NUM_VAL's 64
        {"Matrix", 3, {"1, 2", "3, 4", "5"}},
        {"Empty", 0, {}},
        {"Set", 3, {"RED", "dark green", "16#FF#"}},
        {"Platform", -1, {}},
        {"NoSuch", -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quorvel_odl_count(tree.get(), c.path), c.count);
        for (int32_t i = -1; i <= static_cast<int32_t>(c.elements.size()); ++i) {
            char value[32] = "x";
            size_t needed = 99;
            const int32_t status =
                quorvel_odl_get_element(tree.get(), c.path, i, value, sizeof value, &needed);
            if (i >= 0 && i < static_cast<int32_t>(c.elements.size())) {
                EXPECT_EQ(status, QUORVEL_OK);
                EXPECT_EQ(value, c.elements[static_cast<size_t>(i)]);
                EXPECT_EQ(needed, c.elements[static_cast<size_t>(i)].size() + 1);
            } else {
                const bool ambiguous = std::strcmp(c.path, "Platform") == 0;
                EXPECT_EQ(status, ambiguous ? QUORVEL_AMBIGUOUS : QUORVEL_NOT_FOUND);
                EXPECT_STREQ(value, "");
                EXPECT_EQ(needed, 0U);
            }
        }
    }
}

// snprintf's contract: never more than size bytes, the full length told.
TEST(OdlPaths, OutputIsBounded) {
    const Tree tree = parse(nested_text);
    ASSERT_NE(tree, nullptr);
    const std::string full = "a, b, c";
    for (size_t size = 0; size <= full.size() + 2; ++size) {
        SCOPED_TRACE(size);
        std::string buffer(full.size() + 8, '#');
        size_t needed = 0;
        const int32_t status = quorvel_odl_get(tree.get(), "Pointer",
                                               size > 0 ? buffer.data() : nullptr, size, &needed);
        EXPECT_EQ(needed, full.size() + 1);
        EXPECT_EQ(status, size > full.size() ? QUORVEL_OK : QUORVEL_TRUNCATED);
        const size_t kept = size == 0 ? 0 : std::min(size - 1, full.size());
        if (size > 0) {
            EXPECT_EQ(buffer.substr(0, kept), full.substr(0, kept));
            EXPECT_EQ(buffer[kept], '\0');
        }
        EXPECT_EQ(buffer.substr(size == 0 ? 0 : kept + 1),
                  std::string(buffer.size() - (size == 0 ? 0 : kept + 1), '#'));
    }
    EXPECT_EQ(quorvel_odl_get(tree.get(), "ShortName", nullptr, 0, nullptr), QUORVEL_TRUNCATED);
    EXPECT_EQ(quorvel_odl_get(tree.get(), "ShortName", nullptr, 4, nullptr), QUORVEL_REFUSED);
    EXPECT_EQ(quorvel_odl_get(nullptr, "ShortName", nullptr, 0, nullptr), QUORVEL_REFUSED);
    EXPECT_EQ(quorvel_odl_get(tree.get(), nullptr, nullptr, 0, nullptr), QUORVEL_REFUSED);
    EXPECT_EQ(quorvel_odl_count(nullptr, "ShortName"), -1);
}

TEST(OdlWalk, ReachesEveryNode) {
    const Tree tree = parse(nested_text);
    ASSERT_NE(tree, nullptr);
    const quorvel_odl *t = tree.get();
    EXPECT_EQ(quorvel_odl_kind(t, 0), QUORVEL_ODL_GROUP);
    EXPECT_STREQ(quorvel_odl_name(t, 0), "");
    EXPECT_EQ(quorvel_odl_parent(t, 0), -1);
    ASSERT_EQ(quorvel_odl_child_count(t, 0), 3);  // PDS_VERSION_ID, Title, Inventory
    const int32_t inventory = quorvel_odl_child(t, 0, 2);
    EXPECT_STREQ(quorvel_odl_name(t, inventory), "Inventory");
    EXPECT_EQ(quorvel_odl_line(t, inventory), 5);
    EXPECT_EQ(quorvel_odl_parent(t, inventory), 0);
    EXPECT_EQ(text_of(t, inventory), "#");
    const int32_t title = quorvel_odl_child(t, 0, 1);
    EXPECT_EQ(quorvel_odl_kind(t, title), QUORVEL_ODL_STATEMENT);
    ASSERT_EQ(quorvel_odl_child_count(t, title), 1);
    EXPECT_EQ(quorvel_odl_kind(t, quorvel_odl_child(t, title, 0)), QUORVEL_ODL_STRING);

    int32_t nodes[4] = {};
    int32_t found = 0;
    EXPECT_EQ(quorvel_odl_find(t, "Matrix", nodes, 4, &found), QUORVEL_OK);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(path_of(t, nodes[0]), "Inventory/Matrix");
    const int32_t value = quorvel_odl_child(t, quorvel_odl_child(t, nodes[0], 0), 0);
    EXPECT_EQ(quorvel_odl_kind(t, value), QUORVEL_ODL_LIST);
    const int32_t kinds[] = {QUORVEL_ODL_LIST, QUORVEL_ODL_LIST, QUORVEL_ODL_NUMBER};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(quorvel_odl_kind(t, quorvel_odl_child(t, value, i)), kinds[i]);
    EXPECT_EQ(quorvel_odl_find(t, "Set", nodes, 4, &found), QUORVEL_OK);
    const int32_t set = quorvel_odl_child(t, quorvel_odl_child(t, nodes[0], 0), 0);
    const int32_t set_kinds[] = {QUORVEL_ODL_SYMBOL, QUORVEL_ODL_SYMBOL, QUORVEL_ODL_NUMBER};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(quorvel_odl_kind(t, quorvel_odl_child(t, set, i)), set_kinds[i]);

    // Ambiguous: every candidate's path picks it alone.
    EXPECT_EQ(quorvel_odl_find(t, "Platform", nodes, 1, &found), QUORVEL_AMBIGUOUS);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(quorvel_odl_find(t, "Platform", nodes, 4, &found), QUORVEL_AMBIGUOUS);
    EXPECT_EQ(path_of(t, nodes[0]), "Inventory/Container[1]/Platform");
    EXPECT_EQ(path_of(t, nodes[1]), "Inventory/Container[2]/Platform");
    EXPECT_EQ(quorvel_odl_find(t, "Inventory/Container/Platform", nodes, 4, &found),
              QUORVEL_AMBIGUOUS);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(path_of(t, nodes[1]), "Inventory/Container[2]");
    EXPECT_EQ(quorvel_odl_find(t, "Nothing", nullptr, 0, &found), QUORVEL_NOT_FOUND);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(quorvel_odl_find(t, "Nothing", nullptr, -1, &found), QUORVEL_REFUSED);

    // Invalid handles.
    for (const int32_t bad : {-1, quorvel_odl_child(t, 0, 3), 1 << 30}) {
        EXPECT_EQ(quorvel_odl_kind(t, bad), -1);
        EXPECT_EQ(quorvel_odl_child_count(t, bad), -1);
        EXPECT_EQ(quorvel_odl_child(t, bad, 0), -1);
        EXPECT_EQ(quorvel_odl_name(t, bad), nullptr);
        EXPECT_EQ(quorvel_odl_line(t, bad), -1);
        EXPECT_EQ(quorvel_odl_text(t, bad, nullptr, 0, nullptr), QUORVEL_REFUSED);
        EXPECT_EQ(quorvel_odl_path(t, bad, nullptr, 0, nullptr), QUORVEL_REFUSED);
    }
    EXPECT_EQ(quorvel_odl_kind(nullptr, 0), -1);
    quorvel_odl_free(nullptr);
}

TEST(OdlParse, EmptyTextsAndArguments) {
    for (const std::string &text :
         {""s, "\n  /* only a comment */\n"s, "END\nGROUP = open"s, "\0GROUP = A"s}) {
        const Tree tree = parse(text);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(quorvel_odl_child_count(tree.get(), 0), 0);
    }
    quorvel_odl *tree = reinterpret_cast<quorvel_odl *>(1);
    quorvel_odl_error error{};
    EXPECT_EQ(quorvel_odl_parse(nullptr, 0, &tree, &error), QUORVEL_OK);
    quorvel_odl_free(tree);
    EXPECT_EQ(quorvel_odl_parse(nullptr, 3, &tree, &error), QUORVEL_REFUSED);
    EXPECT_EQ(quorvel_odl_parse("A = 1", 5, nullptr, nullptr), QUORVEL_REFUSED);
    // The length bounds the text: what follows is never read.
    const char text[] = "A = 1\nB = (2, 3)";
    ASSERT_EQ(quorvel_odl_parse(text, 5, &tree, &error), QUORVEL_OK);
    EXPECT_EQ(get(tree, "A"), "1");
    quorvel_odl_free(tree);
    ASSERT_EQ(quorvel_odl_parse(text, 4, &tree, &error), QUORVEL_MALFORMED);
    EXPECT_EQ(tree, nullptr);
}

std::string repeated(const std::string &piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(OdlParse, MalformedTextsGiveTheirLine) {
    const std::string deep = repeated("GROUP = G\n", QUORVEL_ODL_MAX_DEPTH + 1);
    const std::string deepest = repeated("GROUP = G\n", QUORVEL_ODL_MAX_DEPTH) +
                                repeated("END_GROUP\n", QUORVEL_ODL_MAX_DEPTH);
    const std::string huge_open = "A = (" + repeated("1, ", 200000) + "\nEND\n";
    const std::string deep_list = "A = " + repeated("(", QUORVEL_ODL_MAX_DEPTH + 1) +
                                  repeated(")", QUORVEL_ODL_MAX_DEPTH + 1) + "\n";
    const struct {
        const char *what;
        std::string text;
        int32_t line;
        const char *message;  // a part of the message
    } cases[] = {
        {"END_GROUP without GROUP", "A = 1\nEND_GROUP = X\n", 2, "closes nothing"},
        {"END_OBJECT for a GROUP", "GROUP = A\n  B = 1\nEND_OBJECT = A\n", 3,
         "does not close GROUP A"},
        {"closer of another name", "GROUP = A\nEND_GROUP = B\n", 2,
         "does not close GROUP A (line 1)"},
        {"group left open at END", "GROUP = A\n  OBJECT = B\n  END_OBJECT\n\nEND\n", 5,
         "GROUP A (line 1) is not closed"},
        {"group left open at the end", "GROUP = A\n  X = 1\n", 2, "is not closed"},
        {"object left open, no line end", "OBJECT = A\n  X = 1", 2, "OBJECT A"},
        {"unterminated string", "A = 1\nB = \"open\n\nC = 2\n", 2, "unterminated string"},
        {"unterminated symbol", "A = 'open\n", 1, "unterminated symbol"},
        {"unterminated list", "A = 1\nB = (1,\n 2\n", 2, "unterminated list"},
        {"unterminated nested list", "B = ((1, 2), (3\n", 1, "unterminated list"},
        {"unterminated comment", "A = 1 /* no end\nB = 2\n", 1, "unterminated comment"},
        {"unterminated units", "A = 1 <K\n", 1, "unterminated units"},
        {"units end on their line", "A = 1 <K\nB = 2 <m>\n", 1, "unterminated units"},
        {"statement without =", "GROUP = A\n  VALUE 5\nEND_GROUP\n", 2, "VALUE has no '='"},
        {"name only at the end", "A = 1\nB", 2, "B has no '='"},
        {"no value", "A =\nB = 1\n", 1, "a value was expected after '='"},
        {"= on the next line", "A\n = 1\n", 1, "A has no '='"},
        {"no value at the end", "A = ", 1, "a value was expected"},
        {"no name", "= 5\n", 1, "statement name"},
        {"group without name", "GROUP =\n", 1, "GROUP has no name"},
        {"closer with = and no name", "GROUP = A\nEND_GROUP =\n", 2, "no name"},
        {"list without comma", "A = (1 2)\n", 1, "',' or ')' expected"},
        {"list with a trailing comma", "A = (1, )\n", 1, "a value was expected"},
        {"list closed by }", "A = (1, 2}\n", 1, "',' or ')' expected"},
        {"too deep", deep, QUORVEL_ODL_MAX_DEPTH + 1, "nesting deeper than 64"},
        {"lists too deep", deep_list, 1, "lists nested deeper than 64"},
        {"huge unterminated list", huge_open, 1, "unterminated list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        quorvel_odl *tree = reinterpret_cast<quorvel_odl *>(1);
        quorvel_odl_error error{};
        EXPECT_EQ(quorvel_odl_parse(c.text.data(), c.text.size(), &tree, &error),
                  QUORVEL_MALFORMED);
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(std::strstr(error.message, c.message), nullptr) << error.message;
        EXPECT_LT(std::strlen(error.message), sizeof error.message);
    }
    // The bound itself is fine, and so is a huge closed list.
    EXPECT_NE(parse(deepest), nullptr);
    const Tree huge = parse("A = (" + repeated("1, ", 200000) + "2)\n");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(quorvel_odl_count(huge.get(), "A"), 200001);
    char last[4] = "";
    EXPECT_EQ(quorvel_odl_get_element(huge.get(), "A", 200000, last, sizeof last, nullptr),
              QUORVEL_OK);
    EXPECT_STREQ(last, "2");
}

// ---- Real metadata ----

// A file attribute's text as raw HDF4 reads it, trailing zeros dropped.
std::string attribute_text(int32 sd, const char *name) {
    const int32 index = SDfindattr(sd, name);
    char attr_name[H4_MAX_NC_NAME] = "";
    int32 type = 0, count = 0;
    if (index == FAIL || SDattrinfo(sd, index, attr_name, &type, &count) == FAIL) return {};
    std::string text(static_cast<size_t>(count), '\0');
    if (SDreadattr(sd, index, text.data()) == FAIL) return {};
    return text.substr(0, text.find('\0'));
}

Tree read(int32 sd, const char *base, int32_t want = QUORVEL_OK) {
    quorvel_odl *tree = nullptr;
    quorvel_odl_error error{};
    EXPECT_EQ(quorvel_odl_read(sd, base, &tree, &error), want)
        << "line " << error.line << ": " << error.message;
    return Tree(tree);
}

TEST(OdlSamples, IssueExamples) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    QV_REQUIRE_SAMPLE("Swath219.hdf");
    const struct {
        const char *file, *attribute, *path;
        std::string value;
    } cases[] = {
        {"test_modis.hdf", "CoreMetadata", "VERSIONID", "5"},
        {"test_modis.hdf", "CoreMetadata", "LOCALVERSIONID", "5.0.4"},
        {"test_modis.hdf", "CoreMetadata", "PGEVERSION", "5.0.6"},
        {"test_modis.hdf", "CoreMetadata", "AUTOMATICQUALITYFLAG", "Passed"},
        {"test_modis.hdf", "CoreMetadata", "INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE",
         "2002-07-04"},
        {"test_modis.hdf", "CoreMetadata",
         "INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE/NUM_VAL", "1"},
        {"test_modis.hdf", "CoreMetadata",
         "INVENTORYMETADATA/ASSOCIATEDPLATFORMINSTRUMENTSENSOR/"
         "ASSOCIATEDPLATFORMINSTRUMENTSENSORCONTAINER[2]/ASSOCIATEDPLATFORMSHORTNAME",
         "Aqua"},
        {"test_modis.hdf", "CoreMetadata", "ASSOCIATEDPLATFORMSHORTNAME", "#7"},
        {"test_modis.hdf", "CoreMetadata", "ASSOCIATEDPLATFORMSHORTNAME[1]", "Terra"},
        {"test_modis.hdf", "CoreMetadata", "GRINGPOINTSEQUENCENO", "1, 2, 3, 4"},
        {"test_modis.hdf", "CoreMetadata.0", "SHORTNAME", "MCD15A2"},
        {"test_modis.hdf", "ArchiveMetadata", "LONGNAME",
         "MODIS/Terra+Aqua Leaf Area Index/FPAR 8-Day L4 Global 1km SIN Grid"},
        {"Swath219.hdf", "StructMetadata",
         "SwathStructure/SWATH_1/DataField/DataField_2/DataFieldName", "Temperature"},
        {"Swath219.hdf", "StructMetadata", "SwathStructure/SWATH_1/Dimension/Dimension_1/Size",
         "20"},
        {"Swath219.hdf", "StructMetadata", "SwathStructure/SWATH_1/SwathName", "Swath1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        qvtest::SdFile file(qvtest::sample(c.file), DFACC_READ);
        const Tree tree = read(file.id(), c.attribute);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(get(tree.get(), c.path), c.value);
    }
    // An INPUTPOINTER claims 64 values and holds 17.
    qvtest::SdFile file(qvtest::sample("test_modis.hdf"), DFACC_READ);
    const Tree core = read(file.id(), "CoreMetadata");
    EXPECT_EQ(get(core.get(), "INVENTORYMETADATA/INPUTGRANULE/INPUTPOINTER/NUM_VAL"), "64");
    EXPECT_EQ(quorvel_odl_count(core.get(), "INPUTPOINTER"), 17);
    char name[64] = "";
    EXPECT_EQ(quorvel_odl_get_element(core.get(), "INPUTPOINTER", 16, name, sizeof name, nullptr),
              QUORVEL_OK);
    EXPECT_STREQ(name, "MCD15A2_ANC_RI4.hdf");
}

TEST(OdlRead, MissingAttributesAndIds) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    qvtest::SdFile file(qvtest::sample("test_modis.hdf"), DFACC_READ);
    for (const char *base : {"NoSuchMetadata", "CoreMetadata.1", ""}) {
        SCOPED_TRACE(base);
        quorvel_odl *tree = reinterpret_cast<quorvel_odl *>(1);
        quorvel_odl_error error{};
        EXPECT_EQ(quorvel_odl_read(file.id(), base, &tree, &error), QUORVEL_NOT_FOUND);
        EXPECT_EQ(tree, nullptr);
    }
    const qvtest::Output output = qvtest::capture([&] {
        EXPECT_EQ(read(FAIL, "CoreMetadata", QUORVEL_NOT_FOUND), nullptr);
        EXPECT_EQ(read(file.id(), std::string(400, 'x').c_str(), QUORVEL_NOT_FOUND), nullptr);
    });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(read(file.id(), nullptr, QUORVEL_REFUSED), nullptr);
}

// Parts written with raw HDF4 into a file of the test's own.
class OdlParts : public qvtest::HdfTest {
  protected:
    void write(const std::vector<std::pair<std::string, std::string>> &attributes) {
        qvtest::SdFile file(path(), DFACC_CREATE);
        ASSERT_NE(file.id(), FAIL);
        for (const auto &[name, bytes] : attributes) {
            const int32 type = name.rfind("int", 0) == 0 ? DFNT_INT8 : DFNT_CHAR8;
            ASSERT_EQ(SDsetattr(file.id(), name.c_str(), type, static_cast<int32>(bytes.size()),
                                bytes.data()),
                      0)
                << name;
        }
    }
};

TEST_F(OdlParts, JoinedInOrderUpToTheFirstGap) {
    write({{"A.2", "\n 3)\0\0\0"s},
           {"A.0", "A = \"o"s},
           {"A.1", "ne\"\nB = (2,\0"s},
           {"A.4", "C = 4\n"s},
           {"Both", "X = whole\n"s},
           {"Both.0", "X = part\n"s},
           {"Zero.0", "\0\0\0"s},
           {"Zero.1", "Z = 1"s},
           {"int.0", "Q = 1"s}});
    qvtest::SdFile file(path(), DFACC_READ);
    const Tree a = read(file.id(), "A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(get(a.get(), "A"), "one");  // .0 ends inside a string
    EXPECT_EQ(get(a.get(), "B"), "2, 3");
    EXPECT_EQ(get(a.get(), "C"), "#1");  // after the gap at .3
    const Tree both = read(file.id(), "Both");
    EXPECT_EQ(get(both.get(), "X"), "whole");
    const Tree zero = read(file.id(), "Zero");
    EXPECT_EQ(get(zero.get(), "Z"), "1");
    quorvel_odl *tree = nullptr;
    quorvel_odl_error error{};
    EXPECT_EQ(quorvel_odl_read(file.id(), "int", &tree, &error), QUORVEL_MALFORMED);
    EXPECT_EQ(error.line, 0);
    EXPECT_STREQ(error.message, "attribute int.0 is not text");
    EXPECT_EQ(tree, nullptr);
}

// Offsets that cut a text inside words, inside quoted strings and between
// statements, and a few spread evenly.
std::vector<size_t> cut_points(const std::string &text) {
    std::vector<size_t> in_word, in_string, between, even;
    bool quoted = false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i - 1] == '"') quoted = !quoted;
        const bool letters = std::isalnum(static_cast<unsigned char>(text[i - 1])) &&
                             std::isalnum(static_cast<unsigned char>(text[i]));
        if (quoted) {
            in_string.push_back(i);
        } else if (letters) {
            in_word.push_back(i);
        } else if (text[i - 1] == '\n') {
            between.push_back(i);
        }
    }
    std::vector<size_t> cuts{0, text.size()};
    for (const auto *kind : {&in_word, &in_string, &between})
        for (size_t k = 0; k < 12 && !kind->empty(); ++k)
            cuts.push_back((*kind)[(k * 7919) % kind->size()]);
    for (size_t k = 1; k < 8; ++k) cuts.push_back(text.size() * k / 8);
    return cuts;
}

TEST_F(OdlParts, SplitTextsGiveTheSameAnswers) {
    QV_REQUIRE_SAMPLE("test_modis.hdf");
    QV_REQUIRE_SAMPLE("Swath219.hdf");
    for (const auto &[sample, attribute] : {std::pair{"test_modis.hdf", "CoreMetadata.0"},
                                            {"test_modis.hdf", "ArchiveMetadata.0"},
                                            {"Swath219.hdf", "StructMetadata.0"}}) {
        SCOPED_TRACE(attribute);
        std::string text;
        {
            qvtest::SdFile file(qvtest::sample(sample), DFACC_READ);
            text = attribute_text(file.id(), attribute);
        }
        ASSERT_GT(text.size(), 1000U);
        const Tree whole = parse(text);
        ASSERT_NE(whole, nullptr);
        const std::map<std::string, std::string> expected = answers(whole.get());
        std::string expected_dump;
        dump(whole.get(), 0, 0, &expected_dump);
        ASSERT_GT(expected.size(), 30U);

        // Each split in a base of its own: three parts, zero-padded.
        const std::vector<size_t> cuts = cut_points(text);
        std::vector<std::pair<std::string, std::string>> parts;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const size_t a = cuts[i], b = cuts[(i * 5 + 3) % cuts.size()];
            const size_t first = std::min(a, b), second = std::max(a, b);
            const std::string base = "Split" + std::to_string(i);
            parts.emplace_back(base + ".0", text.substr(0, first) + std::string(i % 3, '\0'));
            parts.emplace_back(base + ".1", text.substr(first, second - first) + "\0"s);
            parts.emplace_back(base + ".2", text.substr(second) + std::string(32, '\0'));
        }
        // An empty part cannot be written: those splits have a single zero.
        for (auto &part : parts)
            if (part.second.empty()) part.second = "\0"s;
        write(parts);
        qvtest::SdFile file(path(), DFACC_READ);
        for (size_t i = 0; i < cuts.size(); ++i) {
            SCOPED_TRACE("split " + std::to_string(i));
            const Tree tree = read(file.id(), ("Split" + std::to_string(i)).c_str());
            ASSERT_NE(tree, nullptr);
            std::string got_dump;
            dump(tree.get(), 0, 0, &got_dump);
            EXPECT_EQ(got_dump, expected_dump);
            EXPECT_EQ(answers(tree.get()), expected);
        }
    }
}

}  // namespace

namespace {

// ---- The tree as JSON

std::string tree_json(const quorvel_odl *tree, int32_t indent) {
    char *json = nullptr;
    EXPECT_EQ(quorvel_odl_json(tree, indent, &json), QUORVEL_OK);
    std::string text = json != nullptr ? json : "";
    std::free(json);
    return text;
}

// Each text's document, key order included, as one-line JSON.
TEST(OdlJson, DocumentOfEachShape) {
    struct Case {
        const char *label;
        std::string odl;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"empty", "", "{}"},
        {"statements and values",
         "A = 5\nB = -1.5e3\nC = \"text\"\nD = 'sym'\nE = word\nF = 16#FF#\nG = 01\nH = 1e999\n",
         R"({"A":5,"B":-1500.0,"C":"text","D":"sym","E":"word","F":"16#FF#","G":"01","H":"1e999"})"},
        {"lists nest", "L = (1, (2, \"x\"), {})\n", R"({"L":[1,[2,"x"],[]]})"},
        {"groups and objects",
         "GROUP = G\n  OBJECT = O\n    VALUE = 3\n  END_OBJECT = O\n  GROUP = EMPTY\n  END_GROUP\n"
         "END_GROUP = G\nEND\n",
         R"({"G":{"O":{"VALUE":3},"EMPTY":{}}})"},
        {"siblings of one name",
         "OBJECT = C\n CLASS = \"1\"\n VALUE = a\nEND_OBJECT\nOBJECT = C\n CLASS = \"2\"\n"
         " VALUE = b\nEND_OBJECT\nOBJECT = C\n VALUE = c\nEND_OBJECT\nOBJECT = C\n VALUE = d\n"
         "END_OBJECT\nS = 1\nS = 2\n",
         R"({"C[1]":{"CLASS":"1","VALUE":"a"},"C[2]":{"CLASS":"2","VALUE":"b"},)"
         R"("C":{"VALUE":"c"},"C#2":{"VALUE":"d"},"S":1,"S#2":2})"},
        {"bytes that are not UTF-8 are Latin-1",
         "U = \"\xc2\xb0"
         "C\"\nL = \"caf\xe9\"\nS = \"\xed\xa0\x80\"\n",
         "{\"U\":\"\xc2\xb0"
         "C\",\"L\":\"caf\xc3\xa9\",\"S\":\"\xc3\xad\xc2\xa0\xc2\x80\"}"},
        {"escapes", "Q = \"a\\b\nc\td\"\n", "{\"Q\":\"a\\\\b\\nc\\td\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Tree tree = parse(c.odl);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree_json(tree.get(), -1), c.json);
    }
}

TEST(OdlJson, IndentedAndRefused) {
    const Tree tree = parse("GROUP = G\n  A = (1, 2)\nEND_GROUP\nEND\n");
    EXPECT_EQ(tree_json(tree.get(), 2),
              "{\n  \"G\": {\n    \"A\": [\n      1,\n      2\n    ]\n  }\n}");
    char *json = reinterpret_cast<char *>(&json);  // must come back NULL
    EXPECT_EQ(quorvel_odl_json(nullptr, 2, &json), QUORVEL_REFUSED);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(quorvel_odl_json(tree.get(), 2, nullptr), QUORVEL_REFUSED);
}

}  // namespace
