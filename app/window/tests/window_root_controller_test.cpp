// The main window's state over a real host store on a temporary folder (in-memory keyring)
// and a real registry whose sessions are stand-ins holding real local streams, so a test
// sees what the window's steps end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaProperty>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FakeCore.h"
#include "LaunchTestSupport.h"
#include "LocalSleepers.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/SSHConnection.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatBlockList.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/RootController.h"
#include "window/SessionPage.h"
#include "window/WelcomeView.h"

using namespace vl::app;
using bridgetest::run;

namespace {

// Drives a RootController through the steps of a user or a sync pass and reads back its selection,
// target, columns and pages. The fixture makes the controller on first use over one store and
// settings file, so a test can save hosts beforehand, or replace the window to see what a new one
// restores. Keys are compared as the server's id in upper case, a slash and the session's name.
// Tests about ending sessions put live streams into the registry's sessions and wait for their
// ends. The ChatPageCalls tests use no window: they read the agent model's meta-object and the
// chat rows.
Host server(const QString& name, bool local = false) {
  Host h;
  h.name = name;
  h.hostname = name + QStringLiteral(".example");
  h.user = QStringLiteral("me");
  if (local) h.local = true;
  return h;
}

// The name doubles as the title, and with the default it gives the key ending in "/vl" that the
// checks on openKeys expect.
SessionTarget shell(const Host& h, const QString& name = QStringLiteral("vl")) {
  SessionTarget t;
  t.hostID = h.id;
  t.name = name;
  t.title = name;
  return t;
}

// Since resume differs from name, a check can tell which of the two the health watch holds: for
// "c1" it is "c1-id".
SessionTarget chat(const Host& h, const QString& name) {
  SessionTarget t = shell(h, name);
  t.chat = true;
  t.resume = name + QStringLiteral("-id");
  return t;
}

// QUuid writes its hex digits in lower case, while the stored last server and the session keys use
// upper case; without this step comparisons with them would fail.
QString upper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

class Window : public ::testing::Test {
 protected:
  // Scripts given to the fake core live outside the fixture, so a failing reply set by one test
  // would otherwise reach the next.
  void SetUp() override { fakecore::reset(); }
  // Members end in reverse order, which would take sleepers away before window. Resetting the
  // window by hand lets it go while the streams its sessions hold are still there.
  void TearDown() override {
    window.reset();
    sleepers.closeAll();
  }

  std::unique_ptr<RootController> make() {
    RootController::Options o;
    o.factory.emplace(
        SessionModelFactory{AgentSessionModel::forRegistry, [](const SessionTarget& t, std::shared_ptr<HostLink>) {
                              return std::make_shared<windowtest::StandInTerminal>(t);
                            }});
    return std::make_unique<RootController>(*fx.store, settings, nullptr, std::move(o));
  }
  // Construction waits for the first call, so hosts saved and settings written before it are
  // already there. The reference ends when a test assigns window anew, so call this again instead
  // of keeping it.
  RootController& w() {
    if (!window) window = make();
    return *window;
  }

  std::pair<ShellSession::Ptr, bridgetest::Seen*> sleeper() { return sleepers.open(); }

  // Shows `t` as the target and opens both its sessions with a live stream each.
  std::pair<bridgetest::Seen*, bridgetest::Seen*> openLive(const Host& h, const SessionTarget& t) {
    w().setHostSelection(h.id);
    w().setTarget(t);
    const auto link = w().registry().link(h, *fx.store);
    auto [agentStream, agentSeen] = sleeper();
    auto [shellStream, shellSeen] = sleeper();
    // The streams go into the sessions the registry keeps for this target and link, the ones that
    // saving or removing the server has to end. The returned Seen pointers tell the test whether
    // that happened.
    w().registry().agentSession(t, link)->setStream(agentStream);
    w().registry().terminalSession(t, link)->setShell(shellStream);
    return {agentSeen, shellSeen};
  }

  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  std::unique_ptr<RootController> window;
  bridgetest::LocalSleepers sleepers;
};

}  // namespace

TEST_F(Window, RestoresTheLastServerOnlyWhenItIsSaved) {
  const Host a = server(QStringLiteral("a"));
  // Not saved in the store: its id is well formed but unknown there, which is a different failure
  // from the malformed text.
  const Host gone = server(QStringLiteral("gone"));
  fx.store->saveHost(a);
  struct Case {
    const char* name;
    QString stored;
    bool restored;
  };
  const Case cases[] = {
      {"saved server", upper(a.id), true},
      {"empty", QString(), false},
      {"malformed", QStringLiteral("not-a-uuid"), false},
      {"removed server", upper(gone.id), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.setLastHostID(c.stored);
    // A new controller for each case, so that the selection checked below comes from
    // restoreSelection and not from the case before.
    window = make();
    window->restoreSelection();
    EXPECT_EQ(window->hostSelection().has_value(), c.restored);
    // a restored server keeps the sidebar collapsed; otherwise all three columns show
    EXPECT_EQ(window->sidebarShown(), !c.restored);
    EXPECT_EQ(window->serverColumn(), c.restored ? QStringLiteral("host") : QStringLiteral("pick"));
    EXPECT_EQ(settings.lastHostID(), c.stored) << "restoring writes nothing";
  }

  // With nothing saved, nothing is restored whatever the setting says.
  fx.store->removeHost(a.id);
  // The last case left another id in the setting. With a's id put back, what stops the restore is
  // its absence from the store. The column then reads "welcome", as no server is saved at all,
  // where "pick" stands for servers saved but none shown.
  settings.setLastHostID(upper(a.id));
  window = make();
  window->restoreSelection();
  EXPECT_FALSE(window->hostSelection());
  EXPECT_EQ(window->serverColumn(), QStringLiteral("welcome"));
}

TEST_F(Window, SelectionIsStoredAndDropsATargetOfAnotherServer) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);

  w().setHostSelection(a.id);
  EXPECT_EQ(settings.lastHostID(), upper(a.id));
  w().setTarget(shell(a));
  // no selection: no session either
  w().setHostSelection(std::nullopt);
  // Clearing the selection also empties the stored id, so the next start has nothing to restore.
  EXPECT_EQ(settings.lastHostID(), QString());
  EXPECT_FALSE(w().target());

  // A target may be set before its server is selected. The drop compares the target's server with
  // the new selection: picking b keeps it, picking a afterwards clears it.
  w().setTarget(shell(b));
  w().setHostSelection(b.id);
  EXPECT_TRUE(w().target()) << "a target on the newly selected server stays";
  w().setHostSelection(a.id);
  EXPECT_FALSE(w().target());
  EXPECT_EQ(w().hostSelectionText(), upper(a.id));
}

TEST_F(Window, ShownTargetsAreKeptOnceInOrderAndOthersAreTheSameServers) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  w().setHostSelection(a.id);
  // Five steps leave four keys, because shell(a) comes twice and keeps its first place. Of these,
  // others() leaves out x, which is on b, and p, which is the current target, so vl and c1 remain.
  for (const SessionTarget& t : {shell(a), chat(a, QStringLiteral("c1")), shell(a), shell(b, QStringLiteral("x")),
                                 shell(a, QStringLiteral("p"))})
    w().setTarget(t);
  EXPECT_EQ(w().openKeys(), (QStringList{upper(a.id) + "/vl", upper(a.id) + "/c1", upper(b.id) + "/x",
                                         upper(a.id) + "/p"}));
  QStringList others;
  for (const SessionTarget& t : w().others()) others << t.name;
  EXPECT_EQ(others, (QStringList{"vl", "c1"}));
}

TEST_F(Window, SavingAServerEndsItsSessionsAndLinkEvenUnchanged) {
  Host a = server(QStringLiteral("a"), true);
  const Host b = server(QStringLiteral("b"), true);
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  // b is opened first, so a ends up selected with its chat as the target, while b's sessions run
  // on in the registry with no page showing them.
  const auto [bAgent, bShell] = openLive(b, shell(b));
  const auto [aAgent, aShell] = openLive(a, chat(a, QStringLiteral("c1")));
  // Holding the old link in a shared pointer keeps its address in use, so a new link cannot land
  // on the same address and pass for the old one in the comparisons below. The variable before
  // does the same within a pass.
  const auto oldLink = w().registry().link(a, *fx.store);
  ASSERT_NE(w().mainPage(), nullptr);

  struct Case {
    const char* name;
    std::function<void(Host&)> change;
  };
  const Case cases[] = {
      {"unchanged", [](Host&) {}},
      {"renamed", [](Host& h) { h.name = QStringLiteral("renamed"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!w().target()) w().setTarget(chat(a, QStringLiteral("c1")));
    // Going over b and back gives both passes the same start: b's shell among the open keys, a
    // selected, its chat as the target. The second pass needs this because the save in the first
    // one cleared the target and a's keys.
    w().setHostSelection(b.id);
    w().setTarget(shell(b));
    w().setHostSelection(a.id);
    w().setTarget(chat(a, QStringLiteral("c1")));
    c.change(a);
    const auto before = w().registry().link(a, *fx.store);
    w().saveServer(a);
    EXPECT_FALSE(w().target());
    EXPECT_EQ(w().mainPage(), nullptr);
    EXPECT_EQ(w().hostSelection(), a.id);
    EXPECT_EQ(fx.store->host(a.id), a);
    EXPECT_EQ(w().openKeys(), QStringList{upper(b.id) + "/vl"});
    // Registry keys begin with the server's id, so a test on the prefix finds any session of a,
    // whatever its name.
    for (const auto& key : w().registry().agentSessions().keys()) EXPECT_FALSE(key.startsWith(upper(a.id)));
    for (const auto& key : w().registry().sessions().keys()) EXPECT_FALSE(key.startsWith(upper(a.id)));
    // the old link is gone; the page made a new one from the saved record
    EXPECT_NE(w().registry().links().value(a.id), before);
  }
  // the server's streams ended, the other server's run on
  EXPECT_TRUE(aAgent->waitEnd());
  EXPECT_TRUE(aShell->waitEnd());
  // Read after a's ends have been waited for: any earlier, these lists could be empty merely
  // because no end had come in yet.
  EXPECT_TRUE(bAgent->ends.empty());
  EXPECT_TRUE(bShell->ends.empty());
  // the page shows the saved record through a new link
  ASSERT_NE(w().hostPage(), nullptr);
  EXPECT_NE(w().hostPage()->link(), oldLink);
  EXPECT_EQ(w().hostPage()->name(), QStringLiteral("renamed"));
}

TEST_F(Window, RemovingAServerClearsOnlyWhatBelongsToIt) {
  const Host a = server(QStringLiteral("a"), true);
  const Host b = server(QStringLiteral("b"), true);
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  const auto [bAgent, bShell] = openLive(b, shell(b));
  const auto [aAgent, aShell] = openLive(a, shell(a));

  // not selected: the selection and session stay, the server's sessions and link go
  w().removeServer(b);
  // b is removed while a is on screen, so the checks split in two: what must stay for a, and what
  // must go for b.
  EXPECT_EQ(w().hostSelection(), a.id);
  ASSERT_TRUE(w().target());
  EXPECT_EQ(w().target()->hostID, a.id);
  EXPECT_TRUE(bAgent->waitEnd());
  EXPECT_TRUE(bShell->waitEnd());
  EXPECT_FALSE(w().registry().links().contains(b.id));
  EXPECT_FALSE(fx.store->host(b.id));
  EXPECT_EQ(w().openKeys(), QStringList{upper(a.id) + "/vl"});
  EXPECT_EQ(settings.lastHostID(), upper(a.id));

  // selected: selection, session and "lastHostID" clear
  w().removeServer(a);
  EXPECT_FALSE(w().hostSelection());
  EXPECT_FALSE(w().target());
  EXPECT_EQ(settings.lastHostID(), QString());
  EXPECT_TRUE(aAgent->waitEnd());
  EXPECT_TRUE(w().openKeys().isEmpty());
  // a was the last saved server, so the column goes to "welcome" and not to "pick".
  EXPECT_EQ(w().serverColumn(), QStringLiteral("welcome"));
}

TEST_F(Window, AServerGoneByOtherMeansLeavesTheStateAndShowsThePlaceholders) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  w().setHostSelection(a.id);
  w().setTarget(shell(a));
  w().setBeside(shell(a, QStringLiteral("p")));
  // Wide enough for a second page. Without it besidePage() would be null from the start and the
  // check after the removal would show nothing.
  w().setWindowWidth(1200);
  ASSERT_NE(w().besidePage(), nullptr);
  fx.store->removeHost(a.id);  // as a sync pass would
  // The ids outlive the record, so a selection or a target does not promise a page: callers have
  // to allow for a null page here. With b still saved, the column asks for a pick.
  EXPECT_EQ(w().hostSelection(), a.id);
  EXPECT_TRUE(w().target());
  EXPECT_TRUE(w().beside());
  EXPECT_EQ(w().serverColumn(), QStringLiteral("pick"));
  EXPECT_EQ(w().hostPage(), nullptr);
  EXPECT_EQ(w().mainPage(), nullptr);
  EXPECT_EQ(w().besidePage(), nullptr);
}

// Too narrow for the sidebar, the server column and 80 terminal columns, the sidebar folds:
// asked for, it comes over the columns until a server is picked or the fold ends; the
// column's own choice stays for a wide window.
TEST_F(Window, TheSidebarFoldsWhereTheTerminalWouldLoseItsColumns) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  const double room = w().terminalRoom();
  // A rough floor of more than five units a column, which catches a room of zero or one that was
  // not multiplied by the columns.
  EXPECT_GT(room, 80 * 5);
  // The limit is the sum of the parts and itself counts as wide: one less folds, the sum does not.
  // For the table to hold, the sum has to lie above 1024 and at or below 1600, so a larger least
  // width or terminal room can make these fixed widths wrong.
  const double foldsBelow = RootController::kSidebarLeast + RootController::kServerColumnLeast +
                            RootController::kDividers + room;
  struct Case {
    double width;
    bool folded;
  };
  for (const Case& c : {Case{800, true}, Case{1024, true}, Case{foldsBelow - 1, true}, Case{foldsBelow, false},
                        Case{1600, false}}) {
    w().setWindowWidth(c.width);
    EXPECT_EQ(w().sidebarFolded(), c.folded) << c.width;
  }

  w().setWindowWidth(1024);
  w().setSidebarShown(true);
  EXPECT_TRUE(w().sidebarShown()) << "over the columns";
  w().setHostSelection(b.id);
  EXPECT_FALSE(w().sidebarShown()) << "a server picked puts it away";
  w().setSidebarShown(true);
  w().setWindowWidth(1600);
  EXPECT_TRUE(w().sidebarShown()) << "a column again in a wide window";
  w().setWindowWidth(1024);
  EXPECT_FALSE(w().sidebarShown()) << "folding puts it away";
  w().setWindowWidth(1600);
  EXPECT_TRUE(w().sidebarShown()) << "and the column's choice came through";
  // The counterpart to the check above: hidden by choice in a wide window, the sidebar has to come
  // back hidden after a trip through the narrow width.
  w().setSidebarShown(false);
  w().setWindowWidth(1024);
  w().setWindowWidth(1600);
  EXPECT_FALSE(w().sidebarShown());
}

// The sidebar's toggle lives on the server's page: whenever that page goes, a collapsed
// sidebar comes back, or the window would have no way to pick a server.
TEST_F(Window, ACollapsedSidebarShowsAgainWheneverNoServerPageShows) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  settings.setLastHostID(upper(a.id));
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  // The lambdas reach the controller through w() when they are called, and so get the window made
  // in the loop. A reference taken here would not survive the next assignment to window.
  const Case cases[] = {
      {"selection cleared", [&] { w().setHostSelection(std::nullopt); }},
      {"removed from the editor", [&] { w().removeServer(a); }},
      {"removed by a sync pass", [&] { fx.store->removeHost(a.id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave a removed from the store, its id cleared from the settings, or both, so both
    // are written again before the next window is made.
    fx.store->saveHost(a);
    settings.setLastHostID(upper(a.id));
    window = make();
    window->restoreSelection();
    ASSERT_EQ(window->serverColumn(), QStringLiteral("host"));
    ASSERT_FALSE(window->sidebarShown()) << "a restored server starts with the sidebar collapsed";
    int changed = 0;
    // Connected after the restore, so the count covers just what leaving the page sets off.
    QObject::connect(window.get(), &RootController::columnsChanged, [&changed] { ++changed; });
    c.leave();
    EXPECT_NE(window->serverColumn(), QStringLiteral("host"));
    EXPECT_TRUE(window->sidebarShown());
    EXPECT_GE(changed, 1) << "the view hears of it";
    // hiding it by hand has no effect while no page carries the toggle
    window->setSidebarShown(false);
    EXPECT_TRUE(window->sidebarShown());
    // a server picked again: its page has the toggle, and the user's choice holds again
    window->setHostSelection(b.id);
    EXPECT_FALSE(window->sidebarShown());
    window->setSidebarShown(true);
    EXPECT_TRUE(window->sidebarShown());
  }
}

TEST_F(Window, TheFirstRunViewAddsOneRecordAndSelectsIt) {
  w().setWindowWidth(900);
  EXPECT_TRUE(w().welcomeFillsWindow());
  w().addFromWelcome(QVariant::fromValue(WelcomeView::thisComputer()));
  ASSERT_EQ(fx.store->hosts().size(), 1);
  const Host here = fx.store->hosts().first();
  EXPECT_EQ(here.hostname, QStringLiteral("localhost"));
  EXPECT_EQ(here.port, 22);
  EXPECT_EQ(here.local, true);
  EXPECT_FALSE(here.persistent);
  EXPECT_FALSE(here.user.isEmpty());
  EXPECT_EQ(here.displayName().isEmpty(), false);
  EXPECT_EQ(w().hostSelection(), here.id);
  // One saved server is enough to end the first-run view, even at the width of 900 that showed it
  // above.
  EXPECT_FALSE(w().welcomeFillsWindow());
  EXPECT_EQ(w().serverColumn(), QStringLiteral("host"));


  // The view's own record goes through unchanged; anything else is not a record.
  const Host typed =
      WelcomeView::serverFrom(QStringLiteral("box.example"), QStringLiteral("me"), QStringLiteral("2222"));
  w().addFromWelcome(QVariant::fromValue(typed));
  w().addFromWelcome(QVariant(QStringLiteral("box.example")));
  // One record from thisComputer() and the typed one: the call with a bare text added nothing, and
  // the selection stays on the typed server.
  ASSERT_EQ(fx.store->hosts().size(), 2);
  EXPECT_EQ(fx.store->host(typed.id), typed);
  EXPECT_EQ(w().hostSelection(), typed.id);
}

TEST_F(Window, TheSecondPageNeedsAllFourConditions) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  const Host missing = server(QStringLiteral("missing"));
  struct Case {
    const char* name;
    std::optional<SessionTarget> beside;
    double width;
    bool shown;
  };
  // The second to fourth cases each break a single condition and meet the others, so a lost check
  // shows up under its own name. 699.5 and 700 stand on the two sides of the width limit, which is
  // also where compact() changes.
  const Case cases[] = {
      {"none", std::nullopt, 1200, false},
      {"same as the target", shell(a), 1200, false},
      {"narrow window", shell(a, QStringLiteral("p")), 699.5, false},
      {"server not saved", shell(missing), 1200, false},
      {"another server", shell(b), 1200, true},
      {"same server", shell(a, QStringLiteral("p")), 700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window = make();
    window->setHostSelection(a.id);
    window->setTarget(shell(a));
    window->setWindowWidth(c.width);
    window->setBeside(c.beside);
    EXPECT_EQ(window->showsBeside(), c.shown);
    EXPECT_EQ(window->besidePage() != nullptr, c.shown);
    EXPECT_EQ(window->compact(), c.width < 700);
  }
  // closing the split clears beside; narrowing hides the page but keeps beside
  window->setWindowWidth(600);
  // This is still the window of the last case, with p beside the target at a width of 700 until it
  // was narrowed.
  EXPECT_EQ(window->besidePage(), nullptr);
  EXPECT_TRUE(window->beside());
  window->closeBeside();
  EXPECT_FALSE(window->beside());
}

TEST_F(Window, TheSplitCommandOffersTheOthersAndTheHomeTerminal) {
  const Host a = server(QStringLiteral("a"));
  fx.store->saveHost(a);
  w().setWindowWidth(1200);
  w().setHostSelection(a.id);
  // Shown first and then replaced by c1, p becomes a target that is open but not current, which is
  // what splitTargets() offers.
  w().setTarget(shell(a, QStringLiteral("p")));
  w().setTarget(chat(a, QStringLiteral("c1")));
  ASSERT_NE(w().mainPage(), nullptr);
  QStringList titles;
  for (const SessionTarget& t : w().mainPage()->splitTargets()) titles << t.name;
  EXPECT_EQ(titles, QStringList{"p"});
  EXPECT_TRUE(w().mainPage()->offersSplit());
  EXPECT_FALSE(w().mainPage()->canCloseSplit());
  w().mainPage()->splitWith(0);
  ASSERT_TRUE(w().beside());
  EXPECT_EQ(w().beside()->name, QStringLiteral("p"));
  w().mainPage()->openHomeTerminal();
  ASSERT_TRUE(w().beside());
  // The home terminal takes p's place in the second pane directly; the split need not be closed
  // first.
  EXPECT_EQ(*w().beside(), SessionPage::homeTerminal(a.id));
  ASSERT_NE(w().besidePage(), nullptr);
  EXPECT_EQ(w().besidePage()->key(), SessionPage::homeTerminal(a.id).id());
  EXPECT_TRUE(w().besidePage()->splitTargets().isEmpty());
  EXPECT_FALSE(w().besidePage()->offersSplit());
  // The two panes have different parts: the second one can close itself but offers no further
  // split, while the main page can close the split from its side.
  EXPECT_TRUE(w().besidePage()->secondary());
  EXPECT_TRUE(w().mainPage()->canCloseSplit());
  // the second pane's close clears the second-pane target
  w().besidePage()->closeSecondary();
  EXPECT_FALSE(w().beside());

  // a compact window offers no split view
  w().setWindowWidth(600);
  EXPECT_FALSE(w().mainPage()->offersSplit());
  w().setWindowWidth(1200);
  EXPECT_TRUE(w().mainPage()->offersSplit());

  // the others are the targets open on the same server, without the target itself
  w().setTarget(shell(a));
  titles.clear();
  for (const SessionTarget& t : w().mainPage()->splitTargets()) titles << t.name;
  // The order is that of first opening, p before c1, and not of last use; shell(a) is the target
  // now and is left out.
  EXPECT_EQ(titles, (QStringList{"p", "c1"}));
}

TEST_F(Window, OwnKeyLineIsTheDeviceKeysLineOrEmpty) {
  // The reply is built from the key and comment it receives, so the comparison below also shows
  // what the window passed to the core: the device's public key, and "velmora:" followed by the
  // label for that key.
  fakecore::script().authorizedKey = [](const std::string& key, const std::string& comment) {
    return fakecore::Reply(R"({"line":"ecdsa-sha2-nistp256 )" + key + " " + comment + R"(","ok":true})");
  };
  w().loadOwnKeyLine();
  const LoadedDeviceKey device = loadDeviceKey(false);
  EXPECT_EQ(w().ownKeyLine(),
            "ecdsa-sha2-nistp256 " + device.publicKey + " velmora:" + deviceLabel(device.publicKey));

  // the core cannot make the line, or the keyring cannot give the key: empty, no message
  fakecore::script().authorizedKey = [](const std::string&, const std::string&) {
    return fakecore::Reply(R"({"code":"bad_key","error":"illegal base64 data","ok":false})");
  };
  w().loadOwnKeyLine();
  // The line from the first load is gone too: a failed load empties it instead of leaving the old
  // one in place.
  EXPECT_EQ(w().ownKeyLine(), QString());
  fx.secrets->failOn(MemorySecretStore::Op::read, SecretStore::Failure::accessDenied);
  window = make();
  w().loadOwnKeyLine();
  EXPECT_EQ(w().ownKeyLine(), QString());
}

TEST_F(Window, JumpChoicesLeaveOutTheEditedJumpingAndLocalServers) {
  const Host a = server(QStringLiteral("a"));
  Host jumping = server(QStringLiteral("jumping"));
  jumping.jumpHostID = a.id;
  const Host here = server(QStringLiteral("here"), true);
  const Host c = server(QStringLiteral("c"));
  for (const Host& h : {a, jumping, here, c}) fx.store->saveHost(h);
  QStringList names;
  // While c is edited, c itself, the jumping server and the local one drop out, which leaves a.
  // The fresh Host{} below matches no saved server, so c is offered again.
  for (const Host& h : w().jumpChoices(c)) names << h.name;
  EXPECT_EQ(names, QStringList{"a"});
  names.clear();
  for (const Host& h : w().jumpChoices(Host{})) names << h.name;
  EXPECT_EQ(names, (QStringList{"a", "c"}));
}

TEST_F(Window, TheHostPageOffersTheShellProjectsAndChatsAndWatchesTheShownChat) {
  const Host a = server(QStringLiteral("a"), true);
  fx.store->saveHost(a);
  w().setHostSelection(a.id);
  HostDetailView* page = w().hostPage();
  ASSERT_NE(page, nullptr);
  const auto link = page->link();
  link->setRepos({RepoInfo{QStringLiteral("/home/me/src/app"), QStringLiteral("main"), 0}});
  ChatInfo c;
  c.id = QStringLiteral("c-1");
  c.dir = QStringLiteral("/home/me/src/app");
  c.title = QStringLiteral("Fix the build");
  link->setChats({c});
  const QVariantList rows = page->rows();
  // One repo and one chat make three rows: the shell first, then projects, then chats. choose()
  // takes an index into this list, so the order here decides what the calls below open.
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].toMap()[QStringLiteral("title")], QStringLiteral("Shell"));
  EXPECT_EQ(rows[1].toMap()[QStringLiteral("title")], QStringLiteral("app"));
  EXPECT_EQ(rows[2].toMap()[QStringLiteral("title")], QStringLiteral("Fix the build"));

  page->choose(0);
  ASSERT_TRUE(w().target());
  EXPECT_EQ(w().target()->id(), upper(a.id) + "/vl");
  // The health watch follows the target: nothing for the shell, the chat's id for row 2, and
  // nothing again once row 1 opens a project's shell.
  EXPECT_FALSE(link->healthWatch().watching());
  page->choose(2);
  EXPECT_TRUE(w().target()->chat);
  EXPECT_EQ(link->healthWatch().watching(), QStringLiteral("c-1"));
  page->choose(1);
  EXPECT_TRUE(w().target()->shellOnly);
  EXPECT_FALSE(link->healthWatch().watching());
  page->choose(7);  // past the rows: nothing
  EXPECT_TRUE(w().target()->shellOnly);
}

TEST_F(Window, MovingToAnotherServerTakesTheShownChatsMarkOffItsLink) {
  const Host a = server(QStringLiteral("a"));
  const Host b = server(QStringLiteral("b"));
  fx.store->saveHost(a);
  fx.store->saveHost(b);
  w().setHostSelection(a.id);
  const auto linkA = w().hostPage()->link();
  w().setTarget(chat(a, QStringLiteral("c1")));
  EXPECT_EQ(linkA->healthWatch().watching(), QStringLiteral("c1-id"));

  w().setHostSelection(b.id);
  const auto linkB = w().hostPage()->link();
  ASSERT_NE(linkA, linkB);
  // at once, not only once the old page is gone
  EXPECT_EQ(linkA->healthWatch().watching(), std::nullopt) << "the chat of a is no longer on screen";
  EXPECT_EQ(linkB->healthWatch().watching(), std::nullopt) << "a chat of a is never b's";
  // A few rounds of the event loop let deferred work run, such as the old page's end; none of it
  // may put the mark back.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(linkA->healthWatch().watching(), std::nullopt);

  // b's own chat, then back to a: each link holds only its own
  w().setTarget(chat(b, QStringLiteral("c2")));
  EXPECT_EQ(linkB->healthWatch().watching(), QStringLiteral("c2-id"));
  w().setHostSelection(a.id);
  EXPECT_EQ(linkB->healthWatch().watching(), std::nullopt);
  // Coming back to a does not bring c1 back: that target was dropped when b was selected, so a's
  // link has nothing to watch.
  EXPECT_EQ(w().hostPage()->link()->healthWatch().watching(), std::nullopt);
}

TEST_F(Window, TrustPinsTheOfferedKeyOnlyOnAFirstConnection) {
  const Host a = server(QStringLiteral("a"));
  fx.store->saveHost(a);
  w().setHostSelection(a.id);
  HostDetailView* page = w().hostPage();
  const auto link = page->link();
  link->setState(HostLinkState::failed(QStringLiteral("no route")));
  EXPECT_EQ(page->stateText(), QStringLiteral("Could not connect"));
  EXPECT_EQ(page->message(), QStringLiteral("no route"));
  // A failed link offers no key, so there is nothing to pin and the record has to stay as it was.
  page->trust();
  EXPECT_FALSE(fx.store->host(a.id)->pinnedFingerprint);

  link->setState(HostLinkState::confirmHostKey(
      HostKeyInfo{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:abc"), QStringLiteral("AAAAkey"), false}));
  EXPECT_EQ(page->keyText(), QStringLiteral("ssh-ed25519\nSHA256:abc"));
  page->trust();
  // The fingerprint and the full key are stored together, although keyText() shows just the key's
  // type and the fingerprint.
  EXPECT_EQ(fx.store->host(a.id)->pinnedFingerprint, QStringLiteral("SHA256:abc"));
  EXPECT_EQ(fx.store->host(a.id)->pinnedHostKey, QStringLiteral("AAAAkey"));
  // Pinning writes the host's record as saveServer does, but must not replace the page, so the
  // pointer taken at the start is still the current one.
  EXPECT_EQ(w().hostPage(), page) << "the page stays through its own save";
}

// The chat page calls the agent model by these names and argument lists: a model without
// one of them would leave a button that does nothing.
TEST(ChatPageCalls, TheAgentModelOffersThemByName) {
  const QMetaObject& mo = AgentSessionModel::staticMetaObject;
  // indexOfMethod() wants the normalised signature, without spaces: "decide(QString, bool)" would
  // give -1 although the method exists.
  for (const char* signature :
       {"connect()", "send(QString)", "decide(QString,bool)", "interrupt()", "loadCachedCommands()"})
    EXPECT_GE(mo.indexOfMethod(signature), 0) << signature;
  // and its prompt is handed over once, marked through this property
  const int sent = mo.indexOfProperty("promptSent");
  ASSERT_GE(sent, 0);
  EXPECT_TRUE(mo.property(sent).isWritable());
}

// The chat screen's rows as QML reads them: the texts as they came, the tool step with its
// name and summary, the permission that waits marked so, with its request, and a refused one
// with its decision; an allowed one has no row of its own (its tool step shows).
TEST(ChatPageCalls, RowsKeepTheTextsAndMarkThePendingPermission) {
  QList<ChatItem> items;
  // Ids run from 1 in the order of the calls, taken from the list's size before the item is
  // appended.
  const auto add = [&](ChatItem::Kind k) {
    ChatItem i;
    i.id = items.size() + 1;
    i.kind = std::move(k);
    items << i;
  };
  add(ChatItem::User{QStringLiteral("<b>hi</b>")});
  add(ChatItem::Tool{QStringLiteral("Bash"), QStringLiteral("ls"), std::nullopt, false, std::nullopt, std::nullopt});
  add(ChatItem::Permission{QStringLiteral("r1"), QStringLiteral("Bash"), QStringLiteral("rm x"), ChatItem::Decision::pending});
  add(ChatItem::Permission{QStringLiteral("r2"), QStringLiteral("Edit"), QString(), ChatItem::Decision::allowed});
  add(ChatItem::Permission{QStringLiteral("r3"), QStringLiteral("Write"), QStringLiteral("a.txt"),
                           ChatItem::Decision::denied});
  ChatBlockList list(nullptr);
  list.update(items, false, {});
  // Five items make four rows: r2 was allowed and has none, so the denied r3 stands at row 3.
  ASSERT_EQ(list.rowCount(), 4);
  // Looks a field up by its property name, as QML does. An unknown name ends in an empty text and
  // no error, which the comparisons catch because the texts they expect are not empty.
  const auto read = [&](int row, const char* name) {
    const ChatItem item = qvariant_cast<ChatItem>(list.data(list.index(row), ChatBlockList::ItemRole));
    const QMetaObject& mo = ChatItem::staticMetaObject;
    return mo.property(mo.indexOfProperty(name)).readOnGadget(&item).toString();
  };
  struct Want {
    const char* kind;
    const char* field;
    QString text;
    QString decision;
  };
  const Want want[] = {{"user", "text", QStringLiteral("<b>hi</b>"), QString()},
                       {"tool", "summary", QStringLiteral("ls"), QString()},
                       {"permission", "summary", QStringLiteral("rm x"), QStringLiteral("pending")},
                       {"permission", "summary", QStringLiteral("a.txt"), QStringLiteral("denied")}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read(i, "kind"), QString::fromLatin1(want[i].kind)) << i;
    EXPECT_EQ(read(i, want[i].field), want[i].text) << i;
    // An empty decision in the table marks a kind without one, and the field is then not read.
    if (!want[i].decision.isEmpty()) {
      EXPECT_EQ(read(i, "decision"), want[i].decision) << i;
    }
  }
  EXPECT_EQ(read(1, "name"), QStringLiteral("Bash"));
  EXPECT_EQ(read(2, "tool"), QStringLiteral("Bash"));
  EXPECT_EQ(read(3, "tool"), QStringLiteral("Write"));
  EXPECT_EQ(read(2, "requestID"), QStringLiteral("r1"));
}

TEST_F(Window, QuittingClosesTheConnectionOfEveryLinkOfTheWindow) {
  // a window that never made a link has nothing to close
  w().closeConnections();
  EXPECT_TRUE(fakecore::closedConns().empty());

  // Connect answers with ++next, so the two links get connections 41 and 42. The script holds next
  // by reference, so connect may not be called once this test has returned.
  int next = 40;
  fakecore::Script s;
  s.connect = [&next](const std::string&, fakecore::SignCall) -> fakecore::Reply {
    return R"({"conn":)" + std::to_string(++next) +
           R"(,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";
  };
  s.forwardOpen = [](int64_t, const std::string&, int32_t) -> fakecore::Reply {
    return R"({"forward":7,"localPort":8000,"ok":true})";
  };
  // The script is moved in, so its handlers have to be set before this line.
  fakecore::setScript(std::move(s));
  const Host a = server(QStringLiteral("a")), b = server(QStringLiteral("b"));
  std::vector<std::shared_ptr<HostLink>> links;
  for (const Host& h : {a, b}) {
    auto link = w().registry().link(h, *fx.store);
    // An empty config is enough, as the scripted reply does not look at it. The connection is then
    // handed to the link and its state set by hand, in place of the link's own way of connecting.
    auto conn = run(SSHConnection::connect(ConnectConfig{}));
    ASSERT_TRUE(conn.value) << conn.errorText();
    link->adoptConnection(*conn.value);
    link->setState(HostLink::State::connected());
    links.push_back(link);
  }
  ASSERT_TRUE(run(links[0]->openForward(QStringLiteral("127.0.0.1"), 3000)).finished);
  ASSERT_EQ(links[0]->forwards().size(), 1);

  w().closeConnections();
  std::vector<int64_t> closed = fakecore::closedConns();
  // The order in which the links are closed is not part of what is checked, so the ids are sorted
  // before the comparison.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<int64_t>{41, 42}));
  EXPECT_EQ(fakecore::closedForwards(), std::vector<int64_t>{7});
  // The vector still holds the links, so they can be read after the close: they have let go of
  // their connection and are back at idle, not at a failure.
  for (const auto& link : links) {
    EXPECT_EQ(link->currentConnection(), nullptr);
    EXPECT_EQ(link->state().kind(), HostLink::State::Kind::idle);
  }
}
