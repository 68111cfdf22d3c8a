// The link's health watch: the host agent's health, security and tool commands (HostLink's,
// in HostLink.h), and HealthWatcher, the part of a link that keeps the attention list from
// their replies and notifies news on a server's health and about its coding agents.
#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "link/ChatRecords.h"
#include "link/HealthRecords.h"

namespace vl::app {

inline constexpr int32_t kHealthStatusTimeoutMs = 120000;
inline constexpr int32_t kRepoSecurityTimeoutMs = 120000;
inline constexpr int32_t kFixCheckTimeoutMs = 30000;
inline constexpr int32_t kDependabotTimeoutMs = 60000;
inline constexpr int32_t kToolStatesTimeoutMs = 90000;

// The background check: this many attempts, each after the first one this long after the last.
inline constexpr int kHealthCheckAttempts = 4;
inline constexpr std::chrono::seconds kHealthCheckRetryWait{8};

// A phrase as the seen-list keeps it: every character with a numeric value (digits and
// other numerals) taken out, then spaces and tabs trimmed at both ends. Phrases that differ
// only in a count are the same news.
QString normalisedPhrase(const QString& phrase);

class CancelFlag;
class Clock;
class HostLink;
class Notifier;
class UserSettings;

// A link's health watch: whether a page changed the server since its health was read, the
// projects' security state and the chats' status last seen, the chat on screen, and the
// notifications drawn from them. Owned by the link (healthWatch()); none of its operations
// fails towards the caller.
class HealthWatcher {
 public:
  // `settings` keeps the seen-lists (nullptr: the app's own) and `notifier` posts (nullptr:
  // the desktop's); both, and `clock`, must outlive the watch.
  HealthWatcher(HostLink& link, Clock& clock, UserSettings* settings, Notifier* notifier);
  ~HealthWatcher();
  HealthWatcher(const HealthWatcher&) = delete;
  HealthWatcher& operator=(const HealthWatcher&) = delete;

  // A page changed the server (a hand-over to the terminal, a fix): the next health read
  // asks the host agent for fresh data.
  bool stale() const { return stale_; }
  void markStale() { stale_ = true; }
  // Fresh data was asked for, or the mark no longer applies.
  void clearStale() { stale_ = false; }

  // The projects' security state of the last complete check, none before one.
  const std::optional<QList<RepoSecurity>>& lastRepos() const { return lastRepos_; }
  // Each chat's status as the last chat list gave it, by chat id.
  const QMap<QString, QString>& lastStatus() const { return lastStatus_; }
  // The chat of this server on screen, which raises no notification.
  const std::optional<QString>& watching() const { return watching_; }
  void setWatching(std::optional<QString> chat) { watching_ = std::move(chat); }

  // A health report (and, when given, the projects' state) to the link's attention list,
  // and the notification of what is new in it.
  void updateAttention(const HealthStatus& status, std::optional<QList<RepoSecurity>> repos);
  // Notifies the items that the seen-list does not hold; records them once the projects'
  // state is known. The first complete check of a server only records.
  void notifyNews(const QStringList& items, bool reposKnown);
  // After a page changed the server: reads the health again, once, while connected.
  QCoro::Task<void> refreshStale();
  // The server page's first health check, retried while the link connects; ends early
  // when `cancel` is set or the link goes away.
  QCoro::Task<void> backgroundCheck(std::shared_ptr<CancelFlag> cancel = nullptr);
  // A fresh chat list: notifies a chat that now waits for the user's OK or has finished,
  // unless it is the one on screen or was not seen before.
  void noteAgentStatus(const QList<ChatInfo>& chats);

 private:
  UserSettings& settings();
  Notifier& notifier();

  HostLink& link_;
  Clock& clock_;
  UserSettings* settings_ = nullptr;
  std::unique_ptr<UserSettings> ownSettings_;
  Notifier* notifier_ = nullptr;
  bool stale_ = false;
  std::optional<QList<RepoSecurity>> lastRepos_;
  QMap<QString, QString> lastStatus_;
  std::optional<QString> watching_;
};

}  // namespace vl::app
