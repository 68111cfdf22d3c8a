// The server page over a real link: the test sshd gives the remote user a HOME of its own
// with two git projects and a conversation log of the coding agent, and the link installs
// the built vlhost there. Refreshes are counted as the link's `scanning` rises.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "PageOverSshd.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/ChatsPage.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

class HostPageOverSshd : public windowtest::PageOverSshd {
 protected:
  HostPageOverSshd() : PageOverSshd("vl-host-page-settings") {}
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* name : {"app", "tool"}) {
      const std::string repo = home + "/" + name;
      fs::create_directories(repo);
      const auto g = vltest::run({"git", "-C", repo, "init", "-q"});
      ASSERT_EQ(g.status, 0) << g.err;
    }
    app = QString::fromStdString(home + "/app");
    writeAgentChat(home, app.toStdString(), kChatId);
    ownHome();
    openPage();
  }
  void TearDown() override {
    closePage();
    HelperOverSshd::TearDown();
  }

  static constexpr const char* kChatId = "5f0c7a2e-1b3d-4e5f-8a9b-0c1d2e3f4a07";
  QString app;
};

QStringList paths(const QList<RepoInfo>& repos) {
  QStringList out;
  for (const RepoInfo& r : repos) out << r.path;
  return out;
}

}  // namespace

TEST_F(HostPageOverSshd, FirstShowLoadsTheListsOnceAndHiddenItemsLeaveThemAtOnce) {
  page->appeared();
  page->refresh();  // while the first runs: nothing new
  ASSERT_TRUE(spinUntil([&] { return !link->scanning(); }));
  EXPECT_EQ(refreshes, 1);
  ASSERT_TRUE(link->hostInfo().has_value()) << link->helperProblem().value_or(QString()).toStdString();
  EXPECT_EQ(page->menuItems().size(), 8);
  EXPECT_TRUE(paths(page->visibleProjects()).contains(app)) << paths(page->visibleProjects()).join(u' ').toStdString();
  ASSERT_EQ(page->visibleChats().size(), 1);
  EXPECT_EQ(page->visibleChats()[0].id, QString::fromLatin1(kChatId));

  // the same lists again change no rows
  int rowsChanged = 0;
  QObject::connect(page.get(), &HostDetailView::rowsChanged, [&] { ++rowsChanged; });
  page->menuAction(QStringLiteral("refresh"));
  ASSERT_TRUE(spinUntil([&] { return !link->scanning(); }));
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(rowsChanged, 0);

  HiddenItems h = store->hidden(link->host().id);
  h.projects = {app};
  store->saveHidden(h);
  EXPECT_FALSE(paths(page->visibleProjects()).contains(app));
  EXPECT_TRUE(page->visibleChats().isEmpty()) << "a hidden project's chats go with it";
  EXPECT_EQ(link->chats().size(), 1) << "the link still lists it";
}

TEST_F(HostPageOverSshd, MessageSearchFillsInMessages) {
  page->appeared();
  ASSERT_TRUE(spinUntil([&] { return !link->scanning(); }));
  ASSERT_EQ(link->chats().size(), 1) << link->helperProblem().value_or(QString()).toStdString();
  // in a hidden project the chat leaves the list, but the server's finds still show it
  HiddenItems h = store->hidden(link->host().id);
  h.projects = {app};
  store->saveHidden(h);
  page->setSearch(QStringLiteral(" the build "));
  ASSERT_TRUE(spinUntil([&] { return !page->found().isEmpty(); }));
  EXPECT_EQ(page->found()[0].id, QString::fromLatin1(kChatId));
  const QList<ChatListRow>& rows = page->chatsPage().rows().rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].text, QStringLiteral("In messages"));
  EXPECT_EQ(rows[1].chat.id, QString::fromLatin1(kChatId));
  EXPECT_TRUE(rows[1].chat.last.value_or(QString()).contains(QStringLiteral("build")));
}
