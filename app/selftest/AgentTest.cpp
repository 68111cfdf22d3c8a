/*
 * Holds a fixed conversation with a coding agent through the AgentServer interface and turns what
 * it sees into printed findings and one verdict. runAgent sets the order: it opens the server
 * first, then the chat, and the later steps build on those two. It follows the chat by polling its
 * status and items every 100 ms. LinkAgentServer holds the link, the session model and one
 * connection shared by exec and stopAgent. A chat that never gets ready or never asks for approval
 * ends the run at once; the later findings are gathered and judged together at the end.
 */
#include "selftest/AgentTest.h"

#include <openssl/rand.h>

#include <QMetaEnum>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bridge/SSHConnection.h"
#include "link/FileRecords.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "store/Host.h"
#include "store/HostStore.h"
#include "store/Shell.h"

namespace vl::app::SelfTest {

namespace {

// Counts only requests still waiting for an answer: any other kind of item gives a null pointer
// here, and a request that has been decided no longer matches.
bool pendingPermission(const ChatItem& item) {
  const auto* p = std::get_if<ChatItem::Permission>(&item.kind);
  return p && p->decision == ChatItem::Decision::pending;
}

// The server as the app reaches it: a link for a fresh record that is never saved, and one
// chat on it. All of it stays until the process ends with the verdict, since the link's and
// the session's own tasks may still be under way when the test returns.
class LinkAgentServer final : public AgentServer {
 public:
  QCoro::Task<void> open(QString host, QString user) override {
    // The probe and the record below have to name the same host, port and network, since the key
    // read with the one is pinned in the other.
    ConnectConfig probe;
    probe.host = host;
    probe.port = 22;
    probe.user = user;
    probe.network = QStringLiteral("system");
    probe.auth = QStringLiteral("none");
    probe.timeoutSec = 15;
    const HostKeyInfo presented = co_await SSHConnection::hostKey(probe);

    Host record;
    record.hostname = host;
    record.port = 22;
    record.user = user;
    record.network = Host::Network::system;
    record.auth = Host::Auth::tailscale;
    // Pinned, so the link connects without stopping to ask about a new key.
    record.pinnedHostKey = presented.key;
    record.persistent = true;
    // Opens no vault and never syncs while a self test runs.
    store_ = std::make_unique<HostStore>();
    // The link is given the store, so the store has to exist first. hostInfo and repos are meant
    // to be read only after the refresh below.
    link_ = std::make_shared<HostLink>(record, *store_);
    co_await link_->ensureHelper();
    co_await link_->refresh();
  }
  QUuid hostID() const override { return link_->host().id; }
  // Also false when the link holds no server info, so a false does not tell a missing tool from
  // missing info.
  bool claudeFound() const override {
    const std::optional<HostInfo>& info = link_->hostInfo();
    return info && info->tools.contains(QStringLiteral("claude"));
  }
  qsizetype repoCount() const override { return link_->repos().size(); }
  AgentSessionModel& openChat(const SessionTarget& target) override {
    // A second call would destroy the model of the first and leave the reference handed out then
    // dangling. send, decide and interrupt use the model unchecked, so openChat has to come before
    // them.
    model_ = std::make_unique<AgentSessionModel>(target, link_);
    model_->connect();
    return *model_;
  }
  void send(const QString& text) override { model_->send(text); }
  void decide(const QString& requestID, bool allow) override { model_->decide(requestID, allow); }
  void interrupt() override { model_->interrupt(); }
  QCoro::Task<ExecResult> exec(QString command) override {
    // Whichever of exec and stopAgent runs first fetches the connection; the other finds it here.
    if (!connection_) connection_ = co_await link_->connection();
    co_return co_await connection_->exec(command, std::nullopt, kAgentExecLimitMs);
  }
  QCoro::Task<void> upload(QByteArray data, QString path) override {
    co_await link_->upload(std::move(data), std::move(path));
  }
  QCoro::Task<QByteArray> download(QString path) override { co_return co_await link_->download(std::move(path)); }
  QCoro::Task<QList<RemoteEntry>> list(QString folder) override {
    const FolderListing listing = co_await link_->helper<FolderListing>(QStringLiteral("fs list -path ") + q(folder));
    co_return listing.entries;
  }
  QCoro::Task<void> stopAgent() override {
    if (!connection_) connection_ = co_await link_->connection();
    // The id has to be the name runAgent puts into the target, or the chat's own agent would go on
    // running.
    const QString command = QStringLiteral("agent stop -id ") + QLatin1String(kAgentName);
    (void)co_await HostLink::runHelper<Stopped>(connection_, command, std::nullopt, kAgentStopLimitMs);
  }

 private:
  // Declared in the order they are built from one another: the link takes the store, the model
  // takes the link. Destruction would run the other way round, so keep the order.
  std::unique_ptr<HostStore> store_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<AgentSessionModel> model_;
  HostLink::Connection connection_;
};

}  // namespace

// For example, 1700000000.9 seconds give "vl-selftest-1700000000.txt". Two runs within the same
// second would share a name.
QString agentFileName(WallTime now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return QStringLiteral("vl-selftest-") + QString::number(seconds) + QStringLiteral(".txt");
}

QString writeMessage(const QString& fileName) {
  return QStringLiteral("Use the Write tool to create a file named ") + fileName +
         QStringLiteral(" containing the word hi. Then reply with just the word pong.");
}

// Line breaks do not separate words: "one two\nthree" counts as 2, because "two\nthree" stays one
// piece.
qsizetype wordCount(const QString& text) { return text.split(u' ', Qt::SkipEmptyParts).size(); }

QString statusDescription(const AgentSessionStatus& status) {
  // valueToKey gives null for a value the enum does not name, hence the fallback to "unknown".
  const char* name = QMetaEnum::fromType<AgentSessionStatus::Kind>().valueToKey(static_cast<int>(status.kind()));
  const QString text = QString::fromLatin1(name ? name : "unknown");
  if (status.kind() != AgentSessionStatus::Kind::failed) return text;
  return text + QStringLiteral("(\"") + status.message() + QStringLiteral("\")");
}

QByteArray secureRandomBytes(qsizetype count) {
  QByteArray bytes(count, Qt::Uninitialized);
  // The buffer starts uninitialized, so any result but 1 has to throw before those bytes can be
  // returned. The count must fit an int, as the cast requires; the test's 300000 does.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the upload");
  return bytes;
}

QCoro::Task<bool> runAgent(QStringList arguments, AgentServer& server) {
  // Checked before anything is opened, as at() below needs all three to be there. The arguments
  // are a copy, but the server is a reference and has to outlive this task.
  if (arguments.size() < 3) co_return false;
  const QString host = arguments.at(0);
  const QString user = arguments.at(1);
  const QString folder = arguments.at(2);
  Clock& watch = clock();

  co_await server.open(host, user);
  writeLine(QStringLiteral("helper ok, claude found: ") + flag(server.claudeFound()) + QStringLiteral(", repos: ") +
            QString::number(server.repoCount()));

  SessionTarget target;
  target.hostID = server.hostID();
  target.name = QString::fromLatin1(kAgentName);
  target.title = QString::fromLatin1(kAgentTitle);
  target.path = folder;
  target.chat = false;
  target.shellOnly = false;
  AgentSessionModel& chat = server.openChat(target);

  // The lambda may hold the chat by reference, because the server owns the model and this
  // coroutine stays suspended until the wait is over.
  if (!co_await waitUntil([&chat] { return isReady(chat); }, kReadyWait, kAgentLook)) {
    writeLine(QStringLiteral("never became ready: ") + statusDescription(chat.status()));
    co_return false;
  }

  // Taken before sending, so that only replies after this point can count as the answer, not a
  // "pong" already in the chat.
  const qsizetype firstStart = chat.items().size();
  const QString fileName = agentFileName(watch.now());
  server.send(writeMessage(fileName));

  auto asking = [&chat] {
    for (const ChatItem& item : chat.items())
      if (pendingPermission(item)) return true;
    return false;
  };
  const bool approval = co_await waitUntil(asking, kApprovalWait, kAgentLook);
  writeLine(QStringLiteral("approval requested: ") + flag(approval));
  // Without a request there is nothing to allow, so the remaining steps are not tried.
  if (!approval) co_return false;

  // The ids first: a decision may change the list under the loop.
  QStringList pending;
  for (const ChatItem& item : chat.items())
    if (pendingPermission(item)) pending.append(std::get<ChatItem::Permission>(item.kind).requestID);
  for (const QString& id : std::as_const(pending)) server.decide(id, true);

  // A missing reply does not end the run; it is printed, the remaining steps still run, and the
  // verdict fails at the end.
  const bool replied = co_await waitUntil([&chat, firstStart] { return hasPong(chat, firstStart); }, kReplyWait,
                                          kAgentLook);
  writeLine(QStringLiteral("reply received: ") + flag(replied));

  // One command reads and removes the file. If it was never written, cat puts nothing on stdout
  // and the check below finds no "hi"; the exit status would not show it, being that of rm.
  const QString filePath = q(folder + QLatin1Char('/') + fileName);
  const ExecResult shown =
      co_await server.exec(QStringLiteral("cat ") + filePath + QStringLiteral("; rm -f ") + filePath);
  const bool written = shown.stdoutText.contains(QLatin1String("hi"));
  writeLine(QStringLiteral("file written by agent: ") + flag(written));

  // Marks where the essay's answer begins. The wait for the working status matters because the
  // session may still be idle from the first exchange, and the stop check further down would take
  // that idle for a successful stop.
  const qsizetype secondStart = chat.items().size();
  server.send(QString::fromLatin1(kEssayMessage));
  (void)co_await waitUntil([&chat] { return chat.status().kind() == AgentSessionStatus::Kind::working; },
                           kWorkingWait, kAgentLook);
  // Part of the answer streams in first.
  co_await watch.sleep(kStreamWait);

  // Started before the interrupt, so the printed time covers the request and the wait. Polling
  // makes it coarse by up to about 100 ms.
  const WallTime stopStart = watch.now();
  server.interrupt();
  const bool stopped = co_await waitUntil([&chat] { return chat.status().kind() == AgentSessionStatus::Kind::idle; },
                                          kStopWait, kAgentLook);
  qsizetype words = 0;
  const QList<ChatItem>& items = chat.items();
  // The min keeps the start within the list should it have become shorter since the mark. Only the
  // assistant's items are counted, so the request's own words do not add to the total.
  for (qsizetype i = std::min(secondStart, items.size()); i < items.size(); ++i)
    if (const auto* reply = std::get_if<ChatItem::Assistant>(&items[i].kind)) words += wordCount(reply->text);
  const double took = std::chrono::duration<double>(watch.now() - stopStart).count();
  writeLine(QStringLiteral("stop worked: ") + flag(stopped) + QStringLiteral(" after ") + number(took, 1) +
            QStringLiteral("s, words received: ") + QString::number(words));

  const QString uploadPath = folder + QLatin1Char('/') + QLatin1String(kUploadName);
  // Fresh random bytes make sure that equal content comes from this upload and not from a file an
  // earlier run left behind.
  const QByteArray sent = secureRandomBytes(kUploadBytes);
  co_await server.upload(sent, uploadPath);
  const QByteArray received = co_await server.download(uploadPath);
  // The entry must match in name and in exact size, so a file cut to 299999 bytes would not count
  // as listed.
  bool listed = false;
  for (const RemoteEntry& e : co_await server.list(folder))
    listed = listed || (e.name == QLatin1String(kUploadName) && e.size == kUploadBytes);
  (void)co_await server.exec(QStringLiteral("rm -f ") + q(uploadPath));
  const bool identical = received == sent;
  writeLine(QStringLiteral("upload and download identical: ") + flag(identical && listed));

  co_await server.stopAgent();
  // Being idle is not proof enough of a stop, since an essay that ran to its end leaves the
  // session idle too; the word count has to be below 700 as well. The claude and repos findings
  // are only printed.
  co_return identical && listed && replied && written && words < kWordLimit && stopped;
}

QCoro::Task<bool> agent(QStringList arguments) {
  if (arguments.size() < 3) co_return false;
  // A plain function that hands on runAgent's task, not a coroutine itself: runAgent takes its own
  // copy of the arguments, so the task does not depend on this lambda's captures.
  auto body = [arguments]() -> QCoro::Task<bool> {
    // Never freed: see LinkAgentServer.
    auto* server = new LinkAgentServer;
    return runAgent(arguments, *server);
  };
  co_return co_await onGui(std::move(body));
}

}  // namespace vl::app::SelfTest
