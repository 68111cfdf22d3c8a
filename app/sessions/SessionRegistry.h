// The one owner of a window's live objects: one HostLink per saved server and every open
// terminal and agent session. Pages and sheets get links and sessions from here and only
// observe them. Lives on the GUI thread; it has no lock.
#pragma once

#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

#include "bridge/ShellSession.h"
#include "link/HostLink.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

class HostStore;
struct Host;

// The key of a session: the host id as 36 upper-case characters, "/", and the name. Also
// a session target's identity.
QString sessionKey(const QUuid& hostID, const QString& name);

// An agent conversation as the registry sees it: its target, and the open attach stream,
// which the registry may close and clear.
class RegisteredAgentSession {
 public:
  virtual ~RegisteredAgentSession() = default;
  virtual const SessionTarget& target() const = 0;
  virtual ShellSession::Ptr stream() const = 0;
  virtual void setStream(ShellSession::Ptr stream) = 0;
};

// A terminal page as the registry sees it: its target, and the open interactive shell,
// which the registry may close and clear.
class RegisteredTerminalSession {
 public:
  virtual ~RegisteredTerminalSession() = default;
  virtual const SessionTarget& target() const = 0;
  virtual ShellSession::Ptr shell() const = 0;
  virtual void setShell(ShellSession::Ptr shell) = 0;
};

// Makes the session models; a new model starts nothing until its view asks it to.
struct SessionModelFactory {
  using Link = std::shared_ptr<HostLink>;
  using AgentMaker = std::function<std::shared_ptr<RegisteredAgentSession>(const SessionTarget&, Link)>;
  using TerminalMaker = std::function<std::shared_ptr<RegisteredTerminalSession>(const SessionTarget&, Link)>;
  AgentMaker agentSession;
  TerminalMaker terminalSession;
};

class SessionRegistry {
 public:
  using Link = std::shared_ptr<HostLink>;
  using AgentSession = std::shared_ptr<RegisteredAgentSession>;
  using TerminalSession = std::shared_ptr<RegisteredTerminalSession>;

  // `linkOptions` goes to every link the registry makes.
  explicit SessionRegistry(SessionModelFactory factory, HostLinkOptions linkOptions = {});
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // The link of the host's id, made on first use. A kept link takes over only the host's
  // name, group and launch settings: a new address, user, sign-in or pinned key needs a
  // new link, which forgetHost() makes way for.
  Link link(const Host& host, HostStore& store);
  // The target's model, made with `link` on first use; later calls return it whatever
  // link they pass.
  AgentSession agentSession(const SessionTarget& target, const Link& link);
  TerminalSession terminalSession(const SessionTarget& target, const Link& link);
  // Close the target's stream or shell and drop its model; nothing when there is none.
  void endAgentSession(const SessionTarget& target);
  void endTerminalSession(const SessionTarget& target);
  // Ends every session of the server, then disconnects and drops its link; other servers
  // keep theirs.
  void forgetHost(const QUuid& hostID);

  const QMap<QUuid, Link>& links() const { return links_; }
  const QMap<QString, TerminalSession>& sessions() const { return sessions_; }
  const QMap<QString, AgentSession>& agentSessions() const { return agentSessions_; }

 private:
  SessionModelFactory factory_;
  HostLinkOptions linkOptions_;
  QMap<QUuid, Link> links_;
  QMap<QString, TerminalSession> sessions_;
  QMap<QString, AgentSession> agentSessions_;
};

}  // namespace vl::app
