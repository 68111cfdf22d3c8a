/*
 * Reads and writes each row's view state in a hash keyed by item id, answering with defaults for
 * ids that have no entry. The getters look up with constFind and so never create one. The setters
 * go through change(), which finds or makes the entry with entry() and emits stateChanged only
 * when a value differs. prune(), run on the session's itemsChanged, drops entries whose item is
 * gone.
 */
#include "sessions/ChatRowStates.h"

#include <algorithm>
#include <utility>

#include "sessions/AgentSessionModel.h"

namespace vl::app {

namespace {

// Sets map[key] to value; true when that changed it.
template <typename Value>
bool putChanged(QMap<QString, Value>& map, const QString& key, const Value& value) {
  // A missing key reads as a default value, so an empty text or list for an unanswered question is
  // no change and adds no key.
  if (map.value(key) == value) return false;
  map.insert(key, value);
  return true;
}

}  // namespace

ChatRowStates::ChatRowStates(AgentSessionModel* session, QObject* parent) : QObject(parent), session_(session) {
  if (session) connect(session, &AgentSessionModel::itemsChanged, this, &ChatRowStates::prune);
}

bool ChatRowStates::expanded(qint64 id) const {
  const auto it = states_.constFind(id);
  return it != states_.cend() && it->expanded;
}

void ChatRowStates::setExpanded(qint64 id, bool value) {
  change(id, [&](State& s) { return std::exchange(s.expanded, value) != value; });
}

bool ChatRowStates::isOpen(qint64 id, bool initially) const {
  const auto it = states_.constFind(id);
  return it != states_.cend() && it->open ? *it->open : initially;
}

void ChatRowStates::setOpen(qint64 id, bool value) {
  // An unset `open` differs from both true and false, so the first call counts as a change even if
  // the row already showed that value through `initially`.
  change(id, [&](State& s) { return std::exchange(s.open, value) != value; });
}

QStringList ChatRowStates::picked(qint64 id, const QString& question) const {
  const auto it = states_.constFind(id);
  return it == states_.cend() ? QStringList() : it->picked.value(question);
}

void ChatRowStates::setPicked(qint64 id, const QString& question, const QStringList& labels) {
  change(id, [&](State& s) { return putChanged(s.picked, question, labels); });
}

QString ChatRowStates::other(qint64 id, const QString& question) const {
  const auto it = states_.constFind(id);
  return it == states_.cend() ? QString() : it->other.value(question);
}

void ChatRowStates::setOther(qint64 id, const QString& question, const QString& text) {
  change(id, [&](State& s) { return putChanged(s.other, question, text); });
}

template <typename Apply>
void ChatRowStates::change(qint64 id, Apply&& apply) {
  State* s = entry(id);
  if (s && apply(*s)) emit stateChanged(id);
}

ChatRowStates::State* ChatRowStates::entry(int64_t id) {
  if (const auto it = states_.find(id); it != states_.end()) return &*it;
  if (!session_) return nullptr;
  const QList<ChatItem>& items = session_->items();
  // Rows the user touches are mostly near the newest end.
  const bool listed =
      std::any_of(items.crbegin(), items.crend(), [id](const ChatItem& item) { return item.id == id; });
  return listed ? &states_[id] : nullptr;
}

void ChatRowStates::prune() {
  if (states_.isEmpty()) return;
  if (!session_) {
    states_.clear();
    return;
  }
  // One pass over the items serves all entries: with states for 3 and 9 and items 9 and 10, only 9
  // is marked, so 3 goes.
  QHash<int64_t, bool> seen;
  seen.reserve(states_.size());
  for (auto it = states_.cbegin(); it != states_.cend(); ++it) seen.insert(it.key(), false);
  for (const ChatItem& item : session_->items())
    if (auto it = seen.find(item.id); it != seen.end()) *it = true;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (!it.value()) states_.remove(it.key());
}

}  // namespace vl::app
