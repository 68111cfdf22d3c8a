// The server page's data: info, projects, terminal sessions, agents and chats from vlhost,
// or from a plain shell scan of the usual project folders when vlhost cannot answer.
#include <QPointer>

#include <exception>
#include <optional>
#include <utility>

#include "link/ChatRecords.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "link/InfoRecords.h"

namespace vl::app {

namespace {

constexpr int32_t kRefreshTimeoutMs = 45000;
constexpr const char* kChatsListArguments = "chats list -limit 150";

// One command's reply, or none when it failed.
template <typename T>
QCoro::Task<std::optional<T>> tryHelper(HostLink::Connection conn, const char* arguments) {
  try {
    co_return co_await HostLink::runHelper<T>(std::move(conn), QString::fromLatin1(arguments), std::nullopt,
                                              kRefreshTimeoutMs);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<void> HostLink::refresh() {
  if (scanning_) co_return;
  setScanning(true);
  QPointer<HostLink> self(this);
  // A failed scan is taken for a dead connection: once, a new one is made and all starts over.
  bool retried = false;
  for (;;) {
    Connection conn;
    try {
      conn = co_await connection();
    } catch (...) {
    }
    if (!self) co_return;
    if (!conn) break;

    bool helperUsable = helperInstall_.ready();
    if (!helperUsable) {
      try {
        co_await ensureHelper(conn);
        helperUsable = true;
      } catch (...) {
        // helperProblem already holds the reason.
      }
      if (!self) co_return;
    }

    if (helperUsable) {
      if (!hostInfo_ || infoStale_) {
        const bool shown = hostInfo_.has_value();
        infoStale_ = false;
        std::optional<HostInfo> info = co_await tryHelper<HostInfo>(conn, "info");
        if (!self) co_return;
        // A failed second reading keeps what the pages show and asks again next time; an
        // answer equal to the one shown changes nothing.
        if (info || !shown) setHostInfo(std::move(info));
        else infoStale_ = true;
      }
      const std::optional<HelperRepos> found = co_await tryHelper<HelperRepos>(conn, "repos");
      if (!self) co_return;
      if (found) {
        QList<RepoInfo> repos;
        for (const HelperRepos::Repo& r : found->repos) repos.push_back(RepoInfo{r.path, r.branch, r.dirty});
        QMap<QString, QString> agents;
        for (const AgentSummary& a : found->agents) {
          if (!agents.contains(a.id)) agents.insert(a.id, a.status);
        }
        setRepos(std::move(repos));
        setLiveSessions(QSet<QString>(found->sessions.begin(), found->sessions.end()));
        setAgents(std::move(agents));

        const std::optional<HelperChats> listed = co_await tryHelper<HelperChats>(conn, kChatsListArguments);
        if (!self) co_return;
        if (listed) {
          healthWatch_.noteAgentStatus(listed->chats);
          setChats(listed->chats);
        }
        break;
      }
    }

    std::optional<ExecResult> scan;
    try {
      scan = co_await conn->exec(QString::fromLatin1(kRepoScanCommand), std::nullopt, kRefreshTimeoutMs);
    } catch (...) {
    }
    if (!self) co_return;
    if (scan) {
      RepoScan found = parseRepoList(scan->stdoutText);
      setRepos(std::move(found.repos));
      setLiveSessions(std::move(found.sessions));
      break;
    }
    if (retried) break;
    retried = true;
    // Only the connection that failed: one made meanwhile is left to the next round.
    if (connection_ == conn) dropConnection();
  }
  setScanning(false);
}

}  // namespace vl::app
