// Local child processes for This Computer: launched with posix_spawn from an argument
// vector, each in a process group of its own, with pipes or the null device as its
// standard streams and a pidfd to wait on. Where the kernel refuses pidfds (too old, or a
// seccomp filter) the end is looked for every kReapPollInterval instead. No shell line is
// built here.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vl::app {

// The process facility's launch failure (not a VLError): carries the errno.
class LaunchError : public std::system_error {
 public:
  LaunchError(int err, const std::string& what) : std::system_error(err, std::generic_category(), what) {}
};

struct ChildSpec {
  enum class Stream { nullDevice, pipe };
  std::string path;               // executable, not searched on PATH
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // "NAME=value"
  std::string cwd;                // empty: the app's own
  Stream in = Stream::nullDevice;
  Stream out = Stream::pipe;
  Stream err = Stream::pipe;
};

// One launched child. Closes its descriptors when it goes away; a child that was not
// reaped by then is killed with its group and reaped, so nothing is left behind.
class ChildProcess {
 public:
  // Throws LaunchError.
  static ChildProcess launch(const ChildSpec& spec);
  // Takes over a child started elsewhere (a forkpty child, which leads its own group); it
  // has no streams here.
  static ChildProcess adopt(pid_t pid);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Our ends of the child's streams (-1 for the null device or once closed).
  int inFd() const { return in_; }
  int outFd() const { return out_; }
  int errFd() const { return err_; }
  // Readable once the child has ended; -1 where pidfds are refused.
  int pidFd() const { return pidfd_; }
  void closeIn();
  // Hands our end of the child's input over to the caller, who closes it.
  int takeIn();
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
  // The raw wait status once reaped.
  int status() const { return status_; }
  // Signals the child's process group (the child leads it), also once the child is reaped.
  void signalGroup(int sig);

 private:
  ChildProcess() = default;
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
int childPollTimeout(const ChildProcess& child, int waitMs);

namespace detail {
// Tests only: while set, children get no pidfd, as where the kernel refuses them.
void setPidfdRefused(bool refused);
}  // namespace detail

// The exit status when the child exited, else the number of the signal that ended it.
int64_t terminationCode(int waitStatus);

// Text from a child: UTF-8 with invalid sequences replaced by U+FFFD.
QString decodeChildText(const QByteArray& bytes);

// What a bounded run of a child gave.
struct BoundedRun {
  QByteArray out;
  QByteArray err;
  int status = 0;
  bool timedOut = false;
};

// Feeds `input` (when the child's stdin is a pipe) and reads its output and error pipes
// together until both reach end of file and the child has ended. When that has not
// happened by `limit`, the child's group gets SIGTERM; 2 s later it gets SIGKILL and
// reading stops, so the run always ends. SIGPIPE from an input the child closed is ignored.
BoundedRun runBounded(ChildProcess& child, const QByteArray& input, std::chrono::milliseconds limit);

// Grace between the terminate request at the limit and the forced kill.
inline constexpr std::chrono::milliseconds kKillGrace{2000};

// Writes all bytes to a pipe, blocking; a reader that went away gives false, never SIGPIPE.
bool writeAllToPipe(int fd, const char* data, size_t len);

}  // namespace vl::app
