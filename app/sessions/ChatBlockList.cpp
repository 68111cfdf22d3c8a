#include "sessions/ChatBlockList.h"

#include <QSet>

#include <algorithm>
#include <variant>

#include "sessions/AgentSessionModel.h"

namespace vl::app {

ChatBlockList::ChatBlockList(AgentSessionModel* session, QObject* parent)
    : QAbstractListModel(parent), session_(session) {
  if (!session) return;
  generation_ = session->generation();
  revision_ = session->itemsRevision();
  update(session->items(), session->status().kind() == AgentSessionStatus::Kind::working, session->checkpoints());
  for (auto signal : {&AgentSessionModel::itemsChanged, &AgentSessionModel::statusChanged})
    connect(session, signal, this, &ChatBlockList::refresh);
  connect(session, &AgentSessionModel::checkpointsChanged, this, [this] {
    checkpointsChanged_ = true;
    refresh();
  });
  connect(session, &QObject::destroyed, this, &ChatBlockList::refresh);
}

// The rows that the values give, worked out row by row: a row the view already shows is
// compared with the items in place, and copied only when it changed.
struct ChatBlockList::Next {
  // `from`: 0, or the position of a user message before which the items are those that
  // `spans` and `footers` were made of.
  Next(const QList<ChatItem>& items, bool working, const QMap<qint64, QString>& checkpoints,
       QList<AgentChatView::Span>& spans, AgentChatView::Footers& footers, qsizetype from = 0)
      : items(items), spans(spans), footers(footers), checkpoints(checkpoints) {
    kept = AgentChatView::spans(items, spans, from);
    AgentChatView::footers(items, spans, working, footers, kept);
  }

  qsizetype size() const { return spans.size(); }
  int64_t id(qsizetype j) const { return items.at(spans.at(j).first).id; }
  std::optional<QString> replyText(qsizetype j) const {
    if (!footers.ends(j)) return std::nullopt;
    return AgentChatView::joinedReply(items, footers, j);
  }
  std::optional<int64_t> undoTarget(qsizetype j) const {
    const std::optional<int64_t>& target = footers.undo.at(j);
    return target && checkpoints.contains(*target) ? target : std::nullopt;
  }
  bool same(const Row& row, qsizetype j) const {
    const AgentChatView::Span& s = spans.at(j);
    if (row.block.kind != s.kind || row.undoTarget != undoTarget(j)) return false;
    // The footer's text is compared with the turn's texts where they lie, so that an
    // update joins only the replies that changed.
    const bool ends = footers.ends(j);
    if (row.replyText.has_value() != ends) return false;
    if (ends && !AgentChatView::isJoinedReply(*row.replyText, items, footers, j)) return false;
    qsizetype at = 0;
    for (qsizetype k = s.first; k < s.end; ++k) {
      const ChatItem& item = items.at(k);
      if (s.kind == AgentChatView::Block::Kind::steps && !AgentChatView::inRun(item)) continue;
      if (at >= row.block.size() || !(row.block.at(at) == item)) return false;
      ++at;
    }
    return at == row.block.size();
  }
  Row row(qsizetype j) const { return Row{AgentChatView::blockAt(spans.at(j), items), replyText(j), undoTarget(j)}; }
  QList<Row> all() const {
    QList<Row> out;
    out.reserve(size());
    for (qsizetype j = 0; j < size(); ++j) out.append(row(j));
    return out;
  }

  const QList<ChatItem>& items;
  const QList<AgentChatView::Span>& spans;
  const AgentChatView::Footers& footers;
  const QMap<qint64, QString>& checkpoints;
  // The entries before the restart, as they were.
  qsizetype kept = 0;
};

QList<ChatBlockList::Row> ChatBlockList::rowsOf(const QList<ChatItem>& items, bool working,
                                                const QMap<qint64, QString>& checkpoints) {
  QList<AgentChatView::Span> spans;
  AgentChatView::Footers footers;
  return Next(items, working, checkpoints, spans, footers).all();
}

int ChatBlockList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ChatBlockList::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& row = rows_.at(index.row());
  switch (role) {
    case BlockIdRole:
      return QVariant::fromValue<qint64>(row.block.id());
    case Qt::DisplayRole:
    case KindRole:
      return row.block.kind == AgentChatView::Block::Kind::one ? QStringLiteral("one") : QStringLiteral("steps");
    case ItemRole:
      if (row.block.kind != AgentChatView::Block::Kind::one) return {};
      return QVariant::fromValue(row.block.item());
    case ItemsRole:
      return QVariant::fromValue(row.block.items());
    case ReplyTextRole:
      return row.replyText ? QVariant(*row.replyText) : QVariant();
    case UndoTargetRole:
      return row.undoTarget ? QVariant::fromValue<qint64>(*row.undoTarget) : QVariant();
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatBlockList::roleNames() const {
  return {{Qt::DisplayRole, "display"},      {BlockIdRole, "blockId"},      {KindRole, "kind"},
          {ItemRole, "item"},                {ItemsRole, "items"},          {ReplyTextRole, "replyText"},
          {UndoTargetRole, "undoTarget"}};
}

int ChatBlockList::rowOf(qint64 id) const {
  for (qsizetype i = 0; i < rows_.size(); ++i)
    if (rows_.at(i).block.id() == id) return int(i);
  return -1;
}

void ChatBlockList::refresh() {
  if (!session_) {
    itemCount_ = 0;
    if (!rows_.isEmpty()) replace({});
    return;
  }
  const bool whole = session_->generation() != generation_;
  generation_ = session_->generation();
  const qsizetype unchanged = checkpointsChanged_ ? 0 : session_->unchangedItemsSince(revision_);
  revision_ = session_->itemsRevision();
  checkpointsChanged_ = false;
  update(session_->items(), session_->status().kind() == AgentSessionStatus::Kind::working,
         session_->checkpoints(), whole, unchanged);
}

void ChatBlockList::update(const QList<ChatItem>& items, bool working, const QMap<qint64, QString>& checkpoints,
                           bool whole, qsizetype unchanged) {
  // The entries are worked out again from the last user message before the first changed
  // item: it closes every run and turn before it, so their rows stand.
  qsizetype from = 0;
  if (!whole) {
    for (qsizetype i = std::min({unchanged, itemCount_, items.size()}) - 1; i > 0; --i) {
      if (std::holds_alternative<ChatItem::User>(items.at(i).kind)) {
        from = i;
        break;
      }
    }
  }
  const Next next(items, working, checkpoints, spans_, footers_, from);
  itemCount_ = items.size();
  if (!whole && follow(next, next.kept)) return;
  replace(next.all());
}

void ChatBlockList::replace(QList<Row> next) {
  beginResetModel();
  rows_ = std::move(next);
  endResetModel();
}

bool ChatBlockList::follow(const Next& next, qsizetype from) {
  // Built at the first mismatch only, so appends and changes at the tail cost no hashing.
  QSet<int64_t> oldIds;
  QSet<int64_t> newIds;
  bool hashed = false;
  qsizetype i = from;
  qsizetype j = from;
  while (i < rows_.size() || j < next.size()) {
    const bool haveOld = i < rows_.size();
    const bool haveNew = j < next.size();
    if (haveOld && haveNew && rows_.at(i).block.id() == next.id(j)) {
      if (!next.same(rows_.at(i), j)) {
        rows_[i] = next.row(j);
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at);
      }
      ++i;
      ++j;
      continue;
    }
    if (!haveNew) {
      beginRemoveRows({}, int(i), int(rows_.size() - 1));
      rows_.resize(i);
      endRemoveRows();
      break;
    }
    if (!haveOld) {
      beginInsertRows({}, int(i), int(i + next.size() - j - 1));
      for (; j < next.size(); ++j) rows_.append(next.row(j));
      endInsertRows();
      break;
    }
    if (!hashed) {
      hashed = true;
      for (qsizetype k = i; k < rows_.size(); ++k) oldIds.insert(rows_.at(k).block.id());
      bool shared = i > 0;
      for (qsizetype k = j; k < next.size(); ++k) {
        newIds.insert(next.id(k));
        shared = shared || oldIds.contains(next.id(k));
      }
      if (!shared) return false;  // replaced whole
    }
    if (!newIds.contains(rows_.at(i).block.id())) {
      qsizetype k = i;
      while (k < rows_.size() && !newIds.contains(rows_.at(k).block.id())) ++k;
      beginRemoveRows({}, int(i), int(k - 1));
      rows_.remove(i, k - i);
      endRemoveRows();
      continue;
    }
    if (!oldIds.contains(next.id(j))) {
      qsizetype k = j;
      while (k < next.size() && !oldIds.contains(next.id(k))) ++k;
      beginInsertRows({}, int(i), int(i + k - j - 1));
      for (qsizetype m = j; m < k; ++m) rows_.insert(i + (m - j), next.row(m));
      endInsertRows();
      i += k - j;
      j = k;
      continue;
    }
    return false;  // the same ids in another order
  }
  return true;
}

}  // namespace vl::app
