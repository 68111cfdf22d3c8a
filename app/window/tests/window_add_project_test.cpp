// The add-project sheet without a view: tables for the project list's filter, the name
// rule, the address rule and the GitHub choice; then the sheet's load and its three
// actions over a stand-in server on the manual clock (what is sent, the working texts,
// failures and notes, and actions that outlive the sheet), and the host page's part.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "LaunchTestSupport.h"
#include "WindowTestSupport.h"
#include "link/HelperError.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/AddProjectSheet.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

using namespace vl::app;
using namespace std::chrono_literals;

namespace {

GitHubRepo gh(const QString& nameWithOwner, bool present = false, std::optional<QString> description = std::nullopt) {
  GitHubRepo r;
  r.nameWithOwner = nameWithOwner;
  r.name = nameWithOwner.section('/', 1);
  r.present = present;
  r.description = std::move(description);
  return r;
}

QString names(const QList<GitHubRepo>& repos) {
  QStringList out;
  for (const GitHubRepo& r : repos) out << r.nameWithOwner;
  return out.join(' ');
}

}  // namespace

TEST(AddProjectRules, VisibleReposMatchNameWithOwnerOnly) {
  GitHubRepo described = gh("me/api", false, QStringLiteral("billing service"));
  const QList<GitHubRepo> repos{gh("me/Billing"), described, gh("me/web", true), gh("team/billing-ui"), gh("me/Billing")};
  struct Case {
    const char* search;
    const char* shown;
  };
  const Case cases[] = {
      {"", "me/Billing me/api team/billing-ui me/Billing"},
      {"  bILLing\t", "me/Billing team/billing-ui me/Billing"},
      {"service", ""},      // the description alone does not match
      {"web", ""},          // already on the server
      {"me/", "me/Billing me/api me/Billing"},
      {"\nme", ""},         // line breaks stay in the query
      {"team/", "team/billing-ui"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names(AddProjectSheet::visibleRepos(repos, QString::fromUtf8(c.search))), QString::fromUtf8(c.shown))
        << c.search;

  QList<GitHubRepo> many;
  for (int i = 0; i < 75; ++i) many << gh(QStringLiteral("me/p%1").arg(i), i == 3);
  const QList<GitHubRepo> shown = AddProjectSheet::visibleRepos(many, QString());
  ASSERT_EQ(shown.size(), 60);
  EXPECT_EQ(shown.front().nameWithOwner, QStringLiteral("me/p0"));
  EXPECT_EQ(shown.back().nameWithOwner, QStringLiteral("me/p60")) << "the present one is skipped before the cut";
}

TEST(AddProjectRules, NameRuleOnTheNameAsTyped) {
  const QString sixtyFour(64, QLatin1Char('a'));
  struct Case {
    QString name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {"7", true},
      {"my-new_app.v2", true},
      {sixtyFour, true},
      {sixtyFour + "a", false},
      {"", false},
      {".hidden", false},
      {"-x", false},
      {"_x", false},
      {"my app", false},
      {"app ", false},
      {" app", false},
      {"app\n", false},
      {QString::fromUtf8("café"), false},
      {"a/b", false},
      {"it's", false},
      {"$(x)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AddProjectSheet::nameIsValid(c.name), c.valid) << c.name.toStdString();
}

TEST(AddProjectRules, AddressIsEnabledSentTrimmedAndRefusedWithAUserPart) {
  struct Case {
    QString address;
    bool enabled;
    QString sent;
    bool userPart;
  };
  const Case cases[] = {
      {"https://github.com/me/app", true, "https://github.com/me/app", false},
      {"HTTPS://github.com/me/app", true, "HTTPS://github.com/me/app", false},
      {"http://github.com/me/app", false, "http://github.com/me/app", false},
      {" https://github.com/me/app", false, "https://github.com/me/app", false},
      {"https://github.com/me/app \n", true, "https://github.com/me/app", false},
      {"https://ghp_token@github.com/me/app", true, "https://ghp_token@github.com/me/app", true},
      {"https://me:secret@github.com/me/app", true, "https://me:secret@github.com/me/app", true},
      {"https://github.com/me/app@v2", true, "https://github.com/me/app@v2", false},
      {"https://github.com?x=a@b", true, "https://github.com?x=a@b", false},
      {"https://git.example.org/a#x@y", true, "https://git.example.org/a#x@y", false},
      {"", false, "", false},
  };
  for (const Case& c : cases) {
    const std::string name = c.address.toStdString();
    EXPECT_EQ(AddProjectSheet::addressEnabled(c.address), c.enabled) << name;
    EXPECT_EQ(AddProjectSheet::sentAddress(c.address), c.sent) << name;
    EXPECT_EQ(AddProjectSheet::hasUserPart(c.address), c.userPart) << name;
  }
}

TEST(AddProjectRules, GitHubChoice) {
  const GitHubStatus in{true, true, QStringLiteral("me")};
  const GitHubStatus out{true, false, QString()};
  struct Case {
    bool onGitHub;
    std::optional<GitHubStatus> status;
    bool isPrivate;
    const char* choice;
  };
  const Case cases[] = {
      {true, in, true, "private"},   {true, in, false, "public"},  {false, in, true, "none"},
      {false, in, false, "none"},    {true, out, true, "none"},    {true, std::nullopt, true, "none"},
      {true, std::nullopt, false, "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AddProjectSheet::gitHubChoice(c.onGitHub, c.status, c.isPrivate), QString::fromUtf8(c.choice))
        << c.onGitHub << c.status.has_value() << c.isPrivate;
}

namespace {

// A sheet over a stand-in server: each call is recorded and answers after `delay` on the
// manual clock; `fail` makes the next project call throw the host agent's text.
class AddProjectTest : public ::testing::Test {
 protected:
  AddProjectTest() {
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings, QString());
    page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
  }
  ~AddProjectTest() override {
    sheet.reset();
    page.reset();
    link.reset();
  }
  AddProjectSheet::Actions actions() {
    AddProjectSheet::Actions a;
    a.status = [this]() -> QCoro::Task<GitHubStatus> {
      calls << "status";
      co_await fx.clock.sleep(delay);
      if (!statusFailure.isEmpty()) throw HelperError::failed(statusFailure);
      co_return status;
    };
    a.repos = [this]() -> QCoro::Task<QList<GitHubRepo>> {
      calls << "repos";
      co_await fx.clock.sleep(delay);
      if (reposFail) throw std::runtime_error("list");
      co_return repos;
    };
    const auto made = [this](QString call) -> QCoro::Task<ProjectMade> {
      calls << call;
      co_await fx.clock.sleep(delay);
      if (!fail.isEmpty()) throw HelperError::failed(std::exchange(fail, QString()));
      co_return reply;
    };
    a.cloneRepo = [made](QString repo) { return made("cloneRepo " + repo); };
    a.cloneURL = [made](QString url) { return made("cloneURL " + url); };
    a.newProject = [made](QString name, QString choice) { return made("newProject " + name + " " + choice); };
    a.refresh = [this]() -> QCoro::Task<void> {
      calls << "refresh";
      co_await fx.clock.sleep(delay);
    };
    return a;
  }
  void makeSheet() {
    AddProjectSheet::Callbacks c;
    c.added = [this](QString path) { added << path; };
    c.signIn = [this] { calls << (sheet ? "signIn" : "signIn after"); };
    c.dismiss = [this] {
      calls << "dismiss";
      ++dismissed;
    };
    sheet = std::make_unique<AddProjectSheet>(link, std::move(c));
    sheet->setActions(actions());
    sheet->load();
  }
  void settle(std::chrono::milliseconds d = 1s) {
    fx.clock.advance(d);
    QCoreApplication::processEvents();
  }

  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  ScenePhase phase;
  Host host;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<HostDetailView> page;
  std::unique_ptr<AddProjectSheet> sheet;
  std::chrono::milliseconds delay{1000};
  GitHubStatus status{true, true, QStringLiteral("me")};
  QString statusFailure;
  QList<GitHubRepo> repos{gh("me/alpha"), gh("me/beta", true)};
  bool reposFail = false;
  QString fail;
  ProjectMade reply{QStringLiteral("/home/me/alpha"), std::nullopt};
  QStringList calls;
  QStringList added;
  int dismissed = 0;
};

}  // namespace

TEST_F(AddProjectTest, LoadSignedInListsTheProjects) {
  makeSheet();
  EXPECT_TRUE(sheet->loading());
  EXPECT_EQ(sheet->mode(), AddProjectSheet::Mode::github);
  settle();
  EXPECT_TRUE(sheet->loading()) << "still waiting for the list";
  EXPECT_TRUE(sheet->signedIn());
  settle();
  EXPECT_FALSE(sheet->loading());
  EXPECT_EQ(calls, QStringList({"status", "repos"}));
  EXPECT_EQ(names(AddProjectSheet::visibleRepos(sheet->repos(), sheet->search())), QStringLiteral("me/alpha"));
  EXPECT_TRUE(sheet->onGitHub());
  EXPECT_EQ(sheet->gitHubFooter(), QStringLiteral("Only you can see it on GitHub."));
  sheet->setIsPrivate(false);
  EXPECT_EQ(sheet->gitHubFooter(), QStringLiteral("Anyone will be able to see it on GitHub."));
  sheet->setOnGitHub(false);
  EXPECT_EQ(sheet->gitHubFooter(), QString());
  EXPECT_FALSE(sheet->problem());
}

TEST_F(AddProjectTest, LoadFailuresAndAServerNotSignedIn) {
  struct Case {
    const char* what;
    GitHubStatus status;
    QString statusFailure;
    bool reposFail;
    QStringList calls;
    std::optional<QString> problem;
    bool onGitHub;
    bool known;
    QString empty;
  };
  const QList<Case> cases = {
      {"status fails", {}, "gh: not found", false, {"status"}, QStringLiteral("gh: not found"), false, false, {}},
      {"not signed in", {true, false, {}}, {}, false, {"status"}, std::nullopt, false, true, {}},
      {"list fails", {true, true, "me"}, {}, true, {"status", "repos"}, std::nullopt, true, true,
       QStringLiteral("No projects found on your GitHub.")},
  };
  for (const Case& c : cases) {
    calls.clear();
    status = c.status;
    statusFailure = c.statusFailure;
    reposFail = c.reposFail;
    makeSheet();
    settle();
    settle();
    EXPECT_FALSE(sheet->loading()) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
    EXPECT_EQ(sheet->problem(), c.problem) << c.what;
    EXPECT_EQ(sheet->onGitHub(), c.onGitHub) << c.what;
    EXPECT_EQ(sheet->statusKnown(), c.known) << c.what;
    EXPECT_TRUE(sheet->repos().isEmpty()) << c.what;
    if (!c.empty.isEmpty()) {
      EXPECT_EQ(sheet->emptyText(), c.empty) << c.what;
    }
    if (!sheet->signedIn()) {
      EXPECT_EQ(sheet->gitHubFooter(),
                QStringLiteral("Sign this server in to GitHub to turn this on. The project can be added to GitHub later."))
          << c.what;
    }
  }
}

TEST_F(AddProjectTest, ActionsSendWhatThePartSaysAndShowTheirWork) {
  makeSheet();
  settle();
  settle();
  // copying a listed project
  sheet->copyRepo(0);
  EXPECT_EQ(sheet->working(), QStringLiteral("Copying alpha to the server"));
  sheet->create();  // a second action cannot start while one runs
  settle();
  EXPECT_EQ(calls.mid(2), QStringList({"cloneRepo me/alpha", "refresh"}));
  EXPECT_TRUE(sheet->working()) << "working until the refresh is over";
  settle();
  EXPECT_FALSE(sheet->working());
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(added, QStringList{"/home/me/alpha"});

  // a failure: the host agent's text, the form usable again; the next action clears it
  calls.clear();
  fail = QStringLiteral("there is already a folder called alpha on this server");
  sheet->setAddress(QStringLiteral("https://github.com/o/alpha.git \n"));
  sheet->copyAddress();
  EXPECT_EQ(sheet->working(), QStringLiteral("Copying the project to the server"));
  settle();
  EXPECT_EQ(calls, QStringList{"cloneURL https://github.com/o/alpha.git"});
  EXPECT_FALSE(sheet->working());
  EXPECT_EQ(sheet->problem(), QStringLiteral("there is already a folder called alpha on this server"));
  EXPECT_EQ(added.size(), 1);

  // a user part never leaves the app
  calls.clear();
  sheet->setAddress(QStringLiteral("https://ghp_secret@github.com/o/alpha"));
  sheet->copyAddress();
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_FALSE(sheet->working());
  EXPECT_EQ(sheet->problem(), QStringLiteral("paste the project's https address"));

  // a new project with a note: the sheet stays open with it, the page still gets the path
  sheet->setMode(AddProjectSheet::Mode::new_);
  EXPECT_EQ(sheet->address(), QStringLiteral("https://ghp_secret@github.com/o/alpha")) << "switching keeps every field";
  sheet->setName(QStringLiteral("it's $x"));
  sheet->create();
  EXPECT_TRUE(calls.isEmpty()) << "an invalid name sends nothing";
  sheet->setName(QStringLiteral("my-app"));
  sheet->setIsPrivate(false);
  reply = ProjectMade{QStringLiteral("/home/me/my-app"), QStringLiteral("GitHub said: HTTP 403")};
  dismissed = 0;
  sheet->create();
  EXPECT_EQ(sheet->working(), QStringLiteral("Creating my-app"));
  EXPECT_FALSE(sheet->problem()) << "each action clears the last problem";
  settle();
  settle();
  EXPECT_EQ(calls, QStringList({"newProject my-app public", "refresh"}));
  EXPECT_EQ(sheet->problem(), QStringLiteral("GitHub said: HTTP 403"));
  EXPECT_EQ(dismissed, 0);
  EXPECT_EQ(added.last(), QStringLiteral("/home/me/my-app"));

  // an empty note is no note
  reply.note = QString();
  sheet->create();
  settle();
  settle();
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(sheet->problem());
}

TEST_F(AddProjectTest, TheSameProjectListedTwiceShowsTwiceAndCopiesByRow) {
  repos = {gh("me/twin"), gh("me/twin"), gh("me/other")};
  makeSheet();
  settle();
  settle();
  EXPECT_EQ(sheet->visibleRepoRows().size(), 3);
  sheet->setSearch(QStringLiteral("oth"));
  sheet->copyRepo(0);
  settle();
  EXPECT_EQ(calls.mid(2, 1), QStringList{"cloneRepo me/other"});
}

TEST_F(AddProjectTest, AnActionOutlivesTheSheet) {
  makeSheet();
  settle();
  settle();
  sheet->setMode(AddProjectSheet::Mode::new_);
  sheet->setName(QStringLiteral("late"));
  reply = ProjectMade{QStringLiteral("/home/me/late"), QStringLiteral("a note for nobody")};
  sheet->create();
  sheet->cancel();
  EXPECT_EQ(dismissed, 1);
  sheet.reset();
  settle();
  settle();
  EXPECT_EQ(calls.mid(2), QStringList({"newProject late private", "dismiss", "refresh"}));
  EXPECT_EQ(added, QStringList{"/home/me/late"});
  EXPECT_EQ(dismissed, 1) << "the gone sheet does not dismiss again";
}

TEST_F(AddProjectTest, SignInClosesTheSheetFirst) {
  status = GitHubStatus{true, false, QString()};
  makeSheet();
  settle();
  calls.clear();
  sheet->signInToGitHub();
  EXPECT_EQ(calls, QStringList({"dismiss", "signIn"}));
}

TEST_F(AddProjectTest, TheHostPageShowsTheNewProjectWithAFreshList) {
  page->showPage(HostDetailView::Page::chats());
  page->setShown(37);
  page->setSearch(QStringLiteral("old"));
  page->setShowAddProject(true);
  ASSERT_NE(page->addProjectSheet(), nullptr);
  page->projectAdded(QStringLiteral("/home/me/new"));
  EXPECT_EQ(page->page(), HostDetailView::Page::project(QStringLiteral("/home/me/new")));
  EXPECT_EQ(page->shown(), HostDetailView::kShownStep);
  EXPECT_EQ(page->search(), QString());
  page->dismiss(QStringLiteral("showAddProject"));
  EXPECT_EQ(page->addProjectSheet(), nullptr);
}
