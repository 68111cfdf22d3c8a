// The repository list: finding projects, their branch and changes, the tmux
// sessions and the agents, with real git and a real tmux server.
#include <gtest/gtest.h>

#include "agent_state.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "project_fixture.h"

using fixture::Home;
using fixture::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> relative(const std::vector<std::string>& paths, const std::string& home) {
  std::vector<std::string> r;
  for (const auto& p : paths) r.push_back(p.rfind(home + "/", 0) == 0 ? p.substr(home.size() + 1) : "!" + p);
  return r;
}

void fakeGitDir(const std::string& project, const std::string& head = "ref: refs/heads/main\n") {
  writeFile(project + "/.git/HEAD", head);
}

}  // namespace

TEST(GitDirs, OneLevelBelowHomeAndTheBaseFoldersCaseDuplicatesOnce) {
  Home h;
  for (const char* p : {"zeta", "Alpha", "alpha", "src/b", "src/group/deep", "Code/API", "src/api", "Documents/d",
                        "Developer/e", "Projects/f", "dev/g", "GitHub/h", "elsewhere/i", ".dotted"})
    fakeGitDir(h.home + "/" + p);
  writeFile(h.home + "/wt/.git", "gitdir: /nowhere\n");  // a worktree's .git is a file
  fs::create_directories(h.home + "/plain");
  EXPECT_EQ(relative(vlhost::gitDirs(h.home), h.home),
            (std::vector<std::string>{".dotted/.git", "Alpha/.git", "wt/.git", "zeta/.git", "Documents/d/.git",
                                      "Developer/e/.git", "Projects/f/.git", "Code/API/.git", "dev/g/.git",
                                      "src/api/.git", "src/b/.git", "GitHub/h/.git"}));

  Home none;
  EXPECT_TRUE(vlhost::gitDirs(none.home).empty());
  EXPECT_TRUE(vlhost::gitDirs(none.root + "/missing").empty());
}

// Pattern characters in the home folder's own path are taken literally.
TEST(GitDirs, PatternCharactersInTheHomePath) {
  for (const char* name : {"h[ab]", "h*", "h?", "h[!x]*?"}) {
    SCOPED_TRACE(name);
    Home h(name);
    fakeGitDir(h.home + "/mine");
    fakeGitDir(h.home + "/src/mine2");
    for (const char* sibling : {"ha", "hb", "hx", "h-other", "hz"}) fakeGitDir(h.root + "/" + sibling + "/theirs");
    EXPECT_EQ(relative(vlhost::gitDirs(h.home), h.home), (std::vector<std::string>{"mine/.git", "src/mine2/.git"}));
  }
}

TEST(BranchOf, HeadFileDetachedWorktreeAndBrokenRepositories) {
  Home h;
  h.apply();
  std::string main = h.repo("main");
  std::string detached = h.repo("detached");
  std::string commit = fixture::readFile(detached + "/.git/refs/heads/main").substr(0, 40);
  h.git(detached, {"checkout", "-q", "--detach", "HEAD"});
  h.git(main, {"worktree", "add", "-q", "-b", "feature/wt", h.home + "/wt"});
  fakeGitDir(h.home + "/slashy", "  ref: refs/heads/feature/x  \n");
  fakeGitDir(h.home + "/short", "abc\n");
  fakeGitDir(h.home + "/other-ref", "ref: refs/remotes/origin/main\n");
  writeFile(h.home + "/lost/.git", "gitdir: /nowhere/at/all\n");
  fs::create_directories(h.home + "/nohead/.git");

  struct Case {
    std::string dir, branch;
  } cases[] = {
      {main, "main"},
      {detached, commit.substr(0, 7)},
      {h.home + "/wt", "feature/wt"},
      {h.home + "/slashy", "feature/x"},
      {h.home + "/short", "abc"},
      {h.home + "/other-ref", "ref: re"},
      {h.home + "/lost", ""},
      {h.home + "/nohead", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vlhost::branchOf(c.dir), c.branch) << c.dir;
}

TEST(DirtyCount, EveryKindOfChangeCountsOnce) {
  Home h;
  h.apply();
  std::string dir = h.repo("p");
  writeFile(dir + "/gone.txt", "x");
  writeFile(dir + "/kept.txt", "x");
  h.git(dir, {"add", "-A"});
  h.git(dir, {"commit", "-q", "-m", "two"});
  EXPECT_EQ(vlhost::dirtyCount(dir), 0);
  writeFile(dir + "/README.md", "changed\n");       // modified
  fs::remove(dir + "/gone.txt");                    // deleted
  writeFile(dir + "/staged.txt", "new");            // added
  h.git(dir, {"add", "staged.txt"});
  writeFile(dir + "/untracked dir/a", "1");         // one untracked folder
  writeFile(dir + "/untracked dir/b", "2");
  writeFile(dir + "/odd\nname", "3");               // untracked, quoted by git
  EXPECT_EQ(vlhost::dirtyCount(dir), 5);
  EXPECT_EQ(vlhost::dirtyCount(h.home), 0);  // not a repository: git fails
}

TEST(ReposCommand, ProjectsSortedByFolderNameWithBranchAndChanges) {
  Home h;
  std::string zed = h.repo("Zed", "trunk");
  std::string alpha = h.repo("src/alpha");
  std::string beta = h.repo("Code/Beta", "dev");
  writeFile(beta + "/new.txt", "x");
  std::string broken = h.home + "/broken";
  writeFile(broken + "/.git/HEAD", "ref: refs/heads/gone\n");  // git itself refuses it

  // two agents as "agent list" gives them: one whose supervisor is gone reads "exited"
  h.apply();
  for (const char* id : {"b-agent", "a-agent"}) {
    vlhost::AgentState st;
    st.id = id;
    st.provider = "claude";
    st.dir = alpha;
    st.mode = "manual";
    st.status = std::string(id) == "a-agent" ? "working" : "exited";
    st.pid = 0;
    std::string folder = *vlhost::agentDir(id);
    ASSERT_TRUE(vlhost::makeDirs(folder));
    ASSERT_TRUE(vlhost::writeState(folder, st));
  }
  json agents = json::array();
  for (const auto& a : vlhost::listAgents()) agents.push_back(json::parse(vlhost::encode(a.toJson())));
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0]["status"], "exited");

  json r = h.vlhostJson({"repos", "extra", "-flag"});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["repos"], (json{
                            {{"path", alpha}, {"branch", "main"}, {"dirty", 0}},
                            {{"path", beta}, {"branch", "dev"}, {"dirty", 1}},
                            {{"path", broken}, {"branch", "gone"}, {"dirty", 0}},
                            {{"path", zed}, {"branch", "trunk"}, {"dirty", 0}},
                        }));
  EXPECT_EQ(r["sessions"], json::array());
  EXPECT_EQ(r["agents"], agents);

  auto raw = h.vlhost({"repos"});
  EXPECT_EQ(raw.out.rfind("{\"agents\":[{\"id\":\"a-agent\",", 0), 0u) << raw.out;

  Home empty;
  EXPECT_EQ(empty.vlhostJson({"repos"}), (json{{"agents", json::array()}, {"ok", true}, {"repos", json::array()},
                                               {"sessions", json::array()}}));
}

TEST(ReposCommand, SessionsFromARealTmuxServerAndNoneWithoutTmux) {
  Home h;
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    return fixture::run(args, h.env);
  };
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "beta", "sleep 600"}).status, 0);
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "alpha one", "sleep 600"}).status, 0);
  pid_t server = std::stoi(tmux({"display-message", "-p", "#{pid}"}).out);

  EXPECT_EQ(h.vlhostJson({"repos"})["sessions"], (json{"alpha one", "beta"}));

  // a PATH that has git but no tmux
  std::string only = h.root + "/only-git";
  fs::create_directories(only);
  fs::create_symlink("/usr/bin/git", only + "/git");
  auto env = h.env;
  h.env["PATH"] = only;
  EXPECT_EQ(h.vlhostJson({"repos"})["sessions"], json::array());
  h.env = env;

  kill(server, SIGTERM);
  EXPECT_TRUE(fixture::processEnded(server));
  EXPECT_EQ(h.vlhostJson({"repos"})["sessions"], json::array());  // no server running
}

// A fake git records how many of its runs overlap: each run waits until eight
// are in flight (or a generous while), so an unbounded pool would show more.
TEST(ReposCommand, AtMostEightGitRunsAtOnce) {
  Home h;
  std::string state = h.root + "/gitstate";
  fs::create_directories(state);
  writeFile(state + "/n", "0\n");
  writeFile(state + "/peak", "0\n");
  h.shim("git",
         "d='" + state + "'\n"
         "exec 9>\"$d/lock\"\n"
         "flock 9; n=$(( $(cat \"$d/n\") + 1 )); echo $n > \"$d/n\"\n"
         "[ $n -gt $(cat \"$d/peak\") ] && echo $n > \"$d/peak\"; flock -u 9\n"
         "i=0; while [ $i -lt 100 ] && [ $(cat \"$d/peak\") -lt 8 ]; do sleep 0.1; i=$((i+1)); done\n"
         "sleep 0.3\n"
         "flock 9; echo $(( $(cat \"$d/n\") - 1 )) > \"$d/n\"; flock -u 9\n"
         "printf ' M a\\n?? b\\n'\n");
  std::vector<std::string> want;
  for (int i = 0; i < 20; i++) {
    char name[16];
    snprintf(name, sizeof name, "p%02d", i);
    fakeGitDir(h.home + "/" + name);
  }
  json r = h.vlhostJson({"repos"});
  ASSERT_EQ(r["repos"].size(), 20u);
  for (const auto& repo : r["repos"]) EXPECT_EQ(repo["dirty"], 2);
  EXPECT_EQ(std::stoi(fixture::readFile(state + "/peak")), 8);
  EXPECT_EQ(std::stoi(fixture::readFile(state + "/n")), 0);
}
