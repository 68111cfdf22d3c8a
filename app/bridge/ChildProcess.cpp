#include "bridge/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace vl::app {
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

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    closeFd(r);
    closeFd(w);
  }
};

// Blocks SIGPIPE on this thread while alive; a SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

std::vector<char*> cArray(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess ChildProcess::launch(const ChildSpec& spec) {
  Pipe in, out, err;
  auto makePipe = [](Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw LaunchError(errno, "pipe");
    p.r = fds[0];
    p.w = fds[1];
  };
  if (spec.in == ChildSpec::Stream::pipe) makePipe(in);
  if (spec.out == ChildSpec::Stream::pipe) makePipe(out);
  if (spec.err == ChildSpec::Stream::pipe) makePipe(err);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto wire = [&fa](const Pipe& p, bool childReads, int target, ChildSpec::Stream kind) {
    if (kind == ChildSpec::Stream::pipe)
      posix_spawn_file_actions_adddup2(&fa, childReads ? p.r : p.w, target);
    else
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", childReads ? O_RDONLY : O_WRONLY, 0);
  };
  wire(in, true, 0, spec.in);
  wire(out, false, 1, spec.out);
  wire(err, false, 2, spec.err);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  auto argv = cArray(spec.argv);
  auto envp = cArray(spec.env);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw LaunchError(rc, "launch " + spec.path);

  ChildProcess c;
  c.pid_ = pid;
  c.pidfd_ = pidfdOpen(pid);
  c.in_ = in.w;
  in.w = -1;
  c.out_ = out.r;
  out.r = -1;
  c.err_ = err.r;
  err.r = -1;
  return c;
}

ChildProcess ChildProcess::adopt(pid_t pid) {
  ChildProcess c;
  c.pid_ = pid;
  c.pidfd_ = pidfdOpen(pid);
  return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_), pidfd_(o.pidfd_), reaped_(o.reaped_), status_(o.status_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = o.pidfd_ = -1;
  o.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    signalGroup(SIGKILL);
    reap();
  }
  closeAll();
}

void ChildProcess::closeAll() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  closeFd(pidfd_);
}

void ChildProcess::closeIn() { closeFd(in_); }
int ChildProcess::takeIn() {
  int fd = in_;
  in_ = -1;
  return fd;
}
void ChildProcess::closeOut() { closeFd(out_); }
void ChildProcess::closeErr() { closeFd(err_); }

bool ChildProcess::tryReap() {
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

void ChildProcess::reap() {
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

void ChildProcess::signalGroup(int sig) {
  // Also after the leader was reaped: its group lives on while a member holds our pipes.
  if (pid_ > 0) ::kill(-pid_, sig);
}

bool ChildProcess::hasEnded() const {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by its owner, who may hold a lock for that.
  const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc < 0) return errno == ECHILD;
  return info.si_pid != 0;
}

bool ChildProcess::waitEnded(std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (hasEnded()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
    if (left <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    ::poll(&p, 1, childPollTimeout(*this, static_cast<int>(std::min<long long>(left, 1 << 30))));
  }
}

int childPollTimeout(const ChildProcess& child, int waitMs) {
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

QString decodeChildText(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

bool writeAllToPipe(int fd, const char* data, size_t len) {
  SigpipeGuard guard;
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

BoundedRun runBounded(ChildProcess& child, const QByteArray& input, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  SigpipeGuard guard;
  BoundedRun run;
  const Clock::time_point deadline = Clock::now() + limit;
  Clock::time_point killAt = Clock::time_point::max();
  qsizetype written = 0;
  if (child.inFd() >= 0) {
    if (input.isEmpty()) child.closeIn();
    else ::fcntl(child.inFd(), F_SETFL, ::fcntl(child.inFd(), F_GETFL) | O_NONBLOCK);
  }
  char buf[65536];
  auto drainInto = [&](int fd, QByteArray& into) {
    // Reads what is there now; false at end of file or on an error.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, n);
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  };

  for (;;) {
    if (child.pidFd() < 0) child.tryReap();  // no pidfd: fall back to polling the child
    if (child.outFd() < 0 && child.errFd() < 0 && child.reaped()) break;
    const Clock::time_point now = Clock::now();
    if (now >= killAt) {
      // Whoever still holds the pipes is not waited for any longer.
      child.signalGroup(SIGKILL);
      child.closeIn();
      child.closeOut();
      child.closeErr();
      child.reap();
      break;
    }
    if (now >= deadline && !run.timedOut) {
      run.timedOut = true;
      child.signalGroup(SIGTERM);
      killAt = now + kKillGrace;
    }
    pollfd fds[4];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1, iPid = -1;
    if (child.outFd() >= 0) fds[iOut = n++] = {child.outFd(), POLLIN, 0};
    if (child.errFd() >= 0) fds[iErr = n++] = {child.errFd(), POLLIN, 0};
    if (child.inFd() >= 0) fds[iIn = n++] = {child.inFd(), POLLOUT, 0};
    if (!child.reaped() && child.pidFd() >= 0) fds[iPid = n++] = {child.pidFd(), POLLIN, 0};
    const Clock::time_point next = run.timedOut ? killAt : deadline;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    int rc = ::poll(fds, n, childPollTimeout(child, static_cast<int>(std::min<long long>(wait, 1 << 30))));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (iOut >= 0 && fds[iOut].revents && !drainInto(child.outFd(), run.out)) child.closeOut();
    if (iErr >= 0 && fds[iErr].revents && !drainInto(child.errFd(), run.err)) child.closeErr();
    if (iIn >= 0 && fds[iIn].revents) {
      if (fds[iIn].revents & (POLLERR | POLLHUP)) {
        child.closeIn();  // the child stopped reading: the rest is dropped
      } else {
        ssize_t w = ::write(child.inFd(), input.constData() + written, static_cast<size_t>(input.size() - written));
        if (w > 0) written += w;
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) child.closeIn();
      }
    }
    if (iPid >= 0 && fds[iPid].revents) child.tryReap();
  }
  child.closeIn();
  run.status = child.status();
  return run;
}

}  // namespace vl::app
