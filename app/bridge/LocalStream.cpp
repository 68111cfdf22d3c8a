#include "bridge/LocalStream.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge/ChildProcess.h"
#include "bridge/LocalCommand.h"
#include "bridge/MainQueue.h"

namespace vl::app {

using Clock = std::chrono::steady_clock;

struct LocalStream::Shared {
  explicit Shared(ChildProcess c) : child(std::move(c)) {}
  ~Shared() {
    if (inFd >= 0) ::close(inFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
  std::mutex childMu;  // guards signalling against reaping
  ChildProcess child;
  std::mutex inMu;  // held for a whole write, so the input is never closed under a writer
  int inFd = -1;
  int wakeFd = -1;
  std::atomic<int64_t> killAtNs{INT64_MAX};
  void wake() {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
};

namespace {

void readerLoop(std::shared_ptr<LocalStream::Shared> s, ShellSession::Ptr session) {
  ChildProcess& c = s->child;
  char buf[32768];
  bool killed = false;
  for (;;) {
    bool reaped;
    {
      std::lock_guard<std::mutex> g(s->childMu);
      reaped = c.tryReap();
    }
    if (reaped && c.outFd() < 0) break;
    const int64_t killAt = s->killAtNs.load();
    const int64_t now = Clock::now().time_since_epoch().count();
    if (!killed && now >= killAt) {
      // terminate() was not enough: end the group and stop waiting for the output.
      killed = true;
      std::lock_guard<std::mutex> g(s->childMu);
      c.signalGroup(SIGKILL);
      c.closeOut();
      c.reap();
      continue;
    }
    pollfd fds[3];
    int n = 0, iOut = -1;
    if (c.outFd() >= 0) fds[iOut = n++] = {c.outFd(), POLLIN, 0};
    if (!reaped) fds[n++] = {c.pidFd(), POLLIN, 0};
    fds[n++] = {s->wakeFd, POLLIN, 0};
    int wait = -1;
    if (!killed && killAt != INT64_MAX) wait = static_cast<int>((killAt - now) / 1000000 + 1);
    int rc = ::poll(fds, n, childPollTimeout(c, wait));
    if (rc <= 0) continue;
    if (fds[n - 1].revents) {
      uint64_t v;
      (void)!::read(s->wakeFd, &v, sizeof v);
    }
    if (iOut >= 0 && fds[iOut].revents) {
      ssize_t r = ::read(c.outFd(), buf, sizeof buf);
      if (r > 0) {
        postToMain([session, bytes = QByteArray(buf, r)] { session->deliverData(bytes); });
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        c.closeOut();
      }
    }
  }
  // Queued after the last output, so the end reaches the session after every byte.
  const int64_t code = terminationCode(c.status());
  postToMain([session, code] { session->backendEnded(code, QString()); });
}

}  // namespace

LocalStream::LocalStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LocalStream::~LocalStream() = default;

std::shared_ptr<LocalStream> LocalStream::start(const QString& command, const ShellSession::Ptr& session) {
  ChildSpec spec = localShellProcess(command);
  spec.in = ChildSpec::Stream::pipe;
  spec.out = ChildSpec::Stream::pipe;
  spec.err = ChildSpec::Stream::nullDevice;
  auto shared = std::make_shared<Shared>(ChildProcess::launch(spec));
  shared->inFd = shared->child.takeIn();
  shared->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without it terminate could not reach the reader; the child goes with `shared`.
  if (shared->wakeFd < 0) throw LaunchError(errno, "eventfd");
  std::thread(readerLoop, shared, session).detach();
  return std::shared_ptr<LocalStream>(new LocalStream(shared));
}

void LocalStream::send(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  input_.async([s = shared_, bytes] {
    std::lock_guard<std::mutex> g(s->inMu);
    if (s->inFd >= 0) writeAllToPipe(s->inFd, bytes.constData(), static_cast<size_t>(bytes.size()));
  });
}

void LocalStream::terminate() {
  auto closeInput = [s = shared_] {
    if (s->inFd >= 0) ::close(s->inFd);
    s->inFd = -1;
  };
  {
    // Closed now unless a write is under way; then right after it (and the signal below
    // makes a stuck write fail).
    std::unique_lock<std::mutex> g(shared_->inMu, std::try_to_lock);
    if (g.owns_lock()) closeInput();
    else input_.async([s = shared_, closeInput] {
      std::lock_guard<std::mutex> g2(s->inMu);
      closeInput();
    });
  }
  {
    std::lock_guard<std::mutex> g(shared_->childMu);
    // Once the shell is gone only the output can still be held open; the deadline below ends that too.
    shared_->child.signalGroup(SIGTERM);
  }
  const auto killAt = (Clock::now() + kKillGrace).time_since_epoch().count();
  int64_t expected = INT64_MAX;
  shared_->killAtNs.compare_exchange_strong(expected, killAt);
  shared_->wake();
}

pid_t LocalStream::pid() const { return shared_->child.pid(); }

}  // namespace vl::app
