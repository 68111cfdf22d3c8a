// The host page's rename and delete over a real link: the test sshd gives the remote user a
// HOME of its own with one git project and one conversation log of the coding agent, and
// the link installs the built vlhost there. A rename shows in the next chat list, a delete
// moves the log into the host agent's trash, and the host agent's refusals show as the
// page's problem. For the quoting, a wrapper in front of vlhost records its argv.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HelperSshdSupport.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/ChatsPage.h"
#include "window/HostDetailView.h"
#include "window/HostTargets.h"
#include "window/ScenePhase.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

class ChatActionsOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string repo = home + "/app";
    fs::create_directories(repo);
    const auto g = vltest::run({"git", "-C", repo, "init", "-q"});
    ASSERT_EQ(g.status, 0) << g.err;
    for (char c : repo) folderKey += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    log = home + "/.claude/projects/" + folderKey + "/" + kChatId + ".jsonl";
    fs::create_directories(fs::path(log).parent_path());
    vltest::writeFile(log, R"({"type":"user","cwd":")" + repo +
                               R"(","message":{"role":"user","content":"Fix the build"},"timestamp":"2025-12-15T10:00:00Z"})" "\n");
    ownHome();

    // the page shares the fixture's link; the fixture owns it
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
    QObject::connect(link.get(), &HostLink::scanningChanged, [this] {
      if (link->scanning()) ++refreshes;
    });
    HostDetailView::Selection s{[this] { return selected; }, [this](std::optional<SessionTarget> t) { selected = t; }};
    page = std::make_unique<HostDetailView>(
        shared, std::move(s), HostDetailView::Environment{*store, settings, phase, systemClock(), ownerCheck()});
    page->appeared();
    ASSERT_TRUE(spinUntil([&] { return refreshes == 1 && !link->scanning(); }));
    ASSERT_EQ(link->chats().size(), 1) << link->helperProblem().value_or(QString()).toStdString();
  }
  void TearDown() override {
    page.reset();
    if (link) spinUntil([this] { return !link->scanning(); });
    shared.reset();
    HelperOverSshd::TearDown();
  }

  // Renames the listed chat through the page's alert, or deletes it through its dialog,
  // and waits for the task: a refresh, or the problem alert.
  void renameTo(const QString& text) {
    act([&] {
      page->chatsPage().startRename(QString::fromLatin1(kChatId));
      page->setNewName(text);
      page->saveRename();
    });
  }
  void deleteIt() {
    act([&] {
      page->chatsPage().askDelete(QString::fromLatin1(kChatId));
      page->confirmDelete();
    });
  }
  template <typename F>
  void act(F start) {
    page->setChatProblem(std::nullopt);
    const int before = refreshes;
    start();
    ASSERT_TRUE(spinUntil([&] { return page->chatProblem() || (refreshes > before && !link->scanning()); }));
  }
  QString listedName() const { return link->chats().value(0).name.value_or(QString()); }

  static constexpr const char* kChatId = "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a07";
  std::string folderKey;
  std::string log;
  vltest::TempDir settingsDir{"vl-chat-actions-settings"};
  UserSettings settings{QString::fromStdString(settingsDir.file("app.conf"))};
  ScenePhase phase;
  std::shared_ptr<HostLink> shared;
  std::optional<SessionTarget> selected;
  std::unique_ptr<HostDetailView> page;
  int refreshes = 0;
};

// The argv of every run of the wrapper, one list per run.
std::vector<std::vector<std::string>> runs(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      word += text[i];
      continue;
    }
    if (word.empty()) {  // the second NUL ends a run
      out.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(word);
    word.clear();
  }
  return out;
}

}  // namespace

TEST_F(ChatActionsOverSshd, ARenameShowsInTheNextListAndTheHostAgentsRefusalsShowAsTheProblem) {
  const QString title = QStringLiteral(R"(Fix "the" build's $HOME \ `now`)");
  ASSERT_NO_FATAL_FAILURE(renameTo(QStringLiteral("  ") + title + QStringLiteral("\n")));
  EXPECT_FALSE(page->chatProblem()) << page->chatProblemText().toStdString();
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(listedName(), title) << "quotes, dollars and backslashes arrive intact";

  struct Case {
    const char* what;
    QString text;
  } refused[] = {
      {"more than 120 characters", QString(121, u'n')},
      {"a line break inside", QStringLiteral("two\nlines")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(renameTo(c.text));
    EXPECT_EQ(page->chatProblemText(), QStringLiteral("Could not rename: a name needs 1 to 120 characters on one line"));
    EXPECT_EQ(listedName(), title) << "the chat keeps its name";
  }
  EXPECT_EQ(refreshes, 2);
}

TEST_F(ChatActionsOverSshd, ADeleteMovesTheLogIntoTheTrashAndAGoneChatShowsTheHostAgentsText) {
  const ChatInfo chat = link->chats()[0];
  selected = HostTargets::chat(link->host().id, chat);
  ASSERT_NO_FATAL_FAILURE(deleteIt());
  EXPECT_FALSE(page->chatProblem()) << page->chatProblemText().toStdString();
  EXPECT_FALSE(selected) << "the open chat leaves the window";
  EXPECT_TRUE(link->chats().isEmpty());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(fs::exists(home + "/.vlhost/trash/" + folderKey + "__" + kChatId + ".jsonl"));

  // the same chat again, as a page that had not refreshed yet would send it
  selected = HostTargets::chat(link->host().id, chat);
  page->setChatProblem(std::nullopt);
  page->deleteChat(chat);
  ASSERT_TRUE(spinUntil([&] { return page->chatProblem().has_value(); }));
  EXPECT_EQ(page->chatProblemText(), QStringLiteral("Could not delete: that conversation is not on this host"));
  EXPECT_TRUE(selected) << "a failed delete changes nothing else";
}

TEST_F(ChatActionsOverSshd, AnIdWithASingleQuoteArrivesIntactInBothCommands) {
  // the wrapper records each run's arguments, NUL after each and one more at the end
  const std::string real = program + ".real";
  fs::rename(program, real);
  vltest::writeFile(program,
                    "#!/bin/sh\n"
                    "{ printf '%s\\0' \"$@\"; printf '\\0'; } >> \"$HOME/argv.log\"\n"
                    "exec \"$0.real\" \"$@\"\n",
                    0755);
  ownHome();

  ChatInfo odd = link->chats()[0];
  odd.id = QStringLiteral("it's \"$x\"");
  page->renameChat(odd, QStringLiteral("New"));
  ASSERT_TRUE(spinUntil([&] { return page->chatProblem().has_value(); }));
  EXPECT_EQ(page->chatProblemText(), QStringLiteral("Could not rename: invalid chat id"));
  page->setChatProblem(std::nullopt);
  page->deleteChat(odd);
  ASSERT_TRUE(spinUntil([&] { return page->chatProblem().has_value(); }));
  EXPECT_EQ(page->chatProblemText(), QStringLiteral("Could not delete: invalid chat id"));

  const auto all = runs(vltest::readFile(home + "/argv.log"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"chats", "rename", "-id", "it's \"$x\"", "-title", "New"}));
  EXPECT_EQ(all[1], (std::vector<std::string>{"chats", "delete", "-id", "it's \"$x\""}));
  EXPECT_EQ(link->chats().size(), 1) << "the chat stays in the list";
}
