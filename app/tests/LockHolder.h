// Another process that holds a file under flock(2) until the test ends it: a live writer of
// that file, as the cleaners of temporaries and locks see one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "process.h"
#include "wait.h"

namespace locktest {

// Whether another open file holds `path` under flock.
inline bool heldByOthers(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// One process (a shell that takes the lock, then becomes sleep), so ending it lets go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, const std::string& logPath = {})
      : pid_(vltest::spawn({"sh", "-c", "exec 9<>\"$1\" && flock 9 && exec sleep 600", "sh", path}, logPath)) {
    ready_ = vltest::waitUntil([&] { return heldByOthers(path); });
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Ends it as a kill -9 would end a writer.
  void end() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    vltest::terminate(pid_, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
  bool ready_ = false;
};

}  // namespace locktest
