#include "sessions/ChatRowStates.h"

#include <algorithm>

#include "sessions/AgentSessionModel.h"

namespace vl::app {

ChatRowStates::ChatRowStates(AgentSessionModel* session, QObject* parent) : QObject(parent), session_(session) {
  if (session) connect(session, &AgentSessionModel::itemsChanged, this, &ChatRowStates::prune);
}

bool ChatRowStates::expanded(qint64 id) const {
  const auto it = states_.constFind(id);
  return it != states_.cend() && it->expanded;
}

void ChatRowStates::setExpanded(qint64 id, bool value) {
  State* s = entry(id);
  if (!s || s->expanded == value) return;
  s->expanded = value;
  emit stateChanged(id);
}

bool ChatRowStates::isOpen(qint64 id, bool initially) const {
  const auto it = states_.constFind(id);
  return it != states_.cend() && it->open ? *it->open : initially;
}

void ChatRowStates::setOpen(qint64 id, bool value) {
  State* s = entry(id);
  if (!s || s->open == value) return;
  s->open = value;
  emit stateChanged(id);
}

QStringList ChatRowStates::picked(qint64 id, const QString& question) const {
  const auto it = states_.constFind(id);
  return it == states_.cend() ? QStringList() : it->picked.value(question);
}

void ChatRowStates::setPicked(qint64 id, const QString& question, const QStringList& labels) {
  State* s = entry(id);
  if (!s || s->picked.value(question) == labels) return;
  s->picked.insert(question, labels);
  emit stateChanged(id);
}

QString ChatRowStates::other(qint64 id, const QString& question) const {
  const auto it = states_.constFind(id);
  return it == states_.cend() ? QString() : it->other.value(question);
}

void ChatRowStates::setOther(qint64 id, const QString& question, const QString& text) {
  State* s = entry(id);
  if (!s || s->other.value(question) == text) return;
  s->other.insert(question, text);
  emit stateChanged(id);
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
  QHash<int64_t, bool> seen;
  seen.reserve(states_.size());
  for (auto it = states_.cbegin(); it != states_.cend(); ++it) seen.insert(it.key(), false);
  for (const ChatItem& item : session_->items())
    if (auto it = seen.find(item.id); it != seen.end()) *it = true;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (!it.value()) states_.remove(it.key());
}

}  // namespace vl::app
