// One chat and one git project as the host agent lists them, and the parser of the plain
// shell scan that stands in for "repos" when the host agent cannot answer.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

#include "store/Json.h"

namespace vl::app {

// An optional text as QML reads it: the text, or undefined when absent.
inline QVariant optionalText(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
// Any optional value the same way.
template <typename T>
QVariant optionalValue(const std::optional<T>& v) {
  return v ? QVariant::fromValue(*v) : QVariant();
}

// One conversation of "chats list". The host agent leaves out "name", "last", "lastMine",
// "agent" and "status" when they are empty or false.
struct ChatInfo {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString dir MEMBER dir)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QVariant name READ nameValue)
  Q_PROPERTY(QVariant status READ statusValue)

 public:
  QString id;
  QString dir;
  QString title;
  std::optional<QString> name;
  std::optional<QString> last;
  std::optional<bool> lastMine;
  int64_t updated = 0;  // Unix seconds
  std::optional<QString> agent;
  std::optional<QString> status;

  bool operator==(const ChatInfo&) const = default;

  QVariant nameValue() const { return optionalText(name); }
  QVariant statusValue() const { return optionalText(status); }

  // `name` when it is present and not empty, else `title`.
  QString displayTitle() const;
  // The preview line under the chat in lists: the last message ("You: " first when the
  // user wrote it) unless it repeats the title, else the derived title of a chat the user
  // named; none otherwise.
  std::optional<QString> subtitle() const;

  static ChatInfo fromJson(const Json& v);
};
size_t qHash(const ChatInfo& c, size_t seed = 0);

// One git working tree on a server. Made field by field, never decoded.
struct RepoInfo {
  QString path;
  QString branch;
  int64_t dirty = 0;  // changed or untracked entries

  bool operator==(const RepoInfo&) const = default;
};
size_t qHash(const RepoInfo& r, size_t seed = 0);

struct RepoScan {
  QList<RepoInfo> repos;  // sorted by folder name
  QSet<QString> sessions;
};

// The folder's own name: trailing slashes ignored, the part after the last "/" ("/" for
// the root itself).
QString lastPathComponent(const QString& path);

// The scan itself, one shell line run without vlhost: prints "R\t<folder>\t<branch or
// short commit>\t<changed files>" for every git working tree one level under HOME and its
// usual project folders, then "T|<name>" for every tmux session; always exits 0.
inline constexpr const char* kRepoScanCommand =
    "for g in \"$HOME\"/*/.git \"$HOME\"/Documents/*/.git \"$HOME\"/Developer/*/.git \"$HOME\"/Projects/*/.git "
    "\"$HOME\"/Code/*/.git \"$HOME\"/dev/*/.git \"$HOME\"/src/*/.git \"$HOME\"/GitHub/*/.git; "
    "do [ -e \"$g\" ] || continue; d=${g%/.git}; "
    "b=$(git -C \"$d\" symbolic-ref --short -q HEAD 2>/dev/null || git -C \"$d\" rev-parse --short HEAD 2>/dev/null); "
    "n=$(git -C \"$d\" status --porcelain 2>/dev/null | wc -l | tr -d ' '); "
    "printf 'R\\t%s\\t%s\\t%s\\n' \"$d\" \"$b\" \"$n\"; done; "
    "tmux list-sessions -F 'T|#{session_name}' 2>/dev/null; true";

// Reads the scan's output: "R\t<path>\t<branch>\t<dirty>" per working tree and
// "T|<name>" per tmux session; every other line is ignored. Never fails.
RepoScan parseRepoList(const QString& text);

}  // namespace vl::app
