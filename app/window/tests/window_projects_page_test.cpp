// The Projects, project and Agents pages without a view: the project order over a table of
// chats and folder names, the Projects page's placeholder, rows and hidden count, the
// picker's order, one project's chats (exact folder only, search kept), and the Agents
// page's rows in their order.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>

#include "LaunchTestSupport.h"
#include "WindowTestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/ProjectsPage.h"
#include "window/ScenePhase.h"

using namespace vl::app;

namespace {

// Checks how chats and folders turn into the lists the pages show, flattening each list into one
// space-joined string so that content and order are compared together. The first test calls
// projectOrder on literal lists. The others build a page over a link in the fixture, push repos,
// chats, busy and setup texts into that link through its setters, and read the page back. Hidden
// items take another way, through the store under the host's id. Chat times are offsets from this
// one fixed second.
constexpr int64_t kNow = 1'700'000'000;

// Chats made without a time tie at kNow, so a test that cares about their order has to pass one.
// The titles are equal too; rows are told apart by id.
ChatInfo chat(const QString& id, const QString& dir, int64_t updated = kNow) {
  ChatInfo c;
  c.id = id;
  c.dir = dir;
  c.title = QStringLiteral("t");
  c.updated = updated;
  return c;
}

RepoInfo repo(const QString& path, const QString& branch = QStringLiteral("main")) { return RepoInfo{path, branch, 0}; }

// The separator is a space, so a path with a space in it would read as two.
QString paths(const QList<RepoInfo>& repos) {
  QStringList out;
  for (const RepoInfo& r : repos) out << r.path;
  return out.join(' ');
}

}  // namespace

TEST(ProjectOrder, NewestChatFirstThenFolderNameIgnoringCaseThenServerOrder) {
  struct Case {
    const char* what;
    QList<RepoInfo> projects;
    QList<ChatInfo> chats;
    const char* order;
  };
  // In the third case /srv/a has kNow - 10 and kNow, /srv/b has kNow - 5: by its first chat /srv/a
  // would lose, by its greatest time it wins. Names compare by the last path component, so api and
  // Billing come before Zeta although /a/Zeta is the smallest whole path.
  const QList<Case> cases = {
      {"no chats: by folder name in any case", {repo("/srv/Billing"), repo("/srv/api"), repo("/a/Zeta")}, {},
       "/srv/api /srv/Billing /a/Zeta"},
      {"the newest chat's folder first",
       {repo("/srv/api"), repo("/srv/Billing"), repo("/srv/web")},
       {chat("1", "/srv/web", kNow - 100), chat("2", "/srv/Billing", kNow - 50)},
       "/srv/Billing /srv/web /srv/api"},
      {"a folder's greatest time counts, wherever it stands in the list",
       {repo("/srv/a"), repo("/srv/b")},
       {chat("1", "/srv/a", kNow - 10), chat("2", "/srv/b", kNow - 5), chat("3", "/srv/a", kNow)},
       "/srv/a /srv/b"},
      {"chats in subfolders or elsewhere count for no project",
       {repo("/srv/b"), repo("/srv/a")},
       {chat("1", "/srv/b/sub", kNow), chat("2", "/tmp", kNow)},
       "/srv/a /srv/b"},
      {"equal names keep the server's order",
       {repo("/two/app", "second"), repo("/one/App", "first"), repo("/three/app", "third")}, {},
       "/two/app /one/App /three/app"},
      {"equal times fall back to the name", {repo("/srv/b"), repo("/srv/a")},
       {chat("1", "/srv/b", kNow), chat("2", "/srv/a", kNow)}, "/srv/a /srv/b"},
      {"trailing slashes do not hide the name", {repo("/srv/zed/"), repo("/srv/alpha/")}, {}, "/srv/alpha/ /srv/zed/"},
      {"empty", {}, {chat("1", "/srv/a")}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(paths(projectOrder(c.projects, c.chats)), QString::fromUtf8(c.order)) << c.what;
}

namespace {

class ProjectsPageTest : public ::testing::Test {
 protected:
  ProjectsPageTest() {
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings, QString());
    page = windowtest::hostPage(link, HostDetailView::Selection{}, *fx.store, settings, phase, fx.clock);
  }
  // The page goes before the link it was built on, and both before the store, settings and phase,
  // which are members and end after this body.
  ~ProjectsPageTest() override {
    page.reset();
    link.reset();
  }
  ProjectsPage& projects() { return page->projectsPage(); }
  QString rowPaths() {
    QStringList out;
    for (const QVariant& v : projects().projectRows()) out << v.toMap().value("path").toString();
    return out.join(' ');
  }
  // A chat row gives its id, with "+folder" if it would show its folder; headers and placeholders
  // give their text behind a prefix, and rows of other kinds add nothing. An expected id without
  // "+folder" therefore also checks that the folder line is off.
  QString chatIDs() {
    QStringList out;
    for (const ChatListRow& r : projects().chatRows().rows()) {
      if (r.kind == ChatListRow::Kind::chat) out << r.chat.id + (r.showFolder ? "+folder" : "");
      else if (r.kind == ChatListRow::Kind::header) out << "H:" + r.text;
      else if (r.kind == ChatListRow::Kind::placeholder) out << "P:" + r.text;
    }
    return out.join(' ');
  }
  QString agents() {
    QStringList out;
    for (const AgentsRow& r : projects().agentsRows())
      out << (r.kind == AgentsRow::Kind::provider ? "provider:" : r.kind == AgentsRow::Kind::busy ? "busy:" : "message:") +
                 r.text;
    return out.join(' ');
  }
  // Starts from the host's stored record and replaces just the two lists, so its other content is
  // kept. A call sets whole lists: entries hidden by an earlier call are gone unless passed again.
  void hide(const QStringList& chats, const QStringList& folders) {
    HiddenItems h = fx.store->hidden(host.id);
    h.chats = chats;
    h.projects = folders;
    fx.store->saveHidden(h);
  }

  launchtest::StoreOnDisk fx;
  // The path comes from fx, so fx has to be declared first: members are built in declaration
  // order.
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  ScenePhase phase;
  Host host;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<HostDetailView> page;
};

}  // namespace

TEST_F(ProjectsPageTest, PlaceholderOnlyWithoutVisibleProjects) {
  link->setScanning(true);
  EXPECT_EQ(projects().placeholder(), QStringLiteral("Loading"));
  link->setScanning(false);
  EXPECT_EQ(projects().placeholder(), QStringLiteral("No projects on this server yet"));
  link->setRepos({repo("/srv/api")});
  EXPECT_EQ(projects().placeholder(), QString());
  link->setScanning(true);
  EXPECT_EQ(projects().placeholder(), QString()) << "a scan with projects listed shows them";
  link->setScanning(false);
  hide({}, {"/srv/api"});
  // The project is still listed on the link, but the placeholder goes by the visible list, which
  // is now empty.
  EXPECT_EQ(projects().placeholder(), QStringLiteral("No projects on this server yet"));
}

TEST_F(ProjectsPageTest, RowsPickerAndHiddenCountFollowTheVisibleLists) {
  link->setRepos({repo("/srv/Billing"), repo("/srv/api"), repo("/srv/web"), repo("/srv/old")});
  link->setChats({chat("1", "/srv/web", kNow - 10), chat("2", "/srv/old", kNow), chat("3", "/srv/api", kNow - 20)});
  // /srv/old leads with kNow, then web with kNow - 10 and api with kNow - 20; Billing has no chat
  // and comes last.
  EXPECT_EQ(rowPaths(), QStringLiteral("/srv/old /srv/web /srv/api /srv/Billing"));
  EXPECT_EQ(projects().hiddenCount(), 0);

  int reordered = 0;
  QObject::connect(page.get(), &HostDetailView::projectOrderChanged, [&] { ++reordered; });
  // a hidden chat counts for nothing, a hidden project is left out with its chats
  hide({"1"}, {"/srv/old"});
  // Chat 1 was the one chat of /srv/web. With it hidden, web falls back among the folders without
  // chats, where Billing sorts before it; api keeps its chat and leads.
  EXPECT_EQ(rowPaths(), QStringLiteral("/srv/api /srv/Billing /srv/web"));
  EXPECT_EQ(paths(page->pickerProjects()), QStringLiteral("/srv/api /srv/Billing /srv/web"));
  EXPECT_EQ(projects().hiddenCount(), 1);
  // A lower bound, because one change may be announced more than once; what counts is that the
  // picker hears of it.
  EXPECT_GE(reordered, 1);

  // a new chat moves its project up in the picker as on the page
  reordered = 0;
  link->setChats({chat("3", "/srv/api", kNow - 20), chat("4", "/srv/web", kNow + 5)});
  EXPECT_EQ(paths(page->pickerProjects()), QStringLiteral("/srv/web /srv/api /srv/Billing"));
  EXPECT_EQ(page->pickerProjectRows().front().toMap().value("name").toString(), QStringLiteral("web"));
  EXPECT_GE(reordered, 1);
}

TEST_F(ProjectsPageTest, ProjectPageListsExactlyItsFolderWithoutTheFolderLine) {
  link->setRepos({repo("/srv/app")});
  // /srv/app/sub and /srv/apple both begin with the text /srv/app, so matching by prefix would let
  // them in.
  link->setChats({chat("a1", "/srv/app"), chat("sub", "/srv/app/sub"), chat("other", "/srv/apple"),
                  chat("a2", "/srv/app", kNow - 10), chat("hidden", "/srv/app")});
  hide({"hidden"}, {});
  EXPECT_EQ(chatIDs(), QString()) << "off a project's page the list is empty";

  page->showPage(HostDetailView::Page::project(QStringLiteral("/srv/app")));
  EXPECT_EQ(chatIDs(), QStringLiteral("H:Today a1 a2"));

  // the Chats page's filter is not applied here, but the search is read: its finds in
  // other chats of the folder stand under "In messages"
  ChatInfo found = chat("f1", "/srv/app");
  // The titles are all "t", so filtering by this search would drop a1 and a2; both stay, and the
  // find is added under its own header.
  page->setSearch(QStringLiteral("zzz"));
  page->setFound({found});
  EXPECT_EQ(chatIDs(), QStringLiteral("H:Today a1 a2 H:In messages f1"));

  // with no chats the placeholder reads the search
  page->setPage(HostDetailView::Page::project(QStringLiteral("/srv/empty")));
  page->setFound({});
  EXPECT_EQ(chatIDs(), QStringLiteral("P:Nothing matches"));
  // Unlike setPage above, showPage clears the search, even for the page already shown, and the
  // placeholder changes with it.
  page->showPage(HostDetailView::Page::project(QStringLiteral("/srv/empty")));
  EXPECT_EQ(page->search(), QString());
  EXPECT_EQ(chatIDs(), QStringLiteral("P:No chats yet"));
}

TEST_F(ProjectsPageTest, AgentsRowsKeepTheirOrder) {
  EXPECT_EQ(agents(), QString()) << "before the server's info no providers";
  link->setBusy(QStringLiteral("Installing Codex"));
  link->setSetupMessage(QStringLiteral("Install did not finish: <b>no</b>"));
  EXPECT_EQ(agents(), QStringLiteral("busy:Installing Codex message:Install did not finish: <b>no</b>"));
  // A default HostInfo is enough for both provider rows to appear, and they go in front of the
  // rows already there.
  link->setHostInfo(HostInfo{});
  EXPECT_EQ(agents(), QStringLiteral("provider:claude provider:codex busy:Installing Codex message:Install did not finish: <b>no</b>"));
  link->setBusy(std::nullopt);
  EXPECT_EQ(agents(), QStringLiteral("provider:claude provider:codex message:Install did not finish: <b>no</b>"));
  const QVariantMap first = projects().agentsRowValues().front().toMap();
  EXPECT_EQ(first.value("kind").toString(), QStringLiteral("provider"));
  EXPECT_EQ(first.value("name").toString(), QStringLiteral("Claude Code"));
}
