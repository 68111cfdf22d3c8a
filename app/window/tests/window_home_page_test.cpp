// The home page's values over the host page's controller: a real host store on a temporary
// folder, a link whose published values the test sets, and a manual clock that also drives
// the badge's background health check (the link's connect step fails at once).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <stdexcept>

#include "HostPageTest.h"
#include "TestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HomePage.h"
#include "window/HostDetailView.h"
#include "window/HostTargets.h"
#include "window/ScenePhase.h"
#include "window/ViewTask.h"

using namespace vl::app;
using Page = HostDetailView::Page;

namespace vl::app {
// From sessions/ChatGroups.h, whose chat-group namespace shares the host page's name.
QDateTime chatMoment(int64_t updated);
QString relativeTime(const QDateTime& point, const Clock& clock);
}  // namespace vl::app

namespace {

class HomePageTest : public windowtest::HostPageTest {
 protected:
  ChatInfo chat(const QString& id, const QString& dir, std::optional<QString> status = std::nullopt) {
    ChatInfo c;
    c.id = id;
    c.dir = dir;
    c.title = QStringLiteral("Title of ") + id;
    c.updated = std::chrono::duration_cast<std::chrono::seconds>(fx.clock.now().time_since_epoch()).count() - 7200;
    c.status = std::move(status);
    return c;
  }
};

HostInfo info(QStringList tools, QMap<QString, bool> signedIn) {
  HostInfo i;
  i.home = QStringLiteral("/home/me");
  for (const QString& t : tools) i.tools.insert(t, ToolInfo{});
  i.signedIn = std::move(signedIn);
  return i;
}

}  // namespace

TEST_F(HomePageTest, ProvidersReadyDecidesTheSetupCard) {
  struct Case {
    const char* name;
    std::optional<HostInfo> info;
    bool ready;
  };
  const QList<Case> cases = {
      {"info unknown", std::nullopt, true},
      {"claude installed and signed in", info({"claude"}, {{"claude", true}}), true},
      {"codex alone installed and signed in", info({"codex"}, {{"codex", true}}), true},
      {"claude signed out, codex ready", info({"claude", "codex"}, {{"claude", false}, {"codex", true}}), true},
      {"installed, no sign-in entry", info({"claude"}, {}), false},
      {"installed, signed out", info({"claude"}, {{"claude", false}}), false},
      {"signed in, not installed", info({}, {{"claude", true}}), false},
      {"nothing at all", info({}, {}), false},
  };
  HostDetailView& v = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link->setHostInfo(c.info);
    EXPECT_EQ(v.providersReady(), c.ready);
    EXPECT_EQ(v.home().setupShown(), c.info.has_value() && !c.ready);
  }
  link->setHostInfo(info({}, {}));
  v.home().openSetup();
  EXPECT_EQ(v.page(), Page::agents());
}

TEST_F(HomePageTest, ContinueChatIsTheLastChatOrTheFirstVisibleOne) {
  struct Case {
    const char* name;
    QString last;
    QStringList hiddenChats;
    QStringList hiddenProjects;
    QString expected;  // "" for no card
  };
  const QList<Case> cases = {
      {"the last chat", "b", {}, {}, "b"},
      {"no last chat", "", {}, {}, "a"},
      {"the last chat hidden", "b", {"b"}, {}, "a"},
      {"the last chat gone", "zz", {}, {}, "a"},
      {"the last chat in a hidden project", "c", {}, {"/srv/other"}, "a"},
      {"every chat hidden", "b", {"a", "b", "c"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.setLastChat(host.id, c.last);
    hide(c.hiddenChats, c.hiddenProjects);
    HostDetailView& v = make();
    v.appeared();
    link->setChats({chat("a", "/srv/app"), chat("b", "/srv/app"), chat("c", "/srv/other")});
    const std::optional<ChatInfo> got = v.continueChat();
    EXPECT_EQ(got ? got->id : QString(), c.expected);
    EXPECT_EQ(v.home().continueShown(), !c.expected.isEmpty());
    page.reset();
  }
}

TEST_F(HomePageTest, ContinueCardShowsTheNameTheFolderAndTheTime) {
  HostDetailView& v = make();
  ChatInfo named = chat("a", "/srv/my app");
  named.name = QStringLiteral("<b>Fix</b> the build");
  link->setChats({named});
  EXPECT_EQ(v.home().continueName(), "<b>Fix</b> the build");
  EXPECT_EQ(v.home().continueDetail(), QStringLiteral("my app \u00b7 ") + relativeTime(chatMoment(named.updated), fx.clock));
  EXPECT_TRUE(v.home().continueDetail().endsWith(QStringLiteral("ago")));

  named.name = QString();
  link->setChats({named});
  EXPECT_EQ(v.home().continueName(), "Title of a");

  v.home().openContinue();
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, HostTargets::chat(host.id, named));
}

TEST_F(HomePageTest, ChatsSummaryFollowsWaitingWorkingSavedAndScanning) {
  using S = std::optional<QString>;
  struct Case {
    const char* name;
    QList<S> statuses;  // one visible chat each
    bool scanning;
    QString text;
    S colour;
  };
  const QList<Case> cases = {
      {"two waiting, three working", {"waiting", "working", "waiting", "working", "working"}, false, "2 need your OK", "orange"},
      {"one waiting", {"waiting", "working"}, false, "1 needs your OK", "orange"},
      {"one working", {"working", "exited", std::nullopt}, false, "1 working", "accent"},
      {"none waiting or working", {"exited", std::nullopt, "Waiting"}, false, "3 saved", std::nullopt},
      {"one saved", {std::nullopt}, true, "1 saved", std::nullopt},
      {"none, scanning", {}, true, "Loading", std::nullopt},
      {"none", {}, false, "None yet", std::nullopt},
  };
  HostDetailView& v = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<ChatInfo> chats;
    for (const S& s : c.statuses) chats << chat(QString::number(chats.size()), "/srv/app", s);
    link->setChats(chats);
    link->setScanning(c.scanning);
    EXPECT_EQ(v.chatsSummary(), (HostDetailView::ChatsSummary{c.text, c.colour}));
    const HomePage::Tile tile = v.home().homeTiles()[1];
    EXPECT_EQ(tile.subtitle, c.text);
    EXPECT_EQ(tile.dot, c.colour);
  }
  // hidden chats are never counted
  link->setScanning(false);
  link->setChats({chat("a", "/srv/app", "waiting"), chat("b", "/srv/app")});
  hide({"a"}, {});
  EXPECT_EQ(v.chatsSummary().text, "1 saved");
}

TEST_F(HomePageTest, HomeTilesAndTheirActions) {
  HostDetailView& v = make();
  auto tiles = [&] { return v.home().homeTiles(); };
  QStringList titles;
  for (const HomePage::Tile& t : tiles()) {
    titles << t.title;
    EXPECT_TRUE(t.square);
  }
  EXPECT_EQ(titles, (QStringList{"New chat", "Chats", "Projects", "Terminal"}));
  EXPECT_EQ(tiles()[0].symbol, "square.and.pencil");
  EXPECT_EQ(tiles()[0].subtitle, "Start fresh");
  EXPECT_EQ(tiles()[3].subtitle, "Home folder");

  // no visible project: New chat disabled and doing nothing, "None yet"
  link->setRepos({RepoInfo{"/srv/app", "main", 0}});
  hide({}, {"/srv/app"});
  EXPECT_FALSE(tiles()[0].enabled);
  EXPECT_EQ(tiles()[2].subtitle, "None yet");
  v.home().activate(QStringLiteral("newChat"));
  EXPECT_FALSE(selected);
  EXPECT_FALSE(v.pickProject());

  hide({}, {});
  EXPECT_TRUE(tiles()[0].enabled);
  EXPECT_EQ(tiles()[2].subtitle, "1 on this server");
  link->setRepos({RepoInfo{"/srv/app", "main", 0}, RepoInfo{"/srv/web", "main", 0}});
  EXPECT_EQ(tiles()[2].subtitle, "2 on this server");
  v.home().activate(QStringLiteral("newChat"));
  EXPECT_TRUE(v.pickProject()) << "two projects: the user picks one";

  // the Terminal dot: only a session named exactly "vl"
  struct Dot {
    QSet<QString> live;
    bool dot;
  };
  for (const Dot& d : QList<Dot>{{{}, false}, {{"vl-app", "vl-web"}, false}, {{"vl", "vl-app"}, true}, {{"vl2"}, false}}) {
    link->setLiveSessions(d.live);
    EXPECT_EQ(tiles()[3].dot, d.dot ? std::optional<QString>("green") : std::nullopt) << d.live.values().join(",").toStdString();
  }

  v.setShown(40);
  v.home().activate(QStringLiteral("chats"));
  EXPECT_EQ(v.page(), Page::chats());
  EXPECT_EQ(v.shown(), HostDetailView::kShownStep);
  v.home().activate(QStringLiteral("projects"));
  EXPECT_EQ(v.page(), Page::projects());
  v.home().activate(QStringLiteral("terminal"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, HostDetailView::serverShell(host.id));
}

TEST_F(HomePageTest, ProjectTilesShowTheBranchOrTheChangesAndTheTerminalDot) {
  HostDetailView& v = make();
  struct Case {
    int64_t dirty;
    QString subtitle;
  };
  for (const Case& c : QList<Case>{{-3, "feature/x"}, {0, "feature/x"}, {1, "1 changed file"}, {2, "2 changed files"}}) {
    link->setRepos({RepoInfo{"/srv/my app", "feature/x", c.dirty}});
    const QList<HomePage::Tile> t = v.home().projectTiles("/srv/my app");
    ASSERT_EQ(t.size(), 2);
    EXPECT_EQ(t[0].title, "New chat");
    EXPECT_EQ(t[0].subtitle, "In this project");
    EXPECT_FALSE(t[0].square);
    EXPECT_EQ(t[1].title, "Terminal");
    EXPECT_EQ(t[1].subtitle, c.subtitle);
  }
  link->setLiveSessions({"vl"});
  EXPECT_FALSE(v.home().projectTiles("/srv/my app")[1].dot);
  link->setLiveSessions({"vl-my_app"});
  EXPECT_EQ(v.home().projectTiles("/srv/my app")[1].dot, std::optional<QString>("green"));

  v.home().activateProject("/srv/my app", QStringLiteral("terminal"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, HostTargets::project(host.id, "/srv/my app"));

  // a hidden project: New chat and a clear space
  hide({}, {"/srv/my app"});
  const QList<HomePage::Tile> t = v.home().projectTiles("/srv/my app");
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t[1], HomePage::Tile{});
  selected.reset();
  v.home().activateProject("/srv/my app", QStringLiteral("terminal"));
  EXPECT_FALSE(selected);
}

TEST_F(HomePageTest, BadgeSumsUpTheAttentionList) {
  struct Case {
    std::optional<QStringList> attention;
    QString symbol, colour, line;
  };
  const QList<Case> cases = {
      {std::nullopt, "shield", "", "Checking"},
      {QStringList{}, "checkmark.shield.fill", "green", "Everything looks good"},
      {QStringList{"updates", "restart", "2 tool updates", "x"}, "exclamationmark.shield.fill", "orange",
       "Updates, restart and 2 more"},
  };
  HostDetailView& v = make();
  for (const Case& c : cases) {
    link->setHealthAttention(c.attention);
    EXPECT_EQ(v.home().badgeSymbol(), c.symbol);
    EXPECT_EQ(v.home().badgeColour(), c.colour);
    EXPECT_EQ(v.home().badgeLine(), c.line);
  }
  v.home().openHealth();
  EXPECT_TRUE(v.showHealth());
}

TEST_F(HomePageTest, NoCheckIsSaidToRunWhileTheConnectionIsStopped) {
  HostDetailView& v = make();
  link->setHealthAttention(std::nullopt);
  const QString notChecked = QStringLiteral("Not checked, the server is not connected");
  struct Case {
    HostLinkState state;
    QString line;
  };
  const QList<Case> cases = {
      {HostLinkState::failed(QStringLiteral("Could not reach box.")), notChecked},
      {HostLinkState::hostKeyChanged(std::nullopt), notChecked},
      {HostLinkState::idle(), QStringLiteral("Checking")},
      {HostLinkState::connecting(), QStringLiteral("Checking")},
      {HostLinkState::connected(), QStringLiteral("Checking")},
  };
  for (const Case& c : cases) {
    link->setState(c.state);
    EXPECT_EQ(v.home().badgeLine(), c.line) << int(c.state.kind());
    EXPECT_EQ(v.home().badgeSymbol(), QStringLiteral("shield"));
  }
  // what an earlier check found stays shown
  link->setHealthAttention(QStringList{});
  link->setState(HostLinkState::failed(QStringLiteral("gone")));
  EXPECT_EQ(v.home().badgeLine(), QStringLiteral("Everything looks good"));
}

TEST_F(HomePageTest, BadgeTaskRestartsWithTheConnectionAndStopsOffHome) {
  HostDetailView& v = make();
  ViewTask& task = v.home().badgeTask();
  EXPECT_FALSE(task.running()) << "only while the badge shows";
  const int others = fx.clock.pendingWaits();  // the link's own
  task.setShown(true);
  EXPECT_TRUE(task.running());
  EXPECT_EQ(task.starts(), 1);
  EXPECT_EQ(fx.clock.pendingWaits(), others + 1) << "not connected: waits for the next attempt";

  // connecting and dropping restart the check; a state within "not connected" does not
  link->setState(HostLink::State::connected());
  const int afterConnect = task.starts();
  EXPECT_GE(afterConnect, 2);
  link->setState(HostLink::State::failed("gone"));
  EXPECT_EQ(task.starts(), afterConnect + 1);
  link->setState(HostLink::State::idle());
  EXPECT_EQ(task.starts(), afterConnect + 1);
  EXPECT_TRUE(task.running());

  // leaving home cancels the waiting check; nothing is written after
  v.showPage(Page::chats());
  EXPECT_FALSE(task.shown());
  EXPECT_TRUE(bridgetest::spinUntil([&] { return !task.running(); }));
  EXPECT_FALSE(link->healthAttention());

}

TEST_F(HomePageTest, BadgeTaskLooksFourTimesForAConnection) {
  // never connected: four looks, 8 s apart, then the run ends without a list
  HostDetailView& v = make();
  ViewTask& task = v.home().badgeTask();
  task.setShown(true);
  EXPECT_TRUE(task.running());
  int advances = 0;
  EXPECT_TRUE(bridgetest::spinUntil([&] {
    fx.clock.advance(std::chrono::seconds(8));
    ++advances;
    return !task.running();
  }));
  EXPECT_GE(advances, 3);
  EXPECT_FALSE(link->healthAttention());
}
