// The task list and plan usage of an agent session: the pure helpers and the task tracker.
#include "sessions/AgentTasks.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <exception>

#include "sessions/AgentJson.h"
#include "sessions/AgentSessionModel.h"

namespace vl::app {

namespace {

// A task id given as text or as a whole number.
std::optional<QString> taskID(const Json& input) {
  // Ids are compared as text later, so the number 7 and the text "7" must both come out as "7"; a
  // fraction gives none.
  if (auto t = textOf(input, "taskId")) return t;
  const auto it = input.find("taskId");
  if (it == input.end() || !it->is_number_integer()) return std::nullopt;
  // Read as unsigned first, since a value above the signed 64-bit maximum would otherwise turn
  // negative.
  if (it->is_number_unsigned()) return QString::number(it->get<uint64_t>());
  return QString::number(it->get<int64_t>());
}

}  // namespace

// An empty list counts as done.
bool allTasksDone(const QList<AgentTask>& tasks) {
  for (const AgentTask& t : tasks)
    if (t.status != AgentTask::State::done) return false;
  return true;
}

// `position` counts from zero within the written list, and `old` is the list being replaced,
// needed to carry start times over. An entry without content gives no task.
std::optional<AgentTask> todoTask(qsizetype position, const Json& entry, const QList<AgentTask>& old,
                                  const QDateTime& at) {
  const std::optional<QString> content = textOf(entry, "content");
  if (!content || content->isEmpty()) return std::nullopt;
  AgentTask task;
  task.subject = *content;
  const std::optional<QString> status = textOf(entry, "status");
  if (status == QStringLiteral("in_progress")) {
    task.status = AgentTask::State::working;
  } else if (status == QStringLiteral("completed")) {
    task.status = AgentTask::State::done;
  }
  // ids follow the positions, so a skipped entry leaves a gap
  task.id = QString::number(position + 1);
  // Both id and subject must agree, because ids are mere positions here: when an entry is inserted
  // in front, the tasks behind it move to new ids and lose their old start time.
  const AgentTask* match = nullptr;
  for (const AgentTask& t : old) {
    if (t.id == task.id && t.subject == task.subject) {
      match = &t;
      break;
    }
  }
  if (task.status == AgentTask::State::working) {
    // A task that was already working keeps its start: written at 10:00 and again at 10:05, it
    // still counts from 10:00. One that was pending starts at `at`.
    task.since = match && match->status == AgentTask::State::working ? match->since : std::optional<QDateTime>(at);
  } else if (match) {
    task.since = match->since;
  }
  task.activeForm = textOf(entry, "activeForm");
  return task;
}

std::optional<PlanUsage> planUsage(const Json& info) {
  const Json* windows = objectMember(info, "unifiedWindows");
  if (!windows) return std::nullopt;
  PlanUsage usage;
  usage.fiveHour = planWindow(objectMember(*windows, "five_hour"));
  usage.week = planWindow(objectMember(*windows, "seven_day"));
  // One window is enough for a usage; only when both are absent is there none.
  if (!usage.fiveHour && !usage.week) return std::nullopt;
  return usage;
}

QDateTime recordTime(const Json& record, const Clock& clock) {
  if (const Json* at = numberMember(record, "at")) {
    // The bound also stays below the signed 64-bit maximum, about 9.22e18, so the rounding below
    // cannot overflow.
    const double ms = at->get<double>() * 1000.0;
    // a time the calendar cannot hold counts as no time at all
    if (std::isfinite(ms) && std::fabs(ms) < 8.64e18) {
      const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC);
      if (t.isValid()) return t;
    }
  }
  return clock.nowDateTime();
}

void AgentTaskTracker::setTasks(QList<AgentTask> tasks) {
  if (tasks_ == tasks) return;
  tasks_ = std::move(tasks);
  emit model_.tasksChanged();
}

// Each branch edits a copy and hands it to setTasks once, so a call gives at most one signal and
// an update that changes nothing gives none.
void AgentTaskTracker::track(const QString& name, const Json& input, const std::optional<QString>& toolUseID,
                             const QDateTime& at) {
  if (name == QStringLiteral("TaskCreate")) {
    const std::optional<QString> subject = textOf(input, "subject");
    if (!subject || subject->isEmpty()) return;
    QList<AgentTask> list = tasks_;
    AgentTask task;
    // A provisional id, until renumber() finds the real one in the tool's result. With two tasks
    // listed, the new one gets id "3" and its position 2 is remembered under the tool use.
    task.id = QString::number(list.size() + 1);
    task.subject = *subject;
    task.activeForm = textOf(input, "activeForm");
    if (toolUseID) creates_.insert(*toolUseID, int(list.size()));
    list.append(std::move(task));
    setTasks(std::move(list));
  } else if (name == QStringLiteral("TaskUpdate")) {
    const std::optional<QString> id = taskID(input);
    if (!id) return;
    QList<AgentTask> list = tasks_;
    const auto found = std::find_if(list.begin(), list.end(), [&](const AgentTask& t) { return t.id == *id; });
    if (found == list.end()) return;
    const qsizetype index = found - list.begin();
    AgentTask& task = *found;
    // An empty text does not wipe what the task already has.
    if (auto s = textOf(input, "subject"); s && !s->isEmpty()) task.subject = *s;
    if (auto a = textOf(input, "activeForm"); a && !a->isEmpty()) task.activeForm = *a;
    const std::optional<QString> status = textOf(input, "status");
    if (status == QStringLiteral("in_progress")) {
      task.status = AgentTask::State::working;
      task.since = at;
    } else if (status == QStringLiteral("completed")) {
      task.status = AgentTask::State::done;
    } else if (status == QStringLiteral("pending")) {
      task.status = AgentTask::State::pending;
    } else if (status == QStringLiteral("deleted")) {
      // `task` refers into the list and must not be used after this removal.
      list.removeAt(index);
      // the creations still waiting for their results keep naming the same tasks
      for (auto it = creates_.begin(); it != creates_.end();) {
        // With creations waiting at positions 1, 2 and 3, deleting position 2 forgets the second,
        // moves the third to 2 and leaves the first alone.
        if (it.value() == index) {
          it = creates_.erase(it);
          continue;
        }
        if (it.value() > index) --it.value();
        ++it;
      }
    }
    setTasks(std::move(list));
  } else if (name == QStringLiteral("TodoWrite")) {
    const auto todos = input.find("todos");
    if (todos == input.end() || !todos->is_array()) return;
    QList<AgentTask> list;
    for (size_t i = 0; i < todos->size(); ++i)
      if (auto t = todoTask(qsizetype(i), (*todos)[i], tasks_, at)) list.append(std::move(*t));
    setTasks(std::move(list));
  }
}

// Swaps the provisional id for the first number written after a "#" in the result's text. Without
// such a number the provisional id stays.
void AgentTaskTracker::renumber(const QString& toolUseID, const Json& result) {
  const auto entry = creates_.find(toolUseID);
  if (entry == creates_.end()) return;
  const int position = entry.value();
  // Erased before the checks, so each creation is settled by its first result, usable or not.
  creates_.erase(entry);
  // The list may have become shorter since the creation was noted.
  if (position < 0 || position >= tasks_.size()) return;
  QString said;
  const auto content = result.find("content");
  if (content != result.end() && content->is_string()) {
    said = textValue(*content);
  } else if (content != result.end() && content->is_array()) {
    for (const Json& block : *content)
      if (const Json* t = textMember(block, "text")) said += textValue(*t);
  }
  for (qsizetype i = 0; i < said.size(); ++i) {
    if (said[i] != QLatin1Char('#')) continue;
    qsizetype end = i + 1;
    while (end < said.size() && said[end] >= QLatin1Char('0') && said[end] <= QLatin1Char('9')) ++end;
    // A "#" with no digit behind it is passed over and the search goes on. In "Task #12 created"
    // the sign is at 5 and `end` stops at 8, so two characters from 6 give "12".
    if (end == i + 1) continue;
    QList<AgentTask> list = tasks_;
    list[position].id = said.mid(i + 1, end - i - 1);
    setTasks(std::move(list));
    return;
  }
}

}  // namespace vl::app
