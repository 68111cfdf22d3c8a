/*
 * Works out chat-list rows as plain values from the input and the clock. filterChats() narrows a
 * list by the chats' own texts. chatListSections() takes a list already narrowed and lays out a
 * placeholder when there is nothing to show, then pinned chats, grouped unpinned chats up to a
 * limit, a more row, and last the found chats that are neither listed nor hidden.
 */
#include "window/ChatSections.h"

#include <QSet>

#include "sessions/ChatGroups.h"

namespace vl::app {

namespace {

bool blank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

ChatListRow header(const QString& text) {
  ChatListRow r;
  r.kind = ChatListRow::Kind::header;
  r.text = text;
  return r;
}

}  // namespace

QString trimmedSearch(const QString& search) {
  // Two blanks, "a b" and a tab give from 2 and to 5, so "a b" is left; with blanks only, from
  // reaches the end and the result is empty.
  qsizetype from = 0;
  qsizetype to = search.size();
  while (from < to && blank(search[from])) ++from;
  while (to > from && blank(search[to - 1])) --to;
  return search.mid(from, to - from);
}

QList<ChatInfo> filterChats(const QList<ChatInfo>& chats, const QString& search) {
  const QString q = trimmedSearch(search);
  if (q.isEmpty()) return chats;
  QList<ChatInfo> out;
  for (const ChatInfo& c : chats) {
    const auto has = [&q](const QString& text) { return text.contains(q, Qt::CaseInsensitive); };
    if (has(c.title) || has(lastPathComponent(c.dir)) || has(c.name.value_or(QString())) ||
        has(c.last.value_or(QString())))
      out << c;
  }
  return out;
}

QList<ChatListRow> chatListSections(const ChatListInput& in, const Clock& clock) {
  const auto chatRow = [&in, &clock](const ChatInfo& c, bool pinned) {
    ChatListRow r;
    r.kind = ChatListRow::Kind::chat;
    r.chat = c;
    r.pinned = pinned;
    r.showFolder = in.showFolder;
    r.time = relativeTime(chatMoment(c.updated), clock);
    if (c.status) r.statusLabel = agentStatusLabel(*c.status);
    return r;
  };

  QList<ChatInfo> matches;
  if (!in.search.isEmpty()) {
    // Leaving out listed and hidden chats keeps a message match from repeating a row or bringing
    // back a hidden chat.
    QSet<QString> left;
    for (const ChatInfo& c : in.chats) left.insert(c.id);
    for (const QString& id : in.hiddenChats) left.insert(id);
    for (const ChatInfo& c : in.found)
      if (!left.contains(c.id)) matches << c;
  }

  const QSet<QString> pinnedIDs(in.pinned.begin(), in.pinned.end());
  QList<ChatInfo> pinned, unpinned;
  // Both halves keep the order of in.chats; the order of in.pinned has no effect here.
  for (const ChatInfo& c : in.chats) (pinnedIDs.contains(c.id) ? pinned : unpinned) << c;

  QList<ChatListRow> rows;
  if (in.chats.isEmpty() && matches.isEmpty()) {
    ChatListRow r;
    r.kind = ChatListRow::Kind::placeholder;
    r.text = in.scanning            ? QStringLiteral("Loading")
             : !in.search.isEmpty() ? QStringLiteral("Nothing matches")
                                    : QStringLiteral("No chats yet");
    rows << r;
  }
  if (!pinned.isEmpty()) {
    rows << header(QStringLiteral("Pinned"));
    for (const ChatInfo& c : pinned) rows << chatRow(c, true);
  }
  // first() needs a count within the list. With shown at 12, 30 unpinned chats give 12 and a more
  // row, 5 give 5 and no more row; a negative value counts as 0.
  const qsizetype shown = std::max<qsizetype>(0, std::min<qsizetype>(in.shown, unpinned.size()));
  for (const HostDetailView::ChatGroup& g : HostDetailView::groupChats(unpinned.first(shown), clock)) {
    rows << header(g.label);
    for (const ChatInfo& c : g.chats) rows << chatRow(c, false);
  }
  if (in.shown < unpinned.size()) {
    ChatListRow r;
    r.kind = ChatListRow::Kind::more;
    rows << r;
  }
  if (!matches.isEmpty()) {
    rows << header(QStringLiteral("In messages"));
    // A pinned chat can land here when the list's filter dropped it, so its pin is looked up
    // again.
    for (const ChatInfo& c : matches) rows << chatRow(c, pinnedIDs.contains(c.id));
  }
  return rows;
}

QString projectDetail(const QList<ChatInfo>& allChats, const RepoInfo& repo) {
  // Paths are compared whole: for "/w/app", a chat in "/w/app/sub" does not count.
  qsizetype count = 0;
  for (const ChatInfo& c : allChats)
    if (c.dir == repo.path) ++count;
  if (count == 1) return QStringLiteral("1 chat");
  if (count > 1) return QStringLiteral("%1 chats").arg(count);
  return repo.branch;
}

}  // namespace vl::app
