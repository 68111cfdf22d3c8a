#include "selftest/LocalTest.h"

#include <QDir>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/CoreQueue.h"
#include "bridge/LocalEnv.h"
#include "bridge/LocalPTY.h"
#include "bridge/Records.h"
#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "bridge/VLError.h"
#include "bridge/Wire.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatItem.h"
#include "sessions/SessionTarget.h"
#include "store/Host.h"
#include "store/HostStore.h"
#include "store/Shell.h"

namespace vl::app::SelfTest {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kTimeoutLimitMs = 800;
constexpr auto kTimeoutWithin = 3s;
constexpr auto kTerminalSettle = 1500ms;
constexpr auto kEndWait = 10s;
constexpr auto kReadyWait = 30s;
constexpr auto kReplyWait = 90s;
constexpr auto kPoll = 100ms;
constexpr int32_t kStopLimitMs = 45000;
// A local stream is killed 2 s after it was asked to end.
constexpr auto kStreamEndWait = 5s;

// The record of this computer for this run only: never saved.
Host thisComputer() {
  Host h;
  h.id = QUuid::createUuid();
  h.hostname = QStringLiteral("localhost");
  h.port = 22;
  h.user = userName();
  h.network = Host::Network::system;
  h.auth = Host::Auth::tailscale;
  h.persistent = false;
  h.local = true;
  return h;
}

// What the terminal and the stream send; their handlers run on the GUI thread, where the
// test polls them too.
struct TerminalSeen {
  QString text;
  bool ended = false;
};
struct StreamSeen {
  QString text;
  int64_t code = -1;
};

QCoro::Task<bool> terminalCheck(HostLink::Connection connection) {
  auto seen = std::make_shared<TerminalSeen>();
  const ShellSession::Ptr shell = ShellSession::create(
      [seen](const QByteArray& bytes) { appendText(seen->text, bytes); },
      [seen](int64_t, const QString&) { seen->ended = true; });
  if (connection->isLocal()) {
    shell->setBackend(LocalPTY::create(100, 30, std::nullopt, shell));
  } else {
    co_await openTerminal(connection, shell);
  }
  co_await clock().sleep(kTerminalSettle);
  shell->resize(120, 40);
  // The local terminal applies a new size on a later turn of this thread's event loop: one
  // turn first, so that the shell has its new size before it reads the line.
  co_await clock().sleep(1ms);
  shell->write(QByteArray(kLocalTerminalScript));
  std::function<bool()> ended = [seen] { return seen->ended; };
  const bool done = co_await waitUntil(std::move(ended), kEndWait, kPoll);
  if (!done) shell->close();
  co_return done && seen->text.contains(QLatin1String("VL_42_OK")) && seen->text.contains(QLatin1String("40 120"));
}

QCoro::Task<bool> streamCheck(HostLink::Connection connection) {
  auto seen = std::make_shared<StreamSeen>();
  // Named and moved in: g++ 12 destroys a coroutine's parameters twice when they are built
  // from lambda temporaries.
  ShellSession::DataHandler onData = [seen](const QByteArray& bytes) { appendText(seen->text, bytes); };
  ShellSession::ClosedHandler onClosed = [seen](int64_t code, const QString&) { seen->code = code; };
  const ShellSession::Ptr stream =
      co_await connection->openStream(QString::fromLatin1(kLocalStreamCommand), std::move(onData), std::move(onClosed));
  stream->write(QByteArray(kLocalStreamInput));
  std::function<bool()> ended = [seen] { return seen->code >= 0; };
  if (!co_await waitUntil(std::move(ended), kEndWait, kPoll)) stream->close();
  co_return seen->code == 0 && seen->text.contains(QLatin1String("hello")) &&
      seen->text.contains(QLatin1String("STREAM_DONE"));
}

QCoro::Task<bool> chatCheck(std::shared_ptr<HostLink> link, HostLink::Connection connection) {
  SessionTarget target;
  target.hostID = link->host().id;
  target.name = QString::fromLatin1(kLocalName);
  target.title = QStringLiteral("selftest");
  target.path = homeFolder();
  auto model = std::make_shared<AgentSessionModel>(target, link);
  model->connect();
  std::function<bool()> ready = [model] { return isReady(*model); };
  const bool isReadyNow = co_await waitUntil(std::move(ready), kReadyWait, kPoll);
  model->send(QString::fromLatin1(kLocalPrompt));
  std::function<bool()> replied = [model] { return repliedPong(*model); };
  const bool hasReply = co_await waitUntil(std::move(replied), kReplyWait, kPoll);

  QStringList items;
  for (const ChatItem& item : model->items()) items << describeItem(item);
  writeLine(QStringLiteral("chat ready ") + flag(isReadyNow) + QStringLiteral(" replied ") + flag(hasReply) +
            QStringLiteral(" status ") + describeStatus(model->status()) + QStringLiteral(" items ") +
            items.join(QStringLiteral(" / ")));
  // Stopped whether it answered or not; its reply's "ok" tells nothing the check needs.
  std::exception_ptr failure;
  try {
    co_await HostLink::runHelper<Stopped>(connection, QString::fromLatin1(kLocalStopCommand), std::nullopt,
                                          kStopLimitMs);
  } catch (...) {
    failure = std::current_exception();
  }
  // The attach stream follows the agent until its reader goes, and the process ends with
  // no wait after the verdict: it is ended here, and awaited.
  if (const ShellSession::Ptr stream = model->stream()) {
    stream->close();
    std::function<bool()> ended = [stream] { return stream->ended(); };
    co_await waitUntil(std::move(ended), kStreamEndWait, kPoll);
  }
  if (failure) std::rethrow_exception(failure);
  co_return isReadyNow && hasReply;
}

// The whole test, on the GUI thread where the link, the store and the chat live.
QCoro::Task<bool> localOnGui(bool withChat) {
  writeLine(QStringLiteral("sandboxed: ") + flag(!isOutsideSandbox()) + QStringLiteral(", shell: ") +
            userShellPath());

  // The store goes with the link: work the chat left running may still hold the link.
  auto store = std::make_shared<HostStore>();
  const std::shared_ptr<HostLink> link(new HostLink(thisComputer(), *store), [store](HostLink* l) { delete l; });
  const HostLink::Connection connection = co_await link->connection();
  QList<Check> checks;

  const ExecResult exec = co_await connection->exec(QString::fromLatin1(kLocalExecCommand), std::nullopt, kExecLimitMs);
  QString shown = exec.stdoutText;
  writeLine(QStringLiteral("exec: ") + shown.replace(QLatin1Char('\n'), QLatin1String(" | ")));
  checks.append({QStringLiteral("command"), exec.stdoutText.startsWith(QLatin1String("Linux")) && exec.exitCode == 0});

  const ExecResult counted = co_await connection->exec(QString::fromLatin1(kLocalStdinCommand),
                                                       QByteArray(kLocalStdinBytes, 'A'), kExecLimitMs);
  checks.append({QStringLiteral("stdin 200KB"), counted.stdoutText.trimmed() == QString::number(kLocalStdinBytes)});

  // Only the runner's own time limit counts: another failure says nothing about it.
  Clock& watch = clock();
  const WallTime started = watch.now();
  bool limited = false;
  try {
    co_await connection->exec(QString::fromLatin1(kLocalTimeoutCommand), std::nullopt, kTimeoutLimitMs);
  } catch (const VLError& e) {
    limited = e.code() == QLatin1String("timeout");
  } catch (...) {
  }
  checks.append({QStringLiteral("timeout"), limited && watch.now() - started < kTimeoutWithin});

  co_await link->ensureHelper(connection);
  co_await link->refresh();
  const std::optional<HostInfo>& info = link->hostInfo();
  std::optional<QString> claude;
  bool hasClaude = false;
  if (info) {
    const auto it = info->tools.constFind(QStringLiteral("claude"));
    hasClaude = it != info->tools.constEnd();
    if (hasClaude) claude = it->version;
  }
  writeLine(QStringLiteral("helper ") + flag(info.has_value()) + QStringLiteral(", claude: ") +
            claude.value_or(QStringLiteral("not found")) + QStringLiteral(", repos: ") +
            QString::number(link->repos().size()));
  checks.append({QStringLiteral("helper"), info.has_value()});

  checks.append({QStringLiteral("terminal"), co_await terminalCheck(connection)});
  checks.append({QStringLiteral("stream"), co_await streamCheck(connection)});

  const HealthStatus health = co_await link->healthStatus(false);
  QStringList reported;
  bool found = false;
  for (const AuditCheck& c : health.checks) {
    reported << c.id + QLatin1Char('=') + c.status;
    found = found || c.id == QLatin1String(kLocalHealthCheck);
  }
  writeLine(QStringLiteral("health: ") + reported.join(QLatin1Char(' ')));
  checks.append({QStringLiteral("health"), found});

  const QString folder = QDir::tempPath() + QLatin1Char('/') + QString::fromLatin1(kLocalName);
  const QString file = folder + QStringLiteral("/f.bin");
  const QByteArray sent = localUploadData();
  co_await connection->exec(QStringLiteral("mkdir -p ") + q(folder), std::nullopt, kExecLimitMs);
  co_await link->upload(sent, file);
  const QByteArray received = co_await link->download(file);
  co_await connection->exec(QStringLiteral("rm -rf ") + q(folder), std::nullopt, kExecLimitMs);
  checks.append({QStringLiteral("files"), received == sent});

  if (withChat && hasClaude) checks.append({QStringLiteral("chat"), co_await chatCheck(link, connection)});

  co_return printChecks(checks);
}

}  // namespace

QByteArray localUploadData() {
  QByteArray data(kLocalUploadBytes, Qt::Uninitialized);
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i % 251);
  return data;
}

QString describeItem(const ChatItem& item) {
  return (item.kindName() + QLatin1Char(' ') + item.textValue()).left(kLocalItemChars);
}

QString describeStatus(const AgentSessionStatus& status) {
  using Kind = AgentSessionStatus::Kind;
  switch (status.kind()) {
    case Kind::failed:
      return QStringLiteral("failed(\"") + status.message() + QStringLiteral("\")");
    case Kind::offline:
      return QStringLiteral("offline");
    case Kind::starting:
      return QStringLiteral("starting");
    case Kind::reconnecting:
      return QStringLiteral("reconnecting");
    case Kind::idle:
      return QStringLiteral("idle");
    case Kind::working:
      return QStringLiteral("working");
    case Kind::waiting:
      return QStringLiteral("waiting");
  }
  return QString();
}

bool repliedPong(const AgentSessionModel& model) {
  for (const ChatItem& item : model.items()) {
    const auto* reply = std::get_if<ChatItem::Assistant>(&item.kind);
    if (reply && reply->text.toLower().contains(QLatin1String("pong"))) return true;
  }
  return false;
}

QCoro::Task<bool> local(QStringList arguments) {
  const bool withChat = !arguments.isEmpty() && arguments.first() == QLatin1String("agent");
  auto body = [withChat] { return localOnGui(withChat); };
  co_return co_await onGui(std::move(body));
}

}  // namespace vl::app::SelfTest
