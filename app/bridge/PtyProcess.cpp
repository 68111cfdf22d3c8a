#include "bridge/PtyProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/ChildProcess.h"

namespace vl::app {
namespace {

// An open descriptor shared by the reader and the writers; closed by the last holder, so a
// write under way never meets a closed or reused number.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
  const int fd;
};

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

std::vector<char*> cArray(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct PtyProcess::Shared {
  std::mutex mu;  // guards master and child: signalling against reaping
  std::shared_ptr<Fd> master;
  std::optional<ChildProcess> child;  // set once, before the reader starts
  // Made readable, and never drained, once the terminal is released or its child has ended:
  // wakes the reader and ends every write still waiting for room.
  int wakeFd = -1;
  std::atomic<bool> stop{false};
  // Output read and not yet taken by the event queue: one block, handed over whole by one
  // posted task, so a busy queue gets fewer, larger blocks. The reader stops reading while
  // it holds kReadBacklog bytes (the child then waits in its write), and roomFd wakes it
  // once the queue took them.
  std::mutex inboxMu;
  QByteArray inbox;
  bool inboxPosted = false;
  int roomFd = -1;
  // Writes: writeMu is held while bytes go out, in order; queuedWrites counts the writes on
  // the writer's queue, from before they are queued until they are out.
  std::mutex writeMu;
  std::atomic<int> queuedWrites{0};
  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (roomFd >= 0) ::close(roomFd);
  }
  void wake() const {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
};

void PtyDelegate::processLaunchFailed(const QString& error) {
  dataReceived(QByteArray("\r\nProcess launch failed: ") + error.toUtf8() + QByteArray("\r\n"));
}

PtyProcess::PtyProcess(std::weak_ptr<PtyDelegate> delegate, QObject* eventQueue)
    : delegate_(std::move(delegate)), queue_(eventQueue), shared_(std::make_shared<Shared>()) {}

PtyProcess::~PtyProcess() {
  shared_->stop = true;
  if (shared_->wakeFd >= 0) shared_->wake();
}

namespace {

template <typename F>
void post(QObject* queue, std::weak_ptr<PtyDelegate> delegate, F f) {
  if (!queue) return;
  QMetaObject::invokeMethod(
      queue,
      [delegate = std::move(delegate), f = std::move(f)] {
        if (auto d = delegate.lock()) f(*d);
      },
      Qt::QueuedConnection);
}

// Released while the child runs: hang it up, then make sure it is gone.
void endReleased(PtyProcess::Shared& s) {
  ChildProcess& c = *s.child;
  auto signal = [&](int sig) {
    std::lock_guard<std::mutex> g(s.mu);
    if (!c.reaped()) {
      c.signalGroup(sig);
      ::kill(c.pid(), sig);
    }
  };
  signal(SIGHUP);
  if (!c.waitEnded(std::chrono::milliseconds(2000))) signal(SIGKILL);
  std::lock_guard<std::mutex> g(s.mu);
  c.reap();
  s.master.reset();
}

// Adds read output to the inbox; the first bytes of a block post the task that hands the
// block over.
void deliver(const std::shared_ptr<PtyProcess::Shared>& s, const std::weak_ptr<PtyDelegate>& delegate,
             QObject* queue, const char* data, qsizetype len) {
  {
    std::lock_guard<std::mutex> g(s->inboxMu);
    s->inbox.append(data, len);
    if (s->inboxPosted) return;
    s->inboxPosted = true;
  }
  post(queue, delegate, [s](PtyDelegate& d) {
    QByteArray bytes;
    {
      std::lock_guard<std::mutex> g(s->inboxMu);
      bytes.swap(s->inbox);
      s->inboxPosted = false;
    }
    uint64_t one = 1;
    (void)!::write(s->roomFd, &one, sizeof one);
    if (!bytes.isEmpty()) d.dataReceived(bytes);
  });
}

bool inboxFull(PtyProcess::Shared& s) {
  std::lock_guard<std::mutex> g(s.inboxMu);
  return s.inbox.size() >= PtyProcess::kReadBacklog;
}

void readerLoop(std::shared_ptr<PtyProcess::Shared> s, std::shared_ptr<Fd> master, std::weak_ptr<PtyDelegate> delegate,
                QPointer<QObject> queue) {
  ChildProcess& c = *s->child;
  char buf[65536];
  bool masterOpen = true;
  auto readSome = [&](int flags) {
    // One read; false when the terminal has nothing more (EIO once the child's side closed).
    pollfd p{master->fd, POLLIN, 0};
    if (flags && ::poll(&p, 1, 0) <= 0) return false;
    ssize_t n = ::read(master->fd, buf, sizeof buf);
    if (n > 0) {
      deliver(s, delegate, queue, buf, n);
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    if (n < 0 && errno == EAGAIN) return false;  // the master is non-blocking for the writers
    masterOpen = false;
    return false;
  };
  for (;;) {
    if (s->stop) return endReleased(*s);
    pollfd fds[4];
    int n = 0, iMaster = -1, iPid = -1, iRoom = -1;
    // with a full inbox the terminal is left unread until the queue takes it
    if (masterOpen && !inboxFull(*s)) fds[iMaster = n++] = {master->fd, POLLIN, 0};
    if (c.pidFd() >= 0) fds[iPid = n++] = {c.pidFd(), POLLIN, 0};
    fds[n++] = {s->wakeFd, POLLIN, 0};
    fds[iRoom = n++] = {s->roomFd, POLLIN, 0};
    int rc = ::poll(fds, n, childPollTimeout(c, -1));
    if (rc < 0) continue;
    if (fds[iRoom].revents) {
      uint64_t count;
      (void)!::read(s->roomFd, &count, sizeof count);
    }
    if (iMaster >= 0 && fds[iMaster].revents) readSome(0);
    // Without a pidfd every turn looks for the end; the poll above wakes often enough.
    const bool ended = iPid >= 0 ? fds[iPid].revents != 0 : c.hasEnded();
    if (!ended || s->stop) continue;
    {
      std::lock_guard<std::mutex> g(s->mu);
      c.reap();
    }
    // What the child wrote before it ended is still in the terminal.
    for (int i = 0; i < 256 && masterOpen && readSome(1); ++i) {
    }
    std::optional<int> status;
    if (WIFEXITED(c.status())) status = WEXITSTATUS(c.status());
    post(queue, delegate, [status](PtyDelegate& d) { d.processTerminated(status); });
    std::lock_guard<std::mutex> g(s->mu);
    s->master.reset();
    s->wake();
    return;
  }
}

// Writes all bytes, waiting for room while the child does not read; the rest is dropped
// once the terminal is released or its child has ended.
void writeAll(const PtyProcess::Shared& s, const std::shared_ptr<Fd>& fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  size_t left = static_cast<size_t>(bytes.size());
  while (left > 0) {
    ssize_t n = ::write(fd->fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;  // EIO: the child's side is closed
    pollfd fds[2] = {{fd->fd, POLLOUT, 0}, {s.wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLOUT)) return;
  }
}

}  // namespace

void PtyProcess::start(const QString& executable, const QStringList& args, const QStringList& environment,
                       const std::optional<QString>& argv0, const QString& cwd) {
  auto failed = [this](int err) {
    post(queue_, delegate_, [text = QString::fromLocal8Bit(::strerror(err))](PtyDelegate& d) {
      d.processLaunchFailed(text);
    });
  };
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    if (shared_->child) return;  // one child per component
  }
  if (shared_->wakeFd < 0) shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->wakeFd < 0) return failed(errno);
  if (shared_->roomFd < 0) shared_->roomFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->roomFd < 0) return failed(errno);
  winsize ws{};
  if (auto d = delegate_.lock()) ws = d->windowSize();

  // Everything the child needs is made before the fork: after it only exec-safe calls run.
  std::string path = executable.toStdString();
  std::vector<std::string> argvS{argv0 ? argv0->toStdString() : path};
  for (const std::string& a : toStd(args)) argvS.push_back(a);
  std::vector<std::string> envS = toStd(environment);
  auto argv = cArray(argvS);
  auto envp = cArray(envS);
  std::string dir = cwd.toStdString();

  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return failed(errno);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    const int err = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return failed(err);
  }
  if (pid == 0) {
    ::close(errPipe[0]);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dir.empty() || ::chdir(dir.c_str()) == 0) ::execve(path.c_str(), argv.data(), envp.data());
    int err = errno;
    (void)!::write(errPipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t got;
  while ((got = ::read(errPipe[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(errPipe[0]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // Writers wait for room in poll, never in write, so that a release can stop them.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  if (got == sizeof childErr) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    return failed(childErr);
  }
  auto fd = std::make_shared<Fd>(master);
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    shared_->child.emplace(ChildProcess::adopt(pid));
    shared_->master = fd;
  }
  std::thread(readerLoop, shared_, fd, delegate_, queue_).detach();
}

void PtyProcess::write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // A keystroke goes out at once when nothing waits before it and the terminal has room
  // (the master never blocks): its echo then needs no hop through the writer's thread.
  // What does not fit, or comes while earlier bytes wait, goes in order through the queue.
  qsizetype done = 0;
  {
    std::unique_lock<std::mutex> order(shared_->writeMu, std::try_to_lock);
    if (order.owns_lock() && shared_->queuedWrites == 0) {
      std::shared_ptr<Fd> fd;
      {
        std::lock_guard<std::mutex> g(shared_->mu);
        fd = shared_->master;
      }
      if (!fd) return;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd->fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
          done += n;
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && errno != EAGAIN) {
          return;  // EIO: the child's side is closed
        } else {
          break;
        }
      }
      if (done == bytes.size()) return;
    }
    // counted before the lock is let go, so no later write can pass these bytes
    ++shared_->queuedWrites;
  }
  input_.async([s = shared_, rest = bytes.mid(done)] {
    std::shared_ptr<Fd> fd;
    {
      std::lock_guard<std::mutex> g(s->mu);
      fd = s->master;
    }
    {
      std::lock_guard<std::mutex> order(s->writeMu);
      if (fd) writeAll(*s, fd, rest);
    }
    --s->queuedWrites;
  });
}

bool PtyProcess::setWindowSize(const winsize& size) {
  std::shared_ptr<Fd> fd;
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    fd = shared_->master;
  }
  return fd && ::ioctl(fd->fd, TIOCSWINSZ, &size) == 0;
}

void PtyProcess::terminate() {
  std::lock_guard<std::mutex> g(shared_->mu);
  if (shared_->child && !shared_->child->reaped()) ::kill(shared_->child->pid(), SIGTERM);
}

pid_t PtyProcess::pid() const {
  std::lock_guard<std::mutex> g(shared_->mu);
  return shared_->child ? shared_->child->pid() : -1;
}

}  // namespace vl::app
