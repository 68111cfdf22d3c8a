/*
 * Presents the chats running on a host as a Qt list model, those waiting for the user first. A
 * change of the link's chats or of the window's target leads to `update`, which filters and sorts
 * the chats, builds the rows and patches the old list into the new one step by step. `chats_` and
 * `rows_` are built in the same order, so a row number from the view finds its chat in `open`.
 */
#include "window/AgentRows.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "window/RootController.h"

namespace vl::app {

namespace {

int rank(const std::optional<QString>& status) {
  if (status == u"waiting") return 0;
  if (status == u"working") return 1;
  // A missing status compares unequal to both texts and lands here with the remaining ones.
  return 2;
}

// A row's identity: the chat's id and which of the rows with that id it is, so that
// duplicate ids still give one row each.
QStringList keysOf(const QList<AgentRows::Row>& rows) {
  QStringList out;
  out.reserve(rows.size());
  QHash<QString, int> seen;
  // The counter starts at 0 for each id: ids a, b, a give the keys "a\n0", "b\n0" and "a\n1".
  for (const AgentRows::Row& r : rows) out << r.id + u'\n' + QString::number(seen[r.id]++);
  return out;
}

}  // namespace

// The window is held by reference and must outlive the model.
AgentRows::AgentRows(std::shared_ptr<HostLink> link, const RootController& window, Open open, QObject* parent)
    : QAbstractListModel(parent), window_(window), open_(std::move(open)) {
  QObject::connect(&window_, &RootController::targetKeyChanged, this, &AgentRows::update);
  setLink(std::move(link));
}

QList<ChatInfo> AgentRows::running(const QList<ChatInfo>& chats) {
  QList<ChatInfo> out;
  for (const ChatInfo& c : chats)
    if (c.status && *c.status != u"exited") out << c;
  // The sort has to be stable so that chats of equal rank keep the link's order. Done, waiting A,
  // working, waiting B becomes waiting A, waiting B, working, done.
  std::stable_sort(out.begin(), out.end(),
                   [](const ChatInfo& a, const ChatInfo& b) { return rank(a.status) < rank(b.status); });
  return out;
}

QString AgentRows::statusLabel(const std::optional<QString>& status) {
  if (status == u"working") return QStringLiteral("Working");
  if (status == u"waiting") return QStringLiteral("Needs you");
  return QStringLiteral("Done");
}

AgentRows::Row AgentRows::row(const ChatInfo& chat, const std::optional<SessionTarget>& current) {
  Row r;
  r.id = chat.id;
  r.title = chat.displayTitle();
  r.label = statusLabel(chat.status);
  r.detail = r.label + QStringLiteral(" \u00b7 ") + lastPathComponent(chat.dir);
  r.mark = chat.status == u"working" ? QStringLiteral("working")
           : chat.status == u"waiting" ? QStringLiteral("waiting")
                                       : QStringLiteral("done");
  r.accessibleName = r.title + QStringLiteral(", ") + r.label;
  // Without a target, or with one that resumes no chat, no row is current.
  r.current = current && current->resume && *current->resume == chat.id;
  return r;
}

void AgentRows::setLink(std::shared_ptr<HostLink> link) {
  if (link == link_) return;
  // The old link may live on elsewhere; without this its signals would keep calling `update`.
  QObject::disconnect(chatsChanged_);
  link_ = std::move(link);
  if (link_) chatsChanged_ = QObject::connect(link_.get(), &HostLink::chatsChanged, this, &AgentRows::update);
  // Needed for a null link as well, as this is what empties the list.
  update();
}

void AgentRows::update() {
  QList<ChatInfo> chats = link_ ? running(link_->chats()) : QList<ChatInfo>();
  QList<Row> fresh;
  fresh.reserve(chats.size());
  for (const ChatInfo& c : chats) fresh << row(c, window_.target());
  // Stored even when the rows turn out equal, since a chat can change in ways no row shows and
  // `open` should hand over the latest one.
  chats_ = std::move(chats);
  if (fresh == rows_) return;

  // Only what differs changes: rows that went are removed, rows that stay are moved into
  // place and updated, new rows are inserted; a view keeps the delegates of the rest.
  QStringList have = keysOf(rows_);
  const QStringList want = keysOf(fresh);
  const QSet<QString> wanted(want.begin(), want.end());
  // Going backwards keeps the positions still to be visited valid after a removal.
  for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
    if (wanted.contains(have[i])) continue;
    beginRemoveRows(QModelIndex(), int(i), int(i));
    rows_.removeAt(i);
    have.removeAt(i);
    endRemoveRows();
  }
  for (qsizetype i = 0; i < fresh.size(); ++i) {
    // Rows before `i` are already final, so the search starts at `i` and a move only ever goes up.
    // From a, b, c to c, a, d: b is removed, c moves from 1 to 0, a is in place and d is inserted
    // at 2.
    const qsizetype at = have.indexOf(want[i], i);
    if (at < 0) {
      beginInsertRows(QModelIndex(), int(i), int(i));
      rows_.insert(i, fresh[i]);
      have.insert(i, want[i]);
      endInsertRows();
      continue;
    }
    if (at != i) {
      beginMoveRows(QModelIndex(), int(at), int(at), QModelIndex(), int(i));
      rows_.move(at, i);
      have.move(at, i);
      endMoveRows();
    }
    // The key covers only the id, so a row that stayed may still have a new title or status.
    if (rows_[i] != fresh[i]) {
      rows_[i] = fresh[i];
      emit dataChanged(index(int(i)), index(int(i)));
    }
  }
  // Sent once, after the last step, so a listener that calls `rows` gets the finished list.
  emit rowsChanged();
}

QVariantList AgentRows::rows() const {
  QVariantList out;
  const QHash<int, QByteArray> names = roleNames();
  for (int i = 0; i < rows_.size(); ++i) {
    QVariantMap m;
    // Reading through `data` and `roleNames` gives these maps the same keys and values that a
    // delegate sees.
    for (auto it = names.begin(); it != names.end(); ++it) m[QString::fromLatin1(it.value())] = data(index(i), it.key());
    out << m;
  }
  return out;
}

void AgentRows::open(int row) {
  // A row number that no longer fits the list is ignored.
  if (row < 0 || row >= chats_.size()) return;
  // a copy: `open` may replace the list
  const ChatInfo chat = chats_.at(row);
  if (open_) open_(chat);
}

// A flat list: a valid parent is itself a row and has no children.
int AgentRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant AgentRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& r = rows_.at(index.row());
  switch (role) {
    case chatIDRole: return r.id;
    case titleRole: return r.title;
    case labelRole: return r.label;
    case detailRole: return r.detail;
    case markRole: return r.mark;
    case accessibleNameRole: return r.accessibleName;
    case currentRole: return r.current;
    default: return {};
  }
}

QHash<int, QByteArray> AgentRows::roleNames() const {
  return {{chatIDRole, "chatID"},   {titleRole, "title"},
          {labelRole, "label"},     {detailRole, "detail"},
          {markRole, "mark"},       {accessibleNameRole, "accessibleName"},
          {currentRole, "current"}};
}

}  // namespace vl::app
