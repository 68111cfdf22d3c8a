// Replies of "health status", "health tools", "health github" and "health dependabot":
// plain values, made only by decoding and never changed. They live beside the host link,
// not inside it, so the pages that show them need not include the link.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "store/Json.h"

namespace vl::app {

// The server's system; also the "system" of the tool-state reply.
struct HealthSystem {
  QString id;       // may be empty
  QString name;     // may be empty
  QString version;  // may be empty
  QString manager;  // "apt", "dnf", "brew" or empty

  bool operator==(const HealthSystem&) const = default;

  static HealthSystem fromJson(const Json& v);
};
size_t qHash(const HealthSystem& s, size_t seed = 0);

// Pending system updates.
struct HealthUpdates {
  bool covered = false;
  int64_t total = 0;
  int64_t security = 0;
  QStringList names;  // at most 40
  int64_t checked = 0;  // Unix seconds; 0 on systems other than apt
  bool restart = false;
  QString autoUpdates;  // "auto" in the reply: "on", "off", "unknown" or anything else it says
  std::optional<QStringList> unverified;  // null on systems other than apt

  bool operator==(const HealthUpdates&) const = default;

  static HealthUpdates fromJson(const Json& v);
};
size_t qHash(const HealthUpdates& u, size_t seed = 0);

// Installed and newest known version.
struct HealthVersion {
  QString installed;  // empty when not installed
  QString latest;

  bool operator==(const HealthVersion&) const = default;

  static HealthVersion fromJson(const Json& v);
};
size_t qHash(const HealthVersion& v, size_t seed = 0);

// A tool with a newer version; identity: id.
struct ToolUpdate {
  QString id;
  QString name;
  QString installed;
  QString latest;
  QString command;

  bool operator==(const ToolUpdate&) const = default;

  static ToolUpdate fromJson(const Json& v);
};
size_t qHash(const ToolUpdate& t, size_t seed = 0);

// One security or server check; identity: id. No equality.
struct AuditCheck {
  QString id;
  QString title;
  QString status;  // "ok", "warn", "unknown", or whatever the host agent says
  QString detail;

  static AuditCheck fromJson(const Json& v);
};

// Reply of "health status". No equality.
struct HealthStatus {
  HealthSystem system;
  HealthUpdates updates;
  HealthVersion claude;
  std::optional<QList<ToolUpdate>> tools;  // Claude Code not among them
  QString helper;
  bool adminWithoutPassword = false;
  QList<AuditCheck> checks;

  static HealthStatus fromJson(const Json& v);
};

// One row of the tool table of "health tools"; identity: id.
struct ToolState {
  QString id;
  QString name;
  QString kind;
  bool installed = false;
  QString version;  // empty when not installed
  std::optional<QString> running;
  std::optional<QString> package;
  std::optional<QString> latest;
  std::optional<QString> update;

  bool operator==(const ToolState&) const = default;

  static ToolState fromJson(const Json& v);
};
size_t qHash(const ToolState& t, size_t seed = 0);

// The GitHub security settings of one project; identity: repo.
struct RepoSecurity {
  QString repo;  // owner/name
  QString path;
  bool alerts = false;
  bool fixes = false;
  int64_t open = 0;  // -1 when unknown
  bool canChange = false;
  std::optional<QString> problem;

  QString id() const { return repo; }
  bool operator==(const RepoSecurity&) const = default;

  static RepoSecurity fromJson(const Json& v);
};
size_t qHash(const RepoSecurity& r, size_t seed = 0);

}  // namespace vl::app
