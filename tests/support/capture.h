// Byte-exact capture of what a piece of code writes to standard output and
// standard error, through the file descriptors (so printf from any library
// is seen, open lines and trailing spaces included).
#ifndef QUORVEL_TEST_CAPTURE_H
#define QUORVEL_TEST_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace qvtest {

struct Output {
    std::string out;
    std::string err;
};

class FdRedirect {
  public:
    explicit FdRedirect(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd)) {
        std::fflush(nullptr);
        dup2(fileno(file_), fd_);
    }
    FdRedirect(const FdRedirect &) = delete;
    FdRedirect &operator=(const FdRedirect &) = delete;
    ~FdRedirect() {
        restore();
        std::fclose(file_);
    }
    // Puts the descriptor back and returns everything written meanwhile.
    std::string finish() {
        restore();
        std::string text;
        std::rewind(file_);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
        return text;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    std::FILE *file_;
    int saved_;
};

template <typename F>
Output capture(F &&fn) {
    FdRedirect out(STDOUT_FILENO);
    FdRedirect err(STDERR_FILENO);
    std::forward<F>(fn)();
    Output result;
    result.err = err.finish();
    result.out = out.finish();
    return result;
}

}  // namespace qvtest

#endif
