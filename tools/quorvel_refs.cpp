// quorvel_refs: the reference set of each HDF4 file, so that Zarr readers
// read its datasets straight from the file's bytes.  Each file is screened
// and mapped in a child process of its own, as quorvel_list walks them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "inventory.h"
#include "quorvel.h"
#include "runner.h"

namespace {

using qvlist::Status;

constexpr const char *program = "quorvel_refs";

constexpr const char *help_text = R"(NAME
    quorvel_refs - byte-range references of HDF4 files, for Zarr readers

SYNOPSIS
    quorvel_refs [--url URL] [--output DIR] [--chunk-bytes N] [--codecs]
                 [--vdatas] [-j N] [--timeout SECONDS] [--] FILE...
    quorvel_refs --help

DESCRIPTION
    For each FILE, in the order given, writes its reference set: a JSON
    document in version 1 of the reference file format ({"version": 1,
    "refs": {...}}) that fsspec's ReferenceFileSystem and Zarr read as a
    group with one Zarr array per dataset, whose chunks are byte ranges of
    FILE, and with --vdatas one per vdata (its records, keyed
    "vdata:NAME").  Datasets and vdatas a Zarr reader cannot read from
    references are listed with their reason in the group's attribute
    "quorvel_unmapped".

    Every file is screened first: a file that fails the structural check
    (truncated, descriptors past its end, ...) is "invalid" and gets no
    references. Each file is mapped in a child process of its own, so that
    a crash or a hang inside HDF4 ends only that file's work.

OPTIONS
    --url URL       the URL written for FILE's bytes (default: its absolute
                    path); a URL ending in '/' is a folder, and each FILE's
                    is URL followed by the FILE's base name
    --output DIR    write each set to DIR/NAME.json (NAME: FILE's base
                    name) instead of standard output
    --chunk-bytes N cut contiguous datasets into chunks of about N bytes of
                    whole rows (default 4194304)
    --codecs        name the quorvel codecs (quorvel_rle, quorvel_nbit,
                    quorvel_skphuff: the Python package registers them) for
                    datasets coded with RLE, n-bit or skipping Huffman,
                    instead of listing them unmapped
    --vdatas        add the vdatas as arrays of records (a structured dtype:
                    zarr reads them; xarray's zarr engine cannot decode
                    big-endian records, quorvel.references.open_dataset
                    splits them into fields)
    -j N            map N files at once (default: the number of cores)
    --timeout SECONDS
                    end a file's work that takes longer (status "timeout")
    --              end of options: a FILE may then begin with '-'
    --help          this text

OUTPUT
    Without --output, each set is one line on standard output. For each
    FILE, one summary line on standard error:
    "quorvel_refs: FILE: ok: A arrays, C chunk keys, U unmapped" or
    "quorvel_refs: FILE: STATUS: REASON".

STATUS OF A FILE
    ok, invalid (refused by the check, or HDF4 cannot read it),
    not-found, not-a-file (a directory, FIFO or device: never opened),
    not-hdf4, crashed (HDF4 died on it), timeout.

EXIT STATUS
    0 when every file is ok, 1 when any is not (or a set cannot be
    written), 2 for a wrong command line.
)";

struct Options {
    qvlist::RunOptions run;
    std::string url;
    std::string output;
    long chunk_bytes = 0;
    bool codecs = false;
    bool vdatas = false;
};

int refs_option(const std::string &arg, const qvlist::TakeValue &take, Options *o) {
    std::string value;
    if (arg == "--codecs") {
        o->codecs = true;
    } else if (arg == "--vdatas") {
        o->vdatas = true;
    } else if (take("--url", &value)) {
        o->url = value;
    } else if (take("--output", &value)) {
        o->output = value;
    } else if (take("--chunk-bytes", &value)) {
        if (!qvlist::parse_count(value.c_str(), 1, &o->chunk_bytes)) {
            std::fprintf(stderr, "%s: --chunk-bytes wants a number of bytes, not '%s'\n", program,
                         value.c_str());
            return 2;
        }
    } else {
        return -1;
    }
    return 0;
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The index just past the JSON string that opens at text[at].
std::size_t string_end(const std::string &text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// The index just past the value (a string or a reference, a list of a
// string and numbers) that starts at text[at].  A document's text ends at
// its first '}' before a quote (each quote inside it is escaped), and
// inline data holds no quote: those are found without reading every byte.
std::size_t value_end(const std::string &text, std::size_t at) {
    if (at >= text.size()) return text.size();
    std::size_t end = std::string::npos;
    if (text.compare(at, 2, "\"{") == 0) {
        end = text.find("}\"", at);
        if (end != std::string::npos) end += 2;
    } else if (text.compare(at, 8, "\"base64:") == 0) {
        end = text.find('"', at + 1);
        if (end != std::string::npos) end += 1;
    } else if (text[at] == '[') {
        end = text.find(']', string_end(text, at + 1));
        if (end != std::string::npos) end += 1;
    } else {
        end = string_end(text, at);
    }
    return std::min(end, text.size());
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The summary line's counts, from one pass over the set's refs object (as
// the library writes it: keys and values with nothing between them):
// arrays are the keys ending in /.zarray, chunk keys those whose value is a
// reference or inline data; the unmapped datasets are the members of
// .zattrs's quorvel_unmapped.
std::string summary(const std::string &text) {
    std::size_t arrays = 0;
    std::size_t chunks = 0;
    std::string attrs;
    const std::size_t refs = text.find("\"refs\":{");
    std::size_t at = refs == std::string::npos ? text.size() : refs + 8;
    while (at < text.size() && text[at] == '"') {
        const std::size_t key_end = string_end(text, at);
        // Neither ".zattrs" nor "/.zarray" holds a character that is escaped.
        const std::string_view key(text.data() + at + 1, key_end - at - 2);
        const std::size_t value = key_end + 1;
        const std::size_t end = value_end(text, value);
        if (ends_with(key, "/.zarray")) {
            ++arrays;
        } else if (key == ".zattrs") {
            const auto decoded = nlohmann::json::parse(
                text.begin() + static_cast<std::ptrdiff_t>(value),
                text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
            if (decoded.is_string()) attrs = decoded.get<std::string>();
        } else if (text[value] == '[' || text.compare(value, 8, "\"base64:") == 0) {
            ++chunks;
        }
        at = end < text.size() && text[end] == ',' ? end + 1 : text.size();
    }
    const auto document = nlohmann::json::parse(attrs, nullptr, false);
    const std::size_t unmapped = document.is_object() && document.contains("quorvel_unmapped")
                                     ? document["quorvel_unmapped"].size()
                                     : 0;
    return std::to_string(arrays) + " arrays, " + std::to_string(chunks) + " chunk keys, " +
           std::to_string(unmapped) + " unmapped";
}

// The child's work: screen the file, then build its set.
qvlist::Outcome refs_file(const std::string &path, const Options &o) {
    qvlist::Outcome outcome;
    outcome.status = qvlist::screen_file(path.c_str(), false, &outcome.reason);
    if (outcome.status != Status::ok) return outcome;
    std::string url = o.url;
    if (!url.empty() && url.back() == '/') url += base_name(path);
    quorvel_refs_options options = QUORVEL_REFS_OPTIONS_INIT;
    options.url = url.empty() ? nullptr : url.c_str();
    options.chunk_bytes = o.chunk_bytes;
    options.codecs = o.codecs ? 1 : 0;
    options.vdatas = o.vdatas ? 1 : 0;
    char *text = nullptr;
    std::size_t length = 0;
    char reason[512] = "";
    const int32_t status =
        quorvel_refs_json(path.c_str(), &options, &text, &length, reason, sizeof reason);
    if (status != QUORVEL_OK) {
        outcome.status = status == QUORVEL_NOT_FOUND ? Status::not_found : Status::invalid;
        outcome.reason = reason[0] != '\0'              ? reason
                         : status == QUORVEL_NO_MEMORY  ? "out of memory"
                         : status == QUORVEL_HDF_FAILED ? "HDF4 cannot read the file"
                                                        : "refused by the structural check";
        return outcome;
    }
    outcome.body.reserve(length + 1);
    outcome.body.assign(text, length);
    std::free(text);
    outcome.reason = summary(outcome.body);
    outcome.body += '\n';
    return outcome;
}

bool write_file(const std::string &path, const std::string &text, std::string *error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const bool written = qvlist::write_all(fd, text);
    const int saved = errno;
    if (close(fd) != 0 || !written) {
        *error = std::strerror(written ? errno : saved);
        return false;
    }
    return true;
}

// Writes one file's set and its summary line.  False when standard output
// is closed.
bool emit(const std::string &path, const qvlist::Outcome &r, const std::string &child_err,
          const Options &o, bool *write_failed) {
    std::string line;
    if (r.status == Status::ok) {
        if (o.output.empty()) {
            if (!qvlist::write_all(STDOUT_FILENO, r.body)) return false;
        } else {
            const std::string target = o.output + "/" + base_name(path) + ".json";
            std::string error;
            if (!write_file(target, r.body, &error)) {
                line = std::string(program) + ": " + target + ": cannot write: " + error + '\n';
                *write_failed = true;
            }
        }
        line = std::string(program) + ": " + path + ": ok: " + r.reason + '\n' + line;
    } else {
        line = qvlist::status_line(program, path, r);
    }
    qvlist::write_all(STDERR_FILENO, child_err + line);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int started =
        qvlist::start_tool(argc, argv, program, help_text, &options.run,
                           [&](const std::string &arg, const qvlist::TakeValue &take) {
                               return refs_option(arg, take, &options);
                           });
    if (started >= 0) return started;
    bool write_failed = false;
    const int status = qvlist::run_files(
        program, options.run, [&](const std::string &path) { return refs_file(path, options); },
        [&](const std::string &path, const qvlist::Outcome &r, const std::string &err, bool) {
            return emit(path, r, err, options, &write_failed);
        },
        nullptr);
    return status != 0 || write_failed ? 1 : 0;
}
