// Located reports shared by both library sources.
#ifndef QUORVEL_REPORT_H
#define QUORVEL_REPORT_H

#include <cstdio>

namespace quorvel {

// Writes "-E- <file> line <line>: " and then the formatted detail to `out`,
// as two writes; the detail decides whether the line is closed.
[[gnu::format(printf, 4, 5)]] void report_located(std::FILE *out, const char *file, int line,
                                                  const char *detail, ...);

}  // namespace quorvel

// Expands at the reporting statement so the position is the caller's.
#define QV_REPORT(out, ...) ::quorvel::report_located((out), __FILE__, __LINE__, __VA_ARGS__)
#define QV_ERROR(...) QV_REPORT(stderr, __VA_ARGS__)

#endif
