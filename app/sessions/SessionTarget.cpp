#include "sessions/SessionTarget.h"

#include <QHashFunctions>

#include "link/SessionRegistry.h"
#include "sessions/TextCut.h"
#include "store/Host.h"

namespace vl::app {

namespace {

bool keptInName(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

QString folderSessionName(const QString& path) { return QStringLiteral("vl-") + sanitizedSessionName(lastPathComponent(path)); }

}  // namespace

QString sanitizedSessionName(const QString& text) {
  QString out;
  out.reserve(text.size());
  forEachCharacter(text, [&](QStringView ch) { out += ch.size() == 1 && keptInName(ch.front()) ? ch.front() : u'_'; });
  return out;
}

SessionTarget::SessionTarget(const Host& host, const ChatInfo& chat) : SessionTarget(host.id, chat) {}
SessionTarget::SessionTarget(const Host& host, const RepoInfo& project) : SessionTarget(host.id, project) {}

SessionTarget::SessionTarget(const QUuid& host, const ChatInfo& info)
    : hostID(host),
      name(info.agent ? *info.agent : QStringLiteral("c-") + info.id),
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

QString SessionTarget::id() const { return sessionKey(hostID, name); }

size_t qHash(const SessionTarget& t, size_t seed) { return ::qHash(t.id(), seed); }

}  // namespace vl::app
