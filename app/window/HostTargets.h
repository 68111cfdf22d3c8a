// Every session target the host page builds, field by field: a new chat, an ask from the
// health and tools sheets, an existing chat, a project terminal, the server shell, a
// command from those sheets, and the GitHub and provider sign-ins. Names are fresh for a
// new chat, an ask and a command, so each is a session of its own; the others name the
// same session every time.
#pragma once

#include <QString>
#include <QUuid>

#include <optional>

#include "link/ChatRecords.h"
#include "link/ProviderPack.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

struct HostTargets {
  // GitHub's web login over HTTPS, else its interactive one.
  static constexpr const char* kGitHubLogin =
      "gh auth login --hostname github.com --git-protocol https --web || gh auth login";

  // A new UUID's upper-case text without "-", cut to 12 and lower-cased.
  static QString shortID();
  // A new UUID's text cut to 6 and lower-cased (the first group has 8: no "-").
  static QString runID();
  // "vl-" and the sanitized last component of a folder.
  static QString folderTerminal(const QString& folder);

  static SessionTarget newChat(const QUuid& host, const QString& folder);
  static SessionTarget ask(const QUuid& host, const QString& title, const QString& prompt, const QString& folder);
  static SessionTarget chat(const QUuid& host, const ChatInfo& chat) { return SessionTarget(host, chat); }
  static SessionTarget project(const QUuid& host, const QString& folder);
  static SessionTarget serverShell(const QUuid& host);
  static SessionTarget runCommand(const QUuid& host, const QString& title, const QString& command);
  static SessionTarget gitHubSignIn(const QUuid& host);
  static SessionTarget providerSignIn(const QUuid& host, const ProviderPack& pack);
};

}  // namespace vl::app
