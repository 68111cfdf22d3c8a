#include "conversation/TaskCard.h"

#include "conversation/ScriptValue.h"


#include <algorithm>
#include <utility>

namespace vl::app {

namespace {

AgentTask taskOf(const QVariant& given) {
  const QVariant v = plainValue(given);
  if (v.metaType() == QMetaType::fromType<AgentTask>()) return v.value<AgentTask>();
  const QVariantMap m = v.toMap();
  AgentTask t;
  t.id = m.value(QStringLiteral("id")).toString();
  t.subject = m.value(QStringLiteral("subject")).toString();
  const QVariant active = m.value(QStringLiteral("activeForm"));
  if (active.isValid() && !active.isNull()) t.activeForm = active.toString();
  const QString status = m.value(QStringLiteral("status")).toString();
  t.status = status == QLatin1String("working") ? AgentTask::State::working
             : status == QLatin1String("done")  ? AgentTask::State::done
                                                : AgentTask::State::pending;
  return t;
}

}  // namespace

TaskCard::TaskCard(QObject* parent) : QObject(parent) {}

int TaskCard::doneCount(const QList<AgentTask>& tasks) {
  return int(std::count_if(tasks.cbegin(), tasks.cend(),
                           [](const AgentTask& t) { return t.status == AgentTask::State::done; }));
}

bool TaskCard::isFolded(std::optional<bool> foldedByHand, const QList<AgentTask>& tasks) {
  return foldedByHand.value_or(doneCount(tasks) == tasks.size());
}

QString TaskCard::countText(const QList<AgentTask>& tasks) {
  const int done = doneCount(tasks);
  if (done == tasks.size()) return QStringLiteral("All ") + QString::number(tasks.size()) + QStringLiteral(" done");
  return QString::number(done) + QStringLiteral(" of ") + QString::number(tasks.size()) + QStringLiteral(" done");
}

QString TaskCard::workingSubject(const QList<AgentTask>& tasks) {
  const auto it = std::find_if(tasks.cbegin(), tasks.cend(),
                               [](const AgentTask& t) { return t.status == AgentTask::State::working; });
  return it == tasks.cend() ? QString() : it->subject;
}

QString TaskCard::rowText(const AgentTask& task) {
  return task.status == AgentTask::State::working && task.activeForm ? *task.activeForm : task.subject;
}

void TaskCard::setTasks(QList<AgentTask> tasks) {
  if (tasks == tasks_) return;
  const bool wasFolded = folded();
  tasks_ = std::move(tasks);
  emit tasksChanged();
  if (folded() != wasFolded) emit foldChanged();
}

void TaskCard::setTasksValue(const QVariant& given) {
  const QVariant value = plainValue(given);
  if (value.metaType() == QMetaType::fromType<QList<AgentTask>>()) {
    setTasks(value.value<QList<AgentTask>>());
    return;
  }
  QList<AgentTask> list;
  for (const QVariant& v : value.toList()) list.append(taskOf(v));
  setTasks(std::move(list));
}

QVariantList TaskCard::rows() const {
  QVariantList out;
  out.reserve(tasks_.size());
  for (const AgentTask& t : tasks_)
    out.append(QVariantMap{{QStringLiteral("state"), t.statusName()}, {QStringLiteral("text"), rowText(t)}});
  return out;
}

void TaskCard::toggleFold() {
  foldedByHand_ = !folded();
  emit foldChanged();
}

}  // namespace vl::app
