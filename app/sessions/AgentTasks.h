// The pure parts of an agent session's side lists: the task list rebuilt from the agent's
// task tools, the plan usage of a rate-limit report, and the time a record carries.
#pragma once

#include <QDateTime>
#include <QList>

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

}  // namespace vl::app
