// What the tools that work over many files share: their common options
// (-j, --timeout, --, --help) and the runner that gives each file a child
// process of its own (HDF4 crashes or hangs on some damaged files, and that
// must end only that file's work), N at once, their outputs in the order the
// files were given.
#ifndef QUORVEL_TOOLS_RUNNER_H
#define QUORVEL_TOOLS_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "inventory.h"

namespace qvlist {

struct RunOptions {
    long jobs = 0;        // children at once; 0: the number of cores
    double timeout = 0;   // seconds a child may take; 0: no limit
    bool stream = false;  // the first file's body goes out as it comes
    std::vector<std::string> files;
};

// Takes the value of an option spelt `name` ("--data N", "--data=N", "-jN")
// from the argument at hand into *value; false when it is not that option.
using TakeValue = std::function<bool(const std::string &name, std::string *value)>;

// A tool's own options: returns 0 when `arg` was one (taken), 2 after
// reporting a bad value, -1 for an option it does not know.
using ToolOption = std::function<int(const std::string &arg, const TakeValue &take)>;

// Parses the command line: FILE operands, --, --help, -j N and
// --timeout SECONDS here, every other option through `tool`.  Returns 0 to
// run, 1 after --help, 2 for a wrong command line (reported on standard
// error as "<program>: ...").
int parse_command_line(int argc, char **argv, const char *program, RunOptions *options,
                       const ToolOption &tool);

// The start of a tool's main: parses the command line, prints `help` for
// --help, and ignores SIGPIPE (a closed output shows as a failed write).
// Returns -1 to run, else the exit status (0 after --help, 2 for a wrong
// command line).
int start_tool(int argc, char **argv, const char *program, const char *help, RunOptions *options,
               const ToolOption &tool);

bool parse_count(const char *text, long low, long *out);

// What one file's child produced.
struct Outcome {
    Status status = Status::crashed;
    std::string body;    // its output (empty unless the status is ok)
    std::string reason;  // one line for any status but ok
};

// The work on one file, run in its child.
using Work = std::function<Outcome(const std::string &path)>;

// Writes one file's outcome and what its child wrote on standard error, in
// the order of the files; `first` for the first file.  False when standard
// output is closed.
using Emit = std::function<bool(const std::string &path, const Outcome &outcome,
                                const std::string &child_err, bool first)>;

// Runs `work` on every file, each in a child of its own, and emits the
// outcomes.  Returns 0 when every file is ok, 1 when any is not or the run
// failed (reported); *closed (may be NULL) tells that standard output closed,
// which ends the run quietly.
int run_files(const char *program, const RunOptions &options, const Work &work, const Emit &emit,
              bool *closed);

bool write_all(int fd, const std::string &bytes);

// The standard-error line of a file that is not ok:
// "PROGRAM: FILE: STATUS: REASON\n".
std::string status_line(const char *program, const std::string &path, const Outcome &outcome);

}  // namespace qvlist

#endif
