// The connect flow of a link: settings from the saved record (at most one jump server), a
// pinned host key, the built-in tailnet node when the server is reached through it, this
// device's credentials, then the core's connect. Every failure ends in a state the host page
// can act on. The link's `host()` is read again after every wait, so an edit made meanwhile
// is seen by the later steps; settings already built stay as they are.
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
#include "link/SharedWait.h"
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

// One connect attempt, shared by every caller that asks while it runs.
struct ConnectFlow::Attempt : SharedWait {
  Connection connection;
};

ConnectFlow::ConnectFlow(HostLink& link) : link_(link), step_([](HostLink& l) { return l.connectFlow().connect(); }) {}

QCoro::Task<ConnectFlow::Connection> ConnectFlow::connection() {
  if (const Connection& held = link_.currentConnection()) {
    // A copy: QCoro's return_value takes a named lvalue by forwarding reference and moves
    // from it, which would take the link's own.
    Connection open = held;
    co_return open;
  }
  // Checked and set with no suspension in between, so concurrent callers share one attempt.
  std::shared_ptr<Attempt> attempt = attempt_;
  if (!attempt) {
    attempt = std::make_shared<Attempt>();
    attempt_ = attempt;
    // Runs apart from this caller, so a caller that goes away does not end it for the others.
    runAttempt(QPointer<HostLink>(&link_), step_, attempt);
  }
  co_await Attempt::Wait{*attempt};
  if (attempt->error) std::rethrow_exception(attempt->error);
  // A copy: QCoro moves what co_return names, and the other waiters need it too.
  Connection shared = attempt->connection;
  co_return shared;
}

QCoro::Task<void> ConnectFlow::runAttempt(QPointer<HostLink> link, Step step, std::shared_ptr<Attempt> attempt) {
  try {
    attempt->connection = co_await step(*link);
  } catch (...) {
    attempt->error = std::current_exception();
  }
  // Cleared on success and on failure alike: the next call after a failure starts anew.
  if (link && link->connectFlow().attempt_ == attempt) link->connectFlow().attempt_.reset();
  attempt->finish();
}

// Not a coroutine itself: This Computer has nothing to wait for.
QCoro::Task<ConnectFlow::Connection> ConnectFlow::connect() {
  link_.setState(State::connecting());
  if (!link_.host().local.value_or(false)) return connectServer();
  // A failure of its own that skips the failure handling of servers.
  auto local = [](HostLink& link) -> QCoro::Task<Connection> {
    if (!isOutsideSandbox()) {
      link.setState(State::failed(wording(Wording::sandboxNoLocalShell)));
      throw VLError::failed(QStringLiteral("local"), QStringLiteral("Not available in this version."));
    }
    Connection made = SSHConnection::makeLocal();
    link.adoptConnection(made);
    link.setState(State::connected());
    co_return made;
  };
  return local(link_);
}

QCoro::Task<ConnectFlow::Connection> ConnectFlow::connectServer() {
  QPointer<HostLink> self(&link_);
  ConnectConfig settings = settingsOf(link_.host());
  std::shared_ptr<const SignerBox> signer;
  std::exception_ptr caught;
  try {
    if (link_.host().jumpHostID) {
      const std::optional<Host> jump = link_.store().host(*link_.host().jumpHostID);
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
    if (link_.host().network == Host::Network::tailnet) {
      Tailnet::Config node;
      node.stateDir = Tailnet::stateDirectory();
      node.hostname = QString::fromLatin1(kTailnetNodeName);
      co_await Tailnet::start(node);
      if (!self) throw linkGone();
      const TailnetStatus status = co_await Tailnet::status();
      if (!self) throw linkGone();
      if (!status.running) throw flowFailure("tailnet", QStringLiteral("Sign in to the built-in tailnet in Settings first."));
    }

    if (!link_.host().pinnedHostKey) {
      const HostKeyInfo presented = co_await SSHConnection::hostKey(settings, signer);
      if (!self) throw linkGone();
      if (!link_.host().pinnedHostKey) {
        link_.setState(State::confirmHostKey(presented));
        throw LinkError::needsTrust();
      }
      // Pinned meanwhile (the user trusted the key on another page): go on with that pin.
      settings.pinnedHostKey = link_.host().pinnedHostKey;
    }

    // By the auth saved now; the mode travels with its credentials.
    settings.auth = authSetting(link_.host().auth);
    if (link_.host().auth == Host::Auth::deviceKey) {
      LoadedDeviceKey device = loadDeviceKey(true);
      settings.signerPublicKey = device.publicKey;
      signer = device.signer;
    } else if (link_.host().auth == Host::Auth::importedKey) {
      auto [key, passphrase] = loadImportedKey(link_.host().id);
      if (!key) {
        throw flowFailure(codes::kNoKey, QStringLiteral(
            "This device does not have the key for this server. Edit the server and add the key here too."));
      }
      settings.privateKeyPEM = std::move(key);
      settings.passphrase = std::move(passphrase);
    }

    Connection made = co_await SSHConnection::connect(settings, signer);
    if (!self) throw linkGone();
    link_.adoptConnection(made);
    link_.setState(State::connected());
    if (link_.host().auth == Host::Auth::deviceKey) {
      // This device is in: its own access request for the server is done with.
      try {
        const QString line = deviceKeyLine(loadDeviceKey(true));
        if (const auto request = link_.store().accessRequest(link_.host(), line))
          link_.store().removeRequest(request->id);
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
      link_.setState(State::hostKeyChanged(e.presented()));
      throw;
    }
  } catch (...) {
  }

  const QString description = failureText(caught);
  if (link_.host().auth == Host::Auth::tailscale && description.contains(QLatin1String(kRefusedSignIn))) {
    Connection retried;
    try {
      retried = co_await retryWithDeviceKey(settings);
    } catch (...) {
      // Gives way to the failure that was caught.
    }
    if (!self) std::rethrow_exception(caught);
    if (retried) {
      // Tailscale SSH refused, but the server takes this device's key: keep it that way.
      Host moved = link_.host();
      moved.auth = Host::Auth::deviceKey;
      link_.saveRecord(std::move(moved));
      link_.adoptConnection(retried);
      link_.setState(State::connected());
      co_return retried;
    }
  }

  const std::optional<SignInHelp> help = co_await signInHelp(description);
  if (!self) std::rethrow_exception(caught);
  if (help) {
    if (!help->keyLine.isEmpty()) link_.store().requestAccess(link_.host(), help->keyLine);
    link_.setState(State::signInRefused(*help));
    std::rethrow_exception(caught);
  }
  const QString sentence = co_await failureMessage(caught);
  if (self) link_.setState(State::failed(sentence));
  std::rethrow_exception(caught);
}

QCoro::Task<ConnectFlow::Connection> ConnectFlow::retryWithDeviceKey(ConnectConfig settings) {
  const LoadedDeviceKey device = loadDeviceKey(true);
  ConnectConfig retry = std::move(settings);
  retry.auth = authSetting(Host::Auth::deviceKey);
  retry.signerPublicKey = device.publicKey;
  co_return co_await SSHConnection::connect(std::move(retry), device.signer);
}

QCoro::Task<QString> ConnectFlow::failureMessage(std::exception_ptr failure) {
  const QString description = failureText(failure);
  const Host saved = link_.host();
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

QCoro::Task<std::optional<SignInHelp>> ConnectFlow::signInHelp(QString description) {
  QPointer<HostLink> self(&link_);
  if (link_.host().auth == Host::Auth::password || link_.host().auth == Host::Auth::importedKey ||
      !description.contains(QLatin1String(kRefusedSignIn))) {
    co_return std::nullopt;
  }
  SignInHelp help;
  help.port = link_.host().port;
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
      co_await SSHConnection::hostKey(probeSettings(link_.host(), 22, std::nullopt, kPort22ProbeTimeoutSec));
      help.tailscalePortAnswers = true;
    } catch (...) {
      help.tailscalePortAnswers = false;
    }
    if (!self) co_return help;
  }
  if (link_.host().pinnedHostKey && !link_.host().jumpHostID) {
    try {
      help.passwordOffered = co_await SSHConnection::passwordOffered(
          probeSettings(link_.host(), help.port, link_.host().pinnedHostKey, kPasswordProbeTimeoutSec));
    } catch (...) {
      help.passwordOffered = std::nullopt;
    }
  }
  co_return help;
}

}  // namespace vl::app
