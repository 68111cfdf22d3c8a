// Small POSIX file helpers for the files the app writes whole: an owning descriptor, whole
// reads and writes, and the durable replace of one file in a folder through a temporary.
//
// A temporary file is held under an exclusive flock(2) by its writer from before it has a
// name until it is renamed into place. The kernel lets go of the lock when the writer dies,
// however it dies, so a temporary that nobody holds is one whose writer is gone: in this
// process, in another one, or on another computer where the folder is a share whose locks
// reach the server. A pid in the name could tell none of these apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace vl::app::fileio {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, giving the errno of a failed close (0 when it went well).
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Both give false with errno set on a failure.
bool writeAll(int fd, const std::string& bytes);
// Reads to the end, or until more than `limit` bytes have come (then `out` holds limit + 1).
bool readAll(int fd, std::string& out, size_t limit = std::string::npos);

// A fresh hidden name for a temporary file: ".vl-" and random hex, ".tmp".
std::string tempName();
// Whether `name` has that form.
bool isTempName(std::string_view name);

// This process's own note of a temporary it is writing, for as long as the object lives.
// Where a file system carries flock as a lock of the whole process (NFS), a lock does not
// keep the process's own cleaner off its own writer's file; the note does.
class WriterMark {
 public:
  WriterMark() = default;
  explicit WriterMark(int fd);
  WriterMark(WriterMark&& o) noexcept : dev_(o.dev_), ino_(o.ino_), set_(std::exchange(o.set_, false)) {}
  WriterMark& operator=(WriterMark&& o) noexcept;
  WriterMark(const WriterMark&) = delete;
  WriterMark& operator=(const WriterMark&) = delete;
  ~WriterMark() { clear(); }
  void clear();

 private:
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool set_ = false;
};

// A new temporary file of mode 0600, locked (see above). Where the file system allows it the
// file has no name until it is complete (O_TMPFILE), so a writer killed while writing leaves
// nothing at all; elsewhere it is made under a tempName(). errno in `error` when none could
// be made.
struct TempFile {
  Fd fd;
  int dir = -1;      // the folder it is in; not owned
  std::string name;  // empty while it has none
  int error = 0;
  WriterMark mark;
};
TempFile makeTempFile(int dir);
// Always under a tempName(): the way on file systems without nameless files.
TempFile makeNamedTempFile(int dir);
// The same in `staging` (a folder of this computer's own; -1 for none) when that is on the
// file system of `dir`, else in `dir`: a temporary made there never shows in `dir`.
TempFile makeTempFile(int dir, int staging);

// Writes `bytes` into the temporary file, fsyncs it and renames it over `name` in `dir`.
// Gives 0 or the errno of the step that failed; the temporary file is removed then. A
// temporary in a staging folder that turns out to be on another mount is written again in `dir`.
int finishReplace(TempFile& temp, const std::string& bytes, int dir, const std::string& name);

// Puts a temporary whose bytes are written already (through its fd) in place as `name` in
// `dir` with `mode`, replacing what was there; no fsync. Gives 0 or the errno of the step that
// failed: then the temporary has no name any more, but its fd still reads its bytes (EXDEV:
// `dir` is on another file system, so the bytes have to be copied there).
int placeWritten(TempFile& temp, int dir, const std::string& name, mode_t mode);

// Both in one: the file `name` in `dir` is the complete old one or the complete new one.
int replaceDurably(int dir, const std::string& name, const std::string& bytes, int staging = -1);

// Removes the temporaries in `dir` that no writer holds: regular files of ours under a
// tempName(), never links. A live writer's stays (also one of this process's, see
// WriterMark); so does one that cannot be judged (a file system without locks). Failures are
// ignored: the next write reports its own.
void removeStaleTemps(int dir);

}  // namespace vl::app::fileio
