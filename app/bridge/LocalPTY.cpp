#include "bridge/LocalPTY.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include "bridge/LocalEnv.h"
#include "bridge/MainQueue.h"

namespace vl::app {
namespace {

unsigned short dimension(int64_t v) { return static_cast<unsigned short>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

LocalPTY::LocalPTY(int64_t cols, int64_t rows, const ShellSession::Ptr& session) : session_(session) {
  size_.ws_row = dimension(rows);
  size_.ws_col = dimension(cols);
}

std::shared_ptr<LocalPTY> LocalPTY::create(int64_t cols, int64_t rows, const std::optional<QString>& command,
                                           const ShellSession::Ptr& session) {
  std::shared_ptr<LocalPTY> pty(new LocalPTY(cols, rows, session));
  pty->process_ = std::make_unique<PtyProcess>(pty, QCoreApplication::instance());
  const QStringList environment = environmentList(shellEnvironment(true));
  const QString home = homeFolder();
  if (command) {
    pty->process_->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), *command}, environment, std::nullopt, home);
  } else {
    const QString shell = userShellPath();
    // A leading "-" in argument zero makes it a login shell.
    pty->process_->start(shell, {}, environment, QLatin1Char('-') + QFileInfo(shell).fileName(), home);
  }
  return pty;
}

void LocalPTY::send(const QByteArray& bytes) { process_->write(bytes); }

void LocalPTY::resize(int64_t cols, int64_t rows) {
  postToMain([self = shared_from_this(), cols, rows] {
    self->size_.ws_row = dimension(rows);
    self->size_.ws_col = dimension(cols);
    self->size_.ws_xpixel = 0;
    self->size_.ws_ypixel = 0;
    self->process_->setWindowSize(self->size_);
  });
}

void LocalPTY::terminate() {
  postToMain([self = shared_from_this()] { self->process_->terminate(); });
}

void LocalPTY::processTerminated(std::optional<int> exitStatus) {
  auto session = session_.lock();
  if (!session) return;
  if (exitStatus) session->backendEnded(*exitStatus, QString());
  else session->backendEnded(1, QStringLiteral("ended"));
}

void LocalPTY::dataReceived(const QByteArray& bytes) {
  if (auto session = session_.lock()) session->deliverData(bytes);
}

winsize LocalPTY::windowSize() { return size_; }

}  // namespace vl::app
