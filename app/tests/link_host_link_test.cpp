// HostLink's connection lifecycle against the fake core: one shared connect attempt, drop
// and disconnect, and the loss notice.
#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/SSHConnection.h"
#include "link/HostLink.h"
#include "link/NotificationBus.h"
#include "store/Clock.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
using fakecore::Reply;

namespace {

// The reply's `conn` value, 41, is the id the tests later look for in `fakecore::closedConns()`,
// so changing it here means changing those expectations too.
const char* kConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";
// The `error` text is compared word for word, both as the thrown error's message and as the text
// inside the failed state.
const char* kRefused = R"({"code":"connect_failed","error":"dial: connection refused","ok":false})";

// A self-test store: no vault, no sync, nothing of the user's touched.
std::unique_ptr<HostStore> inertStore() {
  HostStore::Options o;
  o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
  return std::make_unique<HostStore>(std::move(o));
}

// `pinnedHostKey` holds the same key as the `hostKey` in `kConnected`, so the host record and the
// scripted reply agree.
Host server() {
  Host h;
  h.name = QStringLiteral("box");
  h.hostname = QStringLiteral("127.0.0.1");
  h.user = QStringLiteral("me");
  h.pinnedHostKey = QStringLiteral("AAAA");
  return h;
}

// What the connect flow does, reduced to the core call: connecting, then connected or failed.
QCoro::Task<HostLink::Connection> coreStep(HostLink& link) {
  // Set before the first suspension, so a test can see the connecting state as soon as it has
  // asked for a connection, without running the event loop.
  link.setState(HostLink::State::connecting());
  ConnectConfig config;
  config.host = link.host().hostname;
  config.user = link.host().user;
  try {
    HostLink::Connection c = co_await SSHConnection::connect(config);
    // Adopt first, then announce: whoever sees the connected state must already find the
    // connection in `currentConnection()`.
    link.adoptConnection(c);
    link.setState(HostLink::State::connected());
    co_return c;
  } catch (const VLError& e) {
    // The failure goes two ways. The state keeps the text for anyone looking at the link, and the
    // rethrow ends the attempt with the same error for the callers awaiting it.
    link.setState(HostLink::State::failed(e.description()));
    throw;
  }
}

// Lets every core call end and the coroutines waiting on them resume, so nothing is left
// in flight when the test ends.
void settleCoreCalls() {
  // The order matters: first block until the worker calls have returned, then run the events they
  // posted to this thread. The second pass picks up events that coroutines resumed in the first
  // pass may have posted themselves.
  coreQueue()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// The links that "vl.connection.lost" named, in delivery order.
struct LostSeen {
  // Declared before `c`, so the vector exists by the time the handler can be called.
  std::vector<HostLink*> links;
  // The handler captures `this`, so an instance must stay where it was created and not be copied
  // or moved.
  QMetaObject::Connection c = QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost,
                                               [this](HostLink* l) { links.push_back(l); });
  // The bus is shared by the whole process and outlives the test. Without the disconnect, a later
  // notice would write into a destroyed vector.
  ~LostSeen() { QObject::disconnect(c); }
};

// Gives each test a link wired to the fake core, a manual clock and an inert store. The link is
// built with a reference to the store and a pointer to the clock, so both are declared before it
// and must outlive it.
class HostLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake's script and call records are global, so they would otherwise carry over from the
    // previous test and spoil the counts.
    fakecore::reset();
    store = inertStore();
    link = std::make_unique<HostLink>(server(), *store, options());
    link->setConnectStep(coreStep);
  }
  void TearDown() override {
    // The link goes first because it was constructed with a reference to the store.
    link.reset();
    store.reset();
  }
  // Lets the core answer the connect only when the gate opens.
  void connectBehindGate(fakecore::Gate& gate, const char* reply) {
    // The gate is captured by reference and waited on inside the core call, off the test's thread.
    // It must therefore stay alive, and be opened, before the test leaves its scope.
    fakecore::script().connect = [&gate, reply](const std::string&, fakecore::SignCall) {
      gate.wait();
      return Reply(reply);
    };
  }

  HostLink::Options options() {
    HostLink::Options o;
    // Time limits run on this clock, so they expire when a test calls `clock.advance()` and not by
    // real waiting.
    o.clock = &clock;
    return o;
  }

  ManualClock clock;
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
};

TEST_F(HostLinkTest, CallersDuringAnAttemptShareItAndAFailureIsNotKept) {
  struct Case {
    const char* reply;
    bool connects;
  };
  // Both outcomes run through the same two-caller setup. They differ in what a later call does:
  // success is reused, while failure leads to a new attempt.
  for (const Case& c : {Case{kConnected, true}, Case{kRefused, false}}) {
    SCOPED_TRACE(c.reply);
    link.reset();  // the earlier case's connection closes before the records are cleared
    fakecore::reset();
    link = std::make_unique<HostLink>(server(), *store, options());
    link->setConnectStep(coreStep);
    fakecore::Gate gate;
    connectBehindGate(gate, c.reply);

    bridgetest::Outcome<HostLink::Connection> first, second;
    // Both callers start before the event loop runs and while the gate is shut, so the second is
    // certain to arrive during the first one's attempt.
    auto a = bridgetest::collect(link->connection(), &first);
    auto b = bridgetest::collect(link->connection(), &second);
    EXPECT_TRUE(link->connecting());
    EXPECT_EQ(link->state().kind(), HostLink::State::Kind::connecting);
    // Waits until the connect call is really inside the core. Opening the gate after that point
    // shows the attempt was in flight while both callers waited.
    ASSERT_TRUE(gate.awaitArrivals(1));
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return first.finished && second.finished; }));

    // Two callers, one core call: the second joined the attempt instead of starting its own.
    EXPECT_EQ(fakecore::calls("vl_connect"), 1);
    EXPECT_FALSE(link->connecting());
    if (c.connects) {
      ASSERT_TRUE(first.value && second.value);
      EXPECT_EQ(*first.value, *second.value);
      EXPECT_EQ(link->currentConnection(), *first.value);
      EXPECT_EQ(link->state(), HostLink::State::connected());
      // Connected: the next caller gets the same connection without the core.
      auto again = run(link->connection());
      ASSERT_TRUE(again.value);
      EXPECT_EQ(*again.value, *first.value);
      EXPECT_EQ(fakecore::calls("vl_connect"), 1);
    } else {
      ASSERT_TRUE(first.error && second.error);
      EXPECT_EQ(first.error, second.error) << "both callers get the one error";
      EXPECT_EQ(first.vlError()->message(), QStringLiteral("dial: connection refused"));
      EXPECT_EQ(link->state(), HostLink::State::failed(QStringLiteral("dial: connection refused")));
      // Nothing retries behind the callers' backs; the next call starts a new attempt.
      QCoreApplication::processEvents();
      EXPECT_EQ(fakecore::calls("vl_connect"), 1);
      // Replaces the gated refusal with an immediate success. The total of 2 below is then one
      // refused attempt plus one new one, so the earlier failure was not handed out again.
      fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
      auto again = run(link->connection());
      EXPECT_TRUE(again.value) << again.errorText();
      EXPECT_EQ(fakecore::calls("vl_connect"), 2);
    }
  }
}

TEST_F(HostLinkTest, AskingForAnOpenConnectionLeavesItWithTheLink) {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
  const auto made = run(link->connection());
  ASSERT_TRUE(made.value && *made.value);
  // Asks twice on purpose: if the first request had moved the connection out of the link, the
  // second round would find it missing.
  for (int i = 0; i < 2; ++i) {
    const auto again = run(link->connection());
    ASSERT_TRUE(again.value);
    EXPECT_EQ(*again.value, *made.value);
    EXPECT_EQ(link->currentConnection(), *made.value);
  }
  EXPECT_EQ(fakecore::calls("vl_connect"), 1);
}

TEST_F(HostLinkTest, AnAttemptOutlivesACallerThatGoesAwayAndADisconnectDuringIt) {
  fakecore::Gate gate;
  connectBehindGate(gate, kConnected);
  // Set to true beforehand so that the check after `disconnect()` can show it being cleared.
  link->helperInstall().setReady(true);
  {
    // This caller's task is dropped while it waits.
    auto dropped = link->connection();
  }
  bridgetest::Outcome<HostLink::Connection> other;
  // The coroutine reaches its captures through the lambda object, so `wait` has to be a named
  // variable that lives until the task finishes. A temporary lambda would leave it with dangling
  // references.
  auto wait = [&]() -> QCoro::Task<void> {
    other.value = co_await link->connection();
    other.finished = true;
  };
  auto task = wait();
  ASSERT_TRUE(gate.awaitArrivals(1));
  // Retiring the link meanwhile does not stop the attempt.
  link->disconnect();
  // The state is idle at once although the connect is still blocked in the core. When the gate
  // opens, the attempt adopts its connection and moves the state on to connected, as checked
  // below.
  EXPECT_EQ(link->state(), HostLink::State::idle());
  EXPECT_FALSE(link->helperInstall().ready());
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return other.finished; }));
  ASSERT_TRUE(other.value);
  EXPECT_EQ(link->currentConnection(), *other.value);
  EXPECT_EQ(link->state(), HostLink::State::connected());
  // The caller that went away had already started the attempt, and the second caller joined it, so
  // the core still saw a single connect.
  EXPECT_EQ(fakecore::calls("vl_connect"), 1);
}

TEST_F(HostLinkTest, DropClosesCoreForwardsAndTheConnectionOnceAndAlwaysPostsTheLoss) {
  struct Case {
    const char* name;
    bool connect;
    HostLink::State before;
    HostLink::State after;
  };
  // Only the connected state falls back to idle on a drop. A failure or a pending host key
  // question carries something the user still has to see, so it must survive.
  const std::vector<Case> cases = {
      {"connected", true, HostLink::State::connected(), HostLink::State::idle()},
      {"failed stays", false, HostLink::State::failed("no"), HostLink::State::failed("no")},
      {"confirmation stays", false, HostLink::State::confirmHostKey({"ssh-ed25519", "SHA256:x", "AAAA", false}),
       HostLink::State::confirmHostKey({"ssh-ed25519", "SHA256:x", "AAAA", false})},
  };
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.reset();  // the earlier case's connection closes before the records are cleared
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
    link = std::make_unique<HostLink>(server(), *store, options());
    link->setConnectStep(coreStep);
    if (c.connect) {
      ASSERT_TRUE(run(link->connection()).value);
    }
    link->setState(c.before);
    // Ids 3 and 0 belong to the core and -1 does not. The drop must close 3 and 0, in that order,
    // and skip -1, which also shows that 0 counts as a valid id and not as "none".
    link->setForwards({{3, "", 8080, 8080}, {0, "db", 5432, 15432}, {-1, "", 22, 2222}});
    link->helperInstall().setReady(true);
    // Created after the connect and just before the drop, so the single notice counted below can
    // be tied to this drop.
    LostSeen lost;

    link->dropConnection();
    EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{3, 0}));
    EXPECT_TRUE(link->forwards().isEmpty());
    EXPECT_EQ(link->currentConnection(), nullptr);
    // With no connection there is nothing to close, so the two unconnected cases expect an empty
    // list, yet they still post the loss.
    EXPECT_EQ(fakecore::closedConns(), c.connect ? std::vector<int64_t>{41} : std::vector<int64_t>{});
    EXPECT_EQ(link->state(), c.after);
    EXPECT_TRUE(link->helperInstall().ready()) << "a drop keeps the host agent check";
    EXPECT_TRUE(lost.links.empty()) << "posted, delivered later";
    ASSERT_TRUE(spinUntil([&] { return lost.links.size() == 1; }));
    EXPECT_EQ(lost.links[0], link.get());
  }
}

TEST_F(HostLinkTest, ThisComputerLinkMakesNoCoreCall) {
  Host local = server();
  local.local = true;
  link = std::make_unique<HostLink>(local, *store, options());  // the link's own flow
  auto conn = run(link->connection());
  ASSERT_TRUE(conn.value);
  EXPECT_TRUE((*conn.value)->isLocal());
  EXPECT_EQ(link->state(), HostLink::State::connected());
  // The id -1 marks a forward the core does not hold, so dropping the link must empty the list
  // without calling `vl_forward_close`.
  link->setForwards({{-1, "", 3000, 3000}});
  link->dropConnection();
  link->disconnect();
  // Gives up the test's own reference before the counts are read, so a close triggered by the last
  // release would show up in them.
  conn.value.reset();
  EXPECT_EQ(fakecore::calls("vl_connect"), 0);
  EXPECT_EQ(fakecore::calls("vl_conn_close"), 0);
  EXPECT_EQ(fakecore::calls("vl_forward_close"), 0);
  EXPECT_TRUE(link->forwards().isEmpty());
}

// Contrast with `dropConnection()`: a disconnect closes the connection and clears the helper
// check, but leaves the forward list alone and posts no loss.
TEST_F(HostLinkTest, DisconnectResetsWithoutForwardsOrNotice) {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
  ASSERT_TRUE(run(link->connection()).value);
  link->setForwards({{3, "", 8080, 8080}});
  link->helperInstall().setReady(true);
  LostSeen lost;
  link->disconnect();
  // The repeat must do nothing: id 41 appears once in the closed list, not twice.
  link->disconnect();
  EXPECT_EQ(fakecore::closedConns(), std::vector<int64_t>{41});
  EXPECT_EQ(fakecore::calls("vl_forward_close"), 0);
  EXPECT_EQ(link->forwards().size(), 1);
  EXPECT_FALSE(link->helperInstall().ready());
  EXPECT_EQ(link->state(), HostLink::State::idle());
  // Once the bus has delivered whatever was posted, still nothing.
  int trims = 0;
  // Absence is proved with a marker. The trim notice is posted after both disconnects, so once it
  // arrives, a loss posted earlier would have arrived as well.
  auto c = QObject::connect(&NotificationBus::shared(), &NotificationBus::memoryTrim, [&] { ++trims; });
  NotificationBus::shared().postMemoryTrim();
  ASSERT_TRUE(spinUntil([&] { return trims == 1; }));
  // The handler refers to the local `trims`, so it has to be detached before the test returns.
  QObject::disconnect(c);
  EXPECT_TRUE(lost.links.empty());
}

// The same reply as `kConnected` with a chosen id, for tests that must tell two connections apart:
// `connectedAs(42)` yields `"conn":42`.
std::string connectedAs(int64_t conn) {
  return R"({"conn":)" + std::to_string(conn) +
         R"(,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";
}
// A non-zero exit code with `ok` true: the command ran and reported back, which is enough to prove
// the connection alive.
const char* kExecOk = R"({"exitCode":1,"ok":true,"stdout":""})";
// Here `ok` is false, so the exec itself failed. This is the answer that makes a probe drop the
// link.
const char* kExecDead = R"({"code":"exec_failed","error":"connection lost","ok":false})";

TEST_F(HostLinkTest, ProbeChecksOnlyAConnectedLinkAndDropsOnlyOnFailure) {
  struct Case {
    const char* name;
    bool connect;
    const char* execReply;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"alive (any exit status)", true, kExecOk, false},
      {"dead", true, kExecDead, true},
      {"not connected", false, kExecOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.reset();  // the earlier case's connection closes before the records are cleared
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
    fakecore::script().exec = [reply = std::string(c.execReply)](const fakecore::ExecCall&) { return Reply(reply); };
    link = std::make_unique<HostLink>(server(), *store, options());
    link->setConnectStep(coreStep);
    if (c.connect) {
      ASSERT_TRUE(run(link->connection()).value);
    } else {
      // A failed state is used instead of idle so that the test can see the probe leave it
      // untouched.
      link->setState(HostLink::State::failed("no"));
    }
    LostSeen lost;
    run(link->probeConnection());

    const auto execs = fakecore::execCalls();
    if (!c.connect) {
      EXPECT_TRUE(execs.empty());
      EXPECT_EQ(link->state(), HostLink::State::failed("no"));
      continue;
    }
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].command, "true");
    EXPECT_TRUE(execs[0].stdinNull);
    EXPECT_EQ(execs[0].timeoutMs, 5000);
    // Compares two booleans: the connection must be gone exactly when the case expects a drop.
    EXPECT_EQ(link->currentConnection() == nullptr, c.dropped);
    EXPECT_EQ(link->state(), c.dropped ? HostLink::State::idle() : HostLink::State::connected());
    EXPECT_EQ(clock.pendingWaits(), 0) << "the time limit ends with the probe";
    if (c.dropped) {
      EXPECT_EQ(fakecore::closedConns(), std::vector<int64_t>{41});
      ASSERT_TRUE(spinUntil([&] { return lost.links.size() == 1; }));
    }
  }
}

TEST_F(HostLinkTest, AProbeThatGetsNoAnswerFailsAtItsLimit) {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
  fakecore::Gate gate;
  fakecore::script().exec = [&](const fakecore::ExecCall&) {
    gate.wait();
    return Reply(kExecOk);
  };
  ASSERT_TRUE(run(link->connection()).value);
  // Set after the `co_await`, so it tells whether the probe has returned, not merely whether it
  // was started.
  bool probed = false;
  auto probe = [&]() -> QCoro::Task<void> {
    co_await link->probeConnection();
    probed = true;
  };
  auto task = probe();
  ASSERT_TRUE(gate.awaitArrivals(1));
  // Stops one millisecond short of the limit, and the next advance supplies the last one, so the
  // test pins the exact moment the probe gives up.
  clock.advance(std::chrono::milliseconds(HostLink::kProbeTimeoutMs - 1));
  // Gives a limit that fired too early the chance to resume the probe; without it the next check
  // could pass simply because nothing had run.
  QCoreApplication::processEvents();
  EXPECT_FALSE(probed);
  EXPECT_NE(link->currentConnection(), nullptr);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spinUntil([&] { return probed; }));
  EXPECT_EQ(link->currentConnection(), nullptr);
  EXPECT_EQ(link->state(), HostLink::State::idle());
  // The late answer changes nothing.
  gate.open();
  // The exec handler holds `gate` by reference, so its call must be over before this scope ends.
  settleCoreCalls();
  EXPECT_EQ(link->state(), HostLink::State::idle());
}

TEST_F(HostLinkTest, ALateProbeFailureLeavesANewerConnection) {
  // Atomic because the connect handler runs off the test's thread. The first connect gets id 41
  // and the one after the drop gets 42.
  std::atomic<int64_t> nextConn{41};
  fakecore::script().connect = [&](const std::string&, fakecore::SignCall) { return Reply(connectedAs(nextConn++)); };
  fakecore::Gate gate;
  fakecore::script().exec = [&](const fakecore::ExecCall&) {
    gate.wait();
    return Reply(kExecDead);
  };
  ASSERT_TRUE(run(link->connection()).value);
  bool probed = false;
  auto probe = [&]() -> QCoro::Task<void> {
    co_await link->probeConnection();
    probed = true;
  };
  auto task = probe();
  ASSERT_TRUE(gate.awaitArrivals(1));
  // Meanwhile a session found the connection dead and the next caller connected anew.
  LostSeen lost;
  // Closes connection 41 while its probe is still blocked in the exec call, so the probe's failure
  // will concern a connection the link no longer holds.
  link->dropConnection();
  auto newer = run(link->connection());
  ASSERT_TRUE(newer.value);
  EXPECT_EQ((*newer.value)->id(), 42);
  ASSERT_TRUE(spinUntil([&] { return lost.links.size() == 1; })) << "the session's drop";
  // The probe of 41 now fails while the link holds 42. It must neither close 42 nor reset the
  // state, so the closed list stays at 41 alone.
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return probed; }));
  EXPECT_EQ(link->currentConnection(), *newer.value);
  EXPECT_EQ(link->state(), HostLink::State::connected());
  EXPECT_EQ(fakecore::closedConns(), std::vector<int64_t>{41});
  // Whatever was posted has arrived once the bus delivers a later post.
  int trims = 0;
  auto c = QObject::connect(&NotificationBus::shared(), &NotificationBus::memoryTrim, [&] { ++trims; });
  NotificationBus::shared().postMemoryTrim();
  ASSERT_TRUE(spinUntil([&] { return trims == 1; }));
  QObject::disconnect(c);
  // Still one notice, the one from the explicit drop: the stale probe failure posted none of its
  // own.
  EXPECT_EQ(lost.links.size(), 1u);
}

TEST_F(HostLinkTest, ANetworkChangeProbesEveryLiveLink) {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kConnected); };
  fakecore::script().exec = [](const fakecore::ExecCall&) { return Reply(kExecOk); };
  ASSERT_TRUE(run(link->connection()).value);
  // A link released before the notice arrives is not probed (and not touched).
  auto gone = std::make_unique<HostLink>(server(), *store, options());
  // The notice is posted and delivered later, so `gone` can be destroyed on the next line before
  // the bus gets to it.
  NotificationBus::shared().postNetworkChanged();
  gone.reset();
  ASSERT_TRUE(spinUntil([] { return fakecore::execCalls().size() == 1; }));
  EXPECT_EQ(fakecore::execCalls()[0].command, "true");
  // Reaching the core is not the end of the probe. This lets its answer come back first, so the
  // state checked next is the one the probe left behind.
  settleCoreCalls();
  EXPECT_EQ(link->state(), HostLink::State::connected());
}

TEST(HostLinkValues, StatesCompareTheirPayloadsAndForwardsAllFields) {
  const HostKeyInfo a{"ssh-ed25519", "SHA256:a", "AAAA", false};
  const HostKeyInfo b{"ssh-ed25519", "SHA256:b", "BBBB", false};
  SignInHelp help;
  help.keyLine = "ecdsa-sha2-nistp256 AAAA velmora:x";
  // A copy that differs in one flag, so the inequality below shows that the comparison goes beyond
  // the key line.
  SignInHelp other = help;
  other.passwordOffered = true;
  using S = HostLink::State;
  EXPECT_EQ(S::confirmHostKey(a), S::confirmHostKey(a));
  EXPECT_NE(S::confirmHostKey(a), S::confirmHostKey(b));
  // Same key, different kind: equal payloads do not make two states equal.
  EXPECT_NE(S::confirmHostKey(a), S::hostKeyChanged(a));
  EXPECT_NE(S::hostKeyChanged(a), S::hostKeyChanged(std::nullopt));
  EXPECT_EQ(S::signInRefused(help), S::signInRefused(help));
  EXPECT_NE(S::signInRefused(help), S::signInRefused(other));
  EXPECT_NE(S::failed("x"), S::failed("y"));
  // An empty failure text is still a failure and must not compare equal to idle.
  EXPECT_NE(S::failed(""), S::idle());
  EXPECT_EQ(S(), S::idle());
  EXPECT_NE(S::connecting(), S::connected());

  const ActiveForward f{3, "", 80, 8080};
  // Each entry differs from `f` in exactly one field, so a comparison that skipped any of the four
  // would fail on its entry.
  for (const ActiveForward& g : {ActiveForward{4, "", 80, 8080}, ActiveForward{3, "h", 80, 8080},
                                 ActiveForward{3, "", 81, 8080}, ActiveForward{3, "", 80, 8081}}) {
    EXPECT_NE(f, g);
  }
  EXPECT_EQ(LinkError::needsTrust().description(), QStringLiteral("Confirm this host's identity first."));
}

}  // namespace
