// The persistent start lines run by real tmux on a pseudo-terminal of This Computer, with a
// temporary HOME and tmux socket folder: the session is made once, reopened without typing
// again, and without tmux the line falls back to the login shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/LocalPTY.h"
#include "process.h"
#include "sessions/SessionTarget.h"
#include "store/LaunchOptions.h"
#include "temp_dir.h"

using namespace vl::app;
using bridgetest::Seen;
using bridgetest::spinUntil;

namespace {

class TmuxStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vltest::run({"sh", "-c", "command -v tmux"}).status != 0) GTEST_SKIP() << "needs tmux";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("TMUX_TMPDIR", sockets.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::mkdir(folder().c_str(), 0700);
    target.name = QStringLiteral("vl-it_s");
    target.path = QString::fromStdString(folder());
    target.shellOnly = true;
    options.startCommand = QStringLiteral("echo typed >> \"$HOME/typed\"");
    options.env = QStringLiteral("GREETING=it's $x\nA B=left out");
  }
  void TearDown() override { tmux({"kill-server"}); }

  // A folder name with a single quote, a space and "$".
  std::string folder() const { return home.path() + "/it's a $dir"; }

  vltest::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    return vltest::run(args);
  }
  std::string tmuxOut(std::vector<std::string> args) { return tmux(std::move(args)).out; }

  ShellSession::Ptr open(Seen& seen) {
    auto s = ShellSession::create(seen.onData(), seen.onClosed());
    s->setBackend(LocalPTY::create(80, 24, target.remoteStartCommand(true, options), s));
    return s;
  }
  bool clientAttached() {
    return spinUntil([&] { return !tmuxOut({"list-clients", "-t", "vl-it_s"}).empty(); });
  }

  vltest::TempDir home{"vl-tmux-home"};
  vltest::TempDir sockets{"vl-tmux-sock"};
  SessionTarget target;
  LaunchOptions options;
};

TEST_F(TmuxStart, MakesTheSessionOnceAndReopensItWithoutTypingAgain) {
  Seen first;
  auto s1 = open(first);
  ASSERT_TRUE(spinUntil([&] { return vltest::readFile(home.file("typed")) == "typed\n"; }));
  ASSERT_TRUE(clientAttached());
  EXPECT_EQ(tmuxOut({"display-message", "-p", "-t", "vl-it_s", "#{pane_current_path}"}), folder() + "\n");
  EXPECT_TRUE(spinUntil([&] { return tmuxOut({"show-options", "-t", "vl-it_s", "mouse"}) == "mouse on\n"; }));
  EXPECT_TRUE(spinUntil([&] { return tmuxOut({"show-options", "-t", "vl-it_s", "status"}) == "status off\n"; }));
  EXPECT_TRUE(spinUntil([&] {
    return tmuxOut({"capture-pane", "-p", "-t", "vl-it_s"}).find("echo typed >>") != std::string::npos;
  }));
  // the shell line's export reached the session's shell, the nameless line did not
  EXPECT_EQ(tmux({"send-keys", "-t", "vl-it_s", "echo \"[$GREETING]\" > \"$HOME/env\"", "Enter"}).status, 0);
  EXPECT_TRUE(spinUntil([&] { return vltest::readFile(home.file("env")) == "[it's $x]\n"; }));

  s1->close();
  ASSERT_TRUE(first.waitEnd());
  ASSERT_TRUE(spinUntil([&] { return tmuxOut({"list-clients", "-t", "vl-it_s"}).empty(); }));

  Seen second;
  auto s2 = open(second);
  ASSERT_TRUE(clientAttached());
  // anything the line typed was sent before it attached, so it lands before this mark
  EXPECT_EQ(tmux({"send-keys", "-t", "vl-it_s", "echo after >> \"$HOME/typed\"", "Enter"}).status, 0);
  ASSERT_TRUE(spinUntil([&] { return vltest::readFile(home.file("typed")).find("after") != std::string::npos; }));
  EXPECT_EQ(vltest::readFile(home.file("typed")), "typed\nafter\n");
  EXPECT_EQ(tmuxOut({"list-sessions", "-F", "#{session_name}"}), "vl-it_s\n");
  s2->close();
  EXPECT_TRUE(second.waitEnd());
}

TEST_F(TmuxStart, WithoutTmuxTheLineOpensTheLoginShellInTheFolder) {
  // The login shells read this after the system profile, which would put tmux back; sh
  // stays reachable for the line itself.
  ::mkdir((home.path() + "/no-tmux").c_str(), 0700);
  ASSERT_EQ(::symlink("/bin/sh", (home.path() + "/no-tmux/sh").c_str()), 0);
  vltest::writeFile(home.file(".profile"), "PATH=\"$HOME/no-tmux\"\nPS1='ready> '\n");
  ::mkdir((home.path() + "/.vlhost").c_str(), 0700);
  vltest::writeFile(home.file(".vlhost/env"), "FROM_FILE='read; and exported'\nGREETING='from the file'\n");
  Seen seen;
  auto s = open(seen);
  // input typed before the shell is up may be flushed by its terminal setup
  ASSERT_TRUE(seen.waitFor("ready> ")) << seen.data.toStdString();
  s->write("pwd > \"$HOME/out\"; echo \"$GREETING|$FROM_FILE|$PATH\" >> \"$HOME/out\"; exit 7\n");
  ASSERT_TRUE(seen.waitEnd());
  // the environment file is read after the exports and wins; the start command is not typed
  EXPECT_EQ(vltest::readFile(home.file("out")), folder() + "\nfrom the file|read; and exported|" + home.path() + "/no-tmux\n");
  EXPECT_EQ(vltest::readFile(home.file("typed")), "");
  EXPECT_EQ(tmux({"list-sessions"}).status == 0, false);
}

}  // namespace
