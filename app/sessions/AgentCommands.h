// The slash commands an agent session offers, and their cache in the app's settings per
// server, so that they show before the agent reports them again.
#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <utility>

#include "sessions/ChatItem.h"

namespace vl::app {

class AgentSessionModel;
class UserSettings;

// Owned by the session model (commandList()); tells the views through its commandsChanged.
class AgentCommands {
 public:
  explicit AgentCommands(AgentSessionModel& model);
  ~AgentCommands();
  AgentCommands(const AgentCommands&) = delete;
  AgentCommands& operator=(const AgentCommands&) = delete;

  const QList<SlashCommand>& commands() const { return commands_; }
  void setCommands(QList<SlashCommand> commands);
  // Adds or updates the named commands (name, detail), keeps them sorted by name and
  // caches them for the server.
  void merge(const QList<std::pair<QString, QString>>& pairs);
  // The server's cached list, while the list is still empty.
  void loadCached();
  // Where the cache lives; by default the app's own settings, opened when first needed.
  // `settings` must outlive the model.
  void setSettings(UserSettings* settings) { settings_ = settings; }

 private:
  UserSettings& settings();

  AgentSessionModel& model_;
  QList<SlashCommand> commands_;
  UserSettings* settings_ = nullptr;
  std::unique_ptr<UserSettings> ownSettings_;
};

}  // namespace vl::app
