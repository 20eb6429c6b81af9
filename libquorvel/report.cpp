// The library's reports, each fixed text written from here only, and the
// sink that takes every report meant for standard error.
#include "report.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "alloc.h"
#include "quorvel.h"

namespace {

// The host's handler and its pointer, always read and written together.
struct Sink {
    quorvel_report_handler handler = nullptr;
    void *user = nullptr;
};

std::mutex sink_mutex;
Sink sink;

Sink current_sink() {
    const std::lock_guard<std::mutex> lock(sink_mutex);
    return sink;
}

}  // namespace

namespace quorvel {

void report_send(const char *text, std::size_t length) {
    // The handler runs outside the lock: it may report, or set a new one.
    const Sink to = current_sink();
    if (to.handler != nullptr)
        to.handler(text, length, to.user);
    else
        std::fwrite(text, 1, length, stderr);
}

ReportText::~ReportText() {
    if (text_ != inline_) std::free(text_);
}

bool ReportText::reserve(std::size_t bytes) {
    if (length_ + bytes < capacity_) return true;
    std::size_t capacity = capacity_;
    while (length_ + bytes >= capacity) capacity *= 2;
    void *grown = text_ == inline_ ? heap_malloc(capacity) : heap_realloc(text_, capacity);
    if (grown == nullptr) return false;
    if (text_ == inline_) std::memcpy(grown, inline_, length_ + 1);
    text_ = static_cast<char *>(grown);
    capacity_ = capacity;
    return true;
}

ReportText &ReportText::add_args(const char *format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    // clang 14's analyzer loses track of va_start in the callers; the list is started.
    const int needed =
        std::vsnprintf(nullptr, 0, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    if (needed > 0) {
        const auto bytes = static_cast<std::size_t>(needed);
        if (!reserve(bytes)) {
            // Out of memory: what is held goes now, the piece as far as it fits.
            send();
            if (bytes >= capacity_) {
                std::vsnprintf(text_, capacity_, format, again);
                length_ = capacity_ - 1;
                va_end(again);
                return *this;
            }
        }
        std::vsnprintf(text_ + length_, capacity_ - length_, format, again);
        length_ += bytes;
    }
    va_end(again);
    return *this;
}

ReportText &ReportText::add(const char *format, ...) {
    va_list args;
    va_start(args, format);
    add_args(format, args);
    va_end(args);
    return *this;
}

ReportText &ReportText::locate(const char *file, int line) {
    return add("-E- %s line %d: ", file, line);
}

void ReportText::send() {
    if (length_ > 0) report_send(text_, length_);
    length_ = 0;
    text_[0] = '\0';
}

void report_located(std::FILE *out, const char *file, int line, const char *detail, ...) {
    va_list args;
    va_start(args, detail);
    if (out == stderr) {
        ReportText text;
        text.locate(file, line).add_args(detail, args);
        text.send();
    } else {
        std::fprintf(out, "-E- %s line %d: ", file, line);
        // clang 14's analyzer loses track of va_start here; the list is started.
        std::vfprintf(out, detail, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    }
    va_end(args);
}

void report_rank_refused(const char *file, int line) {
    report_located(stderr, file, line, "sd_create() expects to be passed a rank <= 3.  ");
}

void report_range_type_refused(std::int32_t number_type, const char *sds_name, const char *file,
                               int line) {
    ReportText text;
    text.locate(file, line)
        .add("Got unsupported number type (%d) ", number_type)
        .add("while trying to create SDS, \"%s\", ", sds_name);
    text.send();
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
    ReportText text;
    text.add("Unknown type code: %d\n", number_type);
    text.send();
}

void report_open_failure(char level, const char *path, const char *src_file,
                         std::int32_t src_line) {
    ReportText text;
    text.add("-%c- %s:%d: Cannot open file: %s\n", level, src_file, src_line, path);
    text.send();
}

}  // namespace quorvel

extern "C" {

void quorvel_set_report_handler(quorvel_report_handler handler, void *user) {
    const std::lock_guard<std::mutex> lock(sink_mutex);
    sink = Sink{handler, handler != nullptr ? user : nullptr};
}

}  // extern "C"
