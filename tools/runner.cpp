// The common options and the runner of the tools that work over many files.
#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvlist {

namespace {

bool parse_seconds(const char *text, double *out) {
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0) || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One file's child, its two pipes and what came through them.
struct Job {
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;
    double deadline = 0;
    bool timed_out = false;
    bool done = false;
    int wait_status = 0;
};

#ifdef QUORVEL_LIST_TEST_HOOKS
// Test builds only: the work on the file named here never ends, as a hung
// HDF4 call would not.
void test_hang(const char *path) {
    const char *hang = std::getenv("QUORVEL_LIST_TEST_HANG");
    if (hang == nullptr || std::strcmp(hang, path) != 0) return;
    for (;;) pause();
}
#endif

// The child: does the work and writes its output, then a zero byte, the
// status word, a zero byte and the reason.  No trailer means it died.
[[noreturn]] void run_child(const std::string &path, const Work &work) {
#ifdef QUORVEL_LIST_TEST_HOOKS
    test_hang(path.c_str());
#endif
    // glibc reports stack smashing on the terminal unless told otherwise.
    setenv("LIBC_FATAL_STDERR_", "1", 1);
    const Outcome outcome = work(path);
    std::string out = outcome.status == Status::ok ? outcome.body : std::string();
    out += '\0';
    out += status_word(outcome.status);
    out += '\0';
    out += outcome.reason;
    _exit(write_all(STDOUT_FILENO, out) ? 0 : 3);
}

bool start(Job *job, const std::string &path, const RunOptions &o, const Work &work) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    // A child blocked on a full pipe waits for the parent to be scheduled:
    // a pipe as large as Linux allows by default lets most children write
    // their whole output at once.
    fcntl(out_pipe[1], F_SETPIPE_SZ, 1 << 20);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        run_child(path, work);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return false;
    }
    job->pid = pid;
    job->out_fd = out_pipe[0];
    job->err_fd = err_pipe[0];
    job->deadline = o.timeout > 0 ? now_seconds() + o.timeout : 0;
    return true;
}

// Reads what is there; closes the descriptor at its end.
void drain(int *fd, std::string *into) {
    char buffer[65536];
    const ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(*fd);
        *fd = -1;
    }
}

void finish_if_closed(Job *job) {
    if (job->out_fd >= 0 || job->err_fd >= 0 || job->done) return;
    while (waitpid(job->pid, &job->wait_status, 0) < 0 && errno == EINTR) {
    }
    job->done = true;
}

Outcome outcome_of(const Job &job, const RunOptions &o) {
    Outcome r;
    const std::size_t end = job.out.find('\0');
    if (end != std::string::npos) {
        r.body = job.out.substr(0, end);
        const std::size_t word_end = job.out.find('\0', end + 1);
        const std::string word = job.out.substr(end + 1, word_end - end - 1);
        if (word_end != std::string::npos) r.reason = job.out.substr(word_end + 1);
        for (const Status s : {Status::ok, Status::invalid, Status::not_found, Status::not_a_file,
                               Status::not_hdf4, Status::crashed, Status::timeout}) {
            if (word == status_word(s)) r.status = s;
        }
        return r;
    }
    r.body = job.out;
    char text[160];
    if (job.timed_out) {
        r.status = Status::timeout;
        std::snprintf(text, sizeof text, "no result after %g seconds", o.timeout);
    } else if (WIFSIGNALED(job.wait_status)) {
        const int sig = WTERMSIG(job.wait_status);
        std::snprintf(text, sizeof text, "HDF4 crashed reading the file (signal %d, %s)", sig,
                      strsignal(sig));
    } else {
        std::snprintf(text, sizeof text, "the walk ended with exit status %d",
                      WIFEXITED(job.wait_status) ? WEXITSTATUS(job.wait_status) : -1);
    }
    r.reason = text;
    return r;
}

// The body of the child now first in line goes out as it comes, up to its
// end (the zero byte before the status); nothing of it is kept.  False when
// standard output is closed.
bool stream_head(Job *job) {
    const std::size_t end = std::min(job->out.find('\0'), job->out.size());
    if (end == 0) return true;
    if (!write_all(STDOUT_FILENO, job->out.substr(0, end))) return false;
    job->out.erase(0, end);
    return true;
}

void stop_all(std::vector<Job> *jobs) {
    for (Job &job : *jobs) {
        if (job.pid <= 0 || job.done) continue;
        kill(job.pid, SIGKILL);
        if (job.out_fd >= 0) close(job.out_fd);
        if (job.err_fd >= 0) close(job.err_fd);
        waitpid(job.pid, nullptr, 0);
        job.done = true;
    }
}

}  // namespace

bool parse_count(const char *text, long low, long *out) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low) return false;
    *out = value;
    return true;
}

int parse_command_line(int argc, char **argv, const char *program, RunOptions *o,
                       const ToolOption &tool) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            o->files.push_back(arg);
            continue;
        }
        // The value of an option: "--data N", "--data=N" or "-jN".
        bool has_value = false;
        const TakeValue take_value = [&](const std::string &name, std::string *value) {
            if (arg.compare(0, name.size() + 1, name + "=") == 0 && name.size() > 2) {
                *value = arg.substr(name.size() + 1);
            } else if (name.size() == 2 && arg.size() > 2 && arg.compare(0, 2, name) == 0) {
                *value = arg.substr(2);
            } else if (arg == name && i + 1 < argc) {
                *value = argv[++i];
            } else {
                return false;
            }
            has_value = true;
            return true;
        };
        std::string value;
        if (arg == "--") {
            options_end = true;
        } else if (arg == "--help") {
            return 1;
        } else if (take_value("-j", &value)) {
            if (!parse_count(value.c_str(), 1, &o->jobs)) {
                std::fprintf(stderr, "%s: -j wants a number of files at once, not '%s'\n", program,
                             value.c_str());
                return 2;
            }
        } else if (take_value("--timeout", &value)) {
            if (!parse_seconds(value.c_str(), &o->timeout)) {
                std::fprintf(stderr, "%s: --timeout wants seconds above 0, not '%s'\n", program,
                             value.c_str());
                return 2;
            }
        } else {
            const int taken = tool(arg, take_value);
            if (taken == 2) return 2;
            if (taken != 0) {
                std::fprintf(stderr, "%s: %s option '%s'\n", program,
                             has_value ? "bad value for" : "unknown or incomplete", arg.c_str());
                return 2;
            }
        }
    }
    if (o->files.empty()) {
        std::fprintf(stderr, "%s: no FILE given (see %s --help)\n", program, program);
        return 2;
    }
    if (o->jobs == 0) o->jobs = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}

int start_tool(int argc, char **argv, const char *program, const char *help, RunOptions *o,
               const ToolOption &tool) {
    const int parsed = parse_command_line(argc, argv, program, o, tool);
    if (parsed == 1) {
        std::fputs(help, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (parsed != 0) return 2;
    signal(SIGPIPE, SIG_IGN);
    return -1;
}

std::string status_line(const char *program, const std::string &path, const Outcome &outcome) {
    return std::string(program) + ": " + path + ": " + status_word(outcome.status) + ": " +
           outcome.reason + '\n';
}

bool write_all(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int run_files(const char *program, const RunOptions &o, const Work &work, const Emit &emit,
              bool *closed) {
    if (closed != nullptr) *closed = false;
    const auto stop_closed = [&](std::vector<Job> *jobs, bool failed) {
        stop_all(jobs);
        if (closed != nullptr) *closed = true;
        return failed ? 1 : 0;
    };
    const std::size_t n = o.files.size();
    std::vector<Job> jobs(n);
    std::size_t next = 0, head = 0, active = 0;
    bool failed = false;
    while (head < n) {
        // Children finished ahead of a slow one wait in memory for it: at
        // most a few per child.
        const std::size_t window = std::max<std::size_t>(4 * static_cast<std::size_t>(o.jobs), 64);
        while (active < static_cast<std::size_t>(o.jobs) && next < n && next < head + window) {
            if (!start(&jobs[next], o.files[next], o, work)) {
                std::fprintf(stderr, "%s: cannot start a walk: %s\n", program,
                             std::strerror(errno));
                stop_all(&jobs);
                return 1;
            }
            ++next;
            ++active;
        }
        // Finished children go out as soon as every earlier one has.
        while (head < n && jobs[head].done) {
            const Outcome r = outcome_of(jobs[head], o);
            if (!emit(o.files[head], r, jobs[head].err, head == 0))
                return stop_closed(&jobs, failed);
            failed = failed || r.status != Status::ok;
            jobs[head] = Job{};
            jobs[head].done = true;
            ++head;
        }
        if (head >= n) break;

        std::vector<pollfd> fds;
        std::vector<std::size_t> owners;
        double wake = 0;
        for (std::size_t i = head; i < next; ++i) {
            for (const int fd : {jobs[i].out_fd, jobs[i].err_fd}) {
                if (fd < 0) continue;
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(i);
            }
            if (jobs[i].deadline > 0 && !jobs[i].timed_out && !jobs[i].done &&
                (wake == 0 || jobs[i].deadline < wake))
                wake = jobs[i].deadline;
        }
        int wait_ms = -1;
        if (wake > 0) wait_ms = static_cast<int>(std::max(0.0, (wake - now_seconds()) * 1000) + 1);
        if (!fds.empty() && poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
            std::fprintf(stderr, "%s: poll: %s\n", program, std::strerror(errno));
            stop_all(&jobs);
            return 1;
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Job &job = jobs[owners[k]];
            if (fds[k].fd == job.out_fd) {
                drain(&job.out_fd, &job.out);
            } else {
                drain(&job.err_fd, &job.err);
            }
        }
        // Without streaming a body is written whole or not at all, for a
        // child may still crash or time out after writing part of it.
        if (o.stream && !stream_head(&jobs[head])) return stop_closed(&jobs, failed);
        const double now = now_seconds();
        for (std::size_t i = head; i < next; ++i) {
            Job &job = jobs[i];
            if (job.done) continue;
            if (job.deadline > 0 && !job.timed_out && now >= job.deadline) {
                kill(job.pid, SIGKILL);
                job.timed_out = true;
            }
            finish_if_closed(&job);
            if (job.done) --active;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace qvlist
