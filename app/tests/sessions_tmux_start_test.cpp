// The persistent start lines run by real tmux on a pseudo-terminal of This Computer, with a
// temporary HOME and tmux socket folder: the session is made once, reopened without typing
// again, and without tmux the line falls back to the login shell.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "TmuxStartSupport.h"
#include "bridge/LocalPTY.h"

using namespace vl::app;
using tmuxtest::Seen;

namespace {

class TmuxStart : public ::testing::Test, protected tmuxtest::TmuxStartChecks {
 protected:
  void SetUp() override {
    if (!tmuxtest::haveTmux()) GTEST_SKIP() << "needs tmux";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("TMUX_TMPDIR", sockets.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    prepare(home.path(), sockets.path(), ::geteuid());
  }
  void TearDown() override { tmux({"kill-server"}); }

  ShellSession::Ptr open(Seen& seen) {
    auto s = ShellSession::create(seen.onData(), seen.onClosed());
    s->setBackend(LocalPTY::create(80, 24, target.remoteStartCommand(true, options), s));
    return s;
  }

  vltest::TempDir home{"vl-tmux-home"};
  vltest::TempDir sockets{"vl-tmux-sock"};
};

TEST_F(TmuxStart, MakesTheSessionOnceAndReopensItWithoutTypingAgain) {
  makesTheSessionOnceAndReopensIt([this](Seen& seen) { return open(seen); });
}

TEST_F(TmuxStart, WithoutTmuxTheLineOpensTheLoginShellInTheFolder) {
  opensTheLoginShellWithoutTmux([this](Seen& seen) { return open(seen); });
}

}  // namespace
