// quorvel_list: everything an HDF4 file holds, as text or JSON, over many
// files.  Each file is walked in a child process of its own: HDF4 itself
// crashes or hangs on some damaged files, and that must end only that
// file's walk.  Children run N at once; their outputs come out in the order
// the files were given.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "inventory.h"
#include "listing.h"
#include "render.h"
#include "runner.h"

namespace {

using qvlist::Status;

constexpr const char *program = "quorvel_list";

constexpr const char *help_text = R"(NAME
    quorvel_list - list everything an HDF4 file holds, as text or JSON

SYNOPSIS
    quorvel_list [--values] [--data N] [--json] [--all] [--no-check]
                 [--check-payloads] [-j N] [--timeout SECONDS] [--] FILE...
    quorvel_list --help

DESCRIPTION
    For each FILE, in the order given: its datasets (name, type, shape;
    then, indented, dimension names and sizes, compression, chunk lengths,
    fill value, scaling convention, and the attributes), its vdatas (name, class, records,
    fields), its vgroups (name, class, members by tag/ref and name), its
    file labels and descriptions, and its file attributes.

    Every file is walked in a child process of its own, so that a crash or
    a hang inside HDF4 ends only that file's walk. Unless --no-check is
    given, a file that fails the structural check is not opened in HDF4.

OPTIONS
    --values        print every attribute value (char8 in double quotes,
                    zero bytes and control characters as \x00-style escapes)
                    instead of the type, count and single value
    --data N        also the first N values of each dataset (at most
                    64 MiB of them)
    --json          one JSON array on standard output, one object per FILE
    --all           also the vdatas and vgroups that HDF4's SD layer keeps
                    for itself (classes Attr0.0, Var0.0, Dim0.0, ...)
    --no-check      skip the structural check
    --check-payloads
                    also decode the compressed payloads HDF4 decodes
                    unsafely (skipping Huffman, n-bit, deflate lengths,
                    old-style raster RLE, IMCOMP and JPEG images) before
                    opening the file; each is read once (none with
                    --no-check)
    -j N            walk N files at once (default: the number of cores)
    --timeout SECONDS
                    end a walk that takes longer (status "timeout")
    --              end of options: a FILE may then begin with '-'
    --help          this text

STATUS OF A FILE
    ok, invalid (refused by the check, or HDF4 cannot read it),
    not-found, not-a-file (a directory, FIFO or device: never opened),
    not-hdf4, crashed (HDF4 died walking it), timeout.
    As text, every status but ok is one line on standard error:
    "quorvel_list: FILE: STATUS: REASON".  As JSON it is the object's
    "status", with its "reason".

EXIT STATUS
    0 when every file is ok, 1 when any is not, 2 for a wrong command line.
    A closed standard output ends the run quietly; the status then covers
    the files written before it closed.
)";

struct Options {
    qvlist::ListOptions list;
    bool json = false;
    qvlist::RunOptions run;
};

// This tool's own options (see qvlist::ToolOption).
int list_option(const std::string &arg, const qvlist::TakeValue &take, Options *o) {
    std::string value;
    if (arg == "--values") {
        o->list.render.values = true;
    } else if (arg == "--json") {
        o->json = true;
    } else if (arg == "--all") {
        o->list.render.all = true;
        o->list.walk.all = true;
    } else if (arg == "--no-check") {
        o->list.walk.check = false;
    } else if (arg == "--check-payloads") {
        o->list.walk.payloads = true;
    } else if (take("--data", &value)) {
        long n = 0;
        if (!qvlist::parse_count(value.c_str(), 0, &n)) {
            std::fprintf(stderr, "%s: --data wants a count of values, not '%s'\n", program,
                         value.c_str());
            return 2;
        }
        o->list.walk.data = n;
        o->list.render.data = true;
    } else {
        return -1;
    }
    return 0;
}

// The child's work: walk the file and render it.
qvlist::Outcome list_file(const std::string &path, const Options &o) {
    qvlist::Outcome outcome;
    qvlist::ListOptions list = o.list;
    list.walk.leave_open = true;  // the child ends with the walk
    if (o.json) {
        outcome.status = qvlist::list_json(path, list, &outcome.body, &outcome.reason);
        return outcome;
    }
    qvlist::Inventory inventory;
    outcome.status = qvlist::walk_file(path.c_str(), list.walk, &inventory, &outcome.reason);
    if (outcome.status == Status::ok)
        outcome.body = qvlist::render_text(path, inventory, list.render);
    return outcome;
}

// Writes one file's output.  False when standard output is closed.
bool emit(const std::string &path, const qvlist::Outcome &r, const std::string &child_err,
          const Options &o, bool first) {
    if (o.json) {
        std::string out = first ? "[\n" : ",\n";
        out +=
            r.status == Status::ok ? r.body : qvlist::render_json_failure(path, r.status, r.reason);
        if (!qvlist::write_all(STDOUT_FILENO, out)) return false;
        if (!child_err.empty()) qvlist::write_all(STDERR_FILENO, child_err);
        return true;
    }
    if (!r.body.empty() && !qvlist::write_all(STDOUT_FILENO, r.body)) return false;
    std::string err = child_err;
    if (r.status != Status::ok) {
        err += qvlist::status_line(program, path, r);
    }
    if (!err.empty()) qvlist::write_all(STDERR_FILENO, err);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int started =
        qvlist::start_tool(argc, argv, program, help_text, &options.run,
                           [&](const std::string &arg, const qvlist::TakeValue &take) {
                               return list_option(arg, take, &options);
                           });
    if (started >= 0) return started;
    // A JSON object is written whole or not at all; text streams.
    options.run.stream = !options.json;
    bool closed = false;
    const int status = qvlist::run_files(
        program, options.run, [&](const std::string &path) { return list_file(path, options); },
        [&](const std::string &path, const qvlist::Outcome &r, const std::string &err, bool first) {
            return emit(path, r, err, options, first);
        },
        &closed);
    if (options.json && !closed) qvlist::write_all(STDOUT_FILENO, "\n]\n");
    return status;
}
