#include "selftest/SshTests.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bridge/CoreQueue.h"
#include "bridge/Records.h"
#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "bridge/VLError.h"
#include "bridge/Wire.h"
#include "selftest/Collector.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "store/DeviceKey.h"
#include "vl_core.h"

namespace vl::app::SelfTest {

namespace {

using namespace std::chrono_literals;

constexpr auto kShellWait = 10s;
constexpr auto kShellPoll = 50ms;

// Host, user and port of the arguments; "none" sign-in, nothing pinned yet.
ConnectConfig settingsFor(const QStringList& arguments) {
  return noneSignIn(arguments.at(0), arguments.at(1), portArgument(arguments));
}

void appendWireText(QByteArray& out, const QByteArray& text) {
  const auto n = static_cast<uint32_t>(text.size());
  out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
  out.append(text);
}

}  // namespace

int64_t portArgument(const QStringList& arguments) {
  constexpr int64_t kDefault = 22;
  if (arguments.size() < 3) return kDefault;
  const QString& text = arguments.at(2);
  const bool negative = text.startsWith(u'-');
  const QString digits = text.mid(negative || text.startsWith(u'+') ? 1 : 0);
  if (digits.isEmpty()) return kDefault;
  for (const QChar c : digits)
    if (c < u'0' || c > u'9') return kDefault;
  bool ok = false;
  const qlonglong value = digits.toLongLong(&ok, 10);
  if (!ok) return kDefault;  // too long for a number
  return negative ? -value : value;
}

QString wrongPin() {
  QByteArray wire;
  appendWireText(wire, QByteArrayLiteral("ssh-ed25519"));
  appendWireText(wire, QByteArray(32, '\0'));
  return QString::fromLatin1(wire.toBase64());
}

QCoro::Task<bool> ssh(QStringList arguments) {
  if (arguments.size() < 2) co_return false;
  ConnectConfig config = settingsFor(arguments);

  Clock& watch = clock();
  const WallTime start = watch.now();
  const HostKeyInfo presented = co_await SSHConnection::hostKey(config);
  config.pinnedHostKey = presented.key;
  // Released on every road out, which closes it.
  const SSHConnection::Ptr connection = co_await SSHConnection::connect(config);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(watch.now() - start).count();
  writeLine(QStringLiteral("connected in ") + QString::number(took) + QStringLiteral("ms pinned=") +
            flag(connection->hostKey().pinned));

  const ExecResult echoed = co_await connection->exec(QString::fromLatin1(kExecCommand), std::nullopt, kExecLimitMs);
  writeLine(QStringLiteral("exec exit=") + QString::number(echoed.exitCode));
  if (!echoed.stdoutText.contains(QLatin1String("vl-42"))) co_return false;

  ConnectConfig wrong = config;
  wrong.pinnedHostKey = wrongPin();
  try {
    const SSHConnection::Ptr accepted = co_await SSHConnection::connect(wrong);
    accepted->close();
    writeLine(QStringLiteral("wrong pin was accepted"));
    co_return false;
  } catch (const VLError& e) {
    if (!e.isHostKeyMismatch()) throw;
  }
  writeLine(QStringLiteral("wrong pin rejected"));

  // Only informs: a server without an SSH service on that port still passes.
  const SSHConnection::Forward forward = co_await connection->openForward(QStringLiteral("127.0.0.1"), kBannerPort);
  const QString banner = co_await readBanner(static_cast<int>(forward.localPort));
  if (forward.forward >= 0) vl_forward_close(forward.forward);
  writeLine(QStringLiteral("port forward banner: ") + flag(banner.startsWith(QLatin1String("SSH-"))));

  auto collector = std::make_shared<Collector>();
  const ShellSession::Ptr session = ShellSession::create(
      [collector](const QByteArray& bytes) { collector->append(bytes); },
      [collector](int64_t code, const QString& message) { collector->finish(code, message); });
  co_await openTerminal(connection, session, QString::fromLatin1(kShellCommand));
  session->write(QByteArray(kShellScript));

  auto ended = [collector] { return collector->code().has_value(); };
  co_await waitUntil(ended, kShellWait, kShellPoll);
  const std::optional<int64_t> code = collector->code();
  writeLine(QStringLiteral("shell exit=") + (code ? QString::number(*code) : QStringLiteral("timeout")));
  connection->close();

  const QString text = collector->text();
  co_return code == 0 && text.contains(QLatin1String("SH_42")) && text.contains(QLatin1String("100"));
}

QCoro::Task<bool> signer(QStringList arguments) {
  if (arguments.size() < 3) co_return false;
  const LoadedDeviceKey device = loadDeviceKey(false);
  ConnectConfig config = settingsFor(arguments);
  config.auth = QStringLiteral("signer");
  config.signerPublicKey = device.publicKey;

  const HostKeyInfo presented = co_await SSHConnection::hostKey(config);
  config.pinnedHostKey = presented.key;
  const SSHConnection::Ptr connection = co_await SSHConnection::connect(config, device.signer);
  const ExecResult reply =
      co_await connection->exec(QString::fromLatin1(kSignerCommand), std::nullopt, kExecLimitMs);
  writeLine(QStringLiteral("signer login ok hardware=") + flag(device.hardware) + QStringLiteral(" reply=") +
            reply.stdoutText);
  connection->close();
  co_return reply.stdoutText == QLatin1String(kSignerReply);
}

}  // namespace vl::app::SelfTest
