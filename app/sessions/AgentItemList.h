// The items of one agent conversation: their ids, the cap on their number, the positions
// of the tool steps and requests that later records change, and the record of which
// positions a change touched, for views that follow the list position by position.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "sessions/ChatItem.h"
#include "store/Json.h"

namespace vl::app {

class AgentSessionModel;

// Owned by the session model (itemList()); tells the views through its itemsChanged.
class AgentItemList {
 public:
  // The list is cut to kTrimTo (and a notice) once it holds more than kMaxItems; a memory
  // warning cuts it to kMemoryTrimTo.
  static constexpr qsizetype kMaxItems = 1200;
  static constexpr qsizetype kTrimTo = 800;
  static constexpr qsizetype kMemoryTrimTo = 200;

  explicit AgentItemList(AgentSessionModel& model) : model_(model) {}
  AgentItemList(const AgentItemList&) = delete;
  AgentItemList& operator=(const AgentItemList&) = delete;

  const QList<ChatItem>& items() const { return items_; }
  int64_t nextID() const { return nextID_; }
  // Counts the itemsChanged signals.
  quint64 revision() const { return revision_; }
  // How many items at the head are still those of revision `seen` (0 when that is not
  // known), changes made since the latest signal included.
  qsizetype unchangedSince(quint64 seen) const;

  // One more item with the next id, and the views told; past kMaxItems the list is cut to kTrimTo.
  void append(ChatItem::Kind kind);
  // Keeps the newest `keep` items behind one notice, moving the tool and request positions
  // with them. Nothing when the list is not longer than `keep`.
  void trim(qsizetype keep);
  // The item at `position` to change in place, nullptr when there is none; changed() tells
  // the views afterwards.
  ChatItem* at(qsizetype position);
  void changed(qsizetype position);
  // The agent started again: a notice at the end (of its earlier stop) goes.
  void dropTrailingNotice();

  // The conversation before the agent's supervised run, laid out again at each restart.
  const QList<ChatItem::Kind>& earlier() const { return earlier_; }
  void setEarlier(QList<ChatItem::Kind> kinds) { earlier_ = std::move(kinds); }
  // The events file started over: the list holds the earlier conversation alone, and no
  // position or request is known any more.
  void restart();

  // Tool-use id, or request id, to a position in items; a cut moves them with the items.
  const QMap<QString, qsizetype>& toolPositions() const { return toolAt_; }
  const QMap<QString, qsizetype>& requestPositions() const { return requestAt_; }
  void placeTool(const QString& toolUseID, qsizetype position) { toolAt_.insert(toolUseID, position); }
  void placeRequest(const QString& requestID, qsizetype position) { requestAt_.insert(requestID, position); }
  // A request's input as it came, for the answer that allows it.
  const QMap<QString, Json>& requestInputs() const { return requestInput_; }
  void keepRequestInput(const QString& requestID, Json input) { requestInput_.insert(requestID, std::move(input)); }

 private:
  // Appends (and cuts past the cap) without telling the views.
  void appendQuietly(ChatItem::Kind kind);
  // Every change of items_ marks the first position it touched; notify() tells the views
  // of the marked changes.
  void touch(qsizetype at) { touchedFrom_ = std::min(touchedFrom_, at); }
  void notify();

  AgentSessionModel& model_;
  QList<ChatItem> items_;
  int64_t nextID_ = 0;
  quint64 revision_ = 0;
  // The first position touched by the latest signalled change, and since then.
  qsizetype changedFrom_ = 0;
  qsizetype touchedFrom_ = std::numeric_limits<qsizetype>::max();
  QList<ChatItem::Kind> earlier_;
  QMap<QString, qsizetype> toolAt_;
  QMap<QString, qsizetype> requestAt_;
  QMap<QString, Json> requestInput_;
};

}  // namespace vl::app
