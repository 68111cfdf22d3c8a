// The link's refresh against the fake core: the commands it runs and their limits, what it
// publishes from vlhost's replies, the shell scan that stands in when vlhost cannot answer,
// and the one retry on a new connection when the scan fails too.
#include <QCoreApplication>
#include <QCryptographicHash>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "HealthTesting.h"
#include "TestSupport.h"
#include "link/ChatRecords.h"
#include "link/HostLink.h"
#include "link/InfoRecords.h"
#include "link/NotificationBus.h"
#include "store/Json.h"

using namespace vl::app;
using bridgetest::Outcome;
using bridgetest::run;
using bridgetest::spinUntil;

namespace {

// Drives the link's refresh with scripted replies and checks the exact commands it sent, in order,
// and what it then publishes. The path under test is the install check if vlhost is not known to
// be ready, "info" if the host is unknown or its info stale, then "repos" and the chats list. A
// failed install or "repos" leads to the shell scan instead, and a failed scan to one more round
// on a new connection. Replies are matched by command text, and a test scripts them again after
// forget().
const std::string kScan = kRepoScanCommand;
// The echo keeps the two answers apart even when vlhost prints nothing: "0.6.1\n\nLinux x86_64"
// for an installed one, "\n\nPlan9 mips" for a missing one on an unsupported platform.
const std::string kProbe = "version 2>/dev/null; echo; uname -sm";
const std::string kChatsList = "chats list -limit 150";

// The empty tools object is what makes the agent setup come out as notInstalled.
const std::string kInfo =
    R"({"arch":"amd64","home":"/home/ops","os":"linux","signedIn":{},"tools":{},"version":"0.6.1"})";
// Two agents under one id: the first one's status counts.
const std::string kRepos =
    R"({"repos":[{"path":"/home/ops/web","branch":"main","dirty":2},{"path":"/home/ops/api","branch":"dev","dirty":0}],)"
    R"("sessions":["vl-web","vl-api","vl-web"],)"
    R"("agents":[{"id":"a1","status":"working","dir":"/w"},{"id":"a2","status":"idle","dir":"/a"},)"
    R"({"id":"a1","status":"idle","dir":"/x"}]})";
// c2 carries no status on purpose: it is listed as a chat but must not appear among the statuses
// of the health watch.
const std::string kChats =
    R"({"chats":[{"id":"c1","dir":"/home/ops/web","title":"Fix","updated":20,"status":"working"},)"
    R"({"id":"c2","dir":"/home/ops/api","title":"Docs","updated":10}]})";
// Garbage and CR LF around two projects and a session; the CR stays in a line's last field.
const std::string kScanOutput =
    "R\t/home/ops/zeta\tmain\t3\r\n"
    "garbage line\n"
    "R\tbroken\n"
    "T|vl-one\r\n"
    "R\t/home/ops/alpha\t1a2b3c4\t0\n"
    "\n";

// Scripted as a command's output, so it is vlhost that refuses while the connection still works. A
// dead connection is the exec_failed reply in the fixture below.
std::string failureLine() { return R"({"ok":false,"error":"boom"})"; }

// Wraps the base fixture's exec handler to notice any command that is given input and to make a
// chosen number of scans fail.
class Refresh : public healthtest::HealthWorld {
 protected:
  void SetUp() override {
    HealthWorld::SetUp();
    // Copied after the base SetUp has installed it, and held by value, because the slot is
    // overwritten on the next line; reading the slot from inside the new handler would make it
    // call itself.
    auto answer = fakecore::script().exec;
    fakecore::script().exec = [this, answer](const fakecore::ExecCall& call) -> fakecore::Reply {
      if (!call.stdinNull) stdinSeen = true;
      fakecore::Reply r = answer(call);  // noted like every other exec
      // The connection died: the core's exec fails.
      if (call.command == kScan && scanFailures.fetch_sub(1) > 0) {
        return fakecore::Reply(R"({"ok":false,"code":"exec_failed","error":"channel closed"})");
      }
      return r;
    };
    reply(kScan, {std::string(kScanOutput)});
  }
  // Scripts the three vlhost commands of a successful refresh. The install check and the scan are
  // left to the tests that reach them.
  void replyAll() {
    reply("info", {kInfo});
    reply("repos", {kRepos});
    reply(kChatsList, {kChats});
  }
  void refresh() {
    auto out = run(link->refresh());
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(link->scanning());
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    // Keeps the link's order, so that the tests can check the sorting too.
    for (const RepoInfo& r : link->repos()) out.push_back(r.path.toStdString());
    return out;
  }
  std::atomic<bool> stdinSeen{false};
  // How many scans are still to fail. fetch_sub returns the value from before the decrease, so 2
  // fails two scans and the third goes through; below zero it stays harmless.
  std::atomic<int> scanFailures{0};
};

TEST(RefreshScan, IsTheFixedLineByteForByte) {
  // Pins the command's length and digest, so an intended edit of the scan has to update both here.
  EXPECT_EQ(kScan.size(), 505u);
  EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(kScan), QCryptographicHash::Sha256).toHex().toStdString(),
            "8e4574a40d11c69c9db7d9820b9b06497335af2f24577e895438cd5ee08843ea");
}

TEST_F(Refresh, FillsTheLinkFromVlhostWithItsLimitsAndNoInput) {
  // The fixture's link starts with vlhost counted as ready; without this the install check would
  // not run.
  link->helperInstall().setReady(false);
  reply(kProbe, {"0.6.1\n\nLinux x86_64"});
  replyAll();
  // The agent notifications read the chats before the list is published.
  QMap<QString, QString> statusAtPublish;
  // Takes the statuses at the moment of the signal. Read after the refresh, they would look the
  // same even if the watch had seen the chats too late.
  QObject::connect(link.get(), &HostLink::chatsChanged, [&] { statusAtPublish = link->healthWatch().lastStatus(); });
  refresh();

  EXPECT_EQ(commands(), (std::vector<std::string>{kProbe, "info", "repos", kChatsList}));
  for (const Exec& e : execs()) {
    // The install check is left out because its time limit is not the 45 seconds of the refresh's
    // own commands.
    if (e.arguments != kProbe) {
      EXPECT_EQ(e.timeoutMs, 45000) << e.arguments;
    }
  }
  EXPECT_FALSE(stdinSeen);
  EXPECT_TRUE(link->helperInstall().ready());
  EXPECT_EQ(link->helperProblem(), std::nullopt);
  ASSERT_TRUE(link->hostInfo());
  EXPECT_EQ(link->hostInfo()->home, "/home/ops");
  // In vlhost's own order, web before api, whereas the scan's projects are sorted.
  EXPECT_EQ(link->repos(), (QList<RepoInfo>{{"/home/ops/web", "main", 2}, {"/home/ops/api", "dev", 0}}));
  // The reply names vl-web twice; the set holds it once.
  EXPECT_EQ(link->liveSessions(), (QSet<QString>{"vl-web", "vl-api"}));
  EXPECT_EQ(link->agents(), (QMap<QString, QString>{{"a1", "working"}, {"a2", "idle"}}));
  ASSERT_EQ(link->chats().size(), 2);
  EXPECT_EQ(link->chats()[0].id, "c1");
  EXPECT_EQ(statusAtPublish, (QMap<QString, QString>{{"c1", "working"}}));

  // Known now: neither the install check nor "info" runs again.
  forget();
  replyAll();
  refresh();
  EXPECT_EQ(commands(), (std::vector<std::string>{"repos", kChatsList}));
}

TEST_F(Refresh, ASecondRefreshWhileOneRunsReturnsAtOnceAndSendsNothing) {
  replyAll();
  fakecore::Gate gate;
  auto answer = fakecore::script().exec;
  fakecore::script().exec = [&gate, answer](const fakecore::ExecCall& call) {
    // Holds the first refresh inside its first command, so that it is certainly still running when
    // the second one is started.
    gate.wait();
    return answer(call);
  };
  Outcome<void> first;
  auto running = bridgetest::collect(link->refresh(), &first);
  ASSERT_TRUE(spinUntil([&] { return gate.arrivals() >= 1; }));
  EXPECT_TRUE(link->scanning());
  Outcome<void> second;
  auto skipped = bridgetest::collect(link->refresh(), &second);
  // Checked without running the event loop in between: the second call has to finish at once, not
  // merely soon.
  EXPECT_TRUE(second.finished);
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return first.finished; }));
  EXPECT_EQ(commands(), (std::vector<std::string>{"info", "repos", kChatsList}));
  EXPECT_FALSE(link->scanning());
}

TEST_F(Refresh, FailedStepsLeaveWhatTheyDoNotOwn) {
  // A first full refresh, then one with a failing "info" and "chats list".
  replyAll();
  refresh();
  const QList<ChatInfo> chats = link->chats();
  // With the info still known, "info" would be skipped and its failure could not be tested.
  link->setHostInfo(std::nullopt);
  forget();
  // Only "repos" gets a reply, so "info" and the chats list fail. The empty lists are a successful
  // answer and therefore clear what was shown, unlike a failure.
  reply("repos", {R"({"repos":[],"sessions":[],"agents":[]})"});
  refresh();
  EXPECT_EQ(commands(), (std::vector<std::string>{"info", "repos", kChatsList}));
  EXPECT_EQ(link->hostInfo(), std::nullopt);
  EXPECT_TRUE(link->repos().isEmpty());
  EXPECT_TRUE(link->agents().isEmpty());
  // The failed chats list leaves the chats of the first refresh in place.
  EXPECT_EQ(link->chats(), chats);
  // "info" failed, so the next refresh asks again.
  forget();
  replyAll();
  refresh();
  EXPECT_EQ(commands().front(), "info");
  EXPECT_TRUE(link->hostInfo());
}

TEST_F(Refresh, AStaleInfoIsAskedAgainAndAFailedSecondReadingKeepsWhatIsShown) {
  replyAll();
  refresh();
  ASSERT_TRUE(link->hostInfo());
  EXPECT_EQ(link->agentSetup(), AgentSetup::notInstalled);
  int infoChanges = 0;
  int setupChanges = 0;
  QObject::connect(link.get(), &HostLink::hostInfoChanged, [&] { ++infoChanges; });
  QObject::connect(link.get(), &HostLink::agentSetupChanged, [&] { ++setupChanges; });

  // the same answer again changes nothing
  forget();
  replyAll();
  // Makes the refresh ask for "info" although the host is already known. The mark goes away only
  // with a successful reading.
  link->markInfoStale();
  refresh();
  EXPECT_EQ(commands().front(), "info");
  EXPECT_FALSE(link->infoStale());
  // An equal answer sends no change signal, so pages are not redrawn for nothing.
  EXPECT_EQ(infoChanges, 0);

  // a failed second reading keeps the info shown and asks again next time
  forget();
  reply("info", {failureLine()});
  reply("repos", {kRepos});
  reply(kChatsList, {kChats});
  link->markInfoStale();
  refresh();
  EXPECT_EQ(commands().front(), "info");
  EXPECT_TRUE(link->hostInfo());
  EXPECT_TRUE(link->infoStale());
  EXPECT_EQ(infoChanges, 0);

  // the PATH changed on the server: the agent is found now, and every page hears of it
  forget();
  // A tool with a path but signedIn false moves the setup from notInstalled to notSignedIn.
  reply("info", {R"({"arch":"amd64","home":"/home/ops","os":"linux","signedIn":{"claude":false},)"
                 R"("tools":{"claude":{"path":"/opt/claude/bin/claude","version":"2.0.1"}},"version":"0.6.1"})"});
  reply("repos", {kRepos});
  reply(kChatsList, {kChats});
  link->rereadInfo();
  // rereadInfo() starts the refresh itself and gives nothing to wait on here. The setup can change
  // before the refresh ends, so the wait also needs scanning to be over.
  ASSERT_TRUE(spinUntil([&] { return link->agentSetup() == AgentSetup::notSignedIn && !link->scanning(); }));
  EXPECT_EQ(commands().front(), "info");
  EXPECT_EQ(infoChanges, 1);
  EXPECT_GE(setupChanges, 1);
  EXPECT_FALSE(link->infoStale());
}

TEST_F(Refresh, TheScanStandsInWhenTheInstallOrReposFails) {
  struct Case {
    const char* name;
    bool installFails;
  };
  for (const Case c : {Case{"install fails", true}, Case{"repos fails", false}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one link, so commands, replies and the link's state are all set anew for
    // each.
    forget();
    replyAll();
    reply(kScan, {std::string(kScanOutput)});
    const HostInfo info = HostInfo::fromJson(parseJson(kInfo));
    // With the host known, "info" is not asked, which is why the second case expects just "repos"
    // and the scan.
    link->setHostInfo(info);
    link->setAgents({{"old", "idle"}});
    const QList<ChatInfo> chats{ChatInfo{"old", "/d", "t", {}, {}, {}, 1, {}, {}}};
    link->setChats(chats);
    link->helperInstall().setReady(!c.installFails);
    if (c.installFails) {
      reply(kProbe, {"\n\nPlan9 mips"});
    } else {
      reply("repos", {failureLine()});
    }
    refresh();
    // "repos" would succeed in the first case, so its absence shows that a failed install goes
    // straight to the scan. In neither case is the chats list asked for.
    const std::vector<std::string> expected =
        c.installFails ? std::vector<std::string>{kProbe, kScan} : std::vector<std::string>{"repos", kScan};
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(execs().back().timeoutMs, 45000);
    EXPECT_FALSE(stdinSeen);
    // parseRepoList's order: by folder name.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/home/ops/alpha", "/home/ops/zeta"}));
    EXPECT_EQ(link->repos()[0].branch, "1a2b3c4");
    EXPECT_EQ(link->repos()[1].dirty, 0);  // "3\r"
    EXPECT_EQ(link->liveSessions(), (QSet<QString>{"vl-one\r"}));
    // The scan brings only projects and sessions; info, agents and chats have to keep what was set
    // above.
    EXPECT_EQ(link->hostInfo(), std::optional<HostInfo>(info));
    EXPECT_EQ(link->agents(), (QMap<QString, QString>{{"old", "idle"}}));
    EXPECT_EQ(link->chats(), chats);
    if (c.installFails) {
      EXPECT_FALSE(link->helperInstall().ready());
      EXPECT_EQ(link->helperProblem(), QString("This kind of host is not supported yet (Plan9 mips)."))
          << link->helperProblem().value_or("none").toStdString();
    }
  }
}

TEST_F(Refresh, AFailedScanDropsTheConnectionAndTriesOnceMoreOnANewOne) {
  struct Case {
    int scanFailures;
    std::vector<std::string> paths;
  };
  // With two failures the retry fails as well and no project appears; with one, the second scan
  // succeeds and fills both.
  for (const Case& c : {Case{2, {}}, Case{1, {"/home/ops/alpha", "/home/ops/zeta"}}}) {
    SCOPED_TRACE(c.scanFailures);
    // The counts of connects and closed connections below are per case, so each starts from a
    // reset core. SetUp has to follow, because it installs the exec handler again.
    fakecore::reset();
    SetUp();
    forget();
    reply(kScan, {std::string(kScanOutput)});
    int lost = 0;
    // The link as context ends this connection together with it, which matters because the lambda
    // writes to a local of this round.
    QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost, link.get(), [&] { ++lost; });
    reply("repos", {failureLine()});
    scanFailures = c.scanFailures;
    refresh();
    // The second round starts from "info" again, which has no reply here and so is still unknown.
    EXPECT_EQ(commands(), (std::vector<std::string>{"info", "repos", kScan, "info", "repos", kScan}));
    EXPECT_EQ(fakecore::calls("vl_connect"), 2);
    // One close and one notice in both cases: when the retry fails too, the new connection is not
    // dropped in turn.
    EXPECT_EQ(fakecore::closedConns().size(), 1u);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(paths(), c.paths);
    TearDown();
  }
}

TEST_F(Refresh, WithoutAConnectionOnlyScanningMoves) {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
    return fakecore::Reply(R"({"ok":false,"code":"connect_failed","error":"connection refused"})");
  };
  std::vector<bool> scanning;
  QObject::connect(link.get(), &HostLink::scanningChanged, [&] { scanning.push_back(link->scanning()); });
  refresh();
  // Exactly one change each way, so a failed connect neither leaves the link scanning nor signals
  // twice.
  EXPECT_EQ(scanning, (std::vector<bool>{true, false}));
  EXPECT_TRUE(commands().empty());
}

}  // namespace
