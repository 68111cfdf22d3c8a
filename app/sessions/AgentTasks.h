// An agent session's task list and the pure parts of its side lists: the task list rebuilt
// from the agent's task tools, the plan usage of a rate-limit report, and the time a
// record carries.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include "sessions/ChatItem.h"
#include "store/Clock.h"
#include "store/Json.h"

namespace vl::app {

// True when `tasks` is empty or every task is done.
bool allTasksDone(const QList<AgentTask>& tasks);

// The task for entry `position` (from 0) of a "todos" list, matched against the list it
// replaces; none when the entry has no content.
std::optional<AgentTask> todoTask(qsizetype position, const Json& entry, const QList<AgentTask>& old,
                                  const QDateTime& at);

// The two windows of a "rate_limit_info" object; none when it holds neither.
std::optional<PlanUsage> planUsage(const Json& info);

// A record's number "at" as Unix seconds, else the clock's current time.
QDateTime recordTime(const Json& record, const Clock& clock);

class AgentSessionModel;

// The agent's task list as its task tools leave it. Owned by the session model
// (taskTracker()); tells the views through its tasksChanged.
class AgentTaskTracker {
 public:
  explicit AgentTaskTracker(AgentSessionModel& model) : model_(model) {}
  AgentTaskTracker(const AgentTaskTracker&) = delete;
  AgentTaskTracker& operator=(const AgentTaskTracker&) = delete;

  const QList<AgentTask>& tasks() const { return tasks_; }
  void setTasks(QList<AgentTask> tasks);
  // The task list's side of every tool call ("TaskCreate", "TaskUpdate", "TodoWrite"), and
  // of every tool result: a created task takes the number the agent's result gives it.
  void track(const QString& name, const Json& input, const std::optional<QString>& toolUseID, const QDateTime& at);
  void renumber(const QString& toolUseID, const Json& result);
  // The creations still waiting for their results: tool-use id to the task's position.
  const QMap<QString, int>& pendingCreates() const { return creates_; }

 private:
  AgentSessionModel& model_;
  QList<AgentTask> tasks_;
  QMap<QString, int> creates_;
};

}  // namespace vl::app
