// "--selftest-session" in the app program on the self-test bed, inside a network namespace
// of this program's own (so port 22 belongs to the bed): an sshd on 22 that lets the
// password-less test user in with "none", real tmux with its sockets in a folder of the
// test's own (the server sets TMUX_TMPDIR), and folders in that user's home.
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bed_environment.h"
#include "netns.h"
#include "process.h"
#include "selftest_bed.h"
#include "sshd_fixture.h"

namespace {

using vltest::bed;
namespace fs = std::filesystem;

class SessionOnTheBed : public ::testing::Test {
 protected:
  void SetUp() override {
    NETNS_REQUIRED();
    user_ = vltest::SshdFixture::emptyPasswordUser();
    if (user_.empty()) GTEST_SKIP() << "needs root and the password-less test user vltest3 of scripts/setup";
    if (vltest::run({"sh", "-c", "command -v tmux"}).status != 0) GTEST_SKIP() << "needs tmux";
    const passwd* pw = ::getpwnam(user_.c_str());
    ASSERT_NE(pw, nullptr);
    std::string pattern = std::string(pw->pw_dir) + "/vl-selftest-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    root_ = pattern;
    for (const std::string& f : {root_, root_ + "/work", root_ + "/it's here", sockets()}) {
      fs::create_directories(f);
      ASSERT_EQ(::chown(f.c_str(), pw->pw_uid, pw->pw_gid), 0) << f;
    }
    vltest::SshdOptions o;
    o.port = 22;
    o.ipv6 = false;
    o.emptyPasswordUserByNone = true;
    o.extra = {"SetEnv TMUX_TMPDIR=" + sockets()};
    server_ = std::make_unique<vltest::SshdFixture>(o);
    server_->start();
  }
  void TearDown() override {
    if (!root_.empty()) {
      tmux({"kill-server"});
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  std::string sockets() const { return root_ + "/tmux"; }
  // tmux as the test user, on the server's sockets (or on the user's default ones).
  vltest::RunResult tmux(const std::vector<std::string>& arguments, bool ownSockets = true) const {
    std::vector<std::string> argv{"runuser", "-u", user_, "--", "env", "-u", "TMUX_TMPDIR"};
    if (ownSockets) argv.push_back("TMUX_TMPDIR=" + sockets());
    argv.push_back("tmux");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return vltest::run(argv);
  }
  vltest::BedRun session(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--selftest-session");
    return bed->run(arguments);
  }

  std::string user_, root_;
  std::unique_ptr<vltest::SshdFixture> server_;
};

TEST_F(SessionOnTheBed, OpensInTheFolderInsideTmuxAndEndsWithTheSession) {
  struct Case {
    const char* name;
    std::string folder;
    const char* out;
  };
  const Case cases[] = {
      {"a folder", root_ + "/work", "session closed=true in tmux and folder=true\nSELFTEST PASS\n"},
      {"a folder with a single quote", root_ + "/it's here",
       "session closed=true in tmux and folder=true\nSELFTEST PASS\n"},
      // pwd prints it without the "/"
      {"a trailing slash", root_ + "/work/", "session closed=true in tmux and folder=false\nSELFTEST FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vltest::BedRun r = session({"127.0.0.1", user_, c.folder});
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, std::string(c.out).find("PASS") != std::string::npos ? 0 : 1);
    for (const bool own : {true, false})
      EXPECT_NE(tmux({"has-session", "-t", "vl-selftest-sess"}, own).status, 0) << "the tmux session is gone";
  }
  EXPECT_NE(server_->log().find("Accepted none for " + user_), std::string::npos) << server_->log();
}

TEST_F(SessionOnTheBed, TooFewArgumentsFailWithoutALine) {
  const vltest::BedRun r = session({"127.0.0.1", user_});
  EXPECT_EQ(r.out, "SELFTEST FAIL\n") << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server_->log().find("Accepted"), std::string::npos);
}

}  // namespace
