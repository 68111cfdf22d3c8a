// The home page over a real link: the test sshd gives the remote user a HOME of its own with
// a git project, tmux in a folder of the test's own and the fake agent, and the link installs
// the built vlhost there. Each change on the server shows on the tiles after a refresh.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "PageOverSshd.h"
#include "fake_claude.h"
#include "link/HelperRunner.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/HomePage.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

class HomePageOverSshd : public windowtest::PageOverSshd {
 protected:
  HomePageOverSshd() : PageOverSshd("vl-home-page-settings") {}
  void SetUp() override {
    moreEnv = " TMUX_TMPDIR=" + home + "/tmux";
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home + "/tmux");
    repo = home + "/app";
    fs::create_directories(repo);
    const auto g = vltest::run({"git", "-C", repo, "init", "-q"});
    ASSERT_EQ(g.status, 0) << g.err;
    vltest::writeFile(repo + "/one.txt", "one\n");
    fake = std::make_unique<vltest::FakeClaude>(home);
    // the conversation the agent resumes: "chats list" reports the agent's status with it
    writeAgentChat(home, repo, kChatId);
    ownHome();
    openPage();
  }
  void TearDown() override {
    if (link && link->currentConnection()) {
      remote("\"$HOME/.local/bin/vlhost\" agent stop -id chat1 >/dev/null 2>&1; tmux kill-server 2>/dev/null; true");
    }
    closePage();
    HelperOverSshd::TearDown();
  }

  std::string remote(const std::string& line, std::optional<QByteArray> input = std::nullopt) {
    auto r = run(link->currentConnection()->exec(QString::fromStdString(line), input, 60000));
    return r.value ? r.value->stdoutText.toStdString() : r.errorText();
  }
  std::string vlhost(const std::string& arguments, std::optional<QByteArray> input = std::nullopt) {
    auto r = run(link->currentConnection()->exec(helperCommandLine(QString::fromStdString(arguments)), input, 60000));
    return r.value ? r.value->stdoutText.toStdString() : r.errorText();
  }
  void say(const std::string& text) {
    const std::string out = vlhost("agent send -id chat1",
                                   QByteArray::fromStdString(R"({"type":"user","message":{"role":"user","content":")" +
                                                             text + "\"}}\n"));
    ASSERT_NE(out.find("true"), std::string::npos) << out;
  }
  // The chat's status as the server reports it now.
  bool reports(const std::string& status) {
    return spinUntil([&] {
      return vlhost("chats list -limit 150").find("\"status\":\"" + status + "\"") != std::string::npos;
    });
  }
  // One more refresh of the page, to its end.
  void refresh() {
    const int before = refreshes;
    page->menuAction(QStringLiteral("refresh"));
    ASSERT_TRUE(spinUntil([&] { return refreshes > before && !link->scanning(); }));
  }
  HomePage::Tile homeTile(const QString& title) const {
    for (const HomePage::Tile& t : page->home().homeTiles())
      if (t.title == title) return t;
    return {};
  }
  HomePage::Tile projectTerminal() const {
    const QList<HomePage::Tile> tiles = page->home().projectTiles(QString::fromStdString(repo));
    return tiles.value(1);
  }

  static constexpr const char* kChatId = "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a08";
  std::string repo;
  std::unique_ptr<vltest::FakeClaude> fake;
};

}  // namespace

TEST_F(HomePageOverSshd, TilesFollowTheServersProjectsSessionsAndAgent) {
  // the agent reads two messages, then asks to run a command
  fake->script({R"({"init":true})", R"({"until":"user"})", R"({"until":"user"})",
                R"({"out":{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"}}}})",
                R"({"hold":true})"});
  ownHome();
  page->appeared();
  ASSERT_TRUE(spinUntil([&] { return refreshes >= 1 && !link->scanning(); }));
  ASSERT_TRUE(link->hostInfo().has_value()) << link->helperProblem().value_or(QString()).toStdString();
  EXPECT_EQ(homeTile(QStringLiteral("Projects")).subtitle, QStringLiteral("1 on this server"));
  EXPECT_EQ(projectTerminal().subtitle, QStringLiteral("1 changed file"));
  EXPECT_EQ(homeTile(QStringLiteral("Chats")).subtitle, QStringLiteral("1 saved"));
  EXPECT_EQ(homeTile(QStringLiteral("Chats")).dot, std::nullopt);
  EXPECT_EQ(homeTile(QStringLiteral("Terminal")).dot, std::nullopt);

  // a second changed file and the server shell's session
  vltest::writeFile(repo + "/two.txt", "two\n");
  ownHome();
  ASSERT_EQ(remote("tmux new-session -d -s vl 'sleep 600' && echo ok"), "ok\n");
  refresh();
  EXPECT_EQ(projectTerminal().subtitle, QStringLiteral("2 changed files"));
  EXPECT_EQ(link->liveSessions(), QSet<QString>{QStringLiteral("vl")});
  EXPECT_EQ(homeTile(QStringLiteral("Terminal")).dot, QStringLiteral("green"));
  EXPECT_EQ(projectTerminal().dot, std::nullopt);

  // only the project's session: its tile has the dot, the server's Terminal none
  ASSERT_EQ(remote("tmux new-session -d -s vl-app 'sleep 600' && tmux kill-session -t vl && echo ok"), "ok\n");
  refresh();
  EXPECT_EQ(link->liveSessions(), QSet<QString>{QStringLiteral("vl-app")});
  EXPECT_EQ(homeTile(QStringLiteral("Terminal")).dot, std::nullopt);
  EXPECT_EQ(projectTerminal().dot, QStringLiteral("green"));

  // the chat's agent at work, then waiting for the user's OK
  const std::string started = vlhost("agent start -id chat1 -dir '" + repo + "' -resume '" + kChatId + "'");
  ASSERT_NE(started.find("\"state\""), std::string::npos) << started;
  say("one");
  ASSERT_TRUE(reports("working"));
  refresh();
  EXPECT_EQ(homeTile(QStringLiteral("Chats")).subtitle, QStringLiteral("1 working"));
  EXPECT_EQ(homeTile(QStringLiteral("Chats")).dot, QStringLiteral("accent"));

  say("two");
  ASSERT_TRUE(reports("waiting"));
  refresh();
  EXPECT_EQ(homeTile(QStringLiteral("Chats")).subtitle, QStringLiteral("1 needs your OK"));
  EXPECT_EQ(homeTile(QStringLiteral("Chats")).dot, QStringLiteral("orange"));
}
