// Every report the library writes: the located form (QV_ERROR) for echoes of
// failed calls, and one function for each fixed message.  Reports that name
// a source file or line take the caller's by default, so a report reads the
// same from whichever file makes it.
#ifndef QUORVEL_REPORT_H
#define QUORVEL_REPORT_H

#include <cstdint>
#include <cstdio>

namespace quorvel {

// Writes "-E- <file> line <line>: " and then the formatted detail to `out`,
// as two writes; the detail decides whether the line is closed.
[[gnu::format(printf, 4, 5)]] void report_located(std::FILE *out, const char *file, int line,
                                                  const char *detail, ...);

// Located, on standard error, line left open: a rank above 3 (sd_create).
void report_rank_refused(const char *file = __builtin_FILE(), int line = __builtin_LINE());

// Located, on standard error, line left open: a valid range asked for a
// number type without an encoding (CreateSDS); two writes more follow the
// location, the type and then the dataset name.
void report_range_type_refused(std::int32_t number_type, const char *sds_name,
                               const char *file = __builtin_FILE(), int line = __builtin_LINE());

// Located, on standard output: SDsetblocksize refused (CreateSDS).
void report_block_size_refused(const char *file = __builtin_FILE(), int line = __builtin_LINE());

// "-E- <file>:  Error seeking SDS\n" on standard output: a dataset name that
// is not in the file (getDims, get_type, getHDFattr).
void report_seek_error(const char *file = __builtin_FILE());

// "-E- rdSDS: SDS "<name>" not found.\n" on standard output.
void report_dataset_not_found(const char *sds_name);

// "Error reading attribute <name>\n" on standard output (get_hdfeos_meta).
void report_unreadable_attribute(const char *attr_name);

// "Unknown type code: <code>\n" on standard error (fmt_hdf_val, the listing).
void report_unknown_type(std::int32_t number_type);

}  // namespace quorvel

// Expands at the reporting statement so the position is the caller's.
#define QV_REPORT(out, ...) ::quorvel::report_located((out), __FILE__, __LINE__, __VA_ARGS__)
#define QV_ERROR(...) QV_REPORT(stderr, __VA_ARGS__)

#endif
