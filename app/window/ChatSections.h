// The chat list's rows, worked out without a view: the search text's local filter, and the
// sections of one list of chats (matches of the server's message search, pinned chats, day
// sections limited by `shown`, the more row). The Chats page and one project's page both
// list their chats through chatListSections().
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "link/ChatRecords.h"
#include "store/Clock.h"

namespace vl::app {

// `search` without the blanks and tabs at its ends; line breaks stay.
QString trimmedSearch(const QString& search);

// The chats whose title, folder name, name or last message holds the trimmed search text,
// in any letter case, in their order; all of them when the text is empty.
QList<ChatInfo> filterChats(const QList<ChatInfo>& chats, const QString& search);

// One row of a chat list.
struct ChatListRow {
  enum class Kind { placeholder, header, chat, more };
  Kind kind = Kind::chat;
  QString text;      // the placeholder's or header's text
  ChatInfo chat;     // a chat row's chat
  bool pinned = false;
  bool showFolder = false;
  QString time;         // a chat row's relativeTime of `updated`
  QString statusLabel;  // the spoken words of its status mark


  bool operator==(const ChatListRow&) const = default;
};

struct ChatListInput {
  QList<ChatInfo> chats;  // the list L, already filtered
  bool showFolder = false;
  QString search;         // untrimmed
  QList<ChatInfo> found;
  QStringList hiddenChats;
  QStringList pinned;
  int shown = 12;
  bool scanning = false;
};

QList<ChatListRow> chatListSections(const ChatListInput& in, const Clock& clock = systemClock());

// A project row's line below its folder name: "1 chat", "<c> chats" (every chat listed in
// that exact folder, hidden ones too) or, with none, the branch.
QString projectDetail(const QList<ChatInfo>& allChats, const RepoInfo& repo);

}  // namespace vl::app
