#include "github.h"
#include "cache.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "reply.h"
#include "system.h"
#include "text.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <re2/re2.h>

namespace vlhost {

using std::chrono::seconds;

namespace {

int parseCount(const std::string& s) {
  if (s.empty()) return 0;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = std::min<long long>(n * 10 + (c - '0'), 1 << 30);
  }
  return static_cast<int>(n);
}

RepoSecurity query(const std::string& gh, const std::string& repo, const std::string& path) {
  RepoSecurity r;
  r.repo = repo;
  r.path = path;
  RunResult admin = quiet("", seconds(15), gh, {"api", "repos/" + repo, "--jq", ".permissions.admin"});
  if (admin.error) {
    r.problem = "Not readable with this GitHub account";
    return r;
  }
  r.canChange = admin.output == "true";
  r.alerts = !quiet("", seconds(15), gh, {"api", "repos/" + repo + "/vulnerability-alerts"}).error;
  RunResult fixes = quiet("", seconds(15), gh, {"api", "repos/" + repo + "/automated-security-fixes", "--jq", ".enabled"});
  if (!fixes.error) r.fixes = fixes.output == "true";
  if (r.alerts) {
    RunResult open =
        quiet("", seconds(20), gh, {"api", "repos/" + repo + "/dependabot/alerts?state=open&per_page=100", "--jq", "length"});
    if (!open.error) r.open = parseCount(open.output);
  }
  return r;
}

}  // namespace

Json RepoSecurity::toJson() const {
  Json j;
  j["repo"] = repo;
  j["path"] = path;
  j["alerts"] = alerts;
  j["fixes"] = fixes;
  j["open"] = open;
  j["canChange"] = canChange;
  if (!problem.empty()) j["problem"] = problem;
  return j;
}

std::map<std::string, std::string> reposOnServer() {
  std::map<std::string, std::string> out;
  for (const auto& gitPath : gitDirs(homeDir())) {
    std::string folder = gitPath.substr(0, gitPath.rfind('/'));
    RunResult r = quiet(folder, seconds(5), "git", {"remote", "get-url", "origin"});
    if (r.error) continue;
    std::string slug = slugOf(r.output);
    if (!slug.empty()) out[slug] = folder;
  }
  return out;
}

std::vector<RepoSecurity> gitHubSecurity(const std::string& gh, const std::string& filter) {
  std::vector<RepoSecurity> out;
  std::mutex m;
  std::condition_variable cv;
  int running = 0;
  std::vector<std::thread> tasks;
  for (const auto& [repo, path] : reposOnServer()) {
    if (!filter.empty() && lowerAscii(repo) != lowerAscii(filter)) continue;
    tasks.emplace_back([&, repo = repo, path = path] {
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return running < 6; });
        ++running;
      }
      RepoSecurity r = query(gh, repo, path);
      std::lock_guard<std::mutex> g(m);
      --running;
      cv.notify_one();
      out.push_back(std::move(r));
    });
  }
  for (auto& t : tasks) t.join();
  std::stable_sort(out.begin(), out.end(),
                   [](const RepoSecurity& a, const RepoSecurity& b) { return lowerAscii(a.repo) < lowerAscii(b.repo); });
  return out;
}

namespace {
Json reposJson(const std::vector<RepoSecurity>& repos) {
  Json list = Json::array();
  for (const auto& r : repos) list.push_back(r.toJson());
  return list;
}
}  // namespace

int healthGithub(bool fresh) {
  std::string gh = findGH();
  if (gh.empty()) die("no_gh", "GitHub's tool is not installed on this server");
  if (quiet("", seconds(15), gh, {"auth", "status"}).error) die("gh_signin", "this server is not signed in to GitHub");
  Json cache;
  if (!fresh && readCache("github", 3600, cache) && cache.contains("repos") && cache["repos"].is_array()) {
    out(Json(Map{{"at", cache["at"]}, {"ok", true}, {"repos", cache["repos"]}}));
    return 0;
  }
  Json repos = reposJson(gitHubSecurity(gh, ""));
  int64_t at = nowUnix();
  writeCache("github", Json(Map{{"at", at}, {"repos", repos}}));
  out(Json(Map{{"at", at}, {"ok", true}, {"repos", repos}}));
  return 0;
}

int healthDependabot(const std::string& repo) {
  static const RE2 pattern("^[A-Za-z0-9][A-Za-z0-9-]{0,38}/[A-Za-z0-9._-]{1,100}$");
  std::string gh = findGH();
  if (gh.empty() || !RE2::FullMatch(repo, pattern)) die("usage", "needs a GitHub project");
  RunResult alerts = quiet("", seconds(20), gh, {"api", "-X", "PUT", "repos/" + repo + "/vulnerability-alerts"});
  if (alerts.error) die("gh", lastLines(alerts, 3));
  RunResult fixes = quiet("", seconds(20), gh, {"api", "-X", "PUT", "repos/" + repo + "/automated-security-fixes"});
  if (fixes.error) die("gh", "alerts are on, but security updates were refused: " + lastLines(fixes, 3));
  Json repos = reposJson(gitHubSecurity(gh, repo));
  ::unlink(cachePath("github").c_str());
  out(Json(Map{{"ok", true}, {"repos", repos}}));
  return 0;
}

}  // namespace vlhost
