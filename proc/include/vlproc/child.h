// Child processes started from an argument vector (posix_spawn, never a shell line), each
// leading a process group of its own, with pipes, the null device or given descriptors as
// its standard streams and a pidfd to wait on. Where the kernel refuses pidfds (too old, or
// a seccomp filter) the end is looked for every kReapPollInterval instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vl::proc {

// A child that could not be started: carries the errno and the step that failed.
class LaunchError : public std::system_error {
 public:
  enum class Step { pipe, spawn };
  LaunchError(int err, const std::string& what, Step step = Step::spawn)
      : std::system_error(err, std::generic_category(), what), step_(step) {}
  Step step() const { return step_; }

 private:
  Step step_;
};

struct Spec {
  enum class Stream {
    nullDevice,
    pipe,        // a pipe whose other end the Child holds
    inherit,     // ours
    descriptor,  // a copy of the descriptor given beside it (inFd, outFd, errFd)
    sameAsOut,   // standard error only: wherever standard output goes
  };
  std::string path;                              // executable, not searched on PATH
  std::vector<std::string> argv;                 // argv[0] included
  std::optional<std::vector<std::string>> env;   // "NAME=value"; unset: this process's own
  std::string cwd;                               // empty: ours
  Stream in = Stream::nullDevice;
  Stream out = Stream::pipe;
  Stream err = Stream::pipe;
  int inFd = -1, outFd = -1, errFd = -1;  // for Stream::descriptor; ours, left open
  // A session of its own (and so a group of its own), for a child that outlives us.
  bool newSession = false;
};

// One launched child. Closes its descriptors when it goes away; a child that was neither
// reaped nor released by then is killed with its group and reaped, so nothing is left behind.
class Child {
 public:
  // Throws LaunchError.
  static Child launch(const Spec& spec);
  // Takes over a child started elsewhere (a forkpty child, which leads its own group); it
  // has no streams here.
  static Child adopt(pid_t pid);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Our ends of the child's streams (-1 for anything but a pipe, or once closed).
  int inFd() const { return in_; }
  int outFd() const { return out_; }
  int errFd() const { return err_; }
  // Readable once the child has ended; -1 where pidfds are refused.
  int pidFd() const { return pidfd_; }
  void closeIn();
  // Hand our ends of the child's streams over to the caller, who closes them.
  int takeIn();
  int takeOut();
  int takeErr();
  void closeOut();
  void closeErr();

  bool reaped() const { return reaped_; }
  // Reaps the child if it has ended; true once it is reaped.
  bool tryReap();
  // Waits for the child's end and reaps it.
  void reap();
  // True once the child has ended, reaped or not; never reaps it.
  bool hasEnded() const;
  // Waits up to `limit` for the child's end without reaping it; true once it has ended.
  bool waitEnded(std::chrono::milliseconds limit) const;
  // Waits up to `limit` for the child's end and reaps it; true once it is reaped.
  bool reapWithin(std::chrono::milliseconds limit);
  // The raw wait status once reaped.
  int status() const { return status_; }
  // Signals the child's process group (the child leads it), also once the child is reaped.
  void signalGroup(int sig);
  // Lets the child go on without us: it is no longer killed or reaped here. Closes our
  // descriptors and gives the pid.
  pid_t release();

 private:
  Child() = default;
  void closeAll();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// How often a child without a pidfd is looked at for its end.
inline constexpr std::chrono::milliseconds kReapPollInterval{20};

// The timeout for a poll that also waits for `child`'s end: `waitMs` (-1: none), cut to
// kReapPollInterval while the child runs without a pidfd.
int pollTimeout(const Child& child, int waitMs);

namespace detail {
// Tests only: while set, children get no pidfd, as where the kernel refuses them.
void setPidfdRefused(bool refused);
}  // namespace detail

// The exit status when the child exited, else the number of the signal that ended it.
int64_t terminationCode(int waitStatus);

// Writes all bytes to a pipe, blocking; a reader that went away gives false, never SIGPIPE.
bool writeAll(int fd, const char* data, size_t len);

}  // namespace vl::proc
