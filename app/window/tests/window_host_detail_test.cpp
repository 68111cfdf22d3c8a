// The host page's controller over a real host store on a temporary folder (in-memory
// keyring), a link whose published values the test sets, a manual clock and a scene phase
// the test turns. Refreshes are counted as the link's `scanning` rises; the link's connect
// step fails at once, or waits on the clock while a test needs a refresh that runs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <stdexcept>

#include "HostPageTest.h"
#include "TestSupport.h"
#include "health/HealthSheet.h"
#include "health/ToolsSheet.h"
#include "launch/LaunchSheet.h"
#include "link/ProviderPack.h"
#include "store/Json.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"
#include "window/ViewTask.h"

using namespace vl::app;
using windowtest::titles;
using Page = HostDetailView::Page;

namespace {

// The title repeats the id, and `updated` is 100 unless a case passes its own, so chats built here
// differ by id and folder alone.
ChatInfo chat(const QString& id, const QString& dir, int64_t updated = 100) {
  ChatInfo c;
  c.id = id;
  c.dir = dir;
  c.title = id;
  c.updated = updated;
  return c;
}

// The branch and the number are fixed, so two calls with one path give equal records; the test
// that sets the same lists again relies on that equality.
RepoInfo repo(const QString& path) { return RepoInfo{path, QStringLiteral("main"), 0}; }

// A home folder is enough to count as known info for the menu. It lists no tools, so the agent
// tests build their own info instead.
HostInfo someInfo() {
  HostInfo i;
  i.home = QStringLiteral("/home/me");
  return i;
}

// Gives these tests their own suite name. make() is called by each test rather than by the
// fixture, so a test can write settings or set `hold` before the page exists.
class HostDetail : public windowtest::HostPageTest {};

// Keeps the order and any duplicates, so one comparison with a list checks both.
QStringList ids(const QList<ChatInfo>& chats) {
  QStringList out;
  for (const ChatInfo& c : chats) out << c.id;
  return out;
}
QStringList paths(const QList<RepoInfo>& repos) {
  QStringList out;
  for (const RepoInfo& r : repos) out << r.path;
  return out;
}

}  // namespace

TEST_F(HostDetail, ANewPageStartsFromTheInitialState) {
  // make() builds the page without showing it: appeared() is a separate call, and the zero
  // refreshes at the end of this test depend on its not having been made.
  HostDetailView& p = make();
  EXPECT_EQ(p.page(), Page::home());
  EXPECT_EQ(p.shown(), 12);
  EXPECT_TRUE(p.search().isEmpty());
  EXPECT_TRUE(p.found().isEmpty());
  EXPECT_TRUE(p.newName().isEmpty());
  EXPECT_TRUE(p.lastChatID().isEmpty());
  // One check covers six values: if any of them is set, the whole expression turns true.
  EXPECT_FALSE(p.keyEntry() || p.signIn() || p.launchFor() || p.renaming() || p.deleting() || p.chatProblem());
  const QVariantMap presented = p.presented();
  // Walks the map the page publishes instead of a list of names, so a field added to presented()
  // later is checked here too.
  for (const auto& [field, on] : presented.asKeyValueRange()) EXPECT_FALSE(on.toBool()) << field.toStdString();
  // QUuid writes its hex digits in lower case, so the upper-casing is part of the key's form and
  // the comparison fails without it.
  EXPECT_EQ(p.pollTask().key().toString(), QStringLiteral("poll-") + host.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(refreshes, 0) << "nothing loads before the page is shown";
}

TEST_F(HostDetail, PagesScopesAndKeyEntriesCompareByTheirIdentity) {
  EXPECT_EQ(Page::project(QStringLiteral("/a")), Page::project(QStringLiteral("/a")));
  // Paths compare as text: a trailing slash makes another page, though both carry the same title.
  EXPECT_NE(Page::project(QStringLiteral("/a")), Page::project(QStringLiteral("/a/")));
  // A project page with a null path is still a project page; the kind counts in the comparison,
  // not just the path.
  EXPECT_NE(Page::project(QString()), Page::home());
  EXPECT_NE(Page::chats(), Page::projects());
  EXPECT_EQ(Page::agents(), Page::agents());

  // A scope without a path stands for the whole server and has a fixed id; with a path, the path
  // itself is the id.
  EXPECT_EQ(HostDetailView::LaunchScope{}.id(), QStringLiteral("server"));
  EXPECT_EQ(HostDetailView::LaunchScope{QStringLiteral("/srv/app")}.id(), QStringLiteral("/srv/app"));
  HostDetailView::KeyEntry k;
  k.pack.id = QStringLiteral("claude");
  k.name = QStringLiteral("ANTHROPIC_API_KEY");
  // The pack's id and the key's name are joined with no separator.
  EXPECT_EQ(k.id(), QStringLiteral("claudeANTHROPIC_API_KEY"));
}

TEST_F(HostDetail, TitlesFollowThePage) {
  Host unnamed = host;
  // With the name cleared, the home title must fall back to box.example rather than come out
  // empty.
  unnamed.name.clear();
  struct Case {
    Page page;
    Host host;
    // For a project the title is the last part of the path, with a trailing slash ignored:
    // /home/me/app/ gives "app". The root has no last part, so "/" is shown as it is.
    QString title;
  } cases[] = {
      {Page::home(), host, QStringLiteral("box")},
      {Page::home(), unnamed, QStringLiteral("box.example")},
      {Page::chats(), host, QStringLiteral("Chats")},
      {Page::projects(), host, QStringLiteral("Projects")},
      {Page::agents(), host, QStringLiteral("Agents")},
      {Page::project(QStringLiteral("/home/me/app")), host, QStringLiteral("app")},
      {Page::project(QStringLiteral("/home/me/app/")), host, QStringLiteral("app")},
      {Page::project(QStringLiteral("/")), host, QStringLiteral("/")},
  };
  for (const Case& c : cases) EXPECT_EQ(HostDetailView::titleOf(c.page, c.host), c.title) << c.page.path().toStdString();
}

TEST_F(HostDetail, ShowPageAndBackResetTheListThenMove) {
  HostDetailView& p = make();
  // what a listener of the page sees at the moment the page changes
  int seenShown = -1;
  // Neither "unset" here nor -1 above can come from a reset page, so a signal that never fired
  // cannot pass for a correct one.
  QString seenSearch = QStringLiteral("unset");
  // The slot runs inside showPage(), at the moment of the signal. If the page moved first and
  // reset the list afterwards, it would record 40 and "needle" instead of 12 and an empty search.
  QObject::connect(&p, &HostDetailView::pageChanged, [&] {
    seenShown = p.shown();
    seenSearch = p.search();
  });
  // A project leads back to the project list, the other three pages to home. The cases share one
  // page object, so each starts from where the previous back() ended.
  struct Case {
    Page from;
    Page to;  // where Back leads
  } cases[] = {
      {Page::project(QStringLiteral("/srv/app")), Page::projects()},
      {Page::chats(), Page::home()},
      {Page::projects(), Page::home()},
      {Page::agents(), Page::home()},
  };
  for (const Case& c : cases) {
    // Moves both values off their defaults, otherwise the reset could not be seen.
    p.setShown(40);
    p.setSearch(QStringLiteral("needle"));
    p.showPage(c.from);
    EXPECT_EQ(p.page(), c.from);
    EXPECT_EQ(seenShown, 12);
    EXPECT_EQ(seenSearch, QString());
    EXPECT_TRUE(p.showsBack());
    EXPECT_FALSE(p.showsBottomBar());

    // showPage() has just reset both values, so they are changed again to test back() on its own.
    p.setShown(40);
    p.setSearch(QStringLiteral("needle"));
    p.back();
    EXPECT_EQ(p.page(), c.to);
    EXPECT_EQ(p.shown(), 12);
    EXPECT_TRUE(p.search().isEmpty());
  }
  // The last case ended on home, the one page of these without a Back button and with the bottom
  // bar.
  EXPECT_FALSE(p.showsBack());
  EXPECT_TRUE(p.showsBottomBar());
}

TEST_F(HostDetail, TheServerMenuHoldsWhatTheServerStateAllows) {
  HostDetailView& p = make();
  // The full menu in its order outside a project and with nothing hidden. The expectations below
  // are this list with entries inserted by position.
  const QStringList all{QStringLiteral("Refresh"), QStringLiteral("Agents"), QStringLiteral("How things start"),
                        QStringLiteral("Port forwarding"), QStringLiteral("Devices"), QStringLiteral("Health"),
                        QStringLiteral("Tools"), QStringLiteral("Edit server")};
  EXPECT_EQ(titles(p.menuItems()), (QStringList{QStringLiteral("Refresh"), QStringLiteral("Edit server")}))
      << "before the server's info is known";

  // Known info alone brings in the other entries; the link's state is not touched in this test.
  link->setHostInfo(someInfo());
  EXPECT_EQ(titles(p.menuItems()), all);

  p.showPage(Page::project(QStringLiteral("/srv/app")));
  QStringList onProject = all;
  // Index 3 lies between "How things start" and "Port forwarding", so the project's entry follows
  // the server's.
  onProject.insert(3, QStringLiteral("How this project starts"));
  EXPECT_EQ(titles(p.menuItems()), onProject);

  // a hidden record that names something, even what the server no longer lists
  hide({}, {QStringLiteral("/gone")});
  QStringList withHidden = onProject;
  // Counted in the list that already has the project entry: index 5 is the place after "Port
  // forwarding" and before "Devices".
  withHidden.insert(5, QStringLiteral("Hidden items"));
  EXPECT_EQ(titles(p.menuItems()), withHidden);
  // Saving a record with two empty lists takes the entry away again; a record that exists but
  // names nothing does not count.
  hide({}, {});
  EXPECT_EQ(titles(p.menuItems()), onProject);

  QStringList symbols;
  // A hidden chat id is enough for the hidden entry, just as the hidden project was above. The
  // page is still a project's, so this is the longest menu, with ten entries.
  hide({QStringLiteral("c")}, {});
  for (const QVariant& v : p.menuItems()) symbols << v.toMap().value(QStringLiteral("symbol")).toString();
  // The slider appears twice because the server's and the project's start entries share one
  // symbol.
  EXPECT_EQ(symbols, (QStringList{QStringLiteral("arrow.clockwise"), QStringLiteral("sparkles"),
                                  QStringLiteral("slider.horizontal.3"), QStringLiteral("slider.horizontal.3"),
                                  QStringLiteral("arrow.left.arrow.right"), QStringLiteral("eye.slash"),
                                  QStringLiteral("key"), QStringLiteral("checkmark.shield"), QStringLiteral("hammer"),
                                  QStringLiteral("pencil")}));
}

TEST_F(HostDetail, EditServerIsInTheMenuWhileTheConnectionIsStoppedAndAsksForTheEditor) {
  HostDetailView& p = make();
  // The info was never set, so the two entries that need none remain, and "Edit server" must be
  // one of them in this stopped state.
  link->setState(HostLinkState::hostKeyChanged(std::nullopt));
  int asked = 0;
  QObject::connect(&p, &HostDetailView::editServerRequested, [&] { ++asked; });
  const QVariantList items = p.menuItems();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[1].toMap().value(QStringLiteral("action")).toString(), QStringLiteral("editServer"));
  p.menuAction(QStringLiteral("editServer"));
  EXPECT_EQ(asked, 1);
  // The editor is asked for by a signal alone: the page sets no field of its own, so it has
  // nothing to dismiss afterwards.
  for (const auto& [field, value] : p.presented().asKeyValueRange()) EXPECT_FALSE(value.toBool()) << field.toStdString();
}

TEST_F(HostDetail, MenuItemsSetTheirFieldAndDismissingResetsIt) {
  HostDetailView& p = make();
  link->setHostInfo(someInfo());
  // The project page gives "launchProject" its scope: the page's path becomes the scope's id
  // further down.
  p.showPage(Page::project(QStringLiteral("/srv/app")));
  // Two actions lead to the one field launchFor; they differ in the scope it holds, which the
  // second half of the test looks at.
  struct Case {
    const char* action;
    const char* field;
  } cases[] = {
      {"launchServer", "launchFor"}, {"launchProject", "launchFor"}, {"forwards", "showForwards"},
      {"hidden", "showHidden"},      {"devices", "showDevices"},     {"health", "showHealth"},
      {"tools", "showTools"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    p.menuAction(QString::fromLatin1(c.action));
    const QVariantMap on = p.presented();
    // Compares each field with the name expected for this action, so a second sheet opened by
    // mistake fails as well.
    for (const auto& [field, value] : on.asKeyValueRange()) EXPECT_EQ(value.toBool(), field == QLatin1String(c.field)) << field.toStdString();
    // Also clears the way for the next case, which expects its own field to be the single one set.
    p.dismiss(QString::fromLatin1(c.field));
    EXPECT_FALSE(p.presented().value(QString::fromLatin1(c.field)).toBool());
  }

  p.menuAction(QStringLiteral("launchProject"));
  ASSERT_TRUE(p.launchFor());
  EXPECT_EQ(p.launchFor()->id(), QStringLiteral("/srv/app"));
  ASSERT_NE(p.launchSheet(), nullptr);
  EXPECT_TRUE(p.launchSheet()->isProject());
  EXPECT_FALSE(p.launchSheet()->loaded()) << "the sheet starts from its own starting state";
  // There is no dismiss in between: changing the scope while the sheet shows must replace the
  // sheet, so the pointer has to be fetched again.
  p.menuAction(QStringLiteral("launchServer"));
  ASSERT_NE(p.launchSheet(), nullptr);
  EXPECT_FALSE(p.launchSheet()->isProject()) << "another scope is another sheet";

  // This action moves the page and presents no sheet.
  p.menuAction(QStringLiteral("agents"));
  EXPECT_EQ(p.page(), Page::agents());
}

TEST_F(HostDetail, ServerSheetsStartFromTheirStartingState) {
  HostDetailView& p = make();
  // Both fields are set together, so the two sheets exist side by side and neither closes the
  // other.
  p.setShowHealth(true);
  p.setShowTools(true);
  ASSERT_NE(p.healthSheet(), nullptr);
  ASSERT_NE(p.toolsSheet(), nullptr);
  EXPECT_EQ(p.healthSheet()->title(), QStringLiteral("Health"));
  EXPECT_FALSE(p.healthSheet()->status() || p.healthSheet()->repos() || p.healthSheet()->problem() ||
               p.healthSheet()->problemNote() || p.healthSheet()->working());
  EXPECT_FALSE(p.healthSheet()->confirmRestart());
  // The tools sheet starts out as loading with an empty list, whereas the health sheet starts with
  // no status and not working.
  EXPECT_TRUE(p.toolsSheet()->loading());
  EXPECT_TRUE(p.toolsSheet()->tools().isEmpty());
  EXPECT_EQ(p.toolsSheet()->kinds(), (QStringList{QStringLiteral("AI"), QStringLiteral("Code"), QStringLiteral("Languages"),
                                                  QStringLiteral("Build"), QStringLiteral("Web"),
                                                  QStringLiteral("Databases"), QStringLiteral("Terminal")}));
  // the health sheet's tools link goes through the same field
  p.setShowTools(false);
  // showTools was set to false just before, so finding it true can come from this action alone.
  p.healthSheet()->actions().openTools();
  EXPECT_TRUE(p.showTools());
  p.healthSheet()->done();
  p.dismiss(QStringLiteral("showHealth"));
  // The sheet lives as long as its field is set; after the dismissal the accessor gives null, so
  // no pointer to it may be kept across that.
  EXPECT_EQ(p.healthSheet(), nullptr);
}

TEST_F(HostDetail, VisibleListsLeaveOutWhatIsHiddenByExactText) {
  HostDetailView& p = make();
  // The chats hold the awkward cases: one id twice, a chat with no folder, and "c", whose folder
  // differs from the one of "a" by a trailing slash.
  link->setChats({chat(QStringLiteral("a"), QStringLiteral("/srv/app")), chat(QStringLiteral("a"), QStringLiteral("/srv/app")),
                  chat(QStringLiteral("b"), QString(), 0), chat(QStringLiteral("c"), QStringLiteral("/srv/app/")),
                  chat(QStringLiteral("d"), QStringLiteral("/srv/other"))});
  link->setRepos({repo(QStringLiteral("/srv/app")), repo(QStringLiteral("/srv/app/")), repo(QString()),
                  repo(QStringLiteral("/srv/other"))});
  struct Case {
    const char* name;
    QStringList hiddenChats;
    // A hidden project takes its chats along. Hiding "/srv/app" drops both copies of "a" but
    // leaves "c", whose folder is "/srv/app/". Hiding "" drops the unnamed folder and chat "b",
    // since a null QString equals an empty one.
    QStringList hiddenProjects;
    QStringList chats;
    QStringList projects;
  } cases[] = {
      {"nothing hidden", {}, {}, {"a", "a", "b", "c", "d"}, {"/srv/app", "/srv/app/", "", "/srv/other"}},
      {"a chat id, both copies", {"a"}, {}, {"b", "c", "d"}, {"/srv/app", "/srv/app/", "", "/srv/other"}},
      {"a project and its chats, exact text only", {}, {"/srv/app"}, {"b", "c", "d"}, {"/srv/app/", "", "/srv/other"}},
      {"the empty folder", {}, {""}, {"a", "a", "c", "d"}, {"/srv/app", "/srv/app/", "/srv/other"}},
      {"paths not on the server", {"zz"}, {"/nowhere"}, {"a", "a", "b", "c", "d"}, {"/srv/app", "/srv/app/", "", "/srv/other"}},
      {"letter case differs", {"A"}, {"/SRV/APP"}, {"a", "a", "b", "c", "d"}, {"/srv/app", "/srv/app/", "", "/srv/other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is replaced as a whole, so cases do not add up: "a" is hidden in the second case
    // and back in the fourth.
    hide(c.hiddenChats, c.hiddenProjects);
    EXPECT_EQ(ids(p.visibleChats()), c.chats);
    EXPECT_EQ(paths(p.visibleProjects()), c.projects);
  }
  // a new list from the link is followed at once
  hide({QStringLiteral("d")}, {});
  // "d" stays hidden in the new list although its folder has changed, because it was hidden by its
  // id.
  link->setChats({chat(QStringLiteral("d"), QStringLiteral("/x")), chat(QStringLiteral("e"), QStringLiteral("/x"))});
  EXPECT_EQ(ids(p.visibleChats()), QStringList{QStringLiteral("e")});
}

TEST_F(HostDetail, TheSameListsAgainChangeNoRows) {
  HostDetailView& p = make();
  // Both lists are filled before the counters are connected, so the first fill is not counted.
  link->setChats({chat(QStringLiteral("a"), QStringLiteral("/srv/app"))});
  link->setRepos({repo(QStringLiteral("/srv/app"))});
  int chatsChanged = 0, projectsChanged = 0, rowsChanged = 0;
  QObject::connect(&p, &HostDetailView::visibleChatsChanged, [&] { ++chatsChanged; });
  QObject::connect(&p, &HostDetailView::visibleProjectsChanged, [&] { ++projectsChanged; });
  QObject::connect(&p, &HostDetailView::rowsChanged, [&] { ++rowsChanged; });
  // copies equal to what is there, and a hidden record that hides nothing listed
  link->setChats(QList<ChatInfo>{chat(QStringLiteral("a"), QStringLiteral("/srv/app"))});
  link->setRepos(QList<RepoInfo>{repo(QStringLiteral("/srv/app"))});
  // The record itself does change here, yet no visible list does, so no signal may follow.
  hide({QStringLiteral("zz")}, {});
  // Counts cannot be negative, so a sum of zero means that each of them is zero.
  EXPECT_EQ(chatsChanged + projectsChanged + rowsChanged, 0);
  // A real change to one list gives one list signal and one row signal, which also shows that the
  // counters were connected.
  link->setChats({});
  EXPECT_EQ(chatsChanged, 1);
  EXPECT_EQ(rowsChanged, 1);
}

TEST_F(HostDetail, FirstShowRefreshesOnceAndPageMovesLoadNothing) {
  HostDetailView& p = make();
  p.appeared();
  EXPECT_EQ(refreshes, 1);
  p.disappeared();
  // Showing the page a second time must not load again; the first-show refresh belongs to the
  // page's life, not to each appearance.
  p.appeared();
  p.showPage(Page::chats());
  p.back();
  // The clock stands still in this test, so the poll cannot add a refresh and any extra one would
  // come from the calls above or from the phase.
  phase.setState(Qt::ApplicationActive);
  phase.setState(Qt::ApplicationInactive);
  EXPECT_EQ(refreshes, 1);
}

TEST_F(HostDetail, RefreshWhileOneRunsStartsNothing) {
  // Set before appeared(), so that the connect step of the first refresh already waits on the
  // clock.
  hold = true;
  HostDetailView& p = make();
  p.appeared();
  // Without a refresh that is really running, the two attempts below would prove nothing.
  ASSERT_TRUE(link->scanning());
  p.refresh();
  p.menuAction(QStringLiteral("refresh"));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(connects, 1);
  // the page goes while the refresh runs: the refresh ends on its own
  page.reset();
  // Clearing `hold` keeps a later connect from waiting; the one that waits already is released by
  // moving the clock.
  hold = false;
  fx.clock.advance(std::chrono::hours(1));
  // The end of the refresh arrives through the event loop, so the test spins until `scanning`
  // falls. Still one connect afterwards: the refused attempts were dropped, not queued.
  EXPECT_TRUE(bridgetest::spinUntil([&] { return !link->scanning(); }));
  EXPECT_EQ(connects, 1);
}

TEST_F(HostDetail, ThePollRefreshesOnlyWhileConnectedAndInFront) {
  HostDetailView& p = make();
  p.appeared();
  ASSERT_EQ(refreshes, 1);
  // The cases run in order on one page, and the last repeats the first. It shows that a round
  // which refreshes nothing does not end the poll.
  struct Case {
    const char* name;
    bool active;
    bool connected;
    int more;
  } cases[] = {
      {"in front and connected", true, true, 1},
      {"in the background", false, true, 0},
      {"not connected", true, false, 0},
      {"in front again", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phase.setState(c.active ? Qt::ApplicationActive : Qt::ApplicationInactive);
    // Set anew in each round, because a refresh whose connect fails does not leave the link
    // connected.
    link->setState(c.connected ? HostLinkState::connected() : HostLinkState::idle());
    const int before = refreshes;
    // The poll's period is 20 s: 19 s bring nothing, one more second brings the tick. Each round
    // uses up exactly one period, so the next one starts aligned.
    fx.clock.advance(std::chrono::seconds(19));
    EXPECT_EQ(refreshes, before);
    fx.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(refreshes, before + c.more);
  }
  // off screen, the poll stops
  p.disappeared();
  const int before = refreshes;
  // Three whole periods, enough for a poll that is still running to show itself.
  fx.clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(refreshes, before);
}

TEST_F(HostDetail, SignInSheetClosedForgetsTheInfoRefreshesAndRereadsHealthLater) {
  HostDetailView& p = make();
  link->setHostInfo(someInfo());
  link->setState(HostLinkState::connected());
  link->healthWatch().markStale();
  // Two effects come at once, the forgotten info and one refresh. The health step follows 3 s
  // later, which is why the clock moves only after those checks.
  p.signInSheetClosed();
  EXPECT_FALSE(link->hostInfo().has_value());
  EXPECT_EQ(titles(p.menuItems()), (QStringList{QStringLiteral("Refresh"), QStringLiteral("Edit server")}));
  EXPECT_EQ(refreshes, 1);
  // the refresh ended offline; the state stays connected for the health step
  link->setState(HostLinkState::connected());
  // 2999 ms and then 1 ms put the reading at exactly 3 s, not merely somewhere before it.
  fx.clock.advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(link->healthWatch().stale());
  fx.clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(link->healthWatch().stale()) << "the stale health is read again";

  // the page going away during the wait: the wait still ends, and writes only to the link
  link->healthWatch().markStale();
  p.signInSheetClosed();
  link->setState(HostLinkState::connected());
  // The wait is pending when its page is destroyed, so what runs after it must hold the link and
  // not touch the page.
  page.reset();
  fx.clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(link->healthWatch().stale());
}

TEST_F(HostDetail, WhatAChatShowedOfTheAgentsSignInIsTheOneTruthOfEveryPage) {
  HostDetailView& p = make();
  // Found by id, so the test does not depend on where the provider stands in the table.
  const ProviderPack* claude = nullptr;
  for (const ProviderPack& pack : ProviderPack::all())
    if (pack.id == QLatin1String("claude")) claude = &pack;
  ASSERT_NE(claude, nullptr);
  HostInfo info;
  // An entry in `tools` means installed; being signed in is a separate mark, so the two can
  // disagree.
  info.tools.insert(QStringLiteral("claude"), ToolInfo{});
  info.signedIn.insert(QStringLiteral("claude"), true);  // a credentials file, which may be stale
  link->setHostInfo(info);
  EXPECT_EQ(p.providerRow(*claude).state, QStringLiteral("Ready"));
  EXPECT_TRUE(p.providersReady());

  int changes = 0;
  // Connected after the first info, so the counter starts with the chat's word.
  QObject::connect(link.get(), &HostLink::agentSetupChanged, [&] { ++changes; });
  // a chat's own turn was refused for want of a sign-in
  link->noteAgentSignedIn(QStringLiteral("claude"), false);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(link->agentSetup(), AgentSetup::notSignedIn);
  EXPECT_EQ(p.providerRow(*claude).state, QStringLiteral("Installed, not signed in"));
  EXPECT_EQ(p.providerRow(*claude).control, HostDetailView::ProviderRow::Control::signIn);
  EXPECT_FALSE(p.providersReady());
  link->noteAgentSignedIn(QStringLiteral("claude"), false);
  EXPECT_EQ(changes, 1) << "the same word again changes nothing";

  // the same info read again keeps the chat's word; the sign-in sheet's close forgets it
  link->setHostInfo(info);
  EXPECT_EQ(link->agentSetup(), AgentSetup::notSignedIn);
  // Clearing the info is what drops the chat's word. The same info set again afterwards therefore
  // counts as ready, where a moment ago it did not.
  link->setHostInfo(std::nullopt);
  EXPECT_EQ(link->agentSetup(), AgentSetup::unknown);
  link->setHostInfo(info);
  EXPECT_EQ(link->agentSetup(), AgentSetup::ready);

  // installed nowhere: not installed, whatever a chat said
  HostInfo none;
  link->setHostInfo(none);
  // Even a positive word cannot make an agent ready when the info lists no such tool: being
  // installed is decided first.
  link->noteAgentSignedIn(QStringLiteral("claude"), true);
  EXPECT_EQ(link->agentSetup(), AgentSetup::notInstalled);
  EXPECT_EQ(p.providerRow(*claude).state, QStringLiteral("Not installed"));
}

TEST_F(HostDetail, RefreshAndTheAgentsPageReadTheServersInfoAgain) {
  HostDetailView& p = make();
  link->setHostInfo(HostInfo{});
  // Starts from a flag known to be down, so that a rise can be put down to one page move or one
  // call.
  link->clearInfoStale();
  // The counter-case: moving to another page leaves the flag down, so it is the agents page that
  // raises it and not page moves in general.
  p.showPage(Page::chats());
  EXPECT_FALSE(link->infoStale());
  p.showPage(Page::agents());
  EXPECT_TRUE(link->infoStale()) << "an agent may have been installed outside the app";
  link->clearInfoStale();
  p.refresh();
  EXPECT_TRUE(link->infoStale());
  link->clearInfoStale();
  // The menu's action is tried apart from the direct call, since both ways of refreshing must ask
  // for the info again.
  p.menuAction(QStringLiteral("refresh"));
  EXPECT_TRUE(link->infoStale());
}

TEST_F(HostDetail, TheLastChatIsReadOnShowAndFollowsChatSelections) {
  // Written before the page exists, yet the page starts without it: the stored value is read by
  // appeared() and not during construction.
  settings.setLastChat(host.id, QStringLiteral("before"));
  HostDetailView& p = make();
  EXPECT_TRUE(p.lastChatID().isEmpty());
  p.appeared();
  EXPECT_EQ(p.lastChatID(), QStringLiteral("before"));

  SessionTarget shell = HostDetailView::serverShell(host.id);
  SessionTarget chatTarget(host.id, chat(QStringLiteral("c1"), QStringLiteral("/srv/app")));
  // Marked as a chat but without a resume id, so there is nothing yet to remember or to watch.
  SessionTarget newChat = shell;
  newChat.name = QStringLiteral("n-0123456789ab");
  newChat.chat = true;
  // The reverse of the case above: a resume id without the chat mark.
  SessionTarget terminalWithResume = shell;
  terminalWithResume.resume = QStringLiteral("t1");
  // Two rules side by side. The watched id follows the target's resume id, even for a terminal,
  // and is cleared without one. The last chat changes only for a chat that has an id: "t1" is
  // watched, but "c1" stays the last.
  struct Case {
    const char* name;
    std::optional<SessionTarget> target;
    std::optional<QString> watching;
    QString last;
  } cases[] = {
      {"a chat", chatTarget, QStringLiteral("c1"), QStringLiteral("c1")},
      {"a terminal", shell, std::nullopt, QStringLiteral("c1")},
      {"a terminal that resumes", terminalWithResume, QStringLiteral("t1"), QStringLiteral("c1")},
      {"a new chat without an id", newChat, std::nullopt, QStringLiteral("c1")},
      {"nothing", std::nullopt, std::nullopt, QStringLiteral("c1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put in place before each case, so that an empty result proves the selection cleared it.
    link->healthWatch().setWatching(QStringLiteral("stale"));
    p.selectionChanged(c.target);
    EXPECT_EQ(link->healthWatch().watching(), c.watching);
    EXPECT_EQ(p.lastChatID(), c.last);
    // The stored value has to move together with the page's own, or the next page would start from
    // an older chat.
    EXPECT_EQ(settings.lastChat(host.id), c.last);
  }
  // choosing a row writes the window's selection
  p.choose(0);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->name, QStringLiteral("vl"));
}
