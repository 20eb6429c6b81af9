// GetFileDesc on files whose descriptions were written by DFANaddfds with
// known bytes, on the DFAN samples, and on files it cannot read.
#include <gtest/gtest.h>
#include <mfhdf.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture.h"
#include "hdf_fixture.h"
#include "quorvel.h"

namespace {

using namespace std::string_literals;

// Descriptors open in this process: a file left open by GetFileDesc shows.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A new HDF4 file whose first file description is `text`, byte for byte.
void write_described(const std::string &path, const std::string &text) {
    const int32 file = Hopen(path.c_str(), DFACC_CREATE, 0);
    ASSERT_NE(file, FAIL);
    // HDF4 refuses length 0 with -1, yet stores the empty description.
    const intn stored =
        DFANaddfds(file, const_cast<char *>(text.data()), static_cast<int32>(text.size()));
    if (!text.empty()) {
        ASSERT_EQ(stored, 0);
    }
    ASSERT_EQ(Hclose(file), 0);
}

// The text up to and including its zero byte, so trailing and inner zero
// bytes count.
std::string bytes_of(const char *text, std::size_t expected_size) {
    return std::string(text, expected_size + 1);
}

class FileDesc : public qvtest::HdfTest {};

TEST_F(FileDesc, SemicolonGoesAfterTheLastNonBlankByte) {
    const struct {
        std::string stored, expected;
    } cases[] = {
        // The whole text is read, its last byte included.
        {"hello world", "hello world;"},
        {"x", "x;"},
        {"ends in a letter\n", "ends in a letter;"},
        {"two spaces  \n", "two spaces; \n"},
        {"tab and cr\t\r\n", "tab and cr;\r\n"},
        {"done;\n", "done;\n"},
        {"done;", "done;"},
        {";", ";"},
        {"  indented", "  indented;"},
        {"inner ; kept", "inner ; kept;"},
        // Bytes 128-255 are text: the semicolon follows them.
        {"caf\xc3\xa9", "caf\xc3\xa9;"},
        {"byte \x80", "byte \x80;"},
        {"\xff\n", "\xff;"},
        {"caf\xc3\xa9  ", "caf\xc3\xa9; "},
        // Zero bytes and control characters are blank.
        {"ab\0\0"s, "ab;\0"s},
        {"ab\x7f", "ab\x7f;"},
        {"ab\x1f\x01", "ab;\x01"},
        // Nothing but blanks: returned as stored.
        {" ", " "},
        {"   \n\t", "   \n\t"},
        {"\0\n\0"s, "\0\n\0"s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        const std::string file = path();
        write_described(file, c.stored);
        const char *text = GetFileDesc(file.c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(bytes_of(text, c.expected.size()), c.expected + '\0');
        std::filesystem::remove(file);
    }
}

TEST_F(FileDesc, EmptyDescriptionGivesEmptyTextOfItsOwn) {
    write_described(path("text.hdf"), "earlier");
    write_described(path("empty.hdf"), "");
    const int32 file = Hopen(path("empty.hdf").c_str(), DFACC_READ, 0);
    ASSERT_EQ(DFANgetfdslen(file, 1), 0) << "HDF4 keeps an empty description";
    Hclose(file);

    const char *earlier = GetFileDesc(path("text.hdf").c_str());
    ASSERT_STREQ(earlier, "earlier;");
    const char *empty = GetFileDesc(path("empty.hdf").c_str());
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_NE(empty, earlier);
    EXPECT_STREQ(earlier, "earlier;");
}

TEST_F(FileDesc, EachCallGivesANewTextAndKeepsTheEarlierOne) {
    write_described(path("a.hdf"), "first file");
    write_described(path("b.hdf"), "second file\n");
    const char *first = GetFileDesc(path("a.hdf").c_str());
    const char *second = GetFileDesc(path("b.hdf").c_str());
    const char *again = GetFileDesc(path("a.hdf").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first, again);
    EXPECT_STREQ(first, "first file;");
    EXPECT_STREQ(second, "second file;");
    EXPECT_STREQ(again, "first file;");
}

TEST_F(FileDesc, UnreadableDescriptionsGiveNull) {
    // A file without a description.
    const int32 file = Hopen(path("plain.hdf").c_str(), DFACC_CREATE, 0);
    ASSERT_NE(file, FAIL);
    ASSERT_EQ(Hclose(file), 0);

    // A copy cut short inside its description: the length is known, the
    // read fails.
    const std::string text(3000, 'd');
    write_described(path("whole.hdf"), text + "END");
    std::ifstream in(path("whole.hdf"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::size_t at = bytes.find(text + "END");
    ASSERT_NE(at, std::string::npos);
    std::ofstream(path("cut.hdf"), std::ios::binary) << bytes.substr(0, at + 1000);
    const int32 cut = Hopen(path("cut.hdf").c_str(), DFACC_READ, 0);
    ASSERT_NE(cut, FAIL);
    ASSERT_EQ(DFANgetfdslen(cut, 1), 3003);
    Hclose(cut);

    std::ofstream(path("not-hdf.txt")) << "just text\n";

    for (const char *name : {"plain.hdf", "cut.hdf", "not-hdf.txt", "missing.hdf"}) {
        SCOPED_TRACE(name);
        const std::size_t before = open_descriptors();
        const qvtest::Output output =
            qvtest::capture([&] { EXPECT_EQ(GetFileDesc(path(name).c_str()), nullptr); });
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_EQ(open_descriptors(), before) << "the file is closed";
    }
}

TEST_F(FileDesc, FileIsClosedAfterEveryRead) {
    write_described(path("a.hdf"), "some text  ");
    write_described(path("e.hdf"), "");
    for (const char *name : {"a.hdf", "e.hdf"}) {
        const std::size_t before = open_descriptors();
        EXPECT_NE(GetFileDesc(path(name).c_str()), nullptr);
        EXPECT_EQ(open_descriptors(), before) << name;
    }
}

// The DFAN samples, read raw with a buffer one byte larger than the length.
TEST(FileDescOnSample, WholeFirstDescriptionIsRead) {
    const struct {
        const char *file;
        int32 length;
    } cases[] = {{"Example6.hdf", 35}, {"General_HDFobjects.hdf", 53}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        if (!qvtest::sample_exists(c.file)) GTEST_SKIP() << c.file << " not found";
        const std::string file = qvtest::sample(c.file);
        const int32 id = Hopen(file.c_str(), DFACC_READ, 0);
        ASSERT_EQ(DFANgetfdslen(id, 1), c.length);
        std::string raw(static_cast<std::size_t>(c.length) + 1, '\0');
        ASSERT_EQ(DFANgetfds(id, raw.data(), c.length + 1, 1), c.length);
        Hclose(id);
        raw.pop_back();

        const char *text = GetFileDesc(file.c_str());
        ASSERT_NE(text, nullptr);
        const std::size_t last = raw.find_last_not_of(" \n\r\t");
        ASSERT_NE(raw[last], ';');
        std::string expected = raw;
        if (last + 1 == raw.size())
            expected += ';';
        else
            expected[last + 1] = ';';
        EXPECT_EQ(std::string(text), expected);
    }
}

}  // namespace
