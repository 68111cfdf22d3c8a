#include "sessions/SessionRegistry.h"

#include <utility>

#include "store/Host.h"
#include "store/Json.h"

namespace vl::app {

namespace {

// Closes the session's stream or shell, if it has one, and clears it.
template <typename Model, typename Get, typename Set>
void closeChannel(Model& model, Get get, Set set) {
  if (const ShellSession::Ptr channel = (model.*get)()) channel->close();
  (model.*set)(nullptr);
}

void closeAgent(RegisteredAgentSession& m) {
  closeChannel(m, &RegisteredAgentSession::stream, &RegisteredAgentSession::setStream);
}
void closeTerminal(RegisteredTerminalSession& m) {
  closeChannel(m, &RegisteredTerminalSession::shell, &RegisteredTerminalSession::setShell);
}

template <typename Model, typename Make>
std::shared_ptr<Model> kept(QMap<QString, std::shared_ptr<Model>>& models, const SessionTarget& target, Make make) {
  const QString key = sessionKey(target.hostID, target.name);
  auto it = models.find(key);
  if (it == models.end()) it = models.insert(key, make());
  return it.value();
}

template <typename Model, typename Close>
void end(QMap<QString, std::shared_ptr<Model>>& models, const SessionTarget& target, Close close) {
  const auto it = models.find(sessionKey(target.hostID, target.name));
  if (it == models.end()) return;
  // Kept alive past its removal, so the close runs on a whole model.
  const std::shared_ptr<Model> model = it.value();
  close(*model);
  models.erase(it);
}

// Walks a copy, so that removing from the live dictionary does not disturb the walk.
template <typename Model, typename Close>
void endAllOf(QMap<QString, std::shared_ptr<Model>>& models, const QUuid& hostID, Close close) {
  const QMap<QString, std::shared_ptr<Model>> snapshot = models;
  for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
    if (it.value()->target().hostID != hostID) continue;
    close(*it.value());
    models.remove(it.key());
  }
}

}  // namespace

QString sessionKey(const QUuid& hostID, const QString& name) { return uuidText(hostID) + u'/' + name; }

SessionRegistry::SessionRegistry(SessionModelFactory factory, HostLinkOptions linkOptions)
    : factory_(std::move(factory)), linkOptions_(linkOptions) {}

SessionRegistry::Link SessionRegistry::link(const Host& host, HostStore& store) {
  if (const auto it = links_.constFind(host.id); it != links_.cend()) {
    const Link& link = it.value();
    link->takeLabels(host);
    return link;
  }
  auto link = std::make_shared<HostLink>(host, store, linkOptions_);
  links_.insert(host.id, link);
  return link;
}

SessionRegistry::AgentSession SessionRegistry::agentSession(const SessionTarget& target, const Link& link) {
  return kept(agentSessions_, target, [&] { return factory_.agentSession(target, link); });
}

SessionRegistry::TerminalSession SessionRegistry::terminalSession(const SessionTarget& target, const Link& link) {
  return kept(sessions_, target, [&] { return factory_.terminalSession(target, link); });
}

void SessionRegistry::endAgentSession(const SessionTarget& target) { end(agentSessions_, target, closeAgent); }

void SessionRegistry::endTerminalSession(const SessionTarget& target) { end(sessions_, target, closeTerminal); }

void SessionRegistry::forgetHost(const QUuid& hostID) {
  endAllOf(sessions_, hostID, closeTerminal);
  // The agents' streams are closed too: a local stream on This Computer would otherwise
  // outlive its model, as it does not end with a connection.
  endAllOf(agentSessions_, hostID, closeAgent);
  if (const auto it = links_.constFind(hostID); it != links_.cend()) it.value()->disconnect();
  links_.remove(hostID);
}

}  // namespace vl::app
