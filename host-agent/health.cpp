// The "health" command: the server report behind the health and tools pages,
// and the repairs the app offers next to a finding.
#include <future>

#include "checks.h"
#include "commands.h"
#include "flags.h"
#include "github.h"
#include "json.h"
#include "programs.h"
#include "reply.h"
#include "slowchecks.h"
#include "tools.h"
#include "updates.h"
#include "version.h"

namespace vlhost {

namespace {

using std::chrono::seconds;

// The host that the unverified-source list records for the GitHub CLI's
// package site; "apt-key-" plus it is the renewal's fix id. A setting.
std::string ghPackageHost() {
  const char* v = std::getenv("VLHOST_GH_PACKAGE_HOST");
  return v && *v ? v : "cli.github.com";
}

constexpr std::string_view kAutoUpgrades =
    "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n";

int healthStatus(const Distro& distro, bool fresh) {
  auto updatesTask = std::async(std::launch::async, [&] { return systemUpdates(distro); });
  auto checksTask = std::async(std::launch::async, [&] { return moreChecks(fresh, slowChecks); });
  auto toolsTask = std::async(std::launch::async, [&] { return toolsState(fresh); });
  Updates updates = updatesTask.get();
  std::vector<Check> server = checksTask.get();
  ToolsData tools = toolsTask.get();

  std::string installed;
  if (auto it = tools.installed.find("claude"); it != tools.installed.end()) installed = it->second;
  std::string latest = installed;
  Json toolList = Json::array();
  for (const auto& u : tools.updates) {
    if (u.id == "claude")
      latest = u.latest;
    else
      toolList.push_back(u.toJson());
  }
  Json claude;
  claude["installed"] = installed;
  claude["latest"] = latest;

  bool admin = !quiet("", seconds(5), "sudo", {"-n", "true"}).error;
  std::vector<Check> all = auditChecks();
  all.insert(all.end(), server.begin(), server.end());

  out(Json(Map{{"ok", true},
               {"system", distro.toJson()},
               {"updates", updates.toJson()},
               {"claude", claude},
               {"tools", toolList},
               {"helper", kVersion},
               {"adminWithoutPassword", admin},
               {"checks", toJson(all)}}));
  return 0;
}

int healthFix(const Distro& distro, const std::string& id) {
  if (const PermEntry* e = permLookup(id)) {
    if (auto err = fixPermission(*e)) die("fix", *err);
    out(Json(Map{{"ok", true}}));
    return 0;
  }
  if (id == "srv_old_claude") {
    out(Json(Map{{"ok", true}, {"restarted", restartOldClaude()}}));
    return 0;
  }
  if (id == "ack_new_keys" || id == "ack_new_admins" || id == "ack_new_places") {
    acknowledge(id);
    out(Json(Map{{"ok", true}}));
    return 0;
  }
  if (id == "apt-key-" + ghPackageHost() && distro.manager == "apt") {
    if (auto err = renewGitHubCLIKey()) die("needs_admin", *err);
    out(Json(Map{{"ok", true}}));
    return 0;
  }
  if (id == "updates" && distro.manager == "apt") {
    RunResult r = runWithInput("sudo", {"-n", "tee", "/etc/apt/apt.conf.d/20auto-upgrades"}, kAutoUpgrades);
    if (r.error) die("needs_admin", "this needs the server's admin password: " + lastLines(r.output, 2));
    out(Json(Map{{"ok", true}}));
    return 0;
  }
  die("not_fixable", "this one is not fixed automatically");
}

struct HealthFlags {
  std::string id, repo;
  bool fresh = false;
  Distro distro;
};

// A flag complaint prints the flag list and exits 2, as for "project"; the
// system is looked at before the word is.
HealthFlags parseHealthFlags(const std::string&, const Args& rest) {
  FlagSet fs("health");
  std::string* id = fs.stringFlag("id", "", "the check or action to fix");
  std::string* repo = fs.stringFlag("repo", "", "owner/name of a GitHub project");
  bool* fresh = fs.boolFlag("fresh", false, "ignore the caches");
  fs.parseOrExit(rest);
  return {*id, *repo, *fresh, readDistro()};
}

int healthSlow(const HealthFlags&) {
  runSlowChecks();
  out(Json(Map{{"ok", true}}));
  return 0;
}

int healthTools(const HealthFlags& f) {
  Json rows = Json::array();
  for (const auto& t : listTools(f.distro, f.fresh)) rows.push_back(t.toJson());
  out(Json(Map{{"ok", true}, {"system", f.distro.toJson()}, {"tools", rows}}));
  return 0;
}

constexpr SubCommand<HealthFlags> kHealthSubs[] = {
    {"fix", [](const HealthFlags& f) { return healthFix(f.distro, f.id); }},
    {"slow", healthSlow},
    {"tools", healthTools},
    {"github", [](const HealthFlags& f) { return healthGithub(f.fresh); }},
    {"status", [](const HealthFlags& f) { return healthStatus(f.distro, f.fresh); }},
    {"dependabot", [](const HealthFlags& f) { return healthDependabot(f.repo); }},
};
constexpr Group<HealthFlags> kHealth{"health", false, parseHealthFlags, nullptr, kHealthSubs};

}  // namespace

int runHealth(const Args& args) { return runGroup(kHealth, args); }

}  // namespace vlhost
