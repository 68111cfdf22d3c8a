// "--selftest-agent" in the app program on the self-test bed, inside a network namespace of
// this program's own: an sshd on 22 that lets the password-less test user in with "none",
// whose home starts without a host agent and with the fake coding agent first on its login
// PATH and a git project folder. The app installs its own vlhost build from the build's
// dist folder. A pass (also in a folder with a single quote), an agent that answers without
// "pong", an agent that dies during its long answer, and two arguments. The user's home is
// put back as it was afterwards.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "fake_claude.h"
#include "netns.h"
#include "process.h"
#include "selftest_bed.h"
#include "sshd_fixture.h"
#include "wait.h"

namespace {

namespace fs = std::filesystem;
using vltest::bed;

constexpr int kSshPort = 22;
constexpr const char* kProject = "vl-agent-project";
constexpr const char* kQuotedProject = "it's agent project";

// Moves aside what the test replaces in the user's home and puts it back when it goes; the
// project folders it makes are removed then. A run that crashed is put back first.
class FreshHome {
 public:
  explicit FreshHome(std::string user) : user_(std::move(user)) {
    const passwd* pw = getpwnam(user_.c_str());
    home_ = pw ? pw->pw_dir : "";
    uid_ = pw ? pw->pw_uid : 0;
    gid_ = pw ? pw->pw_gid : 0;
    keep_ = home_ + "/.vl-agent-kept";
    restore();
    fs::create_directories(keep_);
    for (const char* name : kTouched)
      if (fs::exists(fs::symlink_status(home_ + "/" + name))) fs::rename(home_ + "/" + name, keep_ + "/" + name);
  }
  ~FreshHome() { restore(); }
  const std::string& path() const { return home_; }
  // Gives everything under `path` to the user (the test writes as root).
  void own(const std::string& path) const {
    std::error_code ec;
    (void)::lchown(path.c_str(), uid_, gid_);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& e : fs::recursive_directory_iterator(path, ec)) (void)::lchown(e.path().c_str(), uid_, gid_);
  }

 private:
  static constexpr const char* kTouched[] = {".vlhost", ".local", ".profile", ".fake-claude"};
  static constexpr const char* kProjects[] = {kProject, kQuotedProject};
  void restore() {
    if (home_.empty() || !fs::exists(keep_)) return;
    std::error_code ec;
    for (const char* name : kTouched) {
      fs::remove_all(home_ + "/" + name, ec);
      if (fs::exists(fs::symlink_status(keep_ + "/" + name))) fs::rename(keep_ + "/" + name, home_ + "/" + name, ec);
    }
    for (const char* name : kProjects) fs::remove_all(home_ + "/" + name, ec);
    fs::remove_all(keep_, ec);
  }

  std::string user_, home_, keep_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The fake agent of these runs: asks to write the named file, answers, then streams a long
// answer quickly enough that the interrupt finds it under way.
const std::vector<std::string> kEssay{R"j({"stream":900,"word":"river","pace":0.02})j", R"j({"serve":true})j"};

std::vector<std::string> scenario(const std::string& reply, const std::vector<std::string>& essay = kEssay) {
  std::vector<std::string> actions{R"j({"init":true})j",
          R"j({"until":"user"})j",
          R"j({"ask_write":"named (\\S+)","text":"hi"})j",
          R"j({"out":{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")j" + reply +
              R"j("}]}}})j",
          R"j({"out":{"type":"result","subtype":"success","result":"done"}})j",
          R"j({"until":"user"})j"};
  actions.insert(actions.end(), essay.begin(), essay.end());
  return actions;
}

using vltest::lines;

class AgentOnTheBed : public ::testing::Test {
 protected:
  void SetUp() override {
    NETNS_REQUIRED();
    user_ = vltest::SshdFixture::emptyPasswordUser();
    if (user_.empty()) GTEST_SKIP() << "needs root and the password-less test user vltest3 of scripts/setup";
    if (!std::filesystem::exists(std::string(VL_BINARY_DIR) + "/dist/vlhost-linux-amd64.gz"))
      GTEST_SKIP() << "this build packages no vlhost (sanitizer builds)";
    home_ = std::make_unique<FreshHome>(user_);
    fake_ = std::make_unique<vltest::FakeClaude>(home_->path());
    for (const char* name : {kProject, kQuotedProject}) {
      const std::string dir = home_->path() + "/" + name;
      fs::create_directories(dir);
      const auto g = vltest::run({"git", "-C", dir, "init", "-q"});
      ASSERT_EQ(g.status, 0) << g.err;
    }
    server_ = vltest::bedSshd(kSshPort, true);
  }
  void TearDown() override {
    server_.reset();
    fake_.reset();
    home_.reset();
  }

  void script(const std::vector<std::string>& actions) {
    fake_->script(actions);
    for (const char* name : {".profile", ".fake-claude", kProject, kQuotedProject})
      home_->own(home_->path() + "/" + name);
  }
  vltest::BedRun agent(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--selftest-agent");
    return bed->run(arguments);
  }
  // The host agent's own answer, as the user.
  std::string vlhost(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"runuser", "-u", user_, "--", "env", "HOME=" + home_->path(),
                                  home_->path() + "/.local/bin/vlhost"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return vltest::run(argv).out;
  }
  bool agentStopped() {
    const std::string list = vlhost({"agent", "list"});
    static const std::regex running(R"re("id":"vl-selftest"[^}]*"status":"(?!exited)[a-z]+")re");
    return list.find("\"id\":\"vl-selftest\"") != std::string::npos && !std::regex_search(list, running);
  }
  std::vector<std::string> leftovers(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("vl-selftest-", 0) == 0 || n == "vl-upload-selftest.bin") names.push_back(n);
    }
    return names;
  }

  std::string user_;
  std::unique_ptr<FreshHome> home_;
  std::unique_ptr<vltest::FakeClaude> fake_;
  std::unique_ptr<vltest::SshdFixture> server_;
};

const std::regex& passing() {
  static const std::regex r(
      "helper ok, claude found: true, repos: [0-9]+\n"
      "approval requested: true\n"
      "reply received: true\n"
      "file written by agent: true\n"
      "stop worked: true after [0-9]+\\.[0-9]s, words received: ([0-9]+)\n"
      "upload and download identical: true\n"
      "SELFTEST PASS\n");
  return r;
}

TEST_F(AgentOnTheBed, PassesAndLeavesNothingButTheStoppedAgent) {
  for (const char* project : {kProject, kQuotedProject}) {
    SCOPED_TRACE(project);
    script(scenario("pong"));
    const std::string folder = home_->path() + "/" + project;
    const vltest::BedRun r = agent({"127.0.0.1", user_, folder});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, passing())) << r.out << r.err;
    EXPECT_LT(std::stoi(m[1].str()), 700);
    EXPECT_GT(std::stoi(m[1].str()), 0) << "part of the answer came before the interrupt";
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(leftovers(folder).empty());
    EXPECT_TRUE(vltest::waitUntil([&] { return agentStopped(); })) << vlhost({"agent", "list"});
  }
  // the host agent came with the app, and the sign-in was "none"
  EXPECT_TRUE(fs::exists(home_->path() + "/.local/bin/vlhost"));
  EXPECT_NE(server_->log().find("Accepted none for " + user_), std::string::npos) << server_->log();
}

TEST_F(AgentOnTheBed, AReplyWithoutPongRunsOnAndFails) {
  script(scenario("The file is written."));
  const std::string folder = home_->path() + "/" + kProject;
  const vltest::BedRun r = agent({"127.0.0.1", user_, folder});
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 7u) << r.out << r.err;
  EXPECT_EQ(got[1], "approval requested: true");
  EXPECT_EQ(got[2], "reply received: false");
  EXPECT_EQ(got[3], "file written by agent: true");
  EXPECT_EQ(got[4].rfind("stop worked: true after ", 0), 0u) << got[4];
  EXPECT_EQ(got[5], "upload and download identical: true");
  EXPECT_EQ(got[6], "SELFTEST FAIL");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(leftovers(folder).empty());
}

TEST_F(AgentOnTheBed, AnAgentThatDiesDuringTheEssay) {
  const std::string twoWords =
      R"j({"out":{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Rivers run"}]}}})j";
  script(scenario("pong", {twoWords, R"j({"kill":"KILL"})j"}));
  const std::string folder = home_->path() + "/" + kProject;
  const vltest::BedRun r = agent({"127.0.0.1", user_, folder});
  // never idle again: the stop wait runs out, and the rest of the run still goes through
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 7u) << r.out << r.err;
  EXPECT_EQ(got[3], "file written by agent: true");
  const std::regex stopLine(R"(stop worked: false after 1[5-9]\.[0-9]s, words received: 2)");
  EXPECT_TRUE(std::regex_match(got[4], stopLine)) << got[4];
  EXPECT_EQ(got[5], "upload and download identical: true");
  EXPECT_EQ(got[6], "SELFTEST FAIL");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(leftovers(folder).empty());
}

TEST_F(AgentOnTheBed, TwoArgumentsFailWithoutALine) {
  const vltest::BedRun r = agent({"127.0.0.1", user_});
  EXPECT_EQ(r.out, "SELFTEST FAIL\n") << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server_->log().find("Accepted"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_->path() + "/.local/bin/vlhost"));
}

}  // namespace
