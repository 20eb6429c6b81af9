// Every report the library writes: the located form (QV_ERROR) for echoes of
// failed calls, and one function for each fixed message.  Reports that name
// a source file or line take the caller's by default, so a report reads the
// same from whichever file makes it.  What goes to standard error goes
// through the report sink (report_send), which a host may redirect.
#ifndef QUORVEL_REPORT_H
#define QUORVEL_REPORT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quorvel {

// Hands `length` bytes of one report (text[length] is a zero byte) to the
// host's handler, or writes them to standard error when there is none.
void report_send(const char *text, std::size_t length);

// One report built in pieces and sent whole, so a handler receives it in
// one call.  The text lives in the object up to 512 bytes, then on the heap;
// when the heap is out, what is held so far is sent and the rest follows as
// a new piece, so no byte is lost (a single piece that cannot be held at all
// is cut to 511 bytes).
class ReportText {
  public:
    ReportText() = default;
    ReportText(const ReportText &) = delete;
    ReportText &operator=(const ReportText &) = delete;
    ~ReportText();
    [[gnu::format(printf, 2, 3)]] ReportText &add(const char *format, ...);
    ReportText &add_args(const char *format, std::va_list args);
    // "-E- <file> line <line>: ".
    ReportText &locate(const char *file, int line);
    // Sends what is held and empties the text.
    void send();

  private:
    bool reserve(std::size_t bytes);
    char inline_[512] = {};
    char *text_ = inline_;
    std::size_t length_ = 0;
    std::size_t capacity_ = sizeof inline_;
};

// Writes "-E- <file> line <line>: " and then the formatted detail to `out`
// (through the sink when `out` is standard error); the detail decides
// whether the line is closed.
[[gnu::format(printf, 4, 5)]] void report_located(std::FILE *out, const char *file, int line,
                                                  const char *detail, ...);

// Located, on standard error, line left open: a rank above 3 (sd_create).
void report_rank_refused(const char *file = __builtin_FILE(), int line = __builtin_LINE());

// Located, on standard error, line left open: a valid range asked for a
// number type without an encoding (CreateSDS), then the type and the
// dataset name.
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

// "-<level>- <src_file>:<src_line>: Cannot open file: <path>\n" on standard
// error (fopen_warn with 'W', fopen_err with 'E').
void report_open_failure(char level, const char *path, const char *src_file, std::int32_t src_line);

}  // namespace quorvel

// Expands at the reporting statement so the position is the caller's.
#define QV_REPORT(out, ...) ::quorvel::report_located((out), __FILE__, __LINE__, __VA_ARGS__)
#define QV_ERROR(...) QV_REPORT(stderr, __VA_ARGS__)

#endif
