#include "selftest/SessionTests.h"

#include <QByteArray>
#include <QUuid>

#include <memory>
#include <optional>
#include <string>

#include "bridge/CoreQueue.h"
#include "bridge/Records.h"
#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "bridge/Wire.h"
#include "selftest/Collector.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "sessions/SessionTarget.h"
#include "store/LaunchOptions.h"

namespace vl::app::SelfTest {

bool sessionLanded(const QString& text, const QString& folder) {
  return text.contains(QStringLiteral("SESS_42 IN=") + folder) &&
         text.contains(QStringLiteral("NAME=") + QLatin1String(kSessionName));
}

QCoro::Task<bool> session(QStringList arguments) {
  if (arguments.size() < 3) co_return false;
  const QString folder = arguments.at(2);
  ConnectConfig config = noneSignIn(arguments.at(0), arguments.at(1), 22);

  const HostKeyInfo presented = co_await SSHConnection::hostKey(config);
  config.pinnedHostKey = presented.key;
  // Released on every road out, which closes it.
  const SSHConnection::Ptr connection = co_await SSHConnection::connect(config);

  SessionTarget target;
  target.hostID = QUuid::createUuid();  // no saved server stands behind it
  target.name = QString::fromLatin1(kSessionName);
  target.title = QString::fromLatin1(kSessionTitle);
  target.path = folder;
  target.chat = false;
  target.shellOnly = false;

  auto collector = std::make_shared<Collector>();
  const ShellSession::Ptr shell = ShellSession::create(
      [collector](const QByteArray& bytes) { collector->append(bytes); },
      [collector](int64_t code, const QString& message) { collector->finish(code, message); });
  co_await openTerminal(connection, shell, target.remoteStartCommand(true, LaunchOptions{}));

  co_await clock().sleep(kSessionSettle);
  shell->write(QByteArray(kSessionProbe));

  auto ended = [collector] { return collector->code().has_value(); };
  const bool closed = co_await waitUntil(ended, kSessionCloseWait, kSessionClosePoll);
  const QString text = collector->text();
  connection->close();

  const bool landed = sessionLanded(text, folder);
  writeLine(QStringLiteral("session closed=") + flag(closed) + QStringLiteral(" in tmux and folder=") + flag(landed));
  co_return closed && landed;
}

}  // namespace vl::app::SelfTest
