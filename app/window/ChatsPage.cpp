/*
 * Builds the chat list from the host view, its link and the saved hidden items, and hands it to a
 * row model that turns the difference into small inserts, removals and updates. Every watched
 * change leads to recompute(), which rebuilds the whole list and leaves it to setRows() to find
 * what moved. Typing also restarts a delayed server search whose results go to the view's `found`
 * and come back through foundChanged. The row actions look chats up by id and write to the view or
 * the store, not to the rows.
 */
#include "window/ChatsPage.h"

#include <QSet>

#include "sessions/TextCut.h"
#include "store/HostStore.h"
#include "window/ChatActions.h"
#include "window/HostDetailView.h"
#include "window/HostTargets.h"
#include "window/ViewTask.h"

namespace vl::app {

namespace {

enum Role {
  kindRole = Qt::UserRole + 1,
  textRole,
  idRole,
  titleRole,
  timeRole,
  subtitleRole,
  folderRole,
  showFolderRole,
  pinnedRole,
  statusRole,
  statusLabelRole,
};

QString kindName(ChatListRow::Kind k) {
  switch (k) {
    case ChatListRow::Kind::placeholder: return QStringLiteral("placeholder");
    case ChatListRow::Kind::header: return QStringLiteral("header");
    case ChatListRow::Kind::chat: return QStringLiteral("chat");
    case ChatListRow::Kind::more: return QStringLiteral("more");
  }
  return {};
}

}  // namespace

// ---- rows

int ChatRowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ChatRowModel::data(const QModelIndex& index, int role) const {
  // The model is flat, so only the row matters; one past the end yields an invalid QVariant.
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const ChatListRow& r = rows_[index.row()];
  const ChatInfo& c = r.chat;
  switch (role) {
    case kindRole: return kindName(r.kind);
    case textRole: return r.text;
    case idRole: return c.id;
    case titleRole: return c.displayTitle();
    case timeRole: return r.time;
    // An absent optional is sent as an empty string, so a QML string property never receives
    // undefined.
    case subtitleRole: return c.subtitle().value_or(QString());
    case folderRole: return lastPathComponent(c.dir);
    case showFolderRole: return r.showFolder;
    case pinnedRole: return r.pinned;
    case statusRole: return c.status.value_or(QString());
    case statusLabelRole: return r.statusLabel;
    default: return {};
  }
}

// The chat's id is exposed as "chatID", since `id` is reserved in QML.
QHash<int, QByteArray> ChatRowModel::roleNames() const {
  return {{kindRole, "kind"},         {textRole, "text"},         {idRole, "chatID"},
          {titleRole, "title"},       {timeRole, "time"},         {subtitleRole, "subtitle"},
          {folderRole, "folder"},     {showFolderRole, "showFolder"}, {pinnedRole, "pinned"},
          {statusRole, "status"},     {statusLabelRole, "statusLabel"}};
}

// Old H A B C and new H A X C share a head of 2 and a tail of 1, so row 2 is removed and X
// inserted there, while H, A and C keep their delegates. Rows that moved inside the middle are
// removed and inserted again.
void ChatRowModel::setRows(QList<ChatListRow> rows) {
  // the same row for a delegate: same kind, same chat or same text; a view picks its
  // delegate by kind once, so a row that changes kind is removed and inserted
  const auto same = [](const ChatListRow& a, const ChatListRow& b) {
    return a.kind == b.kind && a.chat.id == b.chat.id && a.text == b.text;
  };
  // Bounds head and tail together, so they can't claim the same row twice: from A A to A, head is
  // 1, tail must stay 0, and one row is removed.
  const qsizetype most = std::min(rows_.size(), rows.size());
  qsizetype head = 0;
  while (head < most && same(rows_[head], rows[head])) ++head;
  qsizetype tail = 0;
  while (tail < most - head && same(rows_[rows_.size() - 1 - tail], rows[rows.size() - 1 - tail])) ++tail;

  // Rows that count as the same may still differ in time, pin or status; those are replaced in
  // place and announced one by one.
  const auto refresh = [this, &rows](qsizetype from, qsizetype to, qsizetype shift) {
    for (qsizetype i = from; i < to; ++i) {
      if (rows_[i] == rows[i + shift]) continue;
      // Stored before the signal, because views read data() while handling dataChanged.
      rows_[i] = rows[i + shift];
      emit dataChanged(index(int(i)), index(int(i)));
    }
  };
  refresh(0, head, 0);
  const qsizetype oldMid = rows_.size() - head - tail;
  const qsizetype newMid = rows.size() - head - tail;
  if (oldMid > 0) {
    // The last index is inclusive: head 2 and oldMid 1 give rows 2 to 2. The list may change only
    // between the begin and end calls, or attached views lose count.
    beginRemoveRows(QModelIndex(), int(head), int(head + oldMid - 1));
    rows_.remove(head, oldMid);
    endRemoveRows();
  }
  if (newMid > 0) {
    beginInsertRows(QModelIndex(), int(head), int(head + newMid - 1));
    for (qsizetype i = 0; i < newMid; ++i) rows_.insert(head + i, rows[head + i]);
    endInsertRows();
  }
  // Both lists now have equal length, so the tail lines up index for index.
  refresh(head + newMid, rows_.size(), 0);
}

// ---- the page

ChatsPage::ChatsPage(HostDetailView& view, Clock& clock, QObject* parent)
    : QObject(parent), view_(view), clock_(clock), rows_(this) {
  const std::shared_ptr<HostLink> link = view_.link();
  // The searcher holds the link weakly, so it doesn't keep a dropped link alive; an expired link
  // counts as not connected.
  searcher_.connected = [l = std::weak_ptr<HostLink>(link)] {
    const auto s = l.lock();
    return s && s->state().kind() == HostLinkState::Kind::connected;
  };
  searcher_.search = [l = std::weak_ptr<HostLink>(link)](QString q) -> QCoro::Task<QList<ChatInfo>> {
    // Locked before the first wait, so the coroutine itself keeps the link alive until the answer
    // arrives.
    const auto s = l.lock();
    if (!s) co_return QList<ChatInfo>();
    co_return co_await s->searchChats(std::move(q));
  };

  // Restarted on every change of `search`; the body reaches the page only through the
  // pointer, and a cancelled run never writes `found`.
  searchTask_ = new ViewTask(
      [self = QPointer<ChatsPage>(this), clock = &clock_](ViewTask::Run run) -> QCoro::Task<void> {
        if (!self) co_return;
        const QString q = trimmedSearch(self->view_.search());
        // one character as the user sees it (an emoji, a letter with its accent) is not a search yet
        if (characterCut(q, 1) < 0) {
          // Too short a query clears old results at once, without the pause.
          self->view_.setFound({});
          co_return;
        }
        // A further keystroke within these 600 ms restarts the task, so only the settled text
        // reaches the server.
        co_await run->sleep(*clock, kSearchPause);
        // Checked after every wait, since the page may be gone or the text changed by then.
        if (run->cancelled() || !self) co_return;
        // A copy in the coroutine's frame: replacing the searcher or deleting the page during the
        // wait doesn't destroy the function being run.
        const Searcher s = self->searcher_;
        if (!s.connected()) co_return;
        try {
          QList<ChatInfo> result = co_await s.search(q);
          if (run->cancelled() || !self) co_return;
          self->view_.setFound(std::move(result));
        } catch (...) {
          // a failed search is silent: the earlier results stay
        }
      },
      this);
  searchTask_->setKey(view_.search());
  searchTask_->setShown(true);
  QObject::connect(&view_, &HostDetailView::searchChanged, this, [this] {
    // The list is filtered by the new text at once; the server's results follow later through
    // foundChanged.
    searchTask_->setKey(view_.search());
    recompute();
  });

  QObject::connect(&view_, &HostDetailView::visibleChatsChanged, this, &ChatsPage::recompute);
  QObject::connect(&view_, &HostDetailView::foundChanged, this, &ChatsPage::recompute);
  QObject::connect(&view_, &HostDetailView::shownChanged, this, &ChatsPage::recompute);
  QObject::connect(&view_.store(), &HostStore::hiddenItemsChanged, this, &ChatsPage::recompute);
  QObject::connect(link.get(), &HostLink::scanningChanged, this, &ChatsPage::recompute);
  // The signals report only later changes, so the first list is built here.
  recompute();
}

ChatsPage::~ChatsPage() = default;

void ChatsPage::recompute() {
  const HiddenItems hidden = view_.store().hidden(view_.link()->host().id);
  ChatListInput in;
  in.chats = filterChats(view_.visibleChats(), view_.search());
  in.showFolder = true;
  in.search = view_.search();
  in.found = view_.found();
  in.hiddenChats = hidden.chats;
  in.pinned = hidden.pinned.value_or(QStringList());
  in.shown = view_.shown();
  in.scanning = view_.link()->scanning();
  rows_.setRows(chatListSections(in, clock_));
  // Compared first, so the signal fires only when the number really changes, not on every
  // recompute.
  if (hiddenCount_ != hidden.chats.size()) {
    hiddenCount_ = int(hidden.chats.size());
    emit hiddenCountChanged();
  }
}

std::optional<ChatInfo> ChatsPage::chatByID(const QString& id) const {
  // Searches all the link's chats, not just the visible ones. A chat in both lists is returned as
  // the link has it.
  for (const ChatInfo& c : view_.link()->chats())
    if (c.id == id) return c;
  for (const ChatInfo& c : view_.found())
    if (c.id == id) return c;
  return std::nullopt;
}

void ChatsPage::showMoreChats() { view_.setShown(view_.shown() + kMoreStep); }

void ChatsPage::choose(const QString& id) {
  if (const auto c = chatByID(id)) view_.select(HostTargets::chat(view_.link()->host().id, *c));
}

void ChatsPage::togglePin(const QString& id) {
  HostStore& store = view_.store();
  // Takes the saved items, changes the one entry and saves the whole set back, so other pins and
  // hidden entries are kept.
  store.saveHidden(pinToggled(store.hidden(view_.link()->host().id), id));
}

void ChatsPage::startRename(const QString& id) {
  const auto c = chatByID(id);
  if (!c) return;
  // The name is filled in first, so whatever reacts to the renaming chat finds it ready.
  view_.setNewName(c->displayTitle());
  view_.setRenaming(*c);
}

void ChatsPage::hideChat(const QString& id) {
  HostStore& store = view_.store();
  store.saveHidden(chatHidden(store.hidden(view_.link()->host().id), id));
}

void ChatsPage::askDelete(const QString& id) {
  // Only records which chat is meant; nothing is deleted here.
  if (const auto c = chatByID(id)) view_.setDeleting(*c);
}

void ChatsPage::hideProject(const QString& path) {
  HostStore& store = view_.store();
  store.saveHidden(projectHidden(store.hidden(view_.link()->host().id), path));
}

QString ChatsPage::projectDetail(const QString& path, const QString& branch) const {
  // The qualifier is needed: inside the class the plain name means this method, not the free
  // function.
  return vl::app::projectDetail(view_.link()->chats(), RepoInfo{path, branch, 0});
}

void ChatsPage::showHidden() { view_.setShowHidden(true); }

void ChatsPage::showAddProject() { view_.setShowAddProject(true); }

}  // namespace vl::app
