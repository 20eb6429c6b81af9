// Failures of the library and of HDF4 as exceptions of the package's one
// hierarchy (quorvel/errors.py).  A StatusError thrown anywhere in the
// module, also with the GIL released, becomes the class of its status.
#ifndef QUORVEL_PYTHON_ERRORS_H
#define QUORVEL_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorvel_python {

// Statuses beyond the library's own QUORVEL_* codes.
constexpr std::int32_t kClosed = 100;  // the file or handle was closed

class StatusError : public std::runtime_error {
  public:
    StatusError(std::int32_t status, const std::string &message)
        : std::runtime_error(message), status_(status) {}
    std::int32_t status() const { return status_; }

  private:
    std::int32_t status_;
};

// Throws StatusError with `what` and, after it, the reports the library
// wrote during this call (call with the HDF4 lock held).
[[noreturn]] void fail(std::int32_t status, const std::string &what);

// fail() unless status is QUORVEL_OK.
void check_status(std::int32_t status, const std::string &what);

void register_errors(pybind11::module_ &module);

}  // namespace quorvel_python

#endif
