#include "sessions/TerminalSessionModel.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bridge/CoreQueue.h"
#include "bridge/LocalPTY.h"
#include "bridge/SSHConnection.h"
#include "bridge/VLError.h"
#include "bridge/Wire.h"
#include "link/NotificationBus.h"
#include "store/Host.h"
#include "store/LaunchOptions.h"

namespace vl::app {

namespace {
constexpr int kMaxRetries = 10;
constexpr int64_t kMinColumns = 20;
constexpr int64_t kMinRows = 5;

// The core blocks while it opens a channel, so that runs off the GUI thread.
QCoro::Task<ShellSession::Ptr> openRemote(SSHConnection::Ptr connection, ShellSession::Ptr session, ShellOpts opts) {
  auto body = [connection, session, request = std::string(jsonRequest(opts).view())] {
    return connection->openShellBlocking(session, request);
  };
  co_return co_await offMain(std::move(body));
}
}  // namespace

TerminalSessionModel::TerminalSessionModel(SessionTarget target, std::shared_ptr<HostLink> link,
                                           std::unique_ptr<TerminalSurface> surface, Clock* clock, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      link_(std::move(link)),
      clock_(clock ? *clock : systemClock()),
      surface_(std::move(surface)) {
  surface_->setSurfaceDelegate(this);
  // With the model as context: Qt drops the connections when it goes, so neither holds it.
  QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost, this, [this](HostLink* lost) {
    if (lost == link_.get()) connectionLost();
  });
  QObject::connect(&NotificationBus::shared(), &NotificationBus::networkChanged, this, [this] { networkChanged(); });
}

TerminalSessionModel::~TerminalSessionModel() {
  // reports still queued by the view find no delegate
  surface_->setSurfaceDelegate(nullptr);
}

QObject* TerminalSessionModel::surfaceObject() const { return dynamic_cast<QObject*>(surface_.get()); }

QString TerminalSessionModel::stateName() const {
  switch (state_.kind) {
    case Kind::ended: return QStringLiteral("ended");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::connected: return QStringLiteral("connected");
  }
  return {};
}

bool TerminalSessionModel::isFinishedCommand() const {
  return state_.kind == Kind::ended && state_.text != QLatin1String("Reconnecting") && target_.commandOverride;
}

void TerminalSessionModel::setState(Kind kind, QString text) {
  const State next{kind, std::move(text)};
  if (next == state_ && next.text == state_.text) return;
  state_ = next;
  emit stateChanged();
}

void TerminalSessionModel::start() {
  if (closed_) return;
  if (state_.kind == Kind::connecting || state_.kind == Kind::connected) return;
  retryWait_.reset();
  setState(Kind::connecting);
  connect();
}

QCoro::Task<void> TerminalSessionModel::connect() {
  QPointer<TerminalSessionModel> self(this);
  std::shared_ptr<HostLink> link = link_;
  HostLink::Connection connection;
  try {
    connection = co_await link->connection();
  } catch (...) {
    if (self && !self->closed_) self->connectFailed(std::current_exception(), true);
    co_return;
  }
  if (!self || self->closed_) co_return;
  const auto [c, r] = surface_->gridSize();
  const int64_t epoch = ++epoch_;
  ShellOpts opts;
  opts.cols = std::max(c, kMinColumns);
  opts.rows = std::max(r, kMinRows);
  const Host& host = link->host();
  opts.command = target_.remoteStartCommand(host.persistent, host.launchOptions(target_.path));

  auto session = ShellSession::create(
      [self](const QByteArray& bytes) {
        if (self && !self->closed_) self->surface_->feed(bytes);
      },
      [self, epoch](int64_t code, const QString&) {
        // a later turn of the event loop, where the epoch is read
        QMetaObject::invokeMethod(
            qApp, [self, epoch, code] {
              if (self && self->epoch_ == epoch) self->shellClosed(code);
            },
            Qt::QueuedConnection);
      });
  if (connection->isLocal()) {
    session->setBackend(LocalPTY::create(opts.cols, opts.rows, opts.command, session));
  } else {
    try {
      co_await openRemote(connection, session, opts);
    } catch (...) {
      if (self && !self->closed_) self->connectFailed(std::current_exception(), false);
      co_return;
    }
    // closed or gone while the shell opened: nobody shows it, so it ends at once
    if (!self || self->closed_) {
      session->close();
      co_return;
    }
  }
  shell_ = session;
  lostConnection_ = false;
  retries_ = 0;
  setState(Kind::connected);
  const auto now = surface_->gridSize();
  if (now.columns != c || now.rows != r) session->resize(now.columns, now.rows);
}

void TerminalSessionModel::close() {
  if (closed_) return;
  closed_ = true;
  // a closed report of the old shell changes nothing any more
  ++epoch_;
  retryWait_.reset();
  lostConnection_ = false;
  if (ShellSession::Ptr s = std::move(shell_)) s->close();
  setState(Kind::ended, QStringLiteral("Session ended"));
}

void TerminalSessionModel::connectFailed(const std::exception_ptr& failure, bool noConnection) {
  // Only an ended connection is dropped: a channel the server refuses on a live connection
  // (its session limit) must not close the server's other sessions.
  bool drop = noConnection;
  try {
    std::rethrow_exception(failure);
  } catch (const LinkError&) {
    // an untrusted host key waits for the user: no drop, no retry
    setState(Kind::failed, failureText(failure));
    return;
  } catch (const VLError& e) {
    if (e.isHostKeyMismatch()) {
      // A changed identity stays changed until the user forgets the old one: trying again
      // only knocks on the server again, so the session stops here.
      lostConnection_ = false;
      setState(Kind::failed, failureText(failure));
      return;
    }
    drop = drop || endsConnection(e);
  } catch (...) {
  }
  if (drop) link_->dropConnection();
  if (lostConnection_) {
    setState(Kind::ended, QStringLiteral("Reconnecting"));
    scheduleRetry();
  } else {
    setState(Kind::failed, failureText(failure));
  }
}

void TerminalSessionModel::connectionLost() {
  if (state_.kind != Kind::connected || !shell_) return;
  ++epoch_;
  shell_->close();
  shell_.reset();
  lostConnection_ = true;
  setState(Kind::ended, QStringLiteral("Reconnecting"));
  scheduleRetry();
}

void TerminalSessionModel::shellClosed(int64_t code) {
  shell_.reset();
  lostConnection_ = code == -1;
  if (lostConnection_) {
    // every other terminal of the server then hears of the loss and reconnects too
    link_->dropConnection();
    setState(Kind::ended, QStringLiteral("Reconnecting"));
    scheduleRetry();
  } else if (target_.commandOverride) {
    setState(Kind::ended, code == 0 ? QStringLiteral("Finished")
                                    : QStringLiteral("Stopped with an error (code %1)").arg(code));
  } else {
    setState(Kind::ended, QStringLiteral("Session ended"));
  }
}

void TerminalSessionModel::scheduleRetry() {
  if (retries_ >= kMaxRetries) {
    setState(Kind::ended, QStringLiteral("Connection lost"));
    return;
  }
  const int n = ++retries_;
  const double seconds = std::min(std::pow(1.7, n), 30.0);
  QPointer<TerminalSessionModel> self(this);
  retryWait_ = clock_.after(Clock::Duration(std::llround(seconds * 1000)), [self] {
    if (self && self->lostConnection_ && self->state_.kind == Kind::ended) self->start();
  });
}

void TerminalSessionModel::networkChanged() {
  if (lostConnection_ && (state_.kind == Kind::ended || state_.kind == Kind::failed)) {
    retries_ = 0;
    start();
  }
}

void TerminalSessionModel::send(const QByteArray& bytes) {
  if (shell_) shell_->write(bytes);
}

void TerminalSessionModel::resize(int64_t columns, int64_t rows) {
  if (shell_) shell_->resize(columns, rows);
}

}  // namespace vl::app
