// The session page end to end over the test sshd with the built vlhost, the server's tmux
// (in a socket folder of the test's own) and the fake coding agent: a chat switched to its
// terminal runs in the tmux session "vlc-" + its name, and "Back to chat" ends that session
// on the server before the chat page shows again, over a new agent session. A raw-mode
// byte recorder behind a target's command shows the exact bytes a snippet and a picked
// history command are typed as.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AgentSshdSupport.h"
#include "process.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSessionModel.h"
#include "terminal/TerminalViewSurface.h"
#include "window/SessionPage.h"

using namespace agenttest;

namespace {

class SessionSwitchOverSshd : public AgentsOverSshd {
 protected:
  void SetUp() override {
    moreEnv = " TMUX_TMPDIR=" + home + "/tmux";
    interpret = true;
    AgentsOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (vltest::run({"sh", "-c", "command -v tmux"}).status != 0) GTEST_SKIP() << "no tmux";
    fs::create_directories(home + "/tmux");
    ownHome();
    registry = std::make_unique<SessionRegistry>(SessionModelFactory{
        [this](const SessionTarget& t, std::shared_ptr<HostLink>) {
          auto m = std::make_shared<CountingModel>(t, shared, &clock, true);
          m->setSettings(&settings);
          agents.push_back(m.get());
          return m;
        },
        [this](const SessionTarget& t, std::shared_ptr<HostLink>) {
          auto m = std::make_shared<TerminalSessionModel>(t, shared, std::make_unique<TerminalViewSurface>(), &clock);
          terminals.push_back(m);
          return m;
        }});
    HostInfo info;
    info.tools.insert(QStringLiteral("claude"), ToolInfo{});
    shared->setHostInfo(info);
  }
  void TearDown() override {
    for (const auto& weak : terminals)
      if (auto t = weak.lock()) t->close();
    page.reset();
    registry.reset();
    if (link && link->currentConnection()) remote("tmux kill-server 2>/dev/null; true");
    AgentsOverSshd::TearDown();
  }
  SessionPage& open(const SessionTarget& t) {
    page = std::make_unique<SessionPage>(t, shared, *registry, *store, settings, QList<SessionTarget>{}, false,
                                         SessionPage::Actions{});
    return *page;
  }
  // Starts the page's terminal as its view would, and waits until its shell is open.
  void startTerminal() {
    auto* t = qobject_cast<TerminalSessionModel*>(page->terminal());
    ASSERT_NE(t, nullptr);
    t->start();
    ASSERT_TRUE(spinUntil([&] { return t->state().kind == TerminalSessionModel::Kind::connected; }))
        << t->state().text.toStdString();
  }
  int64_t remote(const std::string& line) {
    SSHConnection::Ptr c = connection();
    if (!c) return -100;
    auto r = run(c->exec(QString::fromStdString(line), std::nullopt, 30000));
    return r.value ? r.value->exitCode : -200;
  }

  std::unique_ptr<SessionRegistry> registry;
  std::unique_ptr<SessionPage> page;
  std::vector<CountingModel*> agents;
  std::vector<std::weak_ptr<TerminalSessionModel>> terminals;
};

TEST_F(SessionSwitchOverSshd, AChatGoesToItsTmuxTerminalAndBackAfterTheServerEndedIt) {
  ASSERT_EQ(install(), "ok");
  script({R"({"hold":true})"});
  SessionTarget chat;
  chat.hostID = link->host().id;
  chat.name = QStringLiteral("chat1");
  chat.title = QStringLiteral("Chat");
  chat.path = QString::fromStdString(repo);
  chat.chat = true;
  SessionPage& p = open(chat);
  ASSERT_EQ(p.content(), SessionPage::Content::chat);
  ASSERT_EQ(agents.size(), 1u);
  QStringList shown;
  QObject::connect(&p, &SessionPage::contentChanged, &p, [&] { shown << p.contentText(); });

  p.toggleMode();
  EXPECT_TRUE(registry->agentSessions().isEmpty());
  ASSERT_EQ(p.content(), SessionPage::Content::terminal);
  ASSERT_NO_FATAL_FAILURE(startTerminal());
  ASSERT_TRUE(spinUntil([&] { return remote("tmux has-session -t vlc-chat1") == 0; }));
  ASSERT_TRUE(spinUntil([&] { return !fake->runs().empty(); })) << "the agent runs in the terminal";

  p.toggleMode();
  EXPECT_TRUE(registry->sessions().isEmpty());
  ASSERT_TRUE(spinUntil([&] { return p.mode() == SessionPage::Mode::simple; }));
  // the chat page shows only now, with the server's terminal already gone
  EXPECT_EQ(remote("tmux has-session -t vlc-chat1"), 1);
  EXPECT_EQ(shown, (QStringList{"terminal", "chat"}));
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(registry->agentSessions().value(chat.id()).get(), agents.back());
}

TEST_F(SessionSwitchOverSshd, ASnippetRunsAndAHistoryCommandIsOnlyTyped) {
  const std::string bytes = home + "/typed-bytes";
  SessionTarget t;
  t.hostID = link->host().id;
  t.name = QStringLiteral("recorder");
  t.title = QStringLiteral("Recorder");
  t.commandOverride = QStringLiteral("exec '") + QStringLiteral(VL_BYTE_RECORDER) + QStringLiteral("' '") +
                      QString::fromStdString(bytes) + QStringLiteral("'");
  SessionPage& p = open(t);
  ASSERT_NO_FATAL_FAILURE(startTerminal());
  ASSERT_TRUE(spinUntil([&] { return fs::exists(bytes); })) << "the recorder is raw";

  p.sendSnippet(QStringLiteral("echo <b>\u00e9</b>"));
  const std::string snippet = "echo <b>\xc3\xa9</b>\r";
  ASSERT_TRUE(spinUntil([&] { return vltest::readFile(bytes) == snippet; })) << vltest::readFile(bytes);
  p.typeCommand(QStringLiteral("rm -rf x\r\n\x1b[A\x03\tok\x7f"));
  const std::string command = "rm -rf x[A\tok";
  ASSERT_TRUE(spinUntil([&] { return vltest::readFile(bytes) == snippet + command; })) << vltest::readFile(bytes);
  // an empty snippet is the carriage return alone
  p.sendSnippet(QString());
  EXPECT_TRUE(spinUntil([&] { return vltest::readFile(bytes) == snippet + command + "\r"; })) << vltest::readFile(bytes);
}

}  // namespace
