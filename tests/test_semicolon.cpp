// The semicolon placement of GetFileDesc over plain byte ranges, at the
// bounds a file cannot easily give: lengths 0 and 1, and the room it may use.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"

namespace {

using namespace std::string_literals;

TEST(PlaceSemicolon, UsesAtMostTwoBytesPastTheText) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {"a", "a;"},
        {";", ";"},
        {" ", " "},
        {"\0"s, "\0"s},
        {"a ", "a;"},
        {"a;  ", "a;  "},
        {"\x80", "\x80;"},
        {"\x21", "\x21;"},
        {"\x20\x21\x20", "\x20\x21;"},
        {"a\n\n\n", "a;\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        std::string room = c.text + "\x7e\x7e" + "guard";
        const std::size_t length = quorvel::place_semicolon(room.data(), c.text.size());
        EXPECT_EQ(length, c.expected.size());
        EXPECT_EQ(room.substr(0, length + 1), c.expected + '\0');
        EXPECT_EQ(room.substr(c.text.size() + 2), "guard");
    }
}

}  // namespace
