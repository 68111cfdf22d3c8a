// The chat list as a list model: one row per entry of AgentChatView::blocks over one
// agent session, with the footer text of a finished turn and the message its undo button
// restores. It follows the session with row changes keyed by the entry's id, so a row keeps
// its delegate (and the delegate its state) while the agent streams: a step that becomes a
// run, an item replaced under its id, a grown reply change their row in place; a cut at
// the head removes rows. Only a new generation of the session's list resets the model.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

#include <cstdint>
#include <optional>

#include "sessions/AgentChatView.h"

namespace vl::app {

class AgentSessionModel;

class ChatBlockList : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    BlockIdRole = Qt::UserRole + 1,
    KindRole,        // "one" or "steps"
    ItemRole,        // the ChatItem of a `one`
    ItemsRole,       // the list of ChatItem of the block
    ReplyTextRole,   // the turn's texts on its last reply, when the turn is finished
    UndoTargetRole,  // the user item to restore to, when a checkpoint is kept for it
  };
  Q_ENUM(Role)

  // One row: the block and what its footer offers.
  struct Row {
    AgentChatView::Block block;
    std::optional<QString> replyText;
    std::optional<int64_t> undoTarget;
    bool operator==(const Row&) const = default;
  };

  // Follows `session` until it is gone; then the list is empty.
  explicit ChatBlockList(AgentSessionModel* session, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<Row>& rows() const { return rows_; }
  // The row of block `id`, or -1.
  Q_INVOKABLE int rowOf(qint64 id) const;

  // The rows of these values: the session's items, whether it is working, its checkpoints.
  static QList<Row> rowsOf(const QList<ChatItem>& items, bool working, const QMap<qint64, QString>& checkpoints);
  // Follows the values with fine-grained changes; `whole`: the list was replaced whole
  // (a reset). `unchanged`: that many items at the head, and the checkpoints, are those of
  // the previous update, so that their rows need no second look (the session says how many
  // with every change). The session's changes come here; a list without a session can be
  // fed directly.
  void update(const QList<ChatItem>& items, bool working, const QMap<qint64, QString>& checkpoints, bool whole = false,
              qsizetype unchanged = 0);

 private:
  void refresh();
  void replace(QList<Row> next);
  struct Next;
  // Brings rows_ to `next` by removals, insertions and changes, from row `from` on (the rows
  // before it stay as they are); false when the common ids stand in another order, or none
  // is common (the caller resets).
  bool follow(const Next& next, qsizetype from);

  QPointer<AgentSessionModel> session_;
  QList<Row> rows_;
  // The entries of the rows (one span per row) and their footers, kept for the next update:
  // it works out only the entries from the last message before the first changed item.
  QList<AgentChatView::Span> spans_;
  AgentChatView::Footers footers_;
  // The items that spans_ was made of; 0 when rows_ has no spans.
  qsizetype itemCount_ = 0;
  int64_t generation_ = 0;
  // The session's item revision the rows show, and whether its checkpoints changed since.
  quint64 revision_ = 0;
  bool checkpointsChanged_ = false;
};

}  // namespace vl::app
