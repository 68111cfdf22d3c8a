// The chat rows' view state, kept outside their delegates: a list view destroys a delegate
// that scrolls out and builds it again later, and the new one reads its state back from
// here. Keyed by the item's id (a run's by its first item's id); an entry lives while that
// id is among the session's items and goes with it. Never stored.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vl::app {

class AgentSessionModel;

class ChatRowStates : public QObject {
  Q_OBJECT

 public:
  explicit ChatRowStates(AgentSessionModel* session, QObject* parent = nullptr);

  // Unfolded details of a tool step or a thinking block; false at first.
  Q_INVOKABLE bool expanded(qint64 id) const;
  Q_INVOKABLE void setExpanded(qint64 id, bool value);
  // Open run of steps (false at first) or plan card (true at first): the row says which.
  Q_INVOKABLE bool isOpen(qint64 id, bool initially = false) const;
  Q_INVOKABLE void setOpen(qint64 id, bool value);
  // A question card's chosen option labels and typed answer, by question text.
  Q_INVOKABLE QStringList picked(qint64 id, const QString& question) const;
  Q_INVOKABLE void setPicked(qint64 id, const QString& question, const QStringList& labels);
  Q_INVOKABLE QString other(qint64 id, const QString& question) const;
  Q_INVOKABLE void setOther(qint64 id, const QString& question, const QString& text);

  // Whether any state is kept for `id`.
  bool holds(int64_t id) const { return states_.contains(id); }
  qsizetype size() const { return states_.size(); }

 signals:
  void stateChanged(qint64 id);

 private:
  struct State {
    bool expanded = false;
    std::optional<bool> open;
    QMap<QString, QStringList> picked;
    QMap<QString, QString> other;
  };
  // The entry of `id`, made when the id is in the session's list; null otherwise.
  State* entry(int64_t id);
  // Applies a change to the entry of `id` (when there may be one); `apply` says whether it
  // changed anything.
  template <typename Apply>
  void change(qint64 id, Apply&& apply);
  void prune();

  QPointer<AgentSessionModel> session_;
  QHash<int64_t, State> states_;
};

}  // namespace vl::app
