// The library's reports, each fixed text written from here only.
#include "report.h"

#include <cstdarg>

namespace quorvel {

void report_located(std::FILE *out, const char *file, int line, const char *detail, ...) {
    std::fprintf(out, "-E- %s line %d: ", file, line);
    va_list args;
    va_start(args, detail);
    // clang 14's analyzer loses track of va_start here; the list is started.
    std::vfprintf(out, detail, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
}

void report_rank_refused(const char *file, int line) {
    report_located(stderr, file, line, "sd_create() expects to be passed a rank <= 3.  ");
}

void report_range_type_refused(std::int32_t number_type, const char *sds_name, const char *file,
                               int line) {
    report_located(stderr, file, line, "Got unsupported number type (%d) ", number_type);
    std::fprintf(stderr, "while trying to create SDS, \"%s\", ", sds_name);
}

void report_block_size_refused(const char *file, int line) {
    report_located(stdout, file, line, "Could not enlarge the HDF block size.\n");
}

void report_seek_error(const char *file) {
    std::printf("-E- %s:  Error seeking SDS\n", file);
}

void report_dataset_not_found(const char *sds_name) {
    std::printf("-E- %s: SDS \"%s\" not found.\n", "rdSDS", sds_name);
}

void report_unreadable_attribute(const char *attr_name) {
    std::printf("Error reading attribute %s\n", attr_name);
}

void report_unknown_type(std::int32_t number_type) {
    std::fprintf(stderr, "Unknown type code: %d\n", number_type);
}

}  // namespace quorvel
