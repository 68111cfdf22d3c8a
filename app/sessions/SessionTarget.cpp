/*
 * Turns a listed chat or project into a target and builds the shell line that opens it. The
 * constructors set the name, which with the host id forms the key behind id(), equality and the
 * hash. remoteStartCommand() takes the first form that fits: the one-off command, the chat
 * terminal, a plain login shell or one inside tmux.
 */
#include "sessions/SessionTarget.h"

#include <QDir>
#include <QHashFunctions>

#include "sessions/SessionRegistry.h"
#include "sessions/TextCut.h"
#include "store/Host.h"
#include "store/LaunchOptions.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

bool keptInName(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

// A folder named "my.app" gives "vl-my_app"; tmux reads "." and ":" in a target as separators, so
// neither may stay in the name.
QString folderSessionName(const QString& path) { return QStringLiteral("vl-") + sanitizedSessionName(lastPathComponent(path)); }

}  // namespace

QString sanitizedSessionName(const QString& text) {
  QString out;
  out.reserve(text.size());
  // A character of two or more UTF-16 units, such as an emoji, fails the size test and becomes a
  // single "_".
  forEachCharacter(text, [&](QStringView ch) { out += ch.size() == 1 && keptInName(ch.front()) ? ch.front() : u'_'; });
  return out;
}

SessionTarget::SessionTarget(const Host& host, const ChatInfo& chat) : SessionTarget(host.id, chat) {}
SessionTarget::SessionTarget(const Host& host, const RepoInfo& project) : SessionTarget(host.id, project) {}

// Chats in one folder can have separate keys through `name` yet share `terminal`, which equals the
// name a project target of that folder gets.
SessionTarget::SessionTarget(const QUuid& host, const ChatInfo& info)
    : hostID(host),
      // an empty agent id (only a faulty reply has one) would make every such chat one session
      name(info.agent && !info.agent->isEmpty() ? *info.agent : QStringLiteral("c-") + info.id),
      title(info.displayTitle()),
      path(info.dir),
      resume(info.id),
      terminal(folderSessionName(info.dir)),
      chat(true),
      shellOnly(false) {}

SessionTarget::SessionTarget(const QUuid& host, const RepoInfo& project)
    : hostID(host),
      name(folderSessionName(project.path)),
      title(lastPathComponent(project.path)),
      path(project.path),
      chat(false),
      shellOnly(true) {}

std::optional<QString> SessionTarget::remoteStartCommand(bool persistent, const LaunchOptions& options) const {
  if (commandOverride) {
    const QString o = q(*commandOverride);
    return QStringLiteral("if command -v bash >/dev/null 2>&1; then exec bash -lc ") + o +
           QStringLiteral("; else exec sh -lc ") + o + QStringLiteral("; fi");
  }
  if (chat && path) {
    QString line = QStringLiteral("\"$HOME/.local/bin/vlhost\" chats terminal -agent ") + q(name) +
                   QStringLiteral(" -dir ") + q(*path);
    if (resume) line += QStringLiteral(" -id ") + q(*resume);
    // "chats terminal" has no -guard flag: the guard comes from the agent's own state
    return line + options.helperFlagsWithoutGuard();
  }

  std::optional<QString> folder = path;
  if (!folder) {
    const QString home = trimSpacesAndTabs(options.homeFolder);
    if (!home.isEmpty()) folder = home;
  }
  const QString start = options.startCommand.trimmed().replace(QStringLiteral("{claude}"), options.claudeCommand());
  // "set -a" exports each variable the env file assigns, so plain NAME=value lines reach the login
  // shell that exec starts.
  const QString shell = options.exportLines() +
                        QStringLiteral("set -a; [ -f \"$HOME/.vlhost/env\" ] && . \"$HOME/.vlhost/env\"; set +a; "
                                       "exec \"${SHELL:-/bin/sh}\" -l");
  const QString cd = folder ? QStringLiteral("cd ") + q(*folder) + QStringLiteral(" && ") : QString();

  if (!persistent) {
    if (!folder) return std::nullopt;
    return QStringLiteral("sh -lc ") + q(cd + shell);
  }
  const QString n = q(terminal.value_or(name));
  const QString c = folder ? QStringLiteral(" -c ") + q(*folder) : QString();
  // The shell hands "\;" to tmux as tmux's own separator, so the options are set in the same call;
  // after a bare ";" no shell would be left to run them, as exec has replaced it.
  const QString tmuxOptions = QStringLiteral(" \\; set-option -t ") + n + QStringLiteral(" mouse on \\; set-option -t ") + n +
                           QStringLiteral(" status off; ");
  QString script = QStringLiteral("if command -v tmux >/dev/null 2>&1; then ");
  if (!start.isEmpty()) {
    // Only a new session gets the start command typed, so reattaching does not run it again. "-l"
    // sends the text literally and "--" lets it begin with a dash; Enter goes separately because
    // "-l" would type it as letters.
    script += QStringLiteral("if ! tmux has-session -t ") + n + QStringLiteral(" 2>/dev/null; then ") +
              QStringLiteral("tmux new-session -d -s ") + n + c + u' ' + q(shell) + QStringLiteral(" && ") +
              QStringLiteral("tmux send-keys -t ") + n + QStringLiteral(" -l -- ") + q(start) +
              QStringLiteral(" && tmux send-keys -t ") + n + QStringLiteral(" Enter; fi; ") +
              QStringLiteral("exec tmux attach-session -t ") + n + tmuxOptions;
  } else {
    script += QStringLiteral("exec tmux new-session -A -s ") + n + c + u' ' + q(shell) + tmuxOptions;
  }
  script += QStringLiteral("else ") + cd + shell + QStringLiteral("; fi");
  return QStringLiteral("sh -lc ") + q(script);
}

QString SessionTarget::id() const { return sessionKey(hostID, name); }

QString SessionTarget::projectName() const {
  if (!path || path->isEmpty()) return title;
  // Cleaning drops a trailing slash, so "/srv/app/" gives "app" and not an empty last section.
  const QString clean = QDir::cleanPath(*path);
  const QString last = clean.section(QLatin1Char('/'), -1);
  return last.isEmpty() ? clean : last;
}

// Hashes the same key that operator== compares, as hashed containers need.
size_t qHash(const SessionTarget& t, size_t seed) { return ::qHash(t.id(), seed); }

}  // namespace vl::app
