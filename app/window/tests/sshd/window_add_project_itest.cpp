// The add-project sheet over a real link: the test sshd gives the remote user a HOME of its
// own, the link installs the built vlhost there, and a stand-in gh first on the user's
// search path answers the sign-in, the project list, clone (it makes the folder) and create
// (it logs its arguments). "Start new" makes a real git project that the page then shows;
// refused addresses and a clone into a folder that exists show the host agent's texts.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>

#include "PageOverSshd.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/AddProjectSheet.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

class AddProjectOverSshd : public windowtest::PageOverSshd {
 protected:
  AddProjectOverSshd() : PageOverSshd("vl-add-project-settings") {}
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vltest::writeFile(home + "/gh-list.json",
                      R"([{"nameWithOwner":"me/alpha","name":"alpha","isPrivate":true,"description":null},)"
                      R"({"nameWithOwner":"me/it's \"$x\"","name":"odd","isPrivate":false,"description":"<b>odd</b>"}])");
    shim("gh",
         "#!/bin/sh\n"
         "echo \"$*\" >> \"$HOME/gh.log\"\n"
         "case \"$1 $2\" in\n"
         "'api user') echo octo ;;\n"
         "'repo list') cat \"$HOME/gh-list.json\" ;;\n"
         "'repo clone') git init -q \"$4\" ;;\n"
         "'repo create') exit 0 ;;\n"
         "*) exit 1 ;;\n"
         "esac\n");
    openPage();
  }
  void TearDown() override {
    closePage();
    HelperOverSshd::TearDown();
  }
  // A new sheet from the Projects page's row, once it has read the server's GitHub state.
  AddProjectSheet* openSheet() {
    page->dismiss(QStringLiteral("showAddProject"));
    page->setShowAddProject(true);
    AddProjectSheet* s = page->addProjectSheet();
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    EXPECT_TRUE(spinUntil([&] { return !s->loading(); }));
    return s;
  }
  bool idle(AddProjectSheet* s) {
    return spinUntil([&] { return !page->addProjectSheet() || !s->working(); });
  }
  bool hasRepo(const std::string& path) const {
    for (const RepoInfo& r : page->visibleProjects())
      if (r.path.toStdString() == path) return true;
    return false;
  }
};

}  // namespace

TEST_F(AddProjectOverSshd, StartNewMakesAGitProjectThatThePageShows) {
  page->showPage(HostDetailView::Page::projects());
  AddProjectSheet* s = openSheet();
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->problem()) << s->problemText().toStdString();
  EXPECT_TRUE(s->signedIn());
  EXPECT_EQ(s->user(), QStringLiteral("octo"));
  const QList<GitHubRepo> listed = AddProjectSheet::visibleRepos(s->repos(), QString());
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[1].nameWithOwner, QStringLiteral("me/it's \"$x\""));

  s->setMode(AddProjectSheet::Mode::new_);
  s->setName(QStringLiteral("fresh-app"));
  s->create();
  EXPECT_EQ(s->working(), QStringLiteral("Creating fresh-app"));
  ASSERT_TRUE(spinUntil([&] { return page->addProjectSheet() == nullptr; })) << s->problemText().toStdString();

  const std::string made = home + "/fresh-app";
  EXPECT_TRUE(fs::exists(made + "/.git"));
  EXPECT_EQ(vltest::readFile(made + "/README.md"), "# fresh-app\n");
  EXPECT_EQ(page->page(), HostDetailView::Page::project(QString::fromStdString(made)));
  EXPECT_TRUE(hasRepo(made)) << "the refresh ran before the page switched";
  EXPECT_NE(vltest::readFile(home + "/gh.log").find("repo create fresh-app --private --source " + made), std::string::npos)
      << vltest::readFile(home + "/gh.log");
}

TEST_F(AddProjectOverSshd, RefusedAddressesAndAnExistingFolderShowTheHostAgentsTexts) {
  AddProjectSheet* s = openSheet();
  ASSERT_NE(s, nullptr);

  // a user part is refused in the app: nothing reaches the server's process list
  const std::string logBefore = vltest::readFile(home + "/gh.log");
  s->setAddress(QStringLiteral("https://ghp_secret@github.com/me/alpha"));
  s->copyAddress();
  EXPECT_EQ(s->problem(), QStringLiteral("paste the project's https address"));
  EXPECT_FALSE(s->working());

  // an address the host agent refuses
  s->setAddress(QStringLiteral("https:///no-host\n"));
  s->copyAddress();
  ASSERT_TRUE(idle(s));
  EXPECT_EQ(s->problem(), QStringLiteral("paste the project's https address"));

  // a listed project whose folder is there already
  fs::create_directories(home + "/alpha");
  ownHome();
  s->copyRepo(0);
  EXPECT_EQ(s->working(), QStringLiteral("Copying alpha to the server"));
  ASSERT_TRUE(idle(s));
  EXPECT_EQ(s->problem(), QStringLiteral("there is already a folder called alpha on this server"));
  EXPECT_EQ(page->addProjectSheet(), s) << "the sheet stays open and usable";
  EXPECT_EQ(vltest::readFile(home + "/gh.log"), logBefore) << "no clone was asked of gh";

  // the odd name reaches the host agent as one argument, unexpanded: its own refusal
  // comes back, not a shell's complaint
  s->copyRepo(1);
  ASSERT_TRUE(idle(s));
  EXPECT_EQ(s->problem(), QStringLiteral("that does not look like a GitHub project"));

  // with the folder gone the copy goes through and the page shows it
  fs::remove_all(home + "/alpha");
  s->copyRepo(0);
  ASSERT_TRUE(spinUntil([&] { return page->addProjectSheet() == nullptr; })) << s->problemText().toStdString();
  EXPECT_NE(vltest::readFile(home + "/gh.log").find("repo clone me/alpha " + home + "/alpha"), std::string::npos)
      << vltest::readFile(home + "/gh.log");
  EXPECT_TRUE(fs::exists(home + "/alpha/.git"));
  EXPECT_EQ(page->page(), HostDetailView::Page::project(QString::fromStdString(home + "/alpha")));
}
