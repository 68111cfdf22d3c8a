#include "sessions/AgentItemList.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <malloc.h>

#include <utility>

#include "sessions/AgentSessionModel.h"

namespace vl::app {

namespace {

// How long after a cut the freed memory is handed back: the views drop their rows (and
// those rows' objects and text layouts) on later turns of the event loop.
constexpr int kReleaseDelayMs = 1000;
// How long the windows' render threads get to drop their cached graphics resources.
constexpr int kGraphicsReleaseMs = 200;

const char* kTrimNotice = "Earlier messages are on the server. Open the chat again to see them.";

// A cut frees the items and then the views' rows: many small blocks spread over the heap,
// whose pages the C library keeps mapped unless asked to give back the free ones. Asked
// once for a burst of cuts, after the views have caught up. After a memory warning the
// windows also drop what their scene graphs keep for later frames (the vertex buffers of
// batches no longer drawn, pipelines, cached images) before the heap is asked.
void releaseFreedMemoryLater(bool graphicsToo) {
  static bool pending = false;
  static bool graphics = false;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  graphics = graphics || graphicsToo;
  if (pending) return;
  pending = true;
  QTimer::singleShot(kReleaseDelayMs, app, [app] {
    pending = false;
    const bool release = std::exchange(graphics, false);
    int released = 0;
    if (release && qobject_cast<QGuiApplication*>(app)) {
      // a Qt Quick window's slot; other windows have none
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->metaObject()->indexOfSlot("releaseResources()") >= 0 && QMetaObject::invokeMethod(w, "releaseResources"))
          ++released;
    }
    if (released == 0) {
      ::malloc_trim(0);
      return;
    }
    QTimer::singleShot(kGraphicsReleaseMs, app, [] { ::malloc_trim(0); });
  });
}

// Drops the positions below `excess` and lowers the others by it.
void shiftPositionsDown(QMap<QString, qsizetype>& positions, qsizetype excess) {
  for (auto it = positions.begin(); it != positions.end();) {
    if (it.value() < excess) {
      it = positions.erase(it);
    } else {
      it.value() -= excess;
      ++it;
    }
  }
}

void shiftPositionsUp(QMap<QString, qsizetype>& positions) {
  for (auto it = positions.begin(); it != positions.end(); ++it) ++it.value();
}

}  // namespace

void AgentItemList::appendQuietly(ChatItem::Kind kind) {
  touch(items_.size());
  items_.append(ChatItem{nextID_, std::move(kind)});
  ++nextID_;
  if (items_.size() > kMaxItems) trim(kTrimTo);
}

void AgentItemList::append(ChatItem::Kind kind) {
  appendQuietly(std::move(kind));
  notify();
}

void AgentItemList::notify() {
  changedFrom_ = std::min(touchedFrom_, items_.size());
  touchedFrom_ = std::numeric_limits<qsizetype>::max();
  ++revision_;
  emit model_.itemsChanged();
}

qsizetype AgentItemList::unchangedSince(quint64 seen) const {
  qsizetype from = 0;
  if (seen == revision_) {
    from = items_.size();
  } else if (seen + 1 == revision_) {
    from = changedFrom_;
  }
  return std::min({from, touchedFrom_, items_.size()});
}

void AgentItemList::trim(qsizetype keep) {
  const qsizetype excess = items_.size() - keep;
  if (excess < 1) return;
  touch(0);
  items_.remove(0, excess);
  shiftPositionsDown(toolAt_, excess);
  shiftPositionsDown(requestAt_, excess);
  if (items_.isEmpty() || !std::holds_alternative<ChatItem::Notice>(items_.front().kind)) {
    items_.prepend(ChatItem{nextID_, ChatItem::Notice{QString::fromLatin1(kTrimNotice)}});
    ++nextID_;
    shiftPositionsUp(toolAt_);
    shiftPositionsUp(requestAt_);
  }
  notify();
  releaseFreedMemoryLater(keep <= kMemoryTrimTo);
}

ChatItem* AgentItemList::at(qsizetype position) {
  if (position < 0 || position >= items_.size()) return nullptr;
  return &items_[position];
}

void AgentItemList::changed(qsizetype position) {
  touch(position);
  notify();
}

void AgentItemList::dropTrailingNotice() {
  if (items_.isEmpty() || !std::holds_alternative<ChatItem::Notice>(items_.back().kind)) return;
  items_.removeLast();
  touch(items_.size());
  notify();
}

void AgentItemList::restart() {
  touch(0);
  items_.clear();
  toolAt_.clear();
  requestAt_.clear();
  requestInput_.clear();
  for (const ChatItem::Kind& k : std::as_const(earlier_)) appendQuietly(k);
  notify();
}

}  // namespace vl::app
