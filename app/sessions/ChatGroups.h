// The host page's time and status wording: the day sections of a chat list, the short
// "how long ago" text of a moment and the spoken words of an agent's status.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

#include "link/ChatRecords.h"
#include "store/Clock.h"

namespace vl::app {

// One section of a chat list (the host page's `HostDetailView::ChatGroup`).
struct ChatGroup {
  QString label;
  QList<ChatInfo> chats;  // in the order they were handed in

  bool operator==(const ChatGroup&) const = default;
};

// Splits `chats` into sections by the local calendar day of their `updated` ("Today",
// "Yesterday", "Previous 7 days", "Previous 30 days", then the month). A chat joins the
// section before it only when the labels are the same; nothing is sorted or merged.
QList<ChatGroup> groupChats(const QList<ChatInfo>& chats, const Clock& clock = systemClock());

// A chat's `updated` (Unix seconds) as a moment; invalid when no date can hold it.
QDateTime chatMoment(int64_t updated);

// "just now" for a moment under 90 s back or in the future (or invalid), else the current
// locale's narrow phrase for the largest whole calendar unit back, such as "2h ago".
QString relativeTime(const QDateTime& point, const Clock& clock = systemClock());

// The words for the status mark of a chat's agent; an unknown status comes back as it is.
QString agentStatusLabel(const QString& status);

}  // namespace vl::app
