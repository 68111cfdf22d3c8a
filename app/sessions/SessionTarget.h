// What a session page opens on a server: a terminal in a folder, a chat terminal that
// resumes a conversation, an agent chat, or a one-off command.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

#include "link/ChatRecords.h"

namespace vl::app {

struct Host;
struct LaunchOptions;

// Every character outside a-z, A-Z, 0-9, "-" and "_" becomes one "_", one per
// user-perceived character, so the result has as many characters as the text. Folders
// whose names differ only in such characters share a name: the server lists the same
// convention back.
QString sanitizedSessionName(const QString& text);

struct SessionTarget {
  Q_GADGET
  Q_PROPERTY(QUuid hostID MEMBER hostID)
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QVariant path READ pathValue)
  Q_PROPERTY(QVariant commandOverride READ commandOverrideValue)
  Q_PROPERTY(QVariant resume READ resumeValue)
  Q_PROPERTY(QVariant terminal READ terminalValue)
  Q_PROPERTY(QVariant prompt READ promptValue)
  Q_PROPERTY(bool chat MEMBER chat)
  Q_PROPERTY(bool shellOnly MEMBER shellOnly)

 public:
  QUuid hostID;
  QString name;   // the registry key part, the tmux session when `terminal` is absent, the chat terminal's agent id
  QString title;  // shown for the page
  std::optional<QString> path;
  std::optional<QString> commandOverride;  // a one-off command instead of a shell
  std::optional<QString> resume;           // the conversation to resume
  std::optional<QString> terminal;         // the tmux session of the target's terminal
  bool chat = false;
  bool shellOnly = false;
  std::optional<QString> prompt;  // sent once when the chat opens

  QVariant pathValue() const { return optionalText(path); }
  QVariant commandOverrideValue() const { return optionalText(commandOverride); }
  QVariant resumeValue() const { return optionalText(resume); }
  QVariant terminalValue() const { return optionalText(terminal); }
  QVariant promptValue() const { return optionalText(prompt); }

  SessionTarget() = default;
  // A conversation as the host agent lists it; of the host only its id is used.
  SessionTarget(const Host& host, const ChatInfo& chat);
  // A plain shell in a project folder; of the host only its id is used.
  SessionTarget(const Host& host, const RepoInfo& project);
  SessionTarget(const QUuid& host, const ChatInfo& chat);
  SessionTarget(const QUuid& host, const RepoInfo& project);

  // The line a terminal of this target runs when it opens: a one-off command, the host
  // agent's chat terminal, or the login shell in the folder (inside tmux when
  // `persistent`). Nothing: the session opens the login shell itself.
  std::optional<QString> remoteStartCommand(bool persistent, const LaunchOptions& options) const;

  // The host id as 36 upper-case characters, "/", and the name.
  QString id() const;

  // The project the target works in, as the projects list names it: its folder's own name
  // (the whole path for "/"). Without a folder, the title. A chat's title is the chat's.
  QString projectName() const;

  // Targets are equal when their identities are, whatever their other fields hold.
  bool operator==(const SessionTarget& other) const { return id() == other.id(); }
};
size_t qHash(const SessionTarget& t, size_t seed = 0);

}  // namespace vl::app
