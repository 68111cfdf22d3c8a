// Small POSIX file helpers for the files the app puts into the sync folder: an owning
// descriptor, whole reads and writes, and the durable replace of one file in a folder.
#pragma once

#include <string>
#include <utility>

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

// A new temporary file of mode 0600 in `dir` under a fresh name; errno when none could be made.
struct TempFile {
  Fd fd;
  std::string name;
  int error = 0;
};
TempFile makeTempFile(int dir);

// Writes `bytes` into the temporary file, fsyncs it and renames it over `name` in `dir`.
// Gives 0 or the errno of the step that failed; the temporary file is removed then.
int finishReplace(int dir, TempFile& temp, const std::string& bytes, const std::string& name);

// Both in one: the file `name` in `dir` is the complete old one or the complete new one.
int replaceDurably(int dir, const std::string& name, const std::string& bytes);

}  // namespace vl::app::fileio
