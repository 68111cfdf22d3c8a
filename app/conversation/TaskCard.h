// The logic of the agent's task list card: how many tasks are done, whether the list is
// folded (by hand once the user has clicked, else once every task is done), the header's
// texts and the rows' texts. The hand-set fold is view state of the card, never stored.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "sessions/ChatItem.h"

namespace vl::app {

class TaskCard : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TaskCardLogic)
  // the session's tasks, AgentTask values, or objects with the same fields ("status" one
  // of "pending", "working", "done")
  Q_PROPERTY(QVariant tasks READ tasksValue WRITE setTasksValue NOTIFY tasksChanged)
  // undefined until the first header click
  Q_PROPERTY(QVariant foldedByHand READ foldedByHandValue NOTIFY foldChanged)
  Q_PROPERTY(int count READ count NOTIFY tasksChanged)
  Q_PROPERTY(int doneCount READ doneCount NOTIFY tasksChanged)
  Q_PROPERTY(bool allDone READ allDone NOTIFY tasksChanged)
  Q_PROPERTY(bool folded READ folded NOTIFY foldChanged)
  Q_PROPERTY(QString countText READ countText NOTIFY tasksChanged)
  Q_PROPERTY(QString workingSubject READ workingSubject NOTIFY tasksChanged)
  // per task, in order: {"state": "pending"|"working"|"done", "text": the row's text}
  Q_PROPERTY(QVariantList rows READ rows NOTIFY tasksChanged)

 public:
  explicit TaskCard(QObject* parent = nullptr);

  static int doneCount(const QList<AgentTask>& tasks);
  // The hand-set fold when there is one, else whether every task is done.
  static bool isFolded(std::optional<bool> foldedByHand, const QList<AgentTask>& tasks);
  static QString countText(const QList<AgentTask>& tasks);
  // The subject of the first working task; empty when none works.
  static QString workingSubject(const QList<AgentTask>& tasks);
  // activeForm while working when there is one, else the subject.
  static QString rowText(const AgentTask& task);

  const QList<AgentTask>& tasks() const { return tasks_; }
  void setTasks(QList<AgentTask> tasks);
  QVariant tasksValue() const { return QVariant::fromValue(tasks_); }
  void setTasksValue(const QVariant& value);
  const std::optional<bool>& foldedByHand() const { return foldedByHand_; }
  QVariant foldedByHandValue() const { return foldedByHand_ ? QVariant(*foldedByHand_) : QVariant(); }

  int count() const { return int(tasks_.size()); }
  int doneCount() const { return doneCount(tasks_); }
  bool allDone() const { return doneCount() == count(); }
  bool folded() const { return isFolded(foldedByHand_, tasks_); }
  QString countText() const { return countText(tasks_); }
  QString workingSubject() const { return workingSubject(tasks_); }
  QVariantList rows() const;

  // The header's click: the fold is fixed to the opposite of what is shown.
  Q_INVOKABLE void toggleFold();

 signals:
  void tasksChanged();
  void foldChanged();

 private:
  QList<AgentTask> tasks_;
  std::optional<bool> foldedByHand_;
};

}  // namespace vl::app
