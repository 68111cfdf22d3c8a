// The chats command over generated logs in a temporary home folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cache.h"
#include "chatlog.h"
#include "chats.h"
#include "file_read.h"
#include "shell_word.h"
#include "vlhost_fixture.h"
#include "wait.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vlhost;

namespace {

struct Home : vlhost_test::TempHome {
  Home() : TempHome("vlchats") {}

  fs::path project(const std::string& key) {
    fs::path p = dir / ".claude" / "projects" / key;
    fs::create_directories(p);
    return p;
  }
  // a log with the given lines and modification time
  fs::path log(const std::string& key, const std::string& id, const std::vector<std::string>& lines, time_t mtime) {
    fs::path p = project(key) / (id + ".jsonl");
    std::ofstream f(p, std::ios::binary);
    for (const auto& l : lines) f << l << "\n";
    f.close();
    setMtime(p, mtime);
    return p;
  }
  static void setMtime(const fs::path& p, time_t t) {
    struct utimbuf u{t, t};
    utime(p.c_str(), &u);
  }
  void agentState(const std::string& id, const json& state) {
    fs::path d = dir / ".vlhost" / "agents" / id;
    fs::create_directories(d);
    std::ofstream(d / "state.json") << state.dump();
  }
};

std::string user(const std::string& text, const std::string& cwd = "/work/app", const std::string& ts = "") {
  json j = {{"type", "user"}, {"cwd", cwd}, {"message", {{"role", "user"}, {"content", text}}}};
  if (!ts.empty()) j["timestamp"] = ts;
  return j.dump();
}
std::string assistant(const std::string& text, const std::string& ts = "") {
  json j = {{"type", "assistant"}, {"message", {{"model", "claude-test-1"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
  if (!ts.empty()) j["timestamp"] = ts;
  return j.dump();
}

vlhost_test::Outcome runVl(const std::string& args) { return vlhost_test::runVlhostLine(args); }

const time_t T0 = 1700000000;

}  // namespace

TEST(ChatsList, LimitsHidingAndDedupe) {
  Home h;
  h.log("-work-app", "aaaaaaaa-0001", {user("same start"), assistant("one")}, T0 + 1);
  h.log("-work-app", "aaaaaaaa-0002", {user("same start"), assistant("two")}, T0 + 2);
  h.log("-work-app", "aaaaaaaa-0003", {user("other start")}, T0 + 3);
  h.log("-work-app", "short", {user("bad id")}, T0 + 4);
  h.log("-work-app", "aaaaaaaa-0005", {user("<only machine text>")}, T0 + 5);
  h.log("-work-app", "aaaaaaaa-0006", {}, T0 + 6);  // empty

  auto r = runVl("chats list");
  ASSERT_EQ(r.status, 0) << r.out;
  auto chats = r.reply()["chats"];
  ASSERT_EQ(chats.size(), 2u) << r.out;
  EXPECT_EQ(chats[0]["id"], "aaaaaaaa-0003");
  EXPECT_EQ(chats[1]["id"], "aaaaaaaa-0002");  // the older copy of the same start is hidden
  EXPECT_EQ(chats[1]["last"], "two");
  EXPECT_EQ(chats[1]["updated"], T0 + 2);
  EXPECT_FALSE(chats[1].contains("lastMine"));

  // the older copy is an agent's conversation: both are shown
  h.agentState("ag1", {{"id", "ag1"}, {"status", "exited"}, {"pid", 0}, {"sessionId", "aaaaaaaa-0001"}});
  chats = runVl("chats list").reply()["chats"];
  ASSERT_EQ(chats.size(), 3u) << chats.dump();
  EXPECT_EQ(chats[2]["agent"], "ag1");
  EXPECT_EQ(chats[2]["status"], "exited");

  EXPECT_EQ(runVl("chats list -limit 1").reply()["chats"].size(), 1u);
  for (const char* lim : {"0", "-3", "600"}) EXPECT_EQ(runVl(std::string("chats list -limit=") + lim).reply()["chats"].size(), 3u);
  EXPECT_EQ(runVl("chats list -dir /work/app").reply()["chats"].size(), 3u);
  EXPECT_EQ(runVl("chats list -dir /elsewhere").out, "{\"chats\":[],\"ok\":true}\n");
}

TEST(ChatsList, CacheReadsOnlyChangedLogs) {
  Home h;
  auto a = h.log("-work-app", "bbbbbbbb-0001", {user("first")}, T0 + 1);
  h.log("-work-app", "bbbbbbbb-0002", {user("second")}, T0 + 2);

  gChatHeadReads = 0;
  EXPECT_EQ(listChats("", 100).size(), 2u);
  EXPECT_EQ(gChatHeadReads.load(), 2);
  EXPECT_EQ(listChats("", 100).size(), 2u);
  EXPECT_EQ(gChatHeadReads.load(), 2);  // nothing changed, nothing opened

  {
    std::ofstream f(a, std::ios::app);
    f << json({{"type", "assistant"}, {"message", {{"content", "grown"}}}}).dump() << "\n";
  }
  Home::setMtime(a, T0 + 1);  // same time, new size
  auto list = listChats("", 100);
  EXPECT_EQ(gChatHeadReads.load(), 3);
  EXPECT_EQ(list[1].last, "grown");

  // a deleted log stays in the cache for a project list, and leaves it with a full list
  fs::remove(a);
  listChats("/work/app", 100);
  std::string cache = *readFile(cachePath("chats-v2"));
  EXPECT_NE(cache.find("bbbbbbbb-0001"), std::string::npos);
  listChats("", 100);
  cache = *readFile(cachePath("chats-v2"));
  EXPECT_EQ(cache.find("bbbbbbbb-0001"), std::string::npos);
  EXPECT_NE(cache.find("\"at\":"), std::string::npos);
}

TEST(ChatsRead, LimitCutoffAndCuts) {
  Home h;
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back(user("m" + std::to_string(i), "/work/app", "2024-01-01T00:00:00Z"));
  h.log("-work-app", "cccccccc-0001", lines, T0);

  auto r = runVl("chats read -id cccccccc-0001 -limit 0").reply();
  ASSERT_EQ(r["messages"].size(), 80u);
  EXPECT_EQ(r["messages"][0]["text"], "m20");
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["model"], "");
  r = runVl("chats read -id cccccccc-0001 -limit 400").reply();
  EXPECT_EQ(r["messages"].size(), 100u);
  EXPECT_EQ(r["truncated"], false);

  h.log("-work-app", "cccccccc-0002",
        {user("before", "/w", "2024-01-01T00:00:00Z"), user("no time", "/w", "garbage"), assistant(std::string(25000, 'x'), "2024-01-01T00:00:05.5Z"),
         user("<machine>", "/w", "2024-01-01T00:00:06Z"), user("after", "/w", "2024-01-01T00:00:10Z")},
        T0);
  // the agent's history ends at its since
  h.agentState("ag2", {{"id", "ag2"}, {"status", "exited"}, {"pid", 0}, {"sessionId", "cccccccc-0002"}, {"since", 1704067208}});
  r = runVl("chats read -agent ag2").reply();
  ASSERT_EQ(r["messages"].size(), 3u) << r.dump();
  EXPECT_EQ(r["messages"][0]["at"], 1704067200);
  EXPECT_FALSE(r["messages"][1].contains("at"));  // an unparsable time counts as 0 and is kept
  std::string longText = r["messages"][2]["text"];
  EXPECT_EQ(longText, std::string(20000, 'x') + "\n\u2026");
  EXPECT_EQ(r["model"], "claude-test-1");

  h.agentState("ag3", {{"id", "ag3"}, {"status", "exited"}, {"pid", 0}, {"sessionId", "cccccccc-0002"}});
  EXPECT_EQ(runVl("chats read -agent ag3").reply()["messages"].size(), 0u);  // since 0: no history
  EXPECT_EQ(runVl("chats read -agent nobody").reply()["messages"].size(), 0u);

  auto bad = runVl("chats read -id nope");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "{\"code\":\"chat\",\"error\":\"invalid chat id\",\"ok\":false}\n");
  EXPECT_EQ(runVl("chats read -id dddddddd-9999").reply()["error"], "that conversation is not on this host");
}

TEST(ChatsSearch, BoundsSnippetsAndTextOnly) {
  Home h;
  std::string longMsg = std::string(100, 'a') + " needle " + std::string(100, 'b');
  h.log("-work-app", "eeeeeeee-0001", {user("find the Needle here")}, T0 + 1);
  h.log("-work-app", "eeeeeeee-0002", {user(longMsg)}, T0 + 2);
  h.log("-work-app", "eeeeeeee-0003",
        {json({{"type", "assistant"}, {"cwd", "/w"}, {"needle", 1}, {"message", {{"content", "nothing"}}}}).dump()}, T0 + 3);

  auto matches = runVl("chats search -q NEEDLE").reply()["matches"];
  ASSERT_EQ(matches.size(), 2u) << matches.dump();
  EXPECT_EQ(matches[0]["id"], "eeeeeeee-0002");
  EXPECT_EQ(matches[0]["snippet"], "\u2026" + std::string(59, 'a') + " needle " + std::string(79, 'b') + "\u2026");
  EXPECT_EQ(matches[1]["snippet"], "find the Needle here");
  EXPECT_EQ(matches[1]["title"], "find the Needle here");
  EXPECT_EQ(matches[1]["dir"], "/work/app");

  EXPECT_EQ(runVl("chats search -q x").reply()["matches"].size(), 0u);
  EXPECT_EQ(runVl("chats search -q " + std::string(201, 'n')).reply()["matches"].size(), 0u);

  // a hit window never splits a character
  EXPECT_EQ(findInChat(h.log("-work-app", "eeeeeeee-0004", {user("c\u00e9" + std::string(59, 'c') + "needle")}, T0).string(),
                       "needle"),
            "\u2026\u00e9" + std::string(59, 'c') + "needle");
}

TEST(ChatsRename, TitleRulesAndLine) {
  Home h;
  auto p = h.log("-work-app", "ffffffff-0001", {user("hello")}, T0);
  for (std::string bad : {std::string(121, 'n'), std::string(""), std::string("a\tb"), std::string("   ")}) {
    auto r = runVl("chats rename -id ffffffff-0001 -title '" + bad + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.reply()["error"], "a name needs 1 to 120 characters on one line") << bad;
  }
  auto ok = runVl("chats rename -id ffffffff-0001 -title '  My <chat>  '");
  EXPECT_EQ(ok.out, "{\"ok\":true}\n");
  std::ifstream f(p);
  std::string first, second;
  std::getline(f, first);
  std::getline(f, second);
  EXPECT_EQ(second, R"({"customTitle":"My \u003cchat\u003e","sessionId":"ffffffff-0001","type":"custom-title"})");
  EXPECT_EQ(runVl("chats list").reply()["chats"][0]["name"], "My <chat>");
}

TEST(ChatsDelete, TrashNamesAndExpiry) {
  Home h;
  h.log("-work-a", "gggggggg-0001", {user("a")}, T0);
  h.log("-work-b", "gggggggg-0001", {user("b")}, T0);
  fs::create_directories(h.dir / ".vlhost" / "trash");
  auto old = h.dir / ".vlhost" / "trash" / "old.jsonl";
  std::ofstream(old) << "x";
  Home::setMtime(old, time(nullptr) - 31 * 86400);

  // an agent that says it runs but whose process is gone does not hold the chat
  h.agentState("ag", {{"id", "ag"}, {"status", "working"}, {"pid", 999999}, {"sessionId", "gggggggg-0001"}});
  EXPECT_EQ(runVl("chats delete -id gggggggg-0001").out, "{\"ok\":true}\n");
  EXPECT_EQ(runVl("chats delete -id gggggggg-0001").out, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(old));
  auto trash = h.dir / ".vlhost" / "trash";
  EXPECT_TRUE(fs::exists(trash / "-work-a__gggggggg-0001.jsonl"));
  EXPECT_TRUE(fs::exists(trash / "-work-b__gggggggg-0001.jsonl"));
  EXPECT_EQ(runVl("chats delete -id gggggggg-0001").reply()["error"], "that conversation is not on this host");

  // the same project deleted twice keeps both copies
  h.log("-work-a", "gggggggg-0001", {user("again")}, T0);
  EXPECT_EQ(runVl("chats delete -id gggggggg-0001").status, 0);
  EXPECT_TRUE(fs::exists(trash / "-work-a__gggggggg-0001-2.jsonl"));
  struct stat st;
  stat((trash / "-work-a__gggggggg-0001-2.jsonl").c_str(), &st);
  EXPECT_GT(st.st_mtime, time(nullptr) - 60);
}

TEST(ChatsCommand, UsageFailures) {
  Home h;
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"chats", "chats needs a subcommand"},
      {"chats nope", "unknown chats subcommand \\\"nope\\\""},
      {"chats nope -bogus 1", "flag provided but not defined: -bogus"},
      {"chats list -limit abc", "invalid value \\\"abc\\\" for flag -limit: parse error"},
  };
  for (const auto& c : cases) {
    auto r = runVl(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, std::string("{\"code\":\"usage\",\"error\":\"") + c.error + "\",\"ok\":false}\n") << c.args;
  }
}

namespace {

// A stand-in agent CLI on the login PATH: records its arguments and
// environment, then stays (inside tmux) or ends.
void fakeClaude(Home& h, bool stay) {
  fs::create_directories(h.dir / "bin");
  std::ofstream(h.dir / ".profile") << "PATH=\"$HOME/bin:$PATH\"\n";
  auto p = h.dir / "bin" / "claude";
  std::ofstream f(p);
  f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/argv.tmp\"\nenv > \"$HOME/env.out\"\npwd > \"$HOME/pwd.out\"\n"
       "mv \"$HOME/argv.tmp\" \"$HOME/argv.out\"\n"
    << (stay ? "exec sleep 60\n" : "");
  f.close();
  fs::permissions(p, fs::perms::owner_all);
}

std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream f(p);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

bool waitFor(const fs::path& p) {
  return vltest::waitUntil([&] { return fs::exists(p); });
}

}  // namespace

TEST(ChatsTerminal, ChecksComeBeforeAnythingStops) {
  Home h;
  fs::create_directories(h.dir / "proj");
  std::string proj = (h.dir / "proj").string();
  h.agentState("ag", {{"id", "ag"}, {"status", "idle"}, {"pid", 0}, {"generation", 4}});
  struct Case {
    std::string args;
    std::string code;
  } cases[] = {
      {"-agent ag -dir " + proj + " -args '[\"-p\"]'", "bad_args"},
      {"-agent ag -dir " + proj + " -env '{\"LD_PRELOAD\":\"x\"}'", "bad_env"},
      {"-agent ag -dir " + proj + " -mode yolo", "bad_mode"},
      {"-agent 'a b' -dir " + proj, "bad_id"},
      {"-agent ag -dir " + proj + " -id bad", "bad_resume"},
      {"-agent ag -dir " + proj + "/missing", "bad_dir"},
      {"-agent ag -dir " + proj + "/../proj/x", "bad_dir"},
  };
  for (const auto& c : cases) {
    auto r = runVl("chats terminal " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.reply()["code"], c.code) << c.args << " " << r.out;
  }
  EXPECT_EQ(json::parse(*readFile((h.dir / ".vlhost/agents/ag/state.json").string()))["generation"], 4);
}

TEST(ChatsTerminal, AsRootBypassIsRefusedBeforeAnythingStops) {
  if (geteuid() != 0) GTEST_SKIP() << "only root is refused bypass mode";
  Home h;
  fakeClaude(h, false);
  fs::create_directories(h.dir / "proj");
  std::string proj = (h.dir / "proj").string();
  h.agentState("ag", {{"id", "ag"}, {"status", "idle"}, {"pid", 0}, {"generation", 4}});
  auto r = runVl("chats terminal -agent ag -dir " + proj + " -mode bypassPermissions");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.reply().dump(),
            R"({"code":"usage","error":"bypass mode is not available when signed in as root","ok":false})");
  EXPECT_EQ(json::parse(*readFile((h.dir / ".vlhost/agents/ag/state.json").string()))["generation"], 4);
  EXPECT_FALSE(fs::exists(h.dir / "argv.out"));
}

TEST(ChatsTerminal, WithoutTmuxTheLoginShellRunsTheAgent) {
  Home h;
  fakeClaude(h, false);
  fs::create_directories(h.dir / "proj");
  std::string proj = (h.dir / "proj").string();
  std::string cmd = "env PATH=" + (h.dir / "bin").string() + " SHELL=/bin/sh " + VLHOST_BIN +
                    " chats terminal -agent ag -dir " + proj + " -id iiiiiiii-0001 -args " +
                    singleQuoted("[\"--x=it's\"]") + " -env " + singleQuoted("{\"FOO\":\"b'ar\"}") + " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_TRUE(waitFor(h.dir / "argv.out"));
  EXPECT_EQ(lines(h.dir / "argv.out"),
            (std::vector<std::string>{"--settings", lines(h.dir / "argv.out")[1], "--x=it's", "--resume", "iiiiiiii-0001"}));
  EXPECT_NE(lines(h.dir / "argv.out")[1].find("\"ask\""), std::string::npos);  // no state: the guard's ask rules apply
  auto env = lines(h.dir / "env.out");
  EXPECT_NE(std::find(env.begin(), env.end(), "FOO=b'ar"), env.end());
  EXPECT_EQ(lines(h.dir / "pwd.out")[0], proj);
  EXPECT_FALSE(fs::exists(h.dir / ".vlhost/agents/ag/terminal.env"));  // the private exports file is gone
}

TEST(ChatsTerminal, TmuxSessionTakesOverAndEndterminalHandsBack) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  Home h;
  fakeClaude(h, true);
  fs::create_directories(h.dir / "tmux");
  setenv("TMUX_TMPDIR", (h.dir / "tmux").c_str(), 1);
  setenv("SHELL", "/bin/sh", 1);
  fs::create_directories(h.dir / "proj");
  std::string proj = (h.dir / "proj").string();
  h.agentState("ag", {{"id", "ag"}, {"status", "idle"}, {"pid", 0}, {"sessionId", "jjjjjjjj-0001"}, {"guard", "off"},
                      {"events", 7}, {"generation", 2}, {"since", 5}});
  std::ofstream(h.dir / ".vlhost/agents/ag/events.jsonl") << "{}\n";

  // tmux wants a terminal: script(1) gives it one
  std::string inner = std::string(VLHOST_BIN) + " chats terminal -agent ag -dir " + proj + " -mode plan -id kkkkkkkk-0001";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execlp("script", "script", "-qfc", inner.c_str(), "/dev/null", (char*)nullptr);
    _exit(127);
  }
  ASSERT_TRUE(waitFor(h.dir / "argv.out"));
  // the state's conversation wins over -id; the guard is off, so no ask rules
  EXPECT_EQ(lines(h.dir / "argv.out"),
            (std::vector<std::string>{"--permission-mode", "plan", "--resume", "jjjjjjjj-0001"}));
  auto st = json::parse(*readFile((h.dir / ".vlhost/agents/ag/state.json").string()));
  EXPECT_EQ(st["status"], "exited");
  EXPECT_EQ(st["generation"], 3);
  EXPECT_EQ(st["events"], 0);
  EXPECT_GT(st["since"].get<int64_t>(), time(nullptr) - 30);
  EXPECT_FALSE(fs::exists(h.dir / ".vlhost/agents/ag/events.jsonl"));
  EXPECT_EQ(system("tmux has-session -t vlc-ag 2>/dev/null"), 0);

  EXPECT_EQ(runVl("chats endterminal -agent ag").out, "{\"ok\":true}\n");
  st = json::parse(*readFile((h.dir / ".vlhost/agents/ag/state.json").string()));
  EXPECT_GE(st["since"].get<int64_t>(), time(nullptr));  // the history now includes the terminal's part
  EXPECT_NE(system("tmux has-session -t vlc-ag 2>/dev/null"), 0);
  EXPECT_EQ(runVl("chats endterminal -agent ag").out, "{\"ok\":true}\n");  // no session: still fine
  EXPECT_EQ(runVl("chats endterminal -agent 'x y'").reply()["code"], "bad_id");

  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  system("tmux kill-server 2>/dev/null");
}
