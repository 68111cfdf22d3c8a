#include "vlproc/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "sigpipe_guard.h"

namespace vl::proc {
namespace {

std::atomic<bool> pidfdRefused{false};

// -1 where pidfd_open is refused (ENOSYS on older kernels, EPERM or ENOSYS from a seccomp
// filter); callers then poll for the end.
int pidfdOpen(pid_t pid) {
  if (pidfdRefused) {
    errno = ENOSYS;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Fd {
  int fd = -1;
  ~Fd() { closeFd(fd); }
};

struct Pipe {
  Fd r, w;
};

std::vector<char*> cArray(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child Child::launch(const Spec& spec) {
  using Stream = Spec::Stream;
  Pipe in, out, err;
  auto makePipe = [](Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw LaunchError(errno, "pipe", LaunchError::Step::pipe);
    p.r.fd = fds[0];
    p.w.fd = fds[1];
  };
  // A given descriptor is copied above the standard three first: the actions below may
  // replace 0-2 before it is read (a child's error going to our standard output).
  auto copyOf = [](Fd& copy, int fd) {
    copy.fd = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy.fd < 0) throw LaunchError(fd < 0 ? EBADF : errno, "descriptor");
  };
  Fd inCopy, outCopy, errCopy;
  if (spec.in == Stream::pipe) makePipe(in);
  if (spec.out == Stream::pipe) makePipe(out);
  if (spec.err == Stream::pipe) makePipe(err);
  if (spec.in == Stream::descriptor) copyOf(inCopy, spec.inFd);
  if (spec.out == Stream::descriptor) copyOf(outCopy, spec.outFd);
  if (spec.err == Stream::descriptor) copyOf(errCopy, spec.errFd);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto wire = [&fa](Stream kind, int target, const Pipe& p, const Fd& copy) {
    const bool childReads = target == 0;
    switch (kind) {
      case Stream::nullDevice:
        posix_spawn_file_actions_addopen(&fa, target, "/dev/null", childReads ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::pipe:
        posix_spawn_file_actions_adddup2(&fa, childReads ? p.r.fd : p.w.fd, target);
        break;
      case Stream::descriptor:
        posix_spawn_file_actions_adddup2(&fa, copy.fd, target);
        break;
      case Stream::sameAsOut:
        if (target == 2) posix_spawn_file_actions_adddup2(&fa, 1, 2);
        break;
      case Stream::inherit:
        break;
    }
  };
  wire(spec.in, 0, in, inCopy);
  wire(spec.out, 1, out, outCopy);
  wire(spec.err, 2, err, errCopy);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.newSession) {
    flags |= POSIX_SPAWN_SETSID;  // leads its group too
  } else {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  auto argv = cArray(spec.argv);
  std::vector<char*> envp;
  if (spec.env) envp = cArray(*spec.env);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.path.c_str(), &fa, &attr, argv.data(), spec.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw LaunchError(rc, "launch " + spec.path);

  Child c;
  c.pid_ = pid;
  c.pidfd_ = pidfdOpen(pid);
  std::swap(c.in_, in.w.fd);
  std::swap(c.out_, out.r.fd);
  std::swap(c.err_, err.r.fd);
  return c;
}

Child Child::adopt(pid_t pid) {
  Child c;
  c.pid_ = pid;
  c.pidfd_ = pidfdOpen(pid);
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_), pidfd_(o.pidfd_), reaped_(o.reaped_), status_(o.status_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = o.pidfd_ = -1;
  o.reaped_ = true;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    signalGroup(SIGKILL);
    reap();
  }
  closeAll();
}

void Child::closeAll() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  closeFd(pidfd_);
}

void Child::closeIn() { closeFd(in_); }
int Child::takeIn() { return std::exchange(in_, -1); }
int Child::takeOut() { return std::exchange(out_, -1); }
int Child::takeErr() { return std::exchange(err_, -1); }
void Child::closeOut() { closeFd(out_); }
void Child::closeErr() { closeFd(err_); }

pid_t Child::release() {
  const pid_t pid = pid_;
  closeAll();
  pid_ = -1;
  reaped_ = true;
  return pid;
}

bool Child::tryReap() {
  if (reaped_) return true;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
  } else if (r < 0 && errno == ECHILD) {
    reaped_ = true;  // reaped elsewhere; the status is lost
  }
  return reaped_;
}

void Child::reap() {
  while (!reaped_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) {
      reaped_ = true;
      status_ = st;
    } else if (r < 0 && errno != EINTR) {
      reaped_ = true;
    }
  }
}

void Child::signalGroup(int sig) {
  // Also after the leader was reaped: its group lives on while a member holds our pipes.
  if (pid_ > 0) ::kill(-pid_, sig);
}

bool Child::hasEnded() const {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by its owner, who may hold a lock for that.
  const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc < 0) return errno == ECHILD;
  return info.si_pid != 0;
}

bool Child::waitEnded(std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (hasEnded()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
    if (left <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    ::poll(&p, 1, pollTimeout(*this, static_cast<int>(std::min<long long>(left, 1 << 30))));
  }
}

bool Child::reapWithin(std::chrono::milliseconds limit) {
  if (waitEnded(limit)) reap();
  return reaped_;
}

int pollTimeout(const Child& child, int waitMs) {
  if (child.reaped() || child.pidFd() >= 0) return waitMs;
  const int interval = static_cast<int>(kReapPollInterval.count());
  return waitMs < 0 || waitMs > interval ? interval : waitMs;
}

namespace detail {
void setPidfdRefused(bool refused) { pidfdRefused = refused; }
}  // namespace detail

int64_t terminationCode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return WTERMSIG(st);
  return -1;
}

bool writeAll(int fd, const char* data, size_t len) {
  detail::SigpipeGuard guard;
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vl::proc
