// The connect flow of a link: settings from the saved record (at most one jump server), a
// pinned host key, the built-in tailnet node when the server is reached through it, this
// device's credentials, then the core's connect. Every failure ends in a state the host page
// can act on. The link's `host` is read again after every wait, so an edit made meanwhile is
// seen by the later steps; settings already built stay as they are.
#include <QPointer>

#include <array>
#include <exception>
#include <stdexcept>

#include "bridge/LocalEnv.h"
#include "bridge/SSHConnection.h"
#include "bridge/Tailnet.h"
#include "bridge/VLError.h"
#include "bridge/Wording.h"
#include "link/ConnectSettings.h"
#include "link/HostCommands.h"
#include "link/HostLink.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"

namespace vl::app {

namespace {

constexpr int64_t kPortSearchTimeoutSec = 4;
constexpr int64_t kPort22ProbeTimeoutSec = 5;
constexpr int64_t kPasswordProbeTimeoutSec = 6;
constexpr std::array<int64_t, 2> kSearchedPorts{22, 2222};
constexpr const char* kTailnetNodeName = "velmora";

QString authSetting(Host::Auth auth) {
  switch (auth) {
    case Host::Auth::tailscale: return QStringLiteral("none");
    case Host::Auth::deviceKey: return QStringLiteral("signer");
    case Host::Auth::password: return QStringLiteral("password");
    case Host::Auth::importedKey: return QStringLiteral("key");
  }
  return QStringLiteral("none");
}

QString networkSetting(Host::Network network) {
  return network == Host::Network::tailnet ? QStringLiteral("tailnet") : QStringLiteral("system");
}

// Short probes go to the server itself, with no credentials and no signer.
ConnectConfig probeSettings(const Host& host, int64_t port, std::optional<QString> pinned, int64_t timeoutSec) {
  ConnectConfig c;
  c.host = host.hostname;
  c.port = port;
  c.user = host.user;
  c.network = networkSetting(host.network);
  c.auth = QStringLiteral("none");
  c.pinnedHostKey = std::move(pinned);
  c.timeoutSec = timeoutSec;
  return c;
}

VLError flowFailure(const char* code, QString message) { return VLError::failed(QString::fromLatin1(code), message); }

// The link went away while the flow waited: nothing of it may be touched any more.
VLError linkGone() { return VLError::failed(QString::fromLatin1(codes::kError), QString::fromLatin1(texts::kUnknownError)); }

}  // namespace

ConnectConfig settingsOf(const Host& host) {
  ConnectConfig c;
  c.host = host.hostname;
  c.port = host.port;
  c.user = host.user;
  c.network = networkSetting(host.network);
  c.auth = authSetting(host.auth);
  c.pinnedHostKey = host.pinnedHostKey;
  c.timeoutSec = kConnectTimeoutSec;
  return c;
}

// Not a coroutine itself: This Computer has nothing to wait for.
QCoro::Task<HostLink::Connection> HostLink::connect() {
  setState(State::connecting());
  if (!host_.local.value_or(false)) return connectServer();
  // A failure of its own that skips the failure handling of servers.
  auto local = [](HostLink& link) -> QCoro::Task<Connection> {
    if (!isOutsideSandbox()) {
      link.setState(State::failed(wording(Wording::sandboxNoLocalShell)));
      throw VLError::failed(QStringLiteral("local"), QStringLiteral("Not available in this version."));
    }
    Connection made = SSHConnection::makeLocal();
    link.connection_ = made;
    link.setState(State::connected());
    co_return made;
  };
  return local(*this);
}

QCoro::Task<HostLink::Connection> HostLink::connectServer() {
  QPointer<HostLink> self(this);
  ConnectConfig settings = settingsOf(host_);
  std::shared_ptr<const SignerBox> signer;
  std::exception_ptr caught;
  try {
    if (host_.jumpHostID) {
      const std::optional<Host> jump = store_.host(*host_.jumpHostID);
      if (!jump || jump->jumpHostID) {
        throw flowFailure("jump", QStringLiteral(
            "The server this one goes through is no longer saved. Edit this server and pick another."));
      }
      if (!jump->pinnedHostKey) {
        throw flowFailure("jump", QStringLiteral("Open ") + jump->displayName() +
                                      QStringLiteral(" once first, so its identity is confirmed."));
      }
      JumpConfig j;
      j.host = jump->hostname;
      j.port = jump->port;
      j.user = jump->user;
      j.network = networkSetting(jump->network);
      j.auth = authSetting(jump->auth);
      j.pinnedHostKey = *jump->pinnedHostKey;
      if (jump->auth == Host::Auth::importedKey) {
        auto [key, passphrase] = loadImportedKey(jump->id);
        if (!key) {
          throw flowFailure(codes::kNoKey, QStringLiteral("This device does not have the key for ") +
                                               jump->displayName() + QStringLiteral("."));
        }
        j.privateKeyPEM = std::move(key);
        j.passphrase = std::move(passphrase);
      } else if (jump->auth == Host::Auth::deviceKey) {
        LoadedDeviceKey device = loadDeviceKey(true);
        j.signerPublicKey = device.publicKey;
        signer = device.signer;
      }
      settings.jump = std::move(j);
    }

    // The tailnet node comes first: the key fetch of a tailnet server dials through it.
    if (host_.network == Host::Network::tailnet) {
      Tailnet::Config node;
      node.stateDir = Tailnet::stateDirectory();
      node.hostname = QString::fromLatin1(kTailnetNodeName);
      co_await Tailnet::start(node);
      if (!self) throw linkGone();
      const TailnetStatus status = co_await Tailnet::status();
      if (!self) throw linkGone();
      if (!status.running) throw flowFailure("tailnet", QStringLiteral("Sign in to the built-in tailnet in Settings first."));
    }

    if (!host_.pinnedHostKey) {
      const HostKeyInfo presented = co_await SSHConnection::hostKey(settings, signer);
      if (!self) throw linkGone();
      if (!host_.pinnedHostKey) {
        setState(State::confirmHostKey(presented));
        throw LinkError::needsTrust();
      }
      // Pinned meanwhile (the user trusted the key on another page): go on with that pin.
      settings.pinnedHostKey = host_.pinnedHostKey;
    }

    // By the auth saved now; the mode travels with its credentials.
    settings.auth = authSetting(host_.auth);
    if (host_.auth == Host::Auth::deviceKey) {
      LoadedDeviceKey device = loadDeviceKey(true);
      settings.signerPublicKey = device.publicKey;
      signer = device.signer;
    } else if (host_.auth == Host::Auth::importedKey) {
      auto [key, passphrase] = loadImportedKey(host_.id);
      if (!key) {
        throw flowFailure(codes::kNoKey, QStringLiteral(
            "This device does not have the key for this server. Edit the server and add the key here too."));
      }
      settings.privateKeyPEM = std::move(key);
      settings.passphrase = std::move(passphrase);
    }

    Connection made = co_await SSHConnection::connect(settings, signer);
    if (!self) throw linkGone();
    connection_ = made;
    setState(State::connected());
    if (host_.auth == Host::Auth::deviceKey) {
      // This device is in: its own access request for the server is done with.
      try {
        const QString line = deviceKeyLine(loadDeviceKey(true));
        if (const auto request = store_.accessRequest(host_, line)) store_.removeRequest(request->id);
      } catch (...) {
      }
    }
    co_return made;
  } catch (...) {
    caught = std::current_exception();
  }
  if (!self) std::rethrow_exception(caught);

  try {
    std::rethrow_exception(caught);
  } catch (const LinkError&) {
    throw;  // the state already asks for the user's confirmation
  } catch (const VLError& e) {
    if (e.isHostKeyMismatch()) {
      setState(State::hostKeyChanged(e.presented()));
      throw;
    }
  } catch (...) {
  }

  const QString description = failureText(caught);
  if (host_.auth == Host::Auth::tailscale && description.contains(QLatin1String(kRefusedSignIn))) {
    Connection retried;
    try {
      retried = co_await retryWithDeviceKey(settings);
    } catch (...) {
      // Gives way to the failure that was caught.
    }
    if (!self) std::rethrow_exception(caught);
    if (retried) {
      // Tailscale SSH refused, but the server takes this device's key: keep it that way.
      host_.auth = Host::Auth::deviceKey;
      store_.saveHost(host_);
      connection_ = retried;
      setState(State::connected());
      co_return retried;
    }
  }

  const std::optional<SignInHelp> help = co_await signInHelp(description);
  if (!self) std::rethrow_exception(caught);
  if (help) {
    if (!help->keyLine.isEmpty()) store_.requestAccess(host_, help->keyLine);
    setState(State::signInRefused(*help));
    std::rethrow_exception(caught);
  }
  const QString sentence = co_await failureMessage(caught);
  if (self) setState(State::failed(sentence));
  std::rethrow_exception(caught);
}

QCoro::Task<HostLink::Connection> HostLink::retryWithDeviceKey(ConnectConfig settings) {
  const LoadedDeviceKey device = loadDeviceKey(true);
  ConnectConfig retry = std::move(settings);
  retry.auth = authSetting(Host::Auth::deviceKey);
  retry.signerPublicKey = device.publicKey;
  co_return co_await SSHConnection::connect(std::move(retry), device.signer);
}

QCoro::Task<QString> HostLink::failureMessage(std::exception_ptr failure) {
  const QString description = failureText(failure);
  const Host saved = host_;
  const QString lower = description.toLower();
  const QString port = QString::number(saved.port);
  auto containsAny = [&lower](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (lower.contains(QLatin1String(w))) return true;
    return false;
  };

  // A port that takes the connection but never speaks SSH is not an unreachable address:
  // it is the wrong port, or something other than an SSH server listens there.
  QString sentence;
  if (containsAny({"connection refused"})) {
    sentence = QStringLiteral("Nothing is answering on port ") + port + QStringLiteral(" at ") + saved.hostname +
               QStringLiteral(".");
  } else if (containsAny({"no ssh greeting"})) {
    sentence = QStringLiteral("Something at ") + saved.hostname + QStringLiteral(" accepted the connection on port ") +
               port + QStringLiteral(", but it never answered as an SSH server.");
  }
  if (!sentence.isEmpty()) {
    for (int64_t candidate : kSearchedPorts) {
      if (candidate == saved.port) continue;
      bool answers = false;
      try {
        co_await SSHConnection::hostKey(probeSettings(saved, candidate, std::nullopt, kPortSearchTimeoutSec));
        answers = true;
      } catch (...) {
      }
      if (answers) {
        const QString found = QString::number(candidate);
        co_return sentence + QStringLiteral(" Port ") + found +
            QStringLiteral(" does answer. Edit this server and change the port to ") + found + QStringLiteral(".");
      }
    }
    co_return sentence + QStringLiteral(" Check the port in this server's settings.");
  }
  if (containsAny({"timeout", "timed out", "no route", "unreachable"})) {
    co_return QStringLiteral("Could not reach ") + saved.hostname +
        QStringLiteral(". Check the address, and that this device is on the same private network as the server if it uses one.");
  }
  if (containsAny({"no such host", "lookup"})) {
    co_return saved.hostname + QStringLiteral(" is not a name this device can find. Check the address for typos.");
  }
  if (description.contains(QLatin1String(kRefusedSignIn))) {
    if (saved.auth == Host::Auth::password) co_return QStringLiteral("The host did not accept the password.");
    if (saved.auth == Host::Auth::importedKey) {
      co_return QStringLiteral("The server did not accept that key. Check it is the right key for this user.");
    }
  }
  bool core = false;
  try {
    std::rethrow_exception(failure);
  } catch (const VLError& e) {
    core = fromCore(e);
  } catch (...) {
  }
  // The flow's own failures and the keyring's are sentences already; the core's are not.
  if (!core) co_return description;
  if (containsAny({"invalid port"})) {
    co_return QStringLiteral("Port ") + port +
        QStringLiteral(" is not a port a server can use. Edit this server and pick a port from 1 to 65535.");
  }
  if (lower.contains(QLatin1String("not pinned"))) {
    co_return QStringLiteral(
        "This server's identity is not confirmed yet. Connect to it once and trust its identity, then try again.");
  }
  if (lower.startsWith(QLatin1String("private key"))) {
    co_return QStringLiteral(
        "The key saved for this server could not be read. Check its password, or edit the server and add the key again.");
  }
  co_return QStringLiteral("Could not connect to ") + saved.hostname +
      QStringLiteral(". Check this server's address and port, then try again.");
}

QCoro::Task<std::optional<SignInHelp>> HostLink::signInHelp(QString description) {
  QPointer<HostLink> self(this);
  if (host_.auth == Host::Auth::password || host_.auth == Host::Auth::importedKey ||
      !description.contains(QLatin1String(kRefusedSignIn))) {
    co_return std::nullopt;
  }
  SignInHelp help;
  help.port = host_.port;
  try {
    const LoadedDeviceKey device = loadDeviceKey(true);
    help.keyLine = deviceKeyLine(device);
    help.hardware = device.hardware;
  } catch (...) {
    help.keyLine.clear();
    help.hardware = false;
  }
  // Straight to the server, one probe after the other, with no credentials.
  if (help.port != 22) {
    try {
      co_await SSHConnection::hostKey(probeSettings(host_, 22, std::nullopt, kPort22ProbeTimeoutSec));
      help.tailscalePortAnswers = true;
    } catch (...) {
      help.tailscalePortAnswers = false;
    }
    if (!self) co_return help;
  }
  if (host_.pinnedHostKey && !host_.jumpHostID) {
    try {
      help.passwordOffered = co_await SSHConnection::passwordOffered(
          probeSettings(host_, help.port, host_.pinnedHostKey, kPasswordProbeTimeoutSec));
    } catch (...) {
      help.passwordOffered = std::nullopt;
    }
  }
  co_return help;
}

}  // namespace vl::app
