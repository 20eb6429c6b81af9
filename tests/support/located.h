// Matching located reports: "-E- <source path> line <n>: <detail>".  The
// path and line are matched by pattern, the detail byte for byte.
#ifndef QUORVEL_TEST_LOCATED_H
#define QUORVEL_TEST_LOCATED_H

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qvtest {

inline ::testing::AssertionResult IsLocated(const std::string &text, const std::string &source,
                                            const std::string &detail) {
    static const std::regex prefix("^-E- (.+) line ([0-9]+): ");
    std::smatch match;
    if (!std::regex_search(text, match, prefix))
        return ::testing::AssertionFailure() << "no located prefix in [" << text << "]";
    const std::string path = match[1];
    if (path.size() < source.size() || path.compare(path.size() - source.size(), source.size(),
                                                    source) != 0)
        return ::testing::AssertionFailure() << "reported from " << path << ", not " << source;
    const std::string rest = match.suffix();
    if (rest != detail)
        return ::testing::AssertionFailure() << "detail [" << rest << "] is not [" << detail
                                             << "]";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult IsLibraryReport(const std::string &text,
                                                  const std::string &detail) {
    return IsLocated(text, "hdf_utils.cpp", detail);
}

}  // namespace qvtest

#endif
