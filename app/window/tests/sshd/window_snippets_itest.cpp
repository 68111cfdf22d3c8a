// The session page's snippets menu end to end over the test sshd with the built vlhost: a
// pick on a terminal page is typed into the server's shell, which runs the line, and a pick
// on a chat page reaches the fake coding agent's stdin as one user message.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AgentSshdSupport.h"
#include "process.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSessionModel.h"
#include "snippets/SnippetsMenu.h"
#include "terminal/TerminalViewSurface.h"
#include "window/SessionPage.h"

using namespace agenttest;

namespace {

class SnippetsOverSshd : public AgentsOverSshd {
 protected:
  void SetUp() override {
    interpret = true;
    AgentsOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    registry = std::make_unique<SessionRegistry>(SessionModelFactory{
        [this](const SessionTarget& t, std::shared_ptr<HostLink>) {
          auto m = std::make_shared<CountingModel>(t, shared, &clock, true);
          m->setSettings(&settings);
          chat = m.get();
          return m;
        },
        [this](const SessionTarget& t, std::shared_ptr<HostLink>) {
          auto m = std::make_shared<TerminalSessionModel>(t, shared, std::make_unique<TerminalViewSurface>(), &clock);
          terminal = m.get();
          return m;
        }});
    // sorted by title: the shell's line first, then the message
    store->saveSnippet(Snippet::make(QStringLiteral("a shell line"),
                                     QStringLiteral("echo \"typed $((6 * 7))\" > \"$HOME/snippet-out\"")));
    store->saveSnippet(Snippet::make(QStringLiteral("b message"), QStringLiteral("hello from a snippet")));
  }
  void TearDown() override {
    if (terminal && terminal->shell()) terminal->shell()->close();
    if (chat && chat->stream()) chat->stream()->close();
    pages.clear();
    registry.reset();
    AgentsOverSshd::TearDown();
  }
  SessionPage& page(const SessionTarget& t) {
    pages.push_back(std::make_unique<SessionPage>(t, shared, *registry, *store, settings, QList<SessionTarget>{},
                                                  false, SessionPage::Actions{}));
    return *pages.back();
  }

  std::unique_ptr<SessionRegistry> registry;
  std::vector<std::unique_ptr<SessionPage>> pages;
  TerminalSessionModel* terminal = nullptr;
  CountingModel* chat = nullptr;
};

TEST_F(SnippetsOverSshd, ATerminalPickRunsInTheShellAndAChatPickReachesTheAgent) {
  SessionTarget shellTarget;
  shellTarget.hostID = link->host().id;
  shellTarget.name = QStringLiteral("snippets-shell");
  shellTarget.title = QStringLiteral("Shell");
  shellTarget.commandOverride = QStringLiteral("exec sh");
  SessionPage& shellPage = page(shellTarget);
  ASSERT_NE(terminal, nullptr);
  terminal->start();
  ASSERT_TRUE(spinUntil([&] { return terminal->state().kind == TerminalSessionModel::Kind::connected; }))
      << terminal->state().text.toStdString();
  ASSERT_EQ(shellPage.snippets()->titles(), (QStringList{"a shell line", "b message"}));
  shellPage.snippets()->pick(0);
  ASSERT_TRUE(spinUntil([&] { return vltest::readFile(home + "/snippet-out") == "typed 42\n"; }))
      << vltest::readFile(home + "/snippet-out");

  script({R"({"init":true})", R"({"until":"user"})", R"({"hold":true})"});
  SessionTarget chatTarget;
  chatTarget.hostID = link->host().id;
  chatTarget.name = QStringLiteral("chat1");
  chatTarget.title = QStringLiteral("Chat");
  chatTarget.path = QString::fromStdString(repo);
  chatTarget.chat = true;
  // Claude Code on the server: the chat target opens as the chat
  HostInfo info;
  info.tools.insert(QStringLiteral("claude"), ToolInfo{});
  shared->setHostInfo(info);
  SessionPage& chatPage = page(chatTarget);
  ASSERT_NE(chat, nullptr);
  chat->connect();
  ASSERT_TRUE(spinUntil([&] { return chat->status().kind() == SKind::offline; }))
      << chat->status().message().toStdString();
  chatPage.snippets()->pick(1);
  const auto received = [&] {
    for (const std::string& l : fake->stdinLines())
      if (l.find("hello from a snippet") != std::string::npos && l.find("\"user\"") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(spinUntil(received)) << chat->status().message().toStdString();
}

}  // namespace
