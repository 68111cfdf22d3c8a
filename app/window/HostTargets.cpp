#include "window/HostTargets.h"

namespace vl::app {

namespace {

SessionTarget base(const QUuid& host, QString name, QString title) {
  SessionTarget t;
  t.hostID = host;
  t.name = std::move(name);
  t.title = std::move(title);
  return t;
}

SessionTarget command(const QUuid& host, QString name, QString title, QString line) {
  SessionTarget t = base(host, std::move(name), std::move(title));
  t.commandOverride = std::move(line);
  return t;
}

}  // namespace

QString HostTargets::shortID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(u'-').left(12).toLower();
}

QString HostTargets::runID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower(); }

QString HostTargets::folderTerminal(const QString& folder) {
  return QStringLiteral("vl-") + sanitizedSessionName(lastPathComponent(folder));
}

SessionTarget HostTargets::newChat(const QUuid& host, const QString& folder) {
  SessionTarget t = base(host, QStringLiteral("n-") + shortID(), QStringLiteral("New chat"));
  t.path = folder;
  t.terminal = folderTerminal(folder);
  t.chat = true;
  return t;
}

SessionTarget HostTargets::ask(const QUuid& host, const QString& title, const QString& prompt, const QString& folder) {
  SessionTarget t = newChat(host, folder);
  t.title = title;
  t.prompt = prompt;
  return t;
}

SessionTarget HostTargets::project(const QUuid& host, const QString& folder) {
  return SessionTarget(host, RepoInfo{folder, QString(), 0});
}

SessionTarget HostTargets::serverShell(const QUuid& host) { return base(host, QStringLiteral("vl"), QStringLiteral("Shell")); }

SessionTarget HostTargets::runCommand(const QUuid& host, const QString& title, const QString& line) {
  return command(host, QStringLiteral("vl-run-") + runID(), title, line);
}

SessionTarget HostTargets::gitHubSignIn(const QUuid& host) {
  return command(host, QStringLiteral("vl-login-github"), QStringLiteral("Sign in to GitHub"),
                 QString::fromLatin1(kGitHubLogin));
}

SessionTarget HostTargets::providerSignIn(const QUuid& host, const ProviderPack& pack) {
  return command(host, QStringLiteral("vl-login-") + pack.id, QStringLiteral("Sign in to ") + pack.name,
                 pack.loginCommand);
}

}  // namespace vl::app
