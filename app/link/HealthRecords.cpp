#include "link/HealthRecords.h"

#include "link/RecordHash.h"
#include "link/ReplyReading.h"

namespace vl::app {

HealthSystem HealthSystem::fromJson(const Json& v) {
  JsonFields f(v, "system");
  return HealthSystem{f.text("id"), f.text("name"), f.text("version"), f.text("manager")};
}

size_t qHash(const HealthSystem& s, size_t seed) {
  return HashFeed(seed).add(s.id).add(s.name).add(s.version).add(s.manager).value();
}

HealthUpdates HealthUpdates::fromJson(const Json& v) {
  JsonFields f(v, "updates");
  HealthUpdates u;
  u.covered = f.boolean("covered");
  u.total = f.integer("total");
  u.security = f.integer("security");
  u.names = f.texts("names");
  u.checked = f.integer("checked");
  u.restart = f.boolean("restart");
  u.autoUpdates = f.text("auto");
  u.unverified = f.optTexts("unverified");
  return u;
}

size_t qHash(const HealthUpdates& u, size_t seed) {
  return HashFeed(seed)
      .add(u.covered)
      .add(u.total)
      .add(u.security)
      .add(u.names)
      .add(u.checked)
      .add(u.restart)
      .add(u.autoUpdates)
      .add(u.unverified)
      .value();
}

HealthVersion HealthVersion::fromJson(const Json& v) {
  JsonFields f(v, "version pair");
  return HealthVersion{f.text("installed"), f.text("latest")};
}

size_t qHash(const HealthVersion& v, size_t seed) { return HashFeed(seed).add(v.installed).add(v.latest).value(); }

ToolUpdate ToolUpdate::fromJson(const Json& v) {
  JsonFields f(v, "tool update");
  return ToolUpdate{f.text("id"), f.text("name"), f.text("installed"), f.text("latest"), f.text("command")};
}

size_t qHash(const ToolUpdate& t, size_t seed) {
  return HashFeed(seed).add(t.id).add(t.name).add(t.installed).add(t.latest).add(t.command).value();
}

AuditCheck AuditCheck::fromJson(const Json& v) {
  JsonFields f(v, "check");
  return AuditCheck{f.text("id"), f.text("title"), f.text("status"), f.text("detail")};
}

HealthStatus HealthStatus::fromJson(const Json& v) {
  JsonFields f(v, "health status");
  HealthStatus s;
  s.system = needRecord<HealthSystem>(f, "system");
  s.updates = needRecord<HealthUpdates>(f, "updates");
  s.claude = needRecord<HealthVersion>(f, "claude");
  s.tools = optRecords<ToolUpdate>(f, "tools");
  s.helper = f.text("helper");
  s.adminWithoutPassword = f.boolean("adminWithoutPassword");
  s.checks = needRecords<AuditCheck>(f, "checks");
  return s;
}

ToolState ToolState::fromJson(const Json& v) {
  JsonFields f(v, "tool state");
  ToolState t;
  t.id = f.text("id");
  t.name = f.text("name");
  t.kind = f.text("kind");
  t.installed = f.boolean("installed");
  t.version = f.text("version");
  t.running = f.optText("running");
  t.package = f.optText("package");
  t.latest = f.optText("latest");
  t.update = f.optText("update");
  return t;
}

size_t qHash(const ToolState& t, size_t seed) {
  return HashFeed(seed)
      .add(t.id)
      .add(t.name)
      .add(t.kind)
      .add(t.installed)
      .add(t.version)
      .add(t.running)
      .add(t.package)
      .add(t.latest)
      .add(t.update)
      .value();
}

RepoSecurity RepoSecurity::fromJson(const Json& v) {
  JsonFields f(v, "repo security");
  RepoSecurity r;
  r.repo = f.text("repo");
  r.path = f.text("path");
  r.alerts = f.boolean("alerts");
  r.fixes = f.boolean("fixes");
  r.open = f.integer("open");
  r.canChange = f.boolean("canChange");
  r.problem = f.optText("problem");
  return r;
}

size_t qHash(const RepoSecurity& r, size_t seed) {
  return HashFeed(seed)
      .add(r.repo)
      .add(r.path)
      .add(r.alerts)
      .add(r.fixes)
      .add(r.open)
      .add(r.canChange)
      .add(r.problem)
      .value();
}

}  // namespace vl::app
