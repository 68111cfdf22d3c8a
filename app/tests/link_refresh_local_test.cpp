// The refresh on This Computer with real git, tmux and vlhost: in a temporary HOME, once
// with the built vlhost installed (and an agent it supervises, run by the fake coding
// agent), and once with the install made to fail by a uname shim, so that the shell scan
// meets the projects and the tmux session itself.
#include <QCoreApplication>

#include <signal.h>
#include <sys/utsname.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HelperTesting.h"
#include "TestSupport.h"
#include "fake_claude.h"
#include "link/HostLink.h"
#include "link/InfoRecords.h"
#include "process.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;
using bridgetest::run;
namespace fs = std::filesystem;

namespace {

// Runs the link's refresh against real git, tmux and vlhost and compares what the link then holds
// with a small world of repositories and one tmux session. The fixture packages the built vlhost,
// points git and tmux at private directories through the process environment, and makes the link
// last. A test builds the world, runs the refresh and reads the link's getters; an agent can be
// started only once a refresh has installed vlhost. TearDown also runs after a skipped or failed
// SetUp, so it has to cope with members that were never filled.
class LocalRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    utsname u{};
    if (::uname(&u) != 0 || std::string(u.machine) != "x86_64") GTEST_SKIP() << "the built vlhost is amd64 only";
    if (vltest::run({"sh", "-c", "command -v git && command -v tmux"}).status != 0) GTEST_SKIP() << "needs git and tmux";
    ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
    helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
    // git refuses to commit without an identity, and the variables set below hide the user's and
    // the system's settings, so the name and email have to come from here.
    vltest::writeFile(gitConfig, "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n",
                      0644);
    qputenv("GIT_CONFIG_GLOBAL", QByteArray::fromStdString(gitConfig));
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("TMUX_TMPDIR", QByteArray::fromStdString(tmux.path()));
    local = std::make_unique<helpertest::LocalLink>(resources.path());
  }
  void TearDown() override {
    // The agent's supervisor (if it is still that program) and the fake agent's group.
    for (int64_t pid : supervisors) {
      const std::string cmd = vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
      // The kernel separates the arguments in cmdline with NUL bytes. The explicit length of 16 (5
      // + 1 + 9 + 1) keeps both words and both NULs; without it the string would end after
      // "agent". The check keeps a pid that has since been reused by another program from being
      // killed.
      if (cmd.find(std::string("agent\0supervise\0", 16)) != std::string::npos) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (fake) {
      // A negative pid signals the whole process group, so children of the fake agent go with it.
      for (const auto& r : fake->runs()) ::kill(-nlohmann::json::parse(r)["pgid"].get<int>(), SIGKILL);
    }
    // This has to come before TMUX_TMPDIR is unset below, because that variable leads tmux to the
    // test's own server.
    if (tmuxStarted) vltest::run({"tmux", "kill-server"});
    local.reset();
    qunsetenv("GIT_CONFIG_GLOBAL");
    qunsetenv("GIT_CONFIG_NOSYSTEM");
    qunsetenv("TMUX_TMPDIR");
  }

  void git(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git", "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    const vltest::RunResult r = vltest::run(argv);
    // A failed ASSERT returns from this helper alone; the caller goes on, with the test already
    // marked as failed.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // A repository with one commit at HOME/<where>.
  std::string repo(const std::string& where) {
    const std::string dir = home.path() + "/" + where;
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    vltest::writeFile(dir + "/README", "hello\n", 0644);
    git(dir, {"add", "README"});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }
  // Projects on a branch, on a detached head with two changed files, and one too deep to count;
  // and a tmux session.
  void world() {
    const std::string web = repo("web");
    // The slash shows that a branch name is reported whole and not just by its last part.
    git(web, {"checkout", "-q", "-b", "feature/x"});
    const std::string api = repo("Projects/api");
    // With no branch to name, the scan is expected to report the short commit hash instead.
    git(api, {"checkout", "-q", "--detach"});
    // One edited tracked file and one untracked file make the count of 2 that the scan test
    // expects.
    vltest::writeFile(api + "/README", "changed\n", 0644);
    vltest::writeFile(api + "/new.txt", "new\n", 0644);
    repo("Projects/deep/er");
    // A plain folder without a repository, which must not turn up among the projects.
    fs::create_directories(home.path() + "/notes");
    const vltest::RunResult t = vltest::run({"tmux", "new-session", "-d", "-s", "vl-work"});
    ASSERT_EQ(t.status, 0) << t.err;
    tmuxStarted = true;
  }
  std::string shortHead(const std::string& dir) {
    // The cut to seven characters also drops the newline that git prints. Seven is the length git
    // picks by itself for a repository this small.
    return vltest::run({"git", "-C", dir, "rev-parse", "--short", "HEAD"}).out.substr(0, 7);
  }
  // An agent that the installed vlhost supervises in `dir`, with the fake coding agent; once it is idle.
  void startAgent(const std::string& id, const std::string& dir) {
    fake = std::make_unique<vltest::FakeClaude>(home.path());
    // Runs the binary from the home's bin folder, so a refresh must have installed it there
    // before. HOME is passed along so that the agent's state lands where it is read below.
    const vltest::RunResult r =
        vltest::run({home.bin() + "/vlhost", "agent", "start", "-id", id, "-dir", dir}, {},
                    {"HOME=" + home.path(), "SHELL=/bin/sh"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // With exceptions turned off, output that is not JSON gives a discarded value, which the next
    // check reports together with the text.
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object() && j.contains("state")) << r.out;
    // Noted before the wait below, so that TearDown can stop the supervisor even if the agent
    // never becomes idle.
    supervisors.push_back(j["state"]["pid"].get<int64_t>());
    const std::string state = home.path() + "/.vlhost/agents/" + id + "/state.json";
    ASSERT_EVENTUALLY(nlohmann::json::parse(vltest::readFile(state), nullptr, false).value("status", "") == "idle");
  }
  void refresh() {
    auto out = run(local->link.refresh());
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(local->link.scanning());
  }

  // Members are destroyed in reverse order, so the link, declared last, goes before the
  // directories it works in.
  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-refresh-res"};
  vltest::TempDir tmux{"vl-refresh-tmux"};
  vltest::TempDir configs{"vl-refresh-git"};
  // Built from configs, which therefore has to be declared above it.
  std::string gitConfig = configs.path() + "/gitconfig";
  bool tmuxStarted = false;
  std::unique_ptr<vltest::FakeClaude> fake;
  std::vector<int64_t> supervisors;
  std::unique_ptr<helpertest::LocalLink> local;
};

TEST_F(LocalRefresh, TheScanFindsTheProjectsAndTheSessionWhenVlhostCannotBeInstalled) {
  world();
  // Only the uname program is replaced. SetUp's platform check uses the system call and has
  // already passed; the install check gets an unsupported platform, so vlhost is not installed and
  // the refresh falls back to the shell scan.
  home.shim("uname", "#!/bin/sh\necho 'Plan9 mips'\n");
  HostLink& link = local->link;
  // Agents and chats are set beforehand because the scan reports neither: finding them unchanged
  // at the end shows that it does not clear them.
  link.setAgents({{"a1", "idle"}});
  const QList<ChatInfo> chats{ChatInfo{"c1", "/d", "t", {}, {}, {}, 1, {}, {}}};
  link.setChats(chats);
  refresh();
  EXPECT_FALSE(link.helperInstall().ready());
  EXPECT_TRUE(link.helperProblem());
  const std::string api = home.path() + "/Projects/api";
  // The comparison is exact, so it also proves that Projects/deep/er and notes are left out, and
  // that api comes before web.
  const QList<RepoInfo> expected{
      {QString::fromStdString(api), QString::fromStdString(shortHead(api)), 2},
      {QString::fromStdString(home.path() + "/web"), QStringLiteral("feature/x"), 0},
  };
  EXPECT_EQ(link.repos(), expected);
  EXPECT_EQ(link.liveSessions(), (QSet<QString>{QStringLiteral("vl-work")}));
  EXPECT_EQ(link.hostInfo(), std::nullopt);
  EXPECT_EQ(link.agents(), (QMap<QString, QString>{{"a1", "idle"}}));

  EXPECT_EQ(link.chats(), chats);
}

TEST_F(LocalRefresh, TheRealVlhostFillsInfoProjectsAndChats) {
  world();
  const fs::path logs = fs::path(home.path()) / ".claude" / "projects" / "-web";
  fs::create_directories(logs);
  // The file name without its extension is the chat id expected below, and cwd names a repository
  // that exists.
  vltest::writeFile((logs / "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b.jsonl").string(),
                    R"({"type":"user","cwd":")" + home.path() + R"(/web","message":{"role":"user","content":"Fix the build"}})"
                    "\n",
                    0644);
  HostLink& link = local->link;
  refresh();
  EXPECT_TRUE(link.helperInstall().ready());
  EXPECT_EQ(link.helperProblem(), std::nullopt);
  ASSERT_TRUE(link.hostInfo());
  // Has to be changed together with the version that the built vlhost reports.
  EXPECT_EQ(link.hostInfo()->version, "0.6.1");
  EXPECT_EQ(link.hostInfo()->home.toStdString(), home.path());
  bool web = false;
  for (const RepoInfo& r : link.repos()) {
    // Looks for this one project and its branch, leaving the order and the other entries open.
    if (r.path.toStdString() == home.path() + "/web") web = r.branch == "feature/x";
  }
  EXPECT_TRUE(web) << link.repos().size();
  EXPECT_TRUE(link.liveSessions().contains(QStringLiteral("vl-work")));
  EXPECT_TRUE(link.agents().isEmpty());

  ASSERT_EQ(link.chats().size(), 1);
  EXPECT_EQ(link.chats()[0].id, "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b");

  // An agent that the installed vlhost supervises shows up at the next refresh.
  startAgent("a1", home.path() + "/web");
  // The link learns of agents from a refresh, so the one just started needs a second run to
  // appear.
  refresh();
  EXPECT_EQ(link.agents(), (QMap<QString, QString>{{"a1", "idle"}}));
}

}  // namespace
