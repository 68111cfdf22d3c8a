// GitHub security of the server's projects, with a gh shim that answers per
// repository and logs every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "github.h"
#include "programs.h"
#include "vlhost_fixture.h"

namespace fs = std::filesystem;
using vlhost_test::readText;
using vlhost_test::writeText;
using nlohmann::json;

namespace {

// gh: "auth status" succeeds unless $HOME/signed-out exists; "api X" prints
// $HOME/gh/<X with / as _> and fails when that file is missing.
const char* kGh = R"SH(#!/bin/sh
echo "$*" >> "$HOME/gh.log"
if [ "$1" = auth ]; then [ -e "$HOME/signed-out" ] && exit 1; exit 0; fi
shift
[ "$1" = -X ] && shift 2
f="$HOME/gh/$(printf '%s' "$1" | tr '/?&=' '____')"
[ -f "$f" ] || { echo "HTTP 404: Not Found"; exit 1; }
cat "$f"
)SH";

struct Env : vlhost_test::Sandbox {
  Env() : Sandbox("vlgh") {
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
    writeText(bin / "gh", kGh);
    fs::permissions(bin / "gh", fs::perms::owner_all);
  }
  void project(const std::string& folder, const std::string& origin) {
    fs::create_directories(home / folder);
    std::system(("git -C " + (home / folder).string() + " init -q && git -C " + (home / folder).string() +
                 " remote add origin " + origin)
                    .c_str());
  }
  void api(const std::string& path, const std::string& answer) {
    std::string name = path;
    for (auto& c : name)
      if (c == '/' || c == '?' || c == '&' || c == '=') c = '_';
    writeText(home / "gh" / name, answer + "\n");
  }
  int calls(const std::string& needle) {
    std::string log = readText(home / "gh.log");
    int n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  }
};

json runVl(const std::string& args, int* status = nullptr) {
  auto r = vlhost_test::runVlhostLine(args);
  if (status) *status = r.status;
  return json::parse(r.out.empty() ? "null" : r.out);
}

}  // namespace

TEST(GitHubSecurity, ReposAlertsAndProblems) {
  Env e;
  e.project("alpha", "git@github.com:Ann/Alpha.git");
  e.project("beta", "https://github.com/ann/beta");
  e.project("beta-copy", "https://github.com/ann/beta.git");
  e.project("hidden", "https://github.com/other/secret");
  e.project("local", "/srv/git/local.git");
  e.api("repos/Ann/Alpha", "true");
  e.api("repos/Ann/Alpha/vulnerability-alerts", "");
  e.api("repos/Ann/Alpha/automated-security-fixes", "true");
  e.api("repos/Ann/Alpha/dependabot/alerts?state=open&per_page=100", "100");
  e.api("repos/ann/beta", "false");
  e.api("repos/ann/beta/automated-security-fixes", "false");

  auto repos = vlhost::reposOnServer();
  ASSERT_EQ(repos.size(), 3u);
  EXPECT_EQ(repos["ann/beta"], (e.home / "beta-copy").string());  // the later project wins

  auto list = vlhost::gitHubSecurity(vlhost::findGH(), "");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].toJson().dump(),
            "{\"repo\":\"Ann/Alpha\",\"path\":\"" + (e.home / "alpha").string() +
                "\",\"alerts\":true,\"fixes\":true,\"open\":100,\"canChange\":true}");
  EXPECT_EQ(list[1].repo, "ann/beta");
  EXPECT_FALSE(list[1].alerts);
  EXPECT_EQ(list[1].open, -1);
  EXPECT_EQ(e.calls("ann/beta/dependabot"), 0);  // alerts off: no alert query
  EXPECT_EQ(list[2].problem, "Not readable with this GitHub account");
  EXPECT_EQ(list[2].open, -1);
  EXPECT_EQ(vlhost::gitHubSecurity(vlhost::findGH(), "ann/alpha").size(), 1u);  // the filter ignores case
}

TEST(GitHubSecurity, HealthGithubCacheAndDependabot) {
  Env e;
  int status;
  auto r = runVl("health github", &status);
  EXPECT_EQ(r["repos"], json::array());
  int64_t at = r["at"];
  e.project("alpha", "git@github.com:ann/alpha.git");
  e.api("repos/ann/alpha", "true");
  EXPECT_EQ(runVl("health github")["at"], at);  // within the hour: the cache
  EXPECT_EQ(runVl("health github -fresh")["repos"].size(), 1u);

  e.api("repos/ann/alpha/vulnerability-alerts", "");
  EXPECT_EQ(runVl("health dependabot -repo https://github.com/ann/alpha", &status)["error"], "needs a GitHub project");
  r = runVl("health dependabot -repo ann/alpha", &status);
  EXPECT_EQ(r["error"], "alerts are on, but security updates were refused: HTTP 404: Not Found");
  e.api("repos/ann/alpha/automated-security-fixes", "");
  r = runVl("health dependabot -repo ann/alpha", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r["repos"].size(), 1u);
  EXPECT_FALSE(fs::exists(e.home / ".vlhost/cache/github.json"));

  writeText(e.home / "signed-out", "");
  EXPECT_EQ(runVl("health github", &status)["code"], "gh_signin");
}
