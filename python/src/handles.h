// Open files as handles: an SD file (SDstart) and an H file with its V and
// AN interfaces (Hopen, Vstart, ANstart).  Every use goes through id(),
// under the HDF4 lock, so a closed handle is refused and a handle inherited
// by a forked child is reopened there first (read-only ones) or refused
// (writable ones, whose state belongs to the parent).
#ifndef QUORVEL_PYTHON_HANDLES_H
#define QUORVEL_PYTHON_HANDLES_H

#include <cstdint>
#include <string>

#include "hdf_lock.h"

namespace quorvel_python {

// A path as HDF4 takes it: str (UTF-8, surrogate escapes as their bytes),
// bytes or os.PathLike.  Refuses an embedded zero byte.
std::string path_argument(const pybind11::handle &path);

// What both kinds of open file share; subclasses open and end HDF4's ids.
// Call every member but the destructor under the lock.
class OpenFile : public Handle {
  public:
    OpenFile(std::string path, std::int32_t access) : path_(std::move(path)), access_(access) {}
    // Closes under the lock; a failure there is dropped (nothing to tell).
    ~OpenFile() override = default;
    // The file's id, reopened first in a forked child.
    std::int32_t id();
    // Ends HDF4's access; a second close does nothing.
    void close();
    bool closed() const { return id_ < 0 && !stale_; }
    const std::string &path() const { return path_; }
    std::int32_t access() const { return access_; }
    void after_fork() final;

  protected:
    // Opens the file (its id in id_) or fails; ends what it opened.
    virtual void open() = 0;
    virtual void end(std::int32_t id, bool quiet) = 0;
    // Called from the subclass's destructor, with the GIL held.
    void close_at_release() noexcept;
    std::int32_t id_ = -1;

  private:
    std::string path_;
    std::int32_t access_;
    bool stale_ = false;    // read-only, to reopen in this child
    bool foreign_ = false;  // writable, opened by the parent process
};

class SdFile final : public OpenFile {
  public:
    SdFile(std::string path, std::int32_t access);
    ~SdFile() override { close_at_release(); }

  private:
    void open() override;
    void end(std::int32_t id, bool quiet) override;
};

class HFile final : public OpenFile {
  public:
    HFile(std::string path, std::int32_t access);
    ~HFile() override { close_at_release(); }
    // The AN interface, started on first use.
    std::int32_t an_id();

  private:
    void open() override;
    void end(std::int32_t id, bool quiet) override;
    std::int32_t an_id_ = -1;
};

}  // namespace quorvel_python

#endif
