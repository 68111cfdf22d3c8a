// The tool table: the probe through a login shell with fake tools, version
// rules, global npm packages, registry look-ups and the tools page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "system.h"
#include "tls_test_server.h"
#include "tools.h"
#include "vlhost_fixture.h"

namespace fs = std::filesystem;
using vlhost_test::writeText;
using namespace vlhost;

namespace {

struct Env : vlhost_test::Sandbox {
  Env() : Sandbox("vltools") {
    setenv("SHELL", "/bin/sh", 1);
    // the login shell puts our fake tools first as well
    writeText(home / ".profile", "PATH=\"" + bin.string() + ":$PATH\"\n");
    unsetenv("NPM_CONFIG_PREFIX");
  }
  ~Env() { setTestNow(std::nullopt); }
  void tool(const std::string& name, const std::string& body) {
    writeText(bin / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  void npmPackage(const fs::path& root, const std::string& name, const std::string& version) {
    writeText(root / name / "package.json", "{\"name\":\"" + name + "\",\"version\":\"" + version + "\"}");
  }
};

}  // namespace

TEST(ToolVersions, ShortVersionAndNewer) {
  struct {
    const char* in;
    const char* want;
  } shortCases[] = {
      {"git version 2.43.0", "2.43.0"},
      {"go version go1.22.1 linux/amd64", "go version go1.22.1 linux/amd64"},
      {"nginx version: nginx/1.24.0", "1.24.0"},
      {"Python 3.11.7", "3.11.7"},
      {"v20.20.2", "20.20.2"},
      {"(1.2.3),", "1.2.3"},
      {"tmux 3.3a", "3.3a"},
      {"no digits here at all but a very long line of text", "no digits here at all but a very long li"},
      {"", ""},
      // something other than a version line: no version rather than a cut of it
      {R"({"type":"system","subtype":"init","session_id":"fake-session-0001"})", ""},
  };
  for (const auto& c : shortCases) EXPECT_EQ(shortVersion(c.in), c.want) << c.in;

  struct {
    const char* a;
    const char* b;
    bool want;
  } newerCases[] = {
      {"2.1.0", "2.0.9", true},   {"1.10", "1.9", true},        {"2.0", "2.0.0", false},
      {"2.0.0", "2.0", false},    {"1.0.0-beta", "1.0.0", false}, {"1.0.0", "1rc1", true},
      {"1rc1", "0", false},       {"v1.2", "1.1", true},         {"1.2.3", "1.2.3", false},
  };
  for (const auto& c : newerCases) EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ToolProbe, OneLoginShellRun) {
  Env e;
  e.tool("git", "echo 'git version 2.43.0'");
  e.tool("node", "echo v20.1.0");
  e.tool("claude", "echo '1.0.5 (Claude Code)'");
  e.tool("redis-server", "exit 0");  // prints nothing: installed, no version
  e.tool("java", "echo 'openjdk version \"17.0.15\" 2025-04-15' >&2");
  auto v = installedVersions();
  EXPECT_EQ(v["git"], "2.43.0");
  EXPECT_EQ(v["node"], "20.1.0");
  EXPECT_EQ(v["claude"], "1.0.5");
  EXPECT_EQ(v["java"], "17.0.15");
  ASSERT_TRUE(v.count("redis-server"));
  EXPECT_EQ(v["redis-server"], "");
  EXPECT_FALSE(v.count("codex"));
}

TEST(NpmGlobals, FoldersInOrderNewerKept) {
  Env e;
  writeText(e.home / ".npmrc", " prefix = ~/custom \n");
  fs::path custom = e.home / "custom/lib/node_modules";
  fs::path envPrefix = e.top / "envprefix/lib/node_modules";
  fs::path npmGlobal = e.home / ".npm-global/lib/node_modules";
  e.npmPackage(custom, "left-pad", "1.0.0");
  e.npmPackage(envPrefix, "left-pad", "1.3.0");
  e.npmPackage(npmGlobal, "left-pad", "1.1.0");
  e.npmPackage(custom, "@scope/tool", "2.0.0");
  e.npmPackage(custom, "npm", "10.0.0");
  e.npmPackage(custom, ".hidden", "1.0.0");
  writeText(custom / "broken" / "package.json", "not json");
  setenv("NPM_CONFIG_PREFIX", (e.top / "envprefix").c_str(), 1);
  auto g = npmGlobals();
  unsetenv("NPM_CONFIG_PREFIX");
  EXPECT_EQ(g["left-pad"], "1.3.0");
  EXPECT_EQ(g["@scope/tool"], "2.0.0");
  EXPECT_FALSE(g.count("npm"));
  EXPECT_FALSE(g.count(".hidden"));
  EXPECT_FALSE(g.count("broken"));
}

TEST(ToolUpdates, RegistryLookupsAndCommands) {
  Env e;
  TlsTestServer srv(e.top / "tls");
  ASSERT_TRUE(srv.ok());
  setenv("SSL_CERT_FILE", srv.caFile().c_str(), 1);
  setenv("VLHOST_NPM_REGISTRY", srv.base().c_str(), 1);
  fs::path globals = e.home / ".npm-global/lib/node_modules";
  e.npmPackage(globals, "@anthropic-ai/claude-code", "1.0.0");
  e.npmPackage(globals, "@scope/thing", "1.0.0");
  e.npmPackage(globals, "BadName", "1.0.0");
  for (int i = 0; i < 12; ++i) e.npmPackage(globals, "pkg" + std::to_string(i), "1.0.0");
  srv.answer("/@anthropic-ai%2Fclaude-code/latest", {200, R"({"version":"2.0.0"})"});
  srv.answer("/@scope%2Fthing/latest", {200, R"({"version":"1.5.0"})"});
  srv.answer("/BadName/latest", {200, R"({"version":"9.0.0"})"});
  srv.answer("/pkg0/latest", {200, R"({"version":"1.0.1"})"});
  srv.answer("/pkg1/latest", {200, "not json"});
  srv.answer("/pkg2/latest", {200, "{\"version\":\"9.9.9\",\"pad\":\"" + std::string(1100000, 'x') + "\"}"});
  srv.answer("/pkg3/latest", {500, R"({"version":"9.0.0"})"});
  srv.answer("/opencode-ai/latest", {200, R"({"version":"0.2.0"})"});
  srv.delay(std::chrono::milliseconds(150));

  auto updates = toolUpdates({{"claude", "1.0.0"}, {"opencode", "0.1.0"}, {"codex", ""}});
  unsetenv("SSL_CERT_FILE");
  unsetenv("VLHOST_NPM_REGISTRY");
  EXPECT_LE(srv.peak(), 6);
  EXPECT_GE(srv.peak(), 2);
  for (const auto& p : srv.paths()) EXPECT_NE(p, "/BadName/latest");
  ASSERT_EQ(updates.size(), 4u);
  // sorted by name in lower case; Claude Code appears once, with its own updater
  EXPECT_EQ(updates[0].id, "npm:@scope/thing");
  EXPECT_EQ(updates[0].command, "npm install -g @scope/thing@latest");
  EXPECT_EQ(updates[1].id, "claude");
  EXPECT_EQ(updates[1].command, "claude update");
  EXPECT_EQ(updates[1].latest, "2.0.0");
  EXPECT_EQ(updates[2].id, "opencode");
  EXPECT_EQ(updates[2].command, "opencode upgrade");
  EXPECT_EQ(updates[3].id, "npm:pkg0");
  EXPECT_EQ(updates[3].toJson().dump(),
            R"({"id":"npm:pkg0","name":"pkg0","installed":"1.0.0","latest":"1.0.1","command":"npm install -g pkg0@latest"})");
}

TEST(ToolsPage, CacheRowsAndServices) {
  Env e;
  setenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/", 1);  // nothing answers there
  e.tool("git", "echo 'git version 2.43.0'");
  e.tool("pm2", "echo 5.3.0");
  e.tool("docker", "echo 'Docker version 28.2.2, build e6534b4'");
  e.tool("nginx", "echo 'nginx version: nginx/1.24.0' >&2");
  e.tool("systemctl", "echo \"$*\" >> \"$HOME/systemctl.log\"; case \"$2\" in docker) echo inactive; exit 3;; *) echo active;; esac");
  setTestNow(1700000000);
  auto rows = listTools({"debian", "Debian", "12", "apt"}, false);
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0].toJson().dump(), R"({"id":"git","name":"Git","kind":"Code","installed":true,"version":"2.43.0","package":"git"})");
  EXPECT_EQ(rows[11].id, "docker");
  EXPECT_EQ(rows[11].running, "inactive");
  EXPECT_EQ(rows[12].running, "active");
  EXPECT_EQ(rows[13].toJson().dump(), R"({"id":"apache2","name":"Apache","kind":"Web","installed":false,"version":"","package":"apache2"})");

  // a second page within 12 hours reads the cache while the same tools are there: no
  // version probe (pm2 answers another version now, the page still shows the cached one)
  EXPECT_EQ(rows[15].version, "5.3.0");
  e.tool("pm2", "echo 6.0.0");
  setTestNow(1700000000 + 43200);
  EXPECT_EQ(listTools({"fedora", "Fedora", "40", "dnf"}, false)[15].version, "5.3.0");
  auto dnfRows = listTools({"fedora", "Fedora", "40", "dnf"}, false);
  EXPECT_TRUE(dnfRows[13].package.empty());  // Apache has no dnf package
  setTestNow(1700000000 + 43201);
  EXPECT_EQ(listTools({"", "", "", ""}, false)[15].version, "6.0.0") << "older than 12 hours: probed again";
  EXPECT_TRUE(listTools({"", "", "", ""}, true)[12].package.empty());
  unsetenv("VLHOST_NPM_REGISTRY");
}

// A tool set up or removed since the list was saved is seen at once, not after 12 hours:
// the tools page and the agents page then agree.
TEST(ToolsPage, AToolInstalledOrRemovedSinceTheCacheIsSeenAtOnce) {
  Env e;
  setenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/", 1);
  setTestNow(1700000000);
  const auto claudeRow = [] {
    for (const auto& r : listTools({"debian", "Debian", "12", "apt"}, false))
      if (r.id == "claude") return r;
    return ToolState{};
  };
  EXPECT_FALSE(claudeRow().installed);
  // the project's fake agent answers --version with its init line
  e.tool("claude", "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"fake-session-0001\"}'");
  setTestNow(1700000000 + 60);
  ToolState row = claudeRow();
  EXPECT_TRUE(row.installed);
  EXPECT_EQ(row.version, "") << "no version rather than its JSON";
  EXPECT_EQ(row.latest, "");
  fs::remove(e.bin / "claude");
  EXPECT_FALSE(claudeRow().installed);
  unsetenv("VLHOST_NPM_REGISTRY");
}
