// The process-wide lock around every HDF4 call, and what a call needs
// around it: the global interpreter lock released while waiting and
// working, the library's reports collected for the exception, and the
// handles inherited across fork made safe before anything else runs.
#ifndef QUORVEL_PYTHON_HDF_LOCK_H
#define QUORVEL_PYTHON_HDF_LOCK_H

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>

namespace quorvel_python {

// Something that holds HDF4 state of an open file.  After a fork the child
// calls after_fork() on each, under the lock, before its first HDF4 call.
class Handle {
  public:
    Handle();
    virtual ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    virtual void after_fork() = 0;
};

// The lock itself; hold it only with the GIL released (HdfCall does both).
std::mutex &hdf_mutex();

// Called with the lock held, at the start of every call: the fork cleanup
// when this is a new child, and an empty report buffer.
void begin_call();

// The library's reports since begin_call (the report sink fills it).
std::string take_reports();

// Runs `work` with the GIL released and the HDF4 lock held.  The lock is
// released before the GIL is taken back, so no thread ever holds the lock
// while it waits for the GIL.
template <class Work>
auto locked(Work &&work) -> decltype(work()) {
    pybind11::gil_scoped_release nogil;
    std::lock_guard<std::mutex> guard(hdf_mutex());
    begin_call();
    return work();
}

// Installs the fork handlers and the report sink; once, at import.
void init_hdf_lock();

}  // namespace quorvel_python

#endif
