// The "health" command: the server report behind the health and tools pages,
// and the repairs the app offers next to a finding.
#include <future>

#include "checks.h"
#include "commands.h"
#include "github.h"
#include "slowchecks.h"
#include "tools.h"
#include "updates.h"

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
  std::vector<check> server = checksTask.get();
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
  std::vector<check> all = auditChecks();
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
  if (const permEntry* e = permLookup(id)) {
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

int runHealth(const std::vector<std::string>& args) {
  // Deliberately partial (not every subcommand is named); callers match the text byte for byte.
  if (args.empty()) die("usage", "health status|tools|github|fix|dependabot");
  FlagSet fs("health");
  std::string* id = fs.stringFlag("id", "", "the check or action to fix");
  std::string* repo = fs.stringFlag("repo", "", "owner/name of a GitHub project");
  bool* fresh = fs.boolFlag("fresh", false, "ignore the caches");
  fs.parseOrExit(std::vector<std::string>(args.begin() + 1, args.end()));
  Distro distro = readDistro();
  const std::string& sub = args[0];
  if (sub == "fix") return healthFix(distro, *id);
  if (sub == "slow") {
    runSlowChecks();
    out(Json(Map{{"ok", true}}));
    return 0;
  }
  if (sub == "tools") {
    Json rows = Json::array();
    for (const auto& t : listTools(distro, *fresh)) rows.push_back(t.toJson());
    out(Json(Map{{"ok", true}, {"system", distro.toJson()}, {"tools", rows}}));
    return 0;
  }
  if (sub == "github") return healthGithub(*fresh);
  if (sub == "status") return healthStatus(distro, *fresh);
  if (sub == "dependabot") return healthDependabot(*repo);
  die("usage", "unknown health subcommand");
}

}  // namespace

VLHOST_COMMAND("health", runHealth);

}  // namespace vlhost
