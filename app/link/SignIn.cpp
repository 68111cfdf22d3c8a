// The user's answers to a connect that stopped: trust the presented key, let this device
// in with a one-time password sign-in, or move the server to Tailscale SSH. Each changes
// the saved record and then refreshes, which connects again through connection().
#include <QPointer>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "bridge/SSHConnection.h"
#include "bridge/VLError.h"
#include "bridge/Wipe.h"
#include "link/ConnectSettings.h"
#include "link/HostCommands.h"
#include "link/HostLink.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"

namespace vl::app {

namespace {

constexpr int32_t kKeyInstallTimeoutMs = 30000;
constexpr int64_t kTailscalePort = 22;
constexpr const char* kKeyInstallCode = "keyinstall";
constexpr const char* kKeyNotSaved = "The server did not save this device's key.";
constexpr const char* kPasswordRefused = "The server did not accept that password.";
constexpr const char* kSetupCut = "The connection ended before this device's key was saved. Try again.";

}  // namespace

void HostLink::startRefresh() {
  // On a later turn of the event loop, so the caller sees the state it set first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        [](QPointer<HostLink> link) -> QCoro::Task<void> {
          if (link) co_await link->refresh();
        }(QPointer<HostLink>(this));
      },
      Qt::QueuedConnection);
}

void HostLink::trustHostKey(const HostKeyInfo& presented) {
  host_.pinnedHostKey = presented.key;
  host_.pinnedFingerprint = presented.fingerprint;
  store_.saveHost(host_);
  setState(State::idle());
  startRefresh();
}

void HostLink::switchToTailscaleSSH() {
  host_.port = kTailscalePort;
  host_.auth = Host::Auth::tailscale;
  host_.pinnedHostKey.reset();
  host_.pinnedFingerprint.reset();
  store_.saveHost(host_);
  setState(State::idle());
  startRefresh();
}

QCoro::Task<void> HostLink::signIn(QString password) {
  QPointer<HostLink> self(this);
  QString keyLine;
  try {
    keyLine = deviceKeyLine(loadDeviceKey(true));
  } catch (...) {
    // Nothing is sent without the line the sign-in is for.
    wipe(password);
    co_return;
  }
  setState(State::connecting());

  // Straight to the server, also when it is saved behind a jump server.
  ConnectConfig settings = settingsOf(host_);
  settings.auth = QStringLiteral("password");
  // A buffer of its own, shared only with the bridge's copies, so it can be wiped at the end.
  settings.password = QString(password.constData(), password.size());
  wipe(password);
  std::exception_ptr failure;
  int64_t exitCode = -1;
  bool connected = false;
  try {
    SSHConnection::Ptr made = co_await SSHConnection::connect(settings);
    connected = true;
    // Never the link's connection: it closes here or when `made` goes away on a failure.
    const ExecResult done = co_await made->exec(keyInstallCommand(keyLine), std::nullopt, kKeyInstallTimeoutMs);
    made->close();
    exitCode = done.exitCode;
  } catch (...) {
    failure = std::current_exception();
  }
  // The bridge is done with its copies (and wiped its request text).
  wipe(*settings.password);
  if (!self) co_return;

  if (!failure && exitCode == 0) {
    host_.auth = Host::Auth::deviceKey;
    store_.saveHost(host_);
    setState(State::idle());
    startRefresh();
    co_return;
  }
  if (!failure) {
    failure = std::make_exception_ptr(
        VLError::failed(QString::fromLatin1(kKeyInstallCode), QString::fromLatin1(kKeyNotSaved)));
  }
  SignInHelp help;
  help.port = host_.port;
  help.keyLine = keyLine;
  if (failureText(failure).contains(QLatin1String(kRefusedSignIn))) {
    help.note = QString::fromLatin1(kPasswordRefused);
  } else if (connected && exitCode < 0) {
    // In, but the setup line never finished: the connection or its channel went.
    help.note = QString::fromLatin1(kSetupCut);
  } else {
    // The same sentence a failed connect shows, never the core's own words.
    const QString why = co_await failureMessage(failure);
    if (!self) co_return;
    help.note = why;
  }
  setState(State::signInRefused(std::move(help)));
}

}  // namespace vl::app
