// The persistent start lines run by real tmux through the test sshd: the server gives the
// user a HOME and tmux socket folder of the test's own through SetEnv. The same checks as
// on This Computer; as root the server's user is a test user, not this process's.
#include <pwd.h>

#include "HelperSshdSupport.h"
#include "TmuxStartSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/Wire.h"

using namespace vl::app;
using tmuxtest::Seen;

namespace {

class TmuxStartOverSshd : public helpertest::HelperOverSshd, protected tmuxtest::TmuxStartChecks {
 protected:
  void SetUp() override {
    if (!tmuxtest::haveTmux()) GTEST_SKIP() << "needs tmux";
    moreEnv = " TMUX_TMPDIR=" + sockets;
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr) << user;
    std::filesystem::create_directories(sockets);
    prepare(home, sockets, pw->pw_uid);
  }
  void TearDown() override {
    tmux({"kill-server"});
    HelperOverSshd::TearDown();
  }
  void handOver() override { ownHome(); }

  ShellSession::Ptr open(Seen& seen) {
    auto s = ShellSession::create(seen.onData(), seen.onClosed());
    SSHConnection::Ptr c = connection();
    if (!c) return s;
    ShellOpts o;
    o.command = target.remoteStartCommand(true, options);
    auto opened = bridgetest::run(offMain([c, s, request = std::string(jsonRequest(o).view())] {
      return c->openShellBlocking(s, request);
    }));
    EXPECT_TRUE(opened.value) << opened.errorText();
    return s;
  }

  // Inside the HOME, so that it is the user's too.
  std::string sockets = home + "/tmux";
};

TEST_F(TmuxStartOverSshd, MakesTheSessionOnceAndReopensItWithoutTypingAgain) {
  makesTheSessionOnceAndReopensIt([this](Seen& seen) { return open(seen); });
}

TEST_F(TmuxStartOverSshd, WithoutTmuxTheLineOpensTheLoginShellInTheFolder) {
  opensTheLoginShellWithoutTmux([this](Seen& seen) { return open(seen); });
}

}  // namespace
