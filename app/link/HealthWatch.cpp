#include "link/HealthWatch.h"
#include "bridge/Blank.h"

#include <QPointer>
#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include "link/Attention.h"
#include "link/CancelFlag.h"
#include "link/HelperRunner.h"
#include "link/HostLink.h"
#include "link/LocalNotifier.h"
#include "store/Clock.h"
#include "store/Json.h"
#include "store/Shell.h"
#include "store/UserSettings.h"

namespace vl::app {

namespace {

QString withFresh(const char* command, bool fresh) {
  QString line = QString::fromLatin1(command);
  if (fresh) line += QStringLiteral(" -fresh");
  return line;
}

bool hasNumericValue(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }


}  // namespace

QString normalisedPhrase(const QString& phrase) {
  // A character as the reader sees it (a whole grapheme, so a keycap "1" goes with its
  // marks), judged by its first code point.
  QString kept;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, phrase);
  qsizetype start = 0;
  while (start < phrase.size()) {
    qsizetype end = graphemes.toNextBoundary();
    if (end <= start) end = phrase.size();
    const QStringView piece = QStringView(phrase).mid(start, end - start);
    const char32_t first = piece.toUcs4().value(0);
    if (!hasNumericValue(first)) kept += piece;
    start = end;
  }
  qsizetype from = 0;
  qsizetype to = kept.size();
  while (from < to && isTabOrSpace(kept.at(from))) ++from;
  while (to > from && isTabOrSpace(kept.at(to - 1))) --to;
  return kept.mid(from, to - from);
}

// ---- commands

QCoro::Task<HealthStatus> HostLink::healthStatus(bool fresh) {
  const QString arguments = withFresh("health status", fresh);
  co_return co_await helper<HealthStatus>(arguments, std::nullopt, kHealthStatusTimeoutMs);
}

QCoro::Task<QList<RepoSecurity>> HostLink::repoSecurity(bool fresh) {
  struct Reply {
    QList<RepoSecurity> repos;
    static Reply fromJson(const Json& v) { return Reply{needRecords<RepoSecurity>(JsonFields(v, "GitHub security"), "repos")}; }
  };
  const QString arguments = withFresh("health github", fresh);
  Reply reply = co_await helper<Reply>(arguments, std::nullopt, kRepoSecurityTimeoutMs);
  co_return std::move(reply.repos);
}

QCoro::Task<void> HostLink::fixCheck(QString id) {
  // "ok" must be there; a refused fix already failed as the host agent's failure object.
  struct Reply {
    static Reply fromJson(const Json& v) {
      JsonFields(v, "fix").boolean("ok");
      return Reply{};
    }
  };
  const QString arguments = QStringLiteral("health fix -id ") + q(id);
  co_await helper<Reply>(arguments, std::nullopt, kFixCheckTimeoutMs);
}

QCoro::Task<std::optional<RepoSecurity>> HostLink::turnOnDependabot(QString repo) {
  struct Reply {
    QList<RepoSecurity> repos;
    static Reply fromJson(const Json& v) { return Reply{needRecords<RepoSecurity>(JsonFields(v, "Dependabot"), "repos")}; }
  };
  const QString arguments = QStringLiteral("health dependabot -repo ") + q(repo);
  const Reply reply = co_await helper<Reply>(arguments, std::nullopt, kDependabotTimeoutMs);
  if (reply.repos.isEmpty()) co_return std::nullopt;
  co_return reply.repos.front();
}

QCoro::Task<std::pair<HealthSystem, QList<ToolState>>> HostLink::toolStates(bool fresh) {
  struct Reply {
    HealthSystem system;
    QList<ToolState> tools;
    static Reply fromJson(const Json& v) {
      const JsonFields f(v, "tool states");
      return Reply{needRecord<HealthSystem>(f, "system"), needRecords<ToolState>(f, "tools")};
    }
  };
  const QString arguments = withFresh("health tools", fresh);
  Reply reply = co_await helper<Reply>(arguments, std::nullopt, kToolStatesTimeoutMs);
  co_return std::pair{std::move(reply.system), std::move(reply.tools)};
}

// ---- the watch

HealthWatcher::HealthWatcher(HostLink& link, Clock& clock, UserSettings* settings, Notifier* notifier)
    : link_(link), clock_(clock), settings_(settings), notifier_(notifier) {}

HealthWatcher::~HealthWatcher() = default;

UserSettings& HealthWatcher::settings() {
  if (settings_) return *settings_;
  if (!ownSettings_) ownSettings_ = std::make_unique<UserSettings>();
  return *ownSettings_;
}

Notifier& HealthWatcher::notifier() { return notifier_ ? *notifier_ : LocalNotifier::shared(); }

void HealthWatcher::updateAttention(const HealthStatus& status, std::optional<QList<RepoSecurity>> repos) {
  if (repos) lastRepos_ = repos;
  link_.setHealthAttention(attentionItems(status, repos ? repos : lastRepos_));
  notifyNews(*link_.healthAttention(), lastRepos_.has_value());
}

void HealthWatcher::notifyNews(const QStringList& items, bool reposKnown) {
  QStringList current;
  QSet<QString> currentSet;
  for (const QString& item : items) {
    const QString n = normalisedPhrase(item);
    if (!currentSet.contains(n)) {
      currentSet.insert(n);
      current << n;
    }
  }
  const Host& host = link_.host();
  UserSettings& s = settings();
  if (const std::optional<QStringList> stored = s.healthSeen(host.id)) {
    const QSet<QString> seen(stored->begin(), stored->end());
    QStringList news;
    for (const QString& item : items) {
      if (!seen.contains(normalisedPhrase(item))) news << item;
    }
    if (!news.isEmpty()) {
      notifier().notifyLocal(host.name + QStringLiteral(": new on Health"), attentionSummary(news),
                             QStringLiteral("health-") + uuidText(host.id));
    }
  }
  // While the projects' state is unknown their alerts are missing here: recording now
  // would make them look new once they are known.
  if (reposKnown) s.setHealthSeen(host.id, current);
}

QCoro::Task<void> HealthWatcher::refreshStale() {
  if (!stale_) co_return;
  if (link_.state().kind() != HostLinkState::Kind::connected) co_return;
  stale_ = false;
  // The watch lives as long as its link.
  QPointer<HostLink> self(&link_);
  std::optional<HealthStatus> status;
  try {
    status = co_await link_.healthStatus(true);
  } catch (...) {
    co_return;  // not retried
  }
  if (self) updateAttention(*status, std::nullopt);
}

QCoro::Task<void> HealthWatcher::backgroundCheck(std::shared_ptr<CancelFlag> cancel) {
  // The watch lives as long as its link: `this` is good whenever `self` is.
  QPointer<HostLink> self(&link_);
  Clock& clock = clock_;  // outlives the link
  for (int attempt = 0; attempt < kHealthCheckAttempts; ++attempt) {
    if (!self) co_return;
    if (self->healthAttention()) continue;
    if (attempt > 0) {
      co_await CancellableWait(clock, kHealthCheckRetryWait, self.data(), cancel);
      if (!self) co_return;
    }
    if (self->state().kind() != HostLinkState::Kind::connected || (cancel && cancel->cancelled())) continue;

    HostLink::Connection conn;
    try {
      conn = co_await self->connection();
    } catch (...) {
      continue;
    }
    if (!self) co_return;
    if (!self->helperInstall().ready()) {
      // Shared with any other check under way, so two installs never overlap; an install
      // failure lands in helperProblem.
      bool ready = true;
      try {
        co_await self->ensureHelper();
      } catch (...) {
        ready = false;
      }
      if (!self) co_return;
      if (!ready) continue;
    }

    std::optional<HealthStatus> status;
    try {
      status = co_await HostLink::runHelper<HealthStatus>(conn, QStringLiteral("health status"), std::nullopt,
                                                          kHealthStatusTimeoutMs);
    } catch (...) {
      continue;
    }
    if (!self) co_return;
    self->setHealthAttention(attentionItems(*status, lastRepos_));
    notifyNews(*self->healthAttention(), lastRepos_.has_value());

    std::optional<QList<RepoSecurity>> repos;
    try {
      repos = co_await self->repoSecurity(false);
    } catch (...) {
      continue;
    }
    if (!self) co_return;
    lastRepos_ = repos;
    self->setHealthAttention(attentionItems(*status, repos));
    notifyNews(*self->healthAttention(), true);
  }
}

void HealthWatcher::noteAgentStatus(const QList<ChatInfo>& chats) {
  QMap<QString, QString> next;
  for (const ChatInfo& chat : chats) {
    if (!chat.status || *chat.status == u"exited") continue;
    const QString& now = *chat.status;
    next.insert(chat.id, now);
    const auto before = lastStatus_.constFind(chat.id);
    if (before == lastStatus_.constEnd() || *before == now || watching_ == chat.id) continue;
    const QString body = lastPathComponent(chat.dir) + QStringLiteral(": ") + chat.displayTitle();
    if (now == u"waiting") {
      notifier().notifyLocal(QStringLiteral("Claude needs your OK"), body, QStringLiteral("wait-") + chat.id);
    } else if (*before == u"working" && now == u"idle") {
      notifier().notifyLocal(QStringLiteral("Claude finished"), body, QStringLiteral("done-") + chat.id);
    }
  }
  lastStatus_ = std::move(next);
}

}  // namespace vl::app
