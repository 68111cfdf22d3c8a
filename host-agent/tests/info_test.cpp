// "info" and "repos" against a real login shell, real git repositories and a
// real tmux server, each in a throw-away HOME.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <thread>

#include "info.h"
#include "json.h"
#include "programs.h"
#include "project_fixture.h"

using fixture::Home;
using fixture::processEnded;
using fixture::writeFile;
using nlohmann::json;

namespace {

std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> k;
  for (const auto& [key, _] : j.items()) k.push_back(key);
  return k;
}

}  // namespace

TEST(ToolLines, OnlyMarkerLinesWithThreeFieldsCount) {
  auto tools = vlhost::parseToolLines(
      "Welcome\tto\tthe server\n"            // a greeting with tabs: not a marker
      "VLTOOL\tgit\t/usr/bin/git\r\n"
      "VLTOOL\tnode\tnode: aliased to x\n"   // not an absolute path
      "VLTOOL\ttmux\n"                       // two fields
      "VLVER\tclaude\t  1.0 (Claude Code)  \n"
      "VLTOOL\tclaude\t/opt/claude\n"        // keeps the version recorded before
      "VLVER\tcodex\t\n"
      "VLTOOL\tzellij\t/bin/zel\tlij\n"      // the third field keeps further tabs
      "VLVER\tgemini\tv2\n"
      "VLTOOL\tgemini\t\n");
  ASSERT_EQ(tools.size(), 5u);
  EXPECT_EQ(tools["git"].path, "/usr/bin/git");
  EXPECT_EQ(tools["claude"].path, "/opt/claude");
  EXPECT_EQ(tools["claude"].version, "1.0 (Claude Code)");
  EXPECT_EQ(tools["codex"].path, "");
  EXPECT_EQ(vlhost::encode(vlhost::toolJson(tools["codex"])), R"({"path":""})");
  EXPECT_EQ(tools["zellij"].path, "/bin/zel\tlij");
  EXPECT_EQ(tools["gemini"].path, "");
  EXPECT_EQ(tools["gemini"].version, "v2");

  // a line longer than the reader takes ends the reading
  auto cut = vlhost::parseToolLines("VLTOOL\tgit\t/g\n" + std::string(70000, 'x') + "\nVLTOOL\tnode\t/n\n");
  EXPECT_EQ(cut.size(), 1u);
}

// The two login rc files cover a program on PATH, one known only as a function,
// only as an alias, and an agent whose version output is empty.
TEST(InfoCommand, ToolsThroughARealLoginShell) {
  struct Case {
    std::string profile;
    json claude, codex;
  };
  std::vector<Case> cases = {
      {"echo 'Welcome to this server'\nno_such_command_here 2>/dev/null\n"
       "PATH=\"$HOME/tools:$PATH\"\n"
       "codex() { echo 'codex-cli 0.5.0'; echo more; }\n"
       "alias gemini='echo hi'\naider() { :; }\n",
       json{{"path", "@/tools/claude"}, {"version", "2.1.0 (Claude Code)"}},
       json{{"path", ""}, {"version", "codex-cli 0.5.0"}}},
      {"PATH=\"$HOME/tools:$PATH\"\nshopt -s expand_aliases\nalias claude='echo 9.9'\n"
       "printf 'VLTOOL\\tfake\\t/bin/true\\n'\n",  // a marker from the profile still parses
       json{{"path", ""}},
       json{{"path", "@/tools/codex"}}},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    Home h;
    h.env["SHELL"] = "/bin/bash";
    writeFile(h.home + "/.bash_profile", cases[i].profile);
    if (i == 0) writeFile(h.home + "/tools/claude", "#!/bin/sh\necho '2.1.0 (Claude Code)'\necho second\n", 0755);
    if (i == 1) writeFile(h.home + "/tools/codex", "#!/bin/sh\nexit 0\n", 0755);
    json r = h.vlhostJson({"info", "ignored", "-x"});
    const json& tools = r["tools"];
    for (auto [name, want] : {std::pair{"claude", cases[i].claude}, std::pair{"codex", cases[i].codex}}) {
      if (want["path"] != "") want["path"] = h.home + want["path"].get<std::string>().substr(1);
      EXPECT_EQ(tools.value(name, json()), want) << name;
    }
    EXPECT_FALSE(tools.contains("gemini"));
    EXPECT_FALSE(tools.contains("aider"));
    ASSERT_TRUE(tools.contains("git"));
    EXPECT_EQ(tools["git"]["path"].get<std::string>()[0], '/');
    EXPECT_FALSE(tools["git"].contains("version"));  // only the agents get a version
  }
}

TEST(InfoCommand, ReplyMembersAndStoredKeys) {
  Home h;
  writeFile(h.home + "/.vlhost/env", "ZED='1'\nOPENAI_API_KEY='sk-x'\nANTHROPIC_API_KEY=''\n", 0600);
  auto p = h.vlhost({"info"});
  ASSERT_EQ(p.status, 0) << p.err;
  ASSERT_EQ(p.out.back(), '\n');
  auto r = nlohmann::ordered_json::parse(p.out);
  EXPECT_EQ(keysOf(r), (std::vector<std::string>{"arch", "home", "host", "ok", "os", "signedIn", "storedKeys",
                                                 "tools", "version"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["version"], "0.6.1");
  EXPECT_EQ(r["home"], h.home);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(r["host"], host);
  utsname u;
  uname(&u);
  EXPECT_EQ(r["os"], "linux");
  EXPECT_EQ(r["arch"], std::string(u.machine) == "aarch64" ? "arm64" : "amd64");
  EXPECT_EQ(r["storedKeys"], (json{"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "ZED"}));
  EXPECT_EQ(keysOf(r["signedIn"]), (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(r["signedIn"]["codex"], true);

  Home empty;
  auto e = empty.vlhostJson({"info"});
  EXPECT_EQ(e["storedKeys"], json::array());
  EXPECT_EQ(e["signedIn"], (json{{"claude", false}, {"codex", false}}));
}

TEST(InfoSignedIn, CredentialFilesThenEnvFileThenOwnEnvironment) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below HOME
    std::string envFile;
    std::map<std::string, std::string> ownEnv;
    bool claude, codex;
  };
  std::vector<Case> cases = {
      {"nothing", {}, "", {}, false, false},
      {"credential files", {".claude/.credentials.json", ".codex/auth.json"}, "", {}, true, true},
      {"wrong folders", {".claude/auth.json", ".codex/.credentials.json"}, "", {}, false, false},
      {"keys in the env file", {}, "CLAUDE_CODE_OAUTH_TOKEN='t'\nOPENAI_API_KEY='k'\n", {}, true, true},
      {"empty in the file, set in our environment", {}, "ANTHROPIC_API_KEY=''\nOPENAI_API_KEY=''\n",
       {{"ANTHROPIC_API_KEY", "a"}, {"OPENAI_API_KEY", "o"}}, true, true},
      {"empty everywhere", {}, "OPENAI_API_KEY=''\n", {{"OPENAI_API_KEY", ""}, {"ANTHROPIC_API_KEY", ""}}, false,
       false},
      {"oauth token only in our environment", {}, "", {{"CLAUDE_CODE_OAUTH_TOKEN", "x"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    h.apply();
    for (const char* k : {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "OPENAI_API_KEY"}) unsetenv(k);
    for (const auto& f : c.files) writeFile(h.home + "/" + f, "{}");
    if (!c.envFile.empty()) writeFile(h.home + "/.vlhost/env", c.envFile, 0600);
    for (const auto& [k, v] : c.ownEnv) setenv(k.c_str(), v.c_str(), 1);
    EXPECT_EQ(vlhost::claudeSignedIn(h.home), c.claude);
    EXPECT_EQ(vlhost::codexSignedIn(h.home), c.codex);
    for (const auto& [k, v] : c.ownEnv) unsetenv(k.c_str());
  }
}

TEST(LoginRun, StdoutOnlyAndKilledWithItsGroupAtTheLimit) {
  Home h;
  h.env["SHELL"] = "/bin/sh";
  h.apply();
  writeFile(h.home + "/.profile", "echo greeting\n");
  EXPECT_EQ(vlhost::loginRun(std::chrono::seconds(20), "echo out; echo err >&2; exit 3"), "greeting\nout\n");

  // a profile that hangs: the script never runs, the text up to the kill comes back
  writeFile(h.home + "/.profile", "echo before\nsleep 300 & echo $! > \"$HOME/pid\"\nwait\n");
  EXPECT_EQ(vlhost::loginRun(std::chrono::seconds(1), "echo never"), "before\n");
  pid_t pid = std::stoi(fixture::readFile(h.home + "/pid"));
  bool ended = processEnded(pid);
  EXPECT_TRUE(ended);
  if (!ended) kill(pid, SIGKILL);

  setenv("SHELL", "/nonexistent/shell", 1);
  EXPECT_EQ(vlhost::loginRun(std::chrono::seconds(5), "echo x"), "");
  writeFile(h.home + "/.profile", "");
  setenv("SHELL", "", 1);  // empty: /bin/sh
  EXPECT_EQ(vlhost::loginRun(std::chrono::seconds(20), "echo \"$0\" \"$BASH_VERSION\""), "/bin/sh \n");
}
