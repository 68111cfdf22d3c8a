#include "link/SignIn.h"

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

namespace vl::app {

namespace {

constexpr int32_t kKeyInstallTimeoutMs = 30000;
constexpr int64_t kTailscalePort = 22;
constexpr const char* kKeyInstallCode = "keyinstall";
constexpr const char* kKeyNotSaved = "The server did not save this device's key.";
constexpr const char* kPasswordRefused = "The server did not accept that password.";
constexpr const char* kSetupCut = "The connection ended before this device's key was saved. Try again.";

}  // namespace

void SignInAnswers::trustHostKey(const HostKeyInfo& presented) {
  Host pinned = link_.host();
  pinned.pinnedHostKey = presented.key;
  pinned.pinnedFingerprint = presented.fingerprint;
  link_.saveRecord(std::move(pinned));
  link_.setState(HostLinkState::idle());
  link_.startRefresh();
}

void SignInAnswers::switchToTailscaleSSH() {
  Host moved = link_.host();
  moved.port = kTailscalePort;
  moved.auth = Host::Auth::tailscale;
  moved.pinnedHostKey.reset();
  moved.pinnedFingerprint.reset();
  link_.saveRecord(std::move(moved));
  link_.setState(HostLinkState::idle());
  link_.startRefresh();
}

QCoro::Task<void> SignInAnswers::signIn(QString password) {
  QPointer<HostLink> self(&link_);
  QString keyLine;
  try {
    keyLine = deviceKeyLine(loadDeviceKey(true));
  } catch (...) {
    // Nothing is sent without the line the sign-in is for.
    wipe(password);
    co_return;
  }
  link_.setState(HostLinkState::connecting());

  // Straight to the server, also when it is saved behind a jump server.
  ConnectConfig settings = settingsOf(link_.host());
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
    Host signedIn = link_.host();
    signedIn.auth = Host::Auth::deviceKey;
    link_.saveRecord(std::move(signedIn));
    link_.setState(HostLinkState::idle());
    link_.startRefresh();
    co_return;
  }
  if (!failure) {
    failure = std::make_exception_ptr(
        VLError::failed(QString::fromLatin1(kKeyInstallCode), QString::fromLatin1(kKeyNotSaved)));
  }
  SignInHelp help;
  help.port = link_.host().port;
  help.keyLine = keyLine;
  if (failureText(failure).contains(QLatin1String(kRefusedSignIn))) {
    help.note = QString::fromLatin1(kPasswordRefused);
  } else if (connected && exitCode < 0) {
    // In, but the setup line never finished: the connection or its channel went.
    help.note = QString::fromLatin1(kSetupCut);
  } else {
    // The same sentence a failed connect shows, never the core's own words.
    const QString why = co_await link_.connectFlow().failureMessage(failure);
    if (!self) co_return;
    help.note = why;
  }
  link_.setState(HostLinkState::signInRefused(std::move(help)));
}

}  // namespace vl::app
