#include "bridge/ShellSession.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "bridge/MainQueue.h"
#include "vl_core.h"

namespace vl::app {

ShellSession::ShellSession(DataHandler onData, ClosedHandler onClosed)
    : writeQueue_("vl.shell.write"), onData_(std::move(onData)), onClosed_(std::move(onClosed)) {}

ShellSession::Ptr ShellSession::create(DataHandler onData, ClosedHandler onClosed) {
  return Ptr(new ShellSession(std::move(onData), std::move(onClosed)));
}

void ShellSession::write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  if (auto b = backend()) {
    b->send(bytes);
    return;
  }
  writeQueue_.async([self = shared_from_this(), bytes] {
    int64_t id;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      if (self->ended_ || self->id_ == 0) return;
      id = self->id_;
    }
    // The core takes 32-bit counts; send longer buffers in pieces, in order.
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
      const int32_t n = static_cast<int32_t>(std::min<qsizetype>(left, std::numeric_limits<int32_t>::max()));
      vl_shell_write(id, reinterpret_cast<const uint8_t*>(p), n);
      p += n;
      left -= n;
    }
  });
}

void ShellSession::resize(int64_t cols, int64_t rows) {
  if (auto b = backend()) {
    b->resize(cols, rows);
    return;
  }
  writeQueue_.async([self = shared_from_this(), cols, rows] {
    int64_t id;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      if (self->ended_ || self->id_ == 0) return;
      id = self->id_;
    }
    auto clamp = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
    };
    vl_shell_resize(id, clamp(cols), clamp(rows));
  });
}

void ShellSession::close() {
  if (auto b = backend()) {
    b->terminate();
    return;
  }
  int64_t id;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (ended_ || id_ == 0) return;
    id = id_;
  }
  vl_shell_close(id);
}

void ShellSession::backendEnded(int64_t code, const QString& message) {
  bool wasEnded;
  std::shared_ptr<LocalShellBackend> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    wasEnded = ended_;
    ended_ = true;
    dropped = std::move(backend_);
  }
  // Keep this session alive through the handler: the backend may have held the last reference.
  Ptr self = shared_from_this();
  if (!wasEnded && onClosed_) onClosed_(code, message);
  // `dropped` goes last, after the handler, which may still look at the backend's effects.
}

void ShellSession::setBackend(std::shared_ptr<LocalShellBackend> backend) {
  std::lock_guard<std::mutex> g(lock_);
  backend_ = std::move(backend);
}

std::shared_ptr<LocalShellBackend> ShellSession::backend() const {
  std::lock_guard<std::mutex> g(lock_);
  return backend_;
}

void ShellSession::deliverData(const QByteArray& bytes) const {
  if (onData_) onData_(bytes);
}

int64_t ShellSession::id() const {
  std::lock_guard<std::mutex> g(lock_);
  return id_;
}

bool ShellSession::ended() const {
  std::lock_guard<std::mutex> g(lock_);
  return ended_;
}

void ShellSession::setId(int64_t id) {
  std::lock_guard<std::mutex> g(lock_);
  id_ = id;
}

void ShellSession::abandon() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ended_ = true;
    abandoned_ = true;
  }
  // a core thread waiting for room gives up: nobody takes this output any more
  { std::lock_guard<std::mutex> g(outLock_); }
  outRoom_.notify_all();
}

bool ShellSession::isAbandoned() const {
  std::lock_guard<std::mutex> g(lock_);
  return abandoned_;
}

namespace {
// The core's holds not given back yet. Each shell's output and end reach the app from a
// thread of the core's own that nothing joins; its hold comes back as its last call into
// the app, after the end.
struct CoreHolds {
  std::mutex mu;
  std::condition_variable released;
  int count = 0;
};

CoreHolds& coreHolds() {
  static auto* holds = new CoreHolds;  // a core thread may give one back during exit
  return *holds;
}
}  // namespace

void* ShellSession::retainForCore(const Ptr& session) {
  CoreHolds& holds = coreHolds();
  {
    std::lock_guard<std::mutex> l(holds.mu);
    ++holds.count;
  }
  return new Ptr(session);
}

void ShellSession::releaseCoreReference(void* ctx) {
  delete static_cast<Ptr*>(ctx);
  CoreHolds& holds = coreHolds();
  {
    std::lock_guard<std::mutex> l(holds.mu);
    --holds.count;
  }
  holds.released.notify_all();
}

bool ShellSession::waitForCoreReleases(std::chrono::milliseconds limit) {
  CoreHolds& holds = coreHolds();
  std::unique_lock<std::mutex> l(holds.mu);
  return holds.released.wait_for(l, limit, [&] { return holds.count == 0; });
}

void ShellSession::shellDataCallback(int64_t, const uint8_t* data, int32_t len, void* ctx) {
  if (!data || !ctx || len < 1) return;
  const Ptr& session = *static_cast<Ptr*>(ctx);
  session->postOutput(reinterpret_cast<const char*>(data), len);
}

namespace {
// Once the app quits its GUI thread takes no more output: a core thread waiting for it to
// would never deliver the shell's end, which the quit waits for.
std::atomic<bool> outputUnwanted{false};
}  // namespace

void ShellSession::dropOutputForQuit() { outputUnwanted.store(true); }

void ShellSession::postOutput(const char* data, qsizetype len) {
  // The GUI thread never waits for itself (a core stand-in may call from there).
  const QCoreApplication* app = QCoreApplication::instance();
  const bool mayWait = app && app->thread() != QThread::currentThread();
  {
    std::unique_lock<std::mutex> g(outLock_);
    if (mayWait) {
      const auto room = [&] { return posted_ < kOutputBacklog || isAbandoned() || outputUnwanted.load(); };
      // the quit flag is not notified: it is seen at the next look
      while (!room()) outRoom_.wait_for(g, std::chrono::milliseconds(50));
    }
    posted_ += len;
  }
  // The core's buffer is valid only during this call.
  QByteArray bytes(data, len);
  postToMain([self = shared_from_this(), bytes = std::move(bytes)] {
    {
      std::lock_guard<std::mutex> g(self->outLock_);
      self->posted_ -= bytes.size();
    }
    self->outRoom_.notify_all();
    if (!self->isAbandoned()) self->deliverData(bytes);
  });
}

void ShellSession::shellClosedCallback(int64_t, int32_t code, const char* message, void* ctx) {
  if (!ctx) return;
  QString text = message ? QString::fromUtf8(message) : QString();
  Ptr session = *static_cast<Ptr*>(ctx);
  {
    std::lock_guard<std::mutex> g(session->lock_);
    session->ended_ = true;
  }
  postToMain([session, code = static_cast<int64_t>(code), text = std::move(text)] {
    if (session->onClosed_ && !session->isAbandoned()) session->onClosed_(code, text);
  });
  releaseCoreReference(ctx);
}

}  // namespace vl::app
