#include "selftest/AccessTests.h"

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "bridge/Records.h"
#include "bridge/SSHConnection.h"
#include "bridge/SignerBox.h"
#include "link/HostCommands.h"
#include "link/HostLink.h"
#include "selftest/Helpers.h"
#include "store/HostStore.h"

namespace vl::app::SelfTest {

namespace {

constexpr int64_t kProbeLimitSec = 15;
constexpr const char* kNewcomerDevice = "selftest-approve";
constexpr const char* kPastedDevice = "selftest-install";
constexpr const char* kRequestID = "req-selftest";
constexpr const char* kForcedCommand = "command=\"id\" ";
constexpr const char* kCountPasted = "grep -c 'velmora:selftest-install$' ~/.ssh/authorized_keys";

// The test server of host, user and port, made fresh for the run and never saved.
Host testServer(const QString& host, const QString& user, int64_t port, Host::Auth auth) {
  Host h;
  h.id = QUuid::createUuid();
  h.hostname = host;
  h.port = port;
  h.user = user;
  h.network = Host::Network::system;
  h.auth = auth;
  h.persistent = true;
  return h;
}

// The host-key probe: straight to the server, no credentials.
ConnectConfig probeOf(const Host& h) {
  ConnectConfig c;
  c.host = h.hostname;
  c.port = h.port;
  c.user = h.user;
  c.network = QStringLiteral("system");
  c.auth = QStringLiteral("none");
  c.timeoutSec = kProbeLimitSec;
  return c;
}

// A store that opens no vault and never syncs, whatever this process's arguments are.
std::unique_ptr<HostStore> inertStore(const char* flag) {
  HostStoreOptions options;
  options.arguments = QStringList{QStringLiteral("velmora"), QString::fromLatin1(flag)};
  return std::make_unique<HostStore>(std::move(options));
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A software P-256 key held in memory only, and its line with "velmora:" and the device.
struct NewKey {
  Key key;
  QString line;
};
NewKey deviceKey(const char* device) {
  NewKey made{Key(EVP_EC_gen("P-256")), QString()};
  if (!made.key) throw std::runtime_error("Could not make a P-256 key.");
  made.line = SSHConnection::authorizedKey(QString::fromLatin1(p256PublicPointBase64(made.key.get())),
                                           QStringLiteral("velmora:") + QString::fromLatin1(device));
  return made;
}

QString hostKeyText(const HostKeyInfo& key) { return key.type + u' ' + key.fingerprint; }

QCoro::Task<bool> portSwitchOnGui(QString hostname, QString user, int64_t port) {
  Host made = testServer(hostname, user, port, Host::Auth::tailscale);
  const std::unique_ptr<HostStore> store = inertStore("--selftest-portswitch");
  HostKeyInfo presented;
  try {
    presented = co_await SSHConnection::hostKey(probeOf(made));
  } catch (...) {
    writeLine(QStringLiteral("no answer on port ") + QString::number(port));
    co_return false;
  }
  // Pinned, so the link does not stop to ask for the server's identity.
  made.pinnedHostKey = presented.key;

  HostLink link(made, *store);
  bool opened = false;
  try {
    (void)co_await link.connection();
    opened = true;
  } catch (...) {
    // What the link offers is in its state.
  }
  if (opened) {
    writeLine(QStringLiteral("connected"));
    co_return false;
  }
  const HostLinkState& state = link.state();
  if (state.kind() != HostLinkState::Kind::signInRefused || !state.help()) {
    writeLine(QStringLiteral("state ") + stateText(state));
    co_return false;
  }
  const Refusal refusal = refusalOf(made, link, *state.help());
  writeLine(refusalLine(refusal));
  co_return passes(refusal);
}

QCoro::Task<bool> approveOnGui(QString hostname, QString user, int64_t port) {
  Host made = testServer(hostname, user, port, Host::Auth::deviceKey);
  const HostKeyInfo presented = co_await SSHConnection::hostKey(probeOf(made));
  made.pinnedHostKey = presented.key;
  const std::unique_ptr<HostStore> store = inertStore("--selftest-approve");
  HostLink link(made, *store);
  const int at = int(port);
  QList<Check> checks;

  // The approval road: a device that another one lets in, and takes out again.
  const NewKey newcomer = deviceKey(kNewcomerDevice);
  const AccessRequest request = newcomerRequest(hostname, user, port, newcomer.line, QDateTime::currentDateTimeUtc());
  checks.append(requestChecks(request));
  const bool inBefore = co_await canSignIn(newcomer.key.get(), made, at);
  checks.append({QStringLiteral("newcomer refused before approval"), !inBefore});
  (void)co_await link.addKey(newcomer.line);
  const bool inApproved = co_await canSignIn(newcomer.key.get(), made, at);
  checks.append({QStringLiteral("newcomer signs in after approval"), inApproved});
  (void)co_await link.removeDevice(QString::fromLatin1(kNewcomerDevice));
  const bool inRemoved = co_await canSignIn(newcomer.key.get(), made, at);
  checks.append({QStringLiteral("newcomer refused after removal"), !inRemoved});

  // The pasted-key road: the setup line that the password sign-in runs, twice.
  const NewKey pasted = deviceKey(kPastedDevice);
  const HostLink::Connection connection = co_await link.connection();
  const QString setup = keyInstallCommand(pasted.line);
  (void)co_await connection->exec(setup, std::nullopt, kExecLimitMs);
  (void)co_await connection->exec(setup, std::nullopt, kExecLimitMs);
  const ExecResult counted = co_await connection->exec(QString::fromLatin1(kCountPasted), std::nullopt, kExecLimitMs);
  checks.append({QStringLiteral("setup line adds the key once"), counted.stdoutText.trimmed() == QLatin1String("1")});
  const bool pastedIn = co_await canSignIn(pasted.key.get(), made, at);
  checks.append({QStringLiteral("pasted key signs in"), pastedIn});
  (void)co_await link.removeDevice(QString::fromLatin1(kPastedDevice));
  const bool pastedAfter = co_await canSignIn(pasted.key.get(), made, at);
  checks.append({QStringLiteral("pasted key removed"), !pastedAfter});

  co_return printChecks(checks);
}

}  // namespace

std::optional<int64_t> requiredPort(const QStringList& arguments) {
  if (arguments.size() < 3) return std::nullopt;
  const QString& text = arguments.at(2);
  const bool negative = text.startsWith(u'-');
  const QString digits = text.mid(negative || text.startsWith(u'+') ? 1 : 0);
  if (digits.isEmpty()) return std::nullopt;
  for (const QChar c : digits)
    if (c < u'0' || c > u'9') return std::nullopt;
  bool ok = false;
  const qlonglong value = digits.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return negative ? -value : value;
}

QString stateText(const HostLinkState& state) {
  using Kind = HostLinkState::Kind;
  switch (state.kind()) {
    case Kind::confirmHostKey:
      return QStringLiteral("confirmHostKey(") + (state.hostKey() ? hostKeyText(*state.hostKey()) : QString()) +
             u')';
    case Kind::hostKeyChanged:
      return QStringLiteral("hostKeyChanged(") +
             (state.hostKey() ? hostKeyText(*state.hostKey()) : QStringLiteral("no key reported")) + u')';
    case Kind::signInRefused:
      return QStringLiteral("signInRefused(port ") + (state.help() ? QString::number(state.help()->port) : QString()) +
             u')';
    case Kind::failed: return QStringLiteral("failed(\"") + state.message() + QStringLiteral("\")");
    case Kind::idle: return QStringLiteral("idle");
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::connected: return QStringLiteral("connected");
  }
  return QStringLiteral("unknown");
}

Refusal refusalOf(const Host& made, const HostLink& link, const SignInHelp& help) {
  Refusal r;
  const Host& now = link.host();
  r.hostUnchanged = now.port == made.port && now.auth == Host::Auth::tailscale && now.pinnedHostKey.has_value() &&
                    now.pinnedHostKey == made.pinnedHostKey;
  r.keyReady = !help.keyLine.isEmpty();
  r.approvalRequested = r.keyReady && link.store().accessRequest(made, help.keyLine).has_value();
  r.port22Offered = help.tailscalePortAnswers;
  return r;
}

QString refusalLine(const Refusal& r) {
  return QStringLiteral("offers choices, host unchanged: ") + flag(r.hostUnchanged) + QStringLiteral(", key ready: ") +
         flag(r.keyReady) + QStringLiteral(", approval requested: ") + flag(r.approvalRequested) +
         QStringLiteral(", port 22 offered: ") + flag(r.port22Offered);
}

bool passes(const Refusal& r) { return r.hostUnchanged && r.keyReady && r.approvalRequested; }

AccessRequest newcomerRequest(const QString& host, const QString& user, int64_t port, const QString& keyLine,
                              const QDateTime& now) {
  AccessRequest r;
  r.id = QString::fromLatin1(kRequestID);
  r.hostname = host;
  r.user = user;
  r.port = port;
  r.deviceName = QString::fromLatin1(kNewcomerDevice);
  r.keyLine = keyLine;
  r.requested = now;
  r.approved = false;
  return r;
}

QList<Check> requestChecks(const AccessRequest& request) {
  AccessRequest doctored = request;
  doctored.keyLine = QString::fromLatin1(kForcedCommand) + request.keyLine;
  return {{QStringLiteral("request is well formed"), isWellFormedKeyLine(request.keyLine)},
          {QStringLiteral("a doctored request is rejected"), !isWellFormedKeyLine(doctored.keyLine)}};
}

QCoro::Task<bool> portSwitch(QStringList arguments) {
  const std::optional<int64_t> port = requiredPort(arguments);
  if (!port) co_return false;
  auto body = [host = arguments.at(0), user = arguments.at(1), p = *port] { return portSwitchOnGui(host, user, p); };
  co_return co_await onGui(std::move(body));
}

QCoro::Task<bool> approve(QStringList arguments) {
  const std::optional<int64_t> port = requiredPort(arguments);
  if (!port) co_return false;
  auto body = [host = arguments.at(0), user = arguments.at(1), p = *port] { return approveOnGui(host, user, p); };
  co_return co_await onGui(std::move(body));
}

}  // namespace vl::app::SelfTest
