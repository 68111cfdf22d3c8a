// How chats and terminals start on a server or in one of its projects, the texts made
// from that (host-agent flags, agent command line, export prefix), and launch presets.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "store/Json.h"

namespace vl::app {

struct LaunchOptions {
  QString permission = QStringLiteral("manual");  // "manual", "acceptEdits", "plan" or "bypassPermissions"
  QString claudeArgs;                             // as on a shell line, split by claudeArgList()
  QString startCommand;                           // "{claude}" stands for claudeCommand()
  QString homeFolder;                             // empty: the home folder
  std::optional<QString> env;                     // "NAME=value" lines
  std::optional<bool> guardRisky;                 // nil and true leave the host agent's guard on

  bool operator==(const LaunchOptions&) const = default;

  // (name, value) in line order; lines without a valid name are skipped.
  QList<std::pair<QString, QString>> envPairs() const;
  // Whether a line that is not blank is skipped by envPairs().
  bool envLeavesLinesOut() const;
  // The agent's extra arguments: split at spaces, tabs and line feeds outside quotes,
  // walking whole graphemes; quotes join, there are no escapes.
  QStringList claudeArgList() const;
  // The flag string for "agent start": begins with a space; equal options give equal bytes.
  QString helperFlags() const;
  // The same without the guard part, for "chats terminal", which has no -guard flag.
  QString helperFlagsWithoutGuard() const;
  // What the host agent would refuse in the extra options or the variables, said as the
  // sheet shows it under the field; none when the host agent takes them.
  std::optional<QString> argsProblem() const;
  std::optional<QString> envProblem() const;
  // The agent command line that stands in for "{claude}".
  QString claudeCommand() const;
  // "export NAME='value'; " for every pair, in order.
  QString exportLines() const;

  Json toJson() const;
  static LaunchOptions fromJson(const Json& v);
};

size_t qHash(const LaunchOptions& o, size_t seed = 0);

// `s` without spaces and tabs at either end (line breaks stay).
QString trimSpacesAndTabs(QStringView s);

struct LaunchPreset {
  enum class Target { claude, terminal, env };
  static constexpr const char* kKind = "launch-preset";

  QString id;  // a new preset: a new UUID's text form
  QString name;
  QString text;
  Target target = Target::claude;
  std::optional<QString> group;  // presets of one target and group exclude each other
  bool isTemplate = false;       // JSON "template"

  bool operator==(const LaunchPreset&) const = default;

  static LaunchPreset make(QString name, QString text, Target target);

  // The new text of the target field after a tap on this preset: turns it on (appended,
  // others of its group taken out) or off (it and its group taken out), tidied either way.
  QString toggle(const QString& field, const QList<LaunchPreset>& saved) const;
  // Whether this preset counts as applied to the field (not only inside a longer preset).
  bool isApplied(const QString& field, const QList<LaunchPreset>& saved) const;

  Json toJson() const;
  static LaunchPreset fromJson(const Json& v);

  static QString targetName(Target t);
  static std::optional<Target> targetNamed(const QString& raw);
  static QList<Target> allTargets();
};

size_t qHash(const LaunchPreset& p, size_t seed = 0);

}  // namespace vl::app
