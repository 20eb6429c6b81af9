// Matching located reports: "-E- <source path> line <n>: <detail>".  The
// path and line are matched by pattern, the detail byte for byte.
#ifndef QUORVEL_TEST_LOCATED_H
#define QUORVEL_TEST_LOCATED_H

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

inline ::testing::AssertionResult IsLocated(const std::string &text, const std::string &source,
                                            const std::string &detail) {
    const std::string head = "-E- ";
    const std::string::size_type line = text.find(" line ");
    if (text.compare(0, head.size(), head) != 0 || line == std::string::npos)
        return ::testing::AssertionFailure() << "no located prefix in [" << text << "]";
    const std::string path = text.substr(head.size(), line - head.size());
    std::string::size_type pos = line + 6;
    const std::string::size_type digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits || text.compare(pos, 2, ": ") != 0)
        return ::testing::AssertionFailure() << "no line number in [" << text << "]";
    if (path.size() < source.size() ||
        path.compare(path.size() - source.size(), source.size(), source) != 0)
        return ::testing::AssertionFailure() << "reported from " << path << ", not " << source;
    const std::string rest = text.substr(pos + 2);
    if (rest != detail)
        return ::testing::AssertionFailure() << "detail [" << rest << "] is not [" << detail << "]";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult IsLibraryReport(const std::string &text,
                                                  const std::string &detail) {
    return IsLocated(text, "hdf_utils.cpp", detail);
}

}  // namespace qvtest

#endif
