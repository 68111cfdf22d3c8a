#include "sessions/AgentCommands.h"

#include <QMap>

#include <exception>

#include "sessions/AgentSessionModel.h"
#include "store/UserSettings.h"

namespace vl::app {

AgentCommands::AgentCommands(AgentSessionModel& model) : model_(model) {}

AgentCommands::~AgentCommands() = default;

void AgentCommands::setCommands(QList<SlashCommand> commands) {
  if (commands_ == commands) return;
  commands_ = std::move(commands);
  emit model_.commandsChanged();
}

void AgentCommands::merge(const QList<std::pair<QString, QString>>& pairs) {
  QMap<QString, QString> byName;
  for (const SlashCommand& c : std::as_const(commands_)) byName.insert(c.name, c.detail);
  for (const auto& [name, detail] : pairs) {
    if (name.isEmpty()) continue;
    // a name-only report never erases a known detail
    if (!byName.contains(name) || !detail.isEmpty()) byName.insert(name, detail);
  }
  QList<SlashCommand> list;
  list.reserve(byName.size());
  for (auto it = byName.cbegin(); it != byName.cend(); ++it) list.append(SlashCommand{it.key(), it.value()});
  setCommands(list);
  QByteArray encoded;
  try {
    encoded = encodeSlashCommands(list);
  } catch (const std::exception&) {
    return;
  }
  settings().setSlashCommands(model_.target().hostID, encoded);
}

void AgentCommands::loadCached() {
  if (!commands_.isEmpty()) return;
  const std::optional<QByteArray> cached = settings().slashCommands(model_.target().hostID);
  if (!cached) return;
  try {
    setCommands(decodeSlashCommands(*cached));
  } catch (const DecodeError&) {
    // an unreadable cache changes nothing
  }
}

UserSettings& AgentCommands::settings() {
  if (!settings_) {
    ownSettings_ = std::make_unique<UserSettings>();
    settings_ = ownSettings_.get();
  }
  return *settings_;
}

}  // namespace vl::app
