// The persistent start lines under real tmux, wherever the line runs (a pseudo-terminal of
// This Computer or a shell of the test sshd): a HOME and tmux socket folder of the test's
// own, the target and launch options every run uses, and what each run must show.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "process.h"
#include "sessions/SessionTarget.h"
#include "store/LaunchOptions.h"
#include "temp_dir.h"

namespace tmuxtest {

using bridgetest::Seen;
using bridgetest::spinUntil;

inline bool haveTmux() { return vltest::run({"sh", "-c", "command -v tmux"}).status == 0; }

class TmuxStartChecks {
 public:
  virtual ~TmuxStartChecks() = default;

 protected:
  // Opens the target's persistent line with `options`, reporting to `seen`.
  using Open = std::function<vl::app::ShellSession::Ptr(Seen&)>;

  // `home` and `sockets`: the HOME and TMUX_TMPDIR the line's user sees; `uid`: that user,
  // whose tmux server listens in its own folder below `sockets`.
  void prepare(std::string home, const std::string& sockets, uid_t uid) {
    home_ = std::move(home);
    socket_ = sockets + "/tmux-" + std::to_string(uid) + "/default";
    ::mkdir(folder().c_str(), 0700);
    target.name = QStringLiteral("vl-it_s");
    target.path = QString::fromStdString(folder());
    target.shellOnly = true;
    options.startCommand = QStringLiteral("echo typed >> \"$HOME/typed\"");
    options.env = QStringLiteral("GREETING=it's $x\nA B=left out");
    handOver();
  }
  // The files the test made belong to the line's user, who may not be this process's.
  virtual void handOver() {}

  std::string file(const std::string& name) const { return home_ + "/" + name; }
  // A folder name with a single quote, a space and "$".
  std::string folder() const { return file("it's a $dir"); }

  vltest::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return vltest::run(args);
  }
  std::string tmuxOut(std::vector<std::string> args) { return tmux(std::move(args)).out; }
  bool clientAttached() {
    return spinUntil([&] { return !tmuxOut({"list-clients", "-t", "vl-it_s"}).empty(); });
  }

  void makesTheSessionOnceAndReopensIt(const Open& open) {
    Seen first;
    auto s1 = open(first);
    ASSERT_TRUE(spinUntil([&] { return vltest::readFile(file("typed")) == "typed\n"; })) << first.data.toStdString();
    ASSERT_TRUE(clientAttached());
    EXPECT_EQ(tmuxOut({"display-message", "-p", "-t", "vl-it_s", "#{pane_current_path}"}), folder() + "\n");
    EXPECT_TRUE(spinUntil([&] { return tmuxOut({"show-options", "-t", "vl-it_s", "mouse"}) == "mouse on\n"; }));
    EXPECT_TRUE(spinUntil([&] { return tmuxOut({"show-options", "-t", "vl-it_s", "status"}) == "status off\n"; }));
    EXPECT_TRUE(spinUntil([&] {
      return tmuxOut({"capture-pane", "-p", "-t", "vl-it_s"}).find("echo typed >>") != std::string::npos;
    }));
    // the shell line's export reached the session's shell, the nameless line did not
    EXPECT_EQ(tmux({"send-keys", "-t", "vl-it_s", "echo \"[$GREETING]\" > \"$HOME/env\"", "Enter"}).status, 0);
    EXPECT_TRUE(spinUntil([&] { return vltest::readFile(file("env")) == "[it's $x]\n"; }));

    s1->close();
    ASSERT_TRUE(first.waitEnd());
    ASSERT_TRUE(spinUntil([&] { return tmuxOut({"list-clients", "-t", "vl-it_s"}).empty(); }));

    Seen second;
    auto s2 = open(second);
    ASSERT_TRUE(clientAttached());
    // anything the line typed was sent before it attached, so it lands before this mark
    EXPECT_EQ(tmux({"send-keys", "-t", "vl-it_s", "echo after >> \"$HOME/typed\"", "Enter"}).status, 0);
    ASSERT_TRUE(spinUntil([&] { return vltest::readFile(file("typed")).find("after") != std::string::npos; }));
    EXPECT_EQ(vltest::readFile(file("typed")), "typed\nafter\n");
    EXPECT_EQ(tmuxOut({"list-sessions", "-F", "#{session_name}"}), "vl-it_s\n");
    s2->close();
    EXPECT_TRUE(second.waitEnd());
  }

  void opensTheLoginShellWithoutTmux(const Open& open) {
    // The login shells read this after the system profile, which would put tmux back; sh
    // stays reachable for the line itself.
    ::mkdir(file("no-tmux").c_str(), 0700);
    ASSERT_EQ(::symlink("/bin/sh", file("no-tmux/sh").c_str()), 0);
    vltest::writeFile(file(".profile"), "PATH=\"$HOME/no-tmux\"\nPS1='ready> '\n");
    ::mkdir(file(".vlhost").c_str(), 0700);
    vltest::writeFile(file(".vlhost/env"), "FROM_FILE='read; and exported'\nGREETING='from the file'\n");
    handOver();
    Seen seen;
    auto s = open(seen);
    // input typed before the shell is up may be flushed by its terminal setup
    ASSERT_TRUE(seen.waitFor("ready> ")) << seen.data.toStdString();
    s->write("pwd > \"$HOME/out\"; echo \"$GREETING|$FROM_FILE|$PATH\" >> \"$HOME/out\"; exit 7\n");
    ASSERT_TRUE(seen.waitEnd());
    // the environment file is read after the exports and wins; the start command is not typed
    EXPECT_EQ(vltest::readFile(file("out")), folder() + "\nfrom the file|read; and exported|" + file("no-tmux") + "\n");
    EXPECT_EQ(vltest::readFile(file("typed")), "");
    EXPECT_NE(tmux({"list-sessions"}).status, 0);
  }

  vl::app::SessionTarget target;
  vl::app::LaunchOptions options;

 private:
  std::string home_, socket_;
};

}  // namespace tmuxtest
