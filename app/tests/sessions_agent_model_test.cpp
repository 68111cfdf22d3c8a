// The agent session model on a link to the fake core: connecting and its failures, the
// history once, the attach line, the stream's lines and counting in chunked fixtures, resets,
// the item cap, the bus observers on a manual clock, and a model released during each wait.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/NotificationBus.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSessionModel.h"
#include "store/Clock.h"

using namespace vl::app;
using bridgetest::spinUntil;
using fakecore::Reply;
using helpertest::execReply;
using helpertest::kFakeConnected;
using SKind = AgentSessionStatus::Kind;

namespace {

// The model with its two seams watched: the records handed on, and an apply step that
// waits on the test's clock when asked to.
class WatchedModel : public AgentSessionModel {
 public:
  using AgentSessionModel::AgentSessionModel;
  // Copies of what the model hands on, in order. Tests compare these with the lines they fed in.
  std::vector<Json> records;
  // Null lets the settings step finish without suspending. Set before connecting, it holds the
  // model between its open stream and idle.
  ManualClock* applyWait = nullptr;
  int applied = 0;

 protected:
  // The base handler is not called, so no record changes the model's state here. Tests that need a
  // running agent set it by hand with setRunning and setStatus.
  void handleRecord(const Json& record) override { records.push_back(record); }
  // The clock pointer is copied before the wait and no member is read after it, so the model may
  // be destroyed while this coroutine sleeps. The release test depends on that.
  QCoro::Task<void> applySettings(SSHConnection::Ptr) override {
    ++applied;
    ManualClock* wait = applyWait;
    if (wait) co_await wait->sleep(std::chrono::seconds(1));
  }
};

// What the scripted core prints for the install check, the command recognised by " version " in
// the exec script below.
const char* kProbeReply = "0.6.1\n\nLinux x86_64\n";

// Each test gets a scripted core, a link to it and a clock moved by hand. Tests that loop over
// cases call TearDown and then SetUp themselves, because the framework has already run SetUp once
// and runs TearDown after the last case. Both must therefore work any number of times on one
// object.
class AgentModel : public ::testing::Test {
 public:
  void SetUp() override {
    // A gate may still be left by a waking core thread: gates are kept to the end.
    for (auto* g : {&connectGate, &probeGate, &historyGate, &openGate})
      if (*g) spentGates.push_back(std::move(*g));
    // A successful but empty history, so a test that does not care about it starts with no items.
    // Tests overwrite the string before connecting, as the script reads it when the call arrives.
    history = R"({"messages":[],"ok":true,"truncated":false})";
    probeFails = openFails = false;
    fakecore::reset();
    // The script's functions capture the fixture, so they must not outlive it. That is why
    // TearDown ends by draining the core and resetting the script.
    fakecore::script().connect = [this](const std::string&, fakecore::SignCall) {
      if (connectGate) connectGate->wait();
      return Reply(kFakeConnected);
    };
    // Two kinds of command arrive here: one holding " version " is the install check, and whatever
    // else comes is answered with the history. A new kind of command needs its own branch, or it
    // gets the history reply.
    fakecore::script().exec = [this](const fakecore::ExecCall& c) {
      if (c.command.find(" version ") != std::string::npos) {
        if (probeGate) probeGate->wait();
        return probeFails ? Reply(R"({"code":"channel","error":"probe refused","ok":false})")
                          : Reply(execReply(kProbeReply));
      }
      if (historyGate) historyGate->wait();
      return Reply(execReply(history));
    };
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall& c) {
      if (openGate) openGate->wait();
      if (openFails) {
        // This function runs on a core thread while TearDown empties the set on the test's thread,
        // hence the lock.
        std::lock_guard<std::mutex> g(refusedLock);
        refused.insert(c.ctx);  // the opener gives it back itself
        return Reply(R"({"code":"channel","error":"open refused","ok":false})");
      }
      return Reply(R"({"ok":true,"shell":)" + std::to_string(++shells) + "}");
    };
    store = helpertest::inertStore();
    link = std::shared_ptr<HostLink>(helpertest::coreLink(*store).release());
    // A ready helper skips the install check, so an ordinary connect sends no version command. The
    // history test counts on this when it expects exactly one exec call.
    link->helperInstall().setReady(true);
    // The bus is shared by the whole process, so a loss counts only when it names this fixture's
    // link.
    QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost, &context,
                     [this](HostLink* l) { drops += l == link.get(); });
  }
  // The order matters: open the gates so blocked core calls can return, release the model, end the
  // streams, let their replies be freed, and only then drop the link and the store. Draining comes
  // last because the script still reads this fixture.
  void TearDown() override {
    // The gates are opened but not destroyed, since a core thread may still be inside wait().
    // SetUp moves them aside before a new case.
    for (auto* g : {connectGate.get(), probeGate.get(), historyGate.get(), openGate.get()})
      if (g) g->open();
    model.reset();
    // The core gives back its hold on every stream with the stream's end.
    {
      // Refused streams are marked as ended first, so the loop below does not report a close for a
      // context its opener has already given back.
      std::lock_guard<std::mutex> g(refusedLock);
      endedStreams.insert(refused.begin(), refused.end());
      refused.clear();
    }
    // insert().second is true only for a context not seen before, so a stream that a test ended
    // through end() is not closed a second time.
    for (const auto& c : fakecore::shellOpens())
      if (endedStreams.insert(c.ctx).second) c.closed(1, 0, "", c.ctx);
    // Contexts are plain addresses, and a later stream may get the same one again. A leftover
    // entry would make the next TearDown skip its close.
    endedStreams.clear();
    settle();
    spinUntil([] { return fakecore::liveReplies() == 0; }, 5000);
    link.reset();
    store.reset();
    drainCoreCalls();
  }
  // The scripted core answers from this fixture: every call the test started ends here,
  // resumes included, and the script goes with the fixture, so that no late call reads it.
  static void drainCoreCalls() {
    // Processing events can resume a coroutine that queues another core call, so one wait for an
    // idle queue is not enough. Each round waits for the threads and then runs what they posted.
    for (int round = 0; round < 3; ++round) {
      spinUntil([] { return coreQueue()->activeThreadCount() == 0; }, 60000);
      settle();
    }
    fakecore::reset();
  }

  // The apostrophe in the name is deliberate: it makes the command tests prove the shell quoting,
  // where it's has to become 'it'\''s'.
  static SessionTarget chatTarget() {
    SessionTarget t;
    t.name = QStringLiteral("it's");
    t.path = QStringLiteral("/srv/app");
    t.chat = true;
    return t;
  }
  // Destroys the model of an earlier call, so references returned before are dead afterwards.
  // Tests that need two models at once create the others as locals.
  WatchedModel& make(SessionTarget t = chatTarget()) {
    model = std::make_unique<WatchedModel>(std::move(t), link, &clock);
    return *model;
  }
  // Connects and waits until the stream is open and the model idle.
  void attached(WatchedModel& m) {
    // The count is taken before connecting because earlier attaches stay in the list. Waiting for
    // it to grow proves that this call opened a stream of its own.
    const size_t before = fakecore::shellOpens().size();
    m.connect();
    // A failed ASSERT leaves only this helper, not the calling test, so the steps after attached()
    // still run.
    ASSERT_TRUE(spinUntil([&] { return fakecore::shellOpens().size() > before && m.status().kind() == SKind::idle; }))
        << m.status().message().toStdString();
  }
  static fakecore::ShellOpenCall lastOpen() { return fakecore::shellOpens().back(); }
  // The command travels inside the JSON options of the open call, so it is parsed out and compared
  // without the JSON escaping.
  static std::string attachLine() {
    return nlohmann::json::parse(lastOpen().options).at("command").get<std::string>();
  }
  // Plays bytes from the core's side of the last stream.
  static void chunk(const QByteArray& bytes) {
    const auto c = lastOpen();
    c.data(1, reinterpret_cast<const uint8_t*>(bytes.constData()), int32_t(bytes.size()), c.ctx);
  }
  // Code 0 is an ordinary end, while -1 also carries an error text and stands for a lost
  // connection. In the tests below only -1 makes the link drop its connection and raises drops.
  void end(int code) {
    const auto c = lastOpen();
    // Noted before the close is reported, so that TearDown leaves this stream alone.
    endedStreams.insert(c.ctx);
    c.closed(1, code, code == -1 ? "connection lost" : "", c.ctx);
  }
  // The stream ends from the core's side; true once the model is offline.
  bool ended(WatchedModel& m, int code = 0) {
    // Waits for offline, so it returns false for a running agent whose stream ends with -1,
    // because that model goes to reconnecting. Such tests call end() and wait for that state
    // themselves.
    end(code);
    return spinUntil([&] { return m.status().kind() == SKind::offline; });
  }
  // Settling lets the model take the notice and put its wait on the clock before the test moves
  // the time. An advance made too early would not count towards that wait.
  void networkChange() {
    NotificationBus::shared().postNetworkChanged();
    settle();
  }
  // Several passes, because an event handled in one pass may post another. This does not wait for
  // core threads; use spinUntil for anything that depends on them.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  std::vector<std::string> historyCalls() const {
    std::vector<std::string> out;
    for (const auto& c : fakecore::execCalls())
      if (c.command.find("chats read") != std::string::npos) out.push_back(c.command);
    return out;
  }

  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  // Members are destroyed in reverse order, so the model declared below goes before the clock and
  // the link it was given.
  ManualClock clock;
  QObject context;
  std::unique_ptr<WatchedModel> model;
  std::string history;
  bool probeFails = false;
  bool openFails = false;
  int shells = 0;
  // Contexts whose end has been reported or needs no report. Used on the test's thread only, so it
  // needs no lock, unlike the refused set.
  std::set<void*> endedStreams;
  std::mutex refusedLock;
  std::set<void*> refused;
  int drops = 0;
  // Each gate holds one step of connecting on its core thread until opened; null means the step
  // runs straight through.
  std::unique_ptr<fakecore::Gate> connectGate, probeGate, historyGate, openGate;
  std::vector<std::unique_ptr<fakecore::Gate>> spentGates;
};

TEST_F(AgentModel, StartsOfflineAndConnectActsOnlyFromOfflineOrFailed) {
  WatchedModel& m = make();
  EXPECT_EQ(m.status(), AgentSessionStatus::offline());
  EXPECT_EQ(m.modelChoice(), QStringLiteral("default"));
  EXPECT_TRUE(m.items().isEmpty());
  EXPECT_EQ(m.received(), 0);
  EXPECT_EQ(m.generation(), 0);
  EXPECT_EQ(fakecore::calls("vl_connect"), 0);

  int changes = 0;
  QObject::connect(&m, &AgentSessionModel::statusChanged, &context, [&] { ++changes; });
  m.connect();
  EXPECT_EQ(m.status(), AgentSessionStatus::starting());  // before anything waits
  // Called while starting, and again below while idle. Neither call may open a second stream or
  // change the status, which leaves two changes in all: starting, then idle.
  m.connect();
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::idle; }));
  m.connect();
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 1u);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(m.applied, 1);
}

TEST_F(AgentModel, EachFailingStepSetsFailedWithItsDescription) {
  struct Case {
    const char* name;
    std::function<void(AgentModel&)> arrange;
    QString message;
  };
  const std::vector<Case> cases = {
      {"an untrusted host",
       [](AgentModel& t) {
         // Replaces the link's whole connect step, so the failure comes before anything is asked
         // of the scripted core.
         t.link->setConnectStep([](HostLink&) -> QCoro::Task<HostLink::Connection> { throw LinkError::needsTrust(); });
       },
       QStringLiteral("Confirm this host's identity first.")},
      {"the install check", [](AgentModel& t) { t.link->helperInstall().setReady(false), t.probeFails = true; },
       QStringLiteral("probe refused")},
      {"the stream", [](AgentModel& t) { t.openFails = true; }, QStringLiteral("open refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh link and script, because the arrangements change both and are not
    // undone by hand.
    TearDown();
    SetUp();
    c.arrange(*this);
    WatchedModel& m = make();
    m.connect();
    ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::failed; }));
    EXPECT_EQ(m.status().message(), c.message);
    // The settings step comes after all three failing steps, so none of these attempts may reach
    // it.
    EXPECT_EQ(m.applied, 0);
    EXPECT_EQ(m.stream(), nullptr);
  }

  // No folder: failed at once, and the link is never asked.
  TearDown();
  SetUp();
  SessionTarget t = chatTarget();
  t.path.reset();
  WatchedModel& m = make(t);
  m.connect();
  // Read without processing events: a missing folder has to fail inside connect() itself, before
  // any wait.
  EXPECT_EQ(m.status(), AgentSessionStatus::failed(QStringLiteral("Pick a repo to talk to an agent.")));
  settle();
  EXPECT_EQ(fakecore::calls("vl_connect"), 0);
  EXPECT_EQ(link->state(), HostLink::State::idle());
}

TEST_F(AgentModel, AFailedAttemptConnectsAgainOnTheNextCall) {
  openFails = true;
  WatchedModel& m = make();
  m.connect();
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::failed; }));
  openFails = false;
  attached(m);
  EXPECT_NE(m.stream(), nullptr);
}

TEST_F(AgentModel, TheHistoryRunsOnceForChatOrResumeTargets) {
  // The capital in "User" is intended. Roles are matched exactly, so this message is expected on
  // the assistant's side, as item 3. The truncated flag puts a notice in front with id 0, which
  // makes four items and leaves 4 as the next id.
  history = R"({"messages":[{"role":"user","text":"a"},{"role":"assistant","text":"b"},)"
            R"({"role":"User","text":"c"}],"model":"claude-x","ok":true,"truncated":true})";
  SessionTarget resumed = chatTarget();
  resumed.chat = false;
  // Not a chat, but resuming is enough to ask for the history. The -id argument carries this value
  // with its quote escaped: r'1 becomes 'r'\''1'.
  resumed.resume = QStringLiteral("r'1");
  WatchedModel& m = make(resumed);
  attached(m);
  const auto calls = fakecore::execCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "\"$HOME/.local/bin/vlhost\" chats read -agent 'it'\\''s' -id 'r'\\''1'");
  EXPECT_TRUE(calls[0].stdinNull);
  EXPECT_EQ(calls[0].timeoutMs, 45000);
  const QList<ChatItem> expected{
      {0, ChatItem::Notice{QStringLiteral("Earlier messages are not shown.")}},
      {1, ChatItem::User{QStringLiteral("a")}},
      {2, ChatItem::Assistant{QStringLiteral("b")}},
      {3, ChatItem::Assistant{QStringLiteral("c")}},
  };
  EXPECT_EQ(m.items(), expected);
  EXPECT_EQ(m.nextItemID(), 4);
  EXPECT_EQ(m.modelID(), QStringLiteral("claude-x"));
  EXPECT_TRUE(m.earlierLoaded());

  // Ran once: a second attach asks no more.
  ASSERT_TRUE(ended(m));
  attached(m);
  EXPECT_EQ(historyCalls().size(), 1u);

  // A target that is neither a chat nor a resume asks none.
  SessionTarget plain = chatTarget();
  plain.chat = false;
  WatchedModel& p = make(plain);
  attached(p);
  EXPECT_EQ(historyCalls().size(), 1u);
}

TEST_F(AgentModel, AFailingHistoryIsNeitherShownNorRepeated) {
  // One reply is a proper refusal and the other is not JSON. Neither may stop the attach, and both
  // count as loaded, so the second attach does not ask again.
  for (const char* reply : {R"({"code":"no_log","error":"x","ok":false})", "not json"}) {
    SCOPED_TRACE(reply);
    // Both rounds share one scripted core without a reset, so the calls are compared with the
    // number before the round.
    const size_t before = historyCalls().size();
    history = reply;
    WatchedModel& m = make();
    attached(m);
    EXPECT_TRUE(m.items().isEmpty());
    EXPECT_TRUE(m.earlierLoaded());
    ASSERT_TRUE(ended(m));
    attached(m);
    EXPECT_EQ(historyCalls().size(), before + 1);
  }
}

TEST_F(AgentModel, HistoryWaitsWhenItemsExistAndIsLaidOutAgainAtAReset) {
  history = R"({"messages":[{"role":"user","text":"old"}],"ok":true,"truncated":false})";
  WatchedModel& m = make();
  // With an item already shown, the history cannot go in front of it. It is kept in earlier()
  // until a reset empties the list.
  m.appendItem(ChatItem::Notice{QStringLiteral("shown")});
  attached(m);
  ASSERT_EQ(m.items().size(), 1);
  ASSERT_EQ(m.itemList().earlier().size(), 1);

  m.itemList().placeTool(QStringLiteral("t"), 0);
  m.itemList().placeRequest(QStringLiteral("p"), 0);
  m.itemList().keepRequestInput(QStringLiteral("p"), Json::object());
  // The first line is recorded and counted. The reset then sets the count back to 0 and is itself
  // neither counted nor handed on, so one record remains. The old text is laid out with id 1, as
  // the notice had used 0: ids go on across a reset.
  m.consumeStream("{\"type\":\"a\"}\n{\"type\":\"vlhost\",\"subtype\":\"reset\",\"generation\":3}\n");
  EXPECT_EQ(m.generation(), 3);
  EXPECT_EQ(m.received(), 0);
  EXPECT_EQ(m.items(), (QList<ChatItem>{{1, ChatItem::User{QStringLiteral("old")}}}));
  EXPECT_TRUE(m.itemList().toolPositions().isEmpty() && m.itemList().requestPositions().isEmpty() &&
              m.itemList().requestInputs().isEmpty());
  EXPECT_EQ(m.records.size(), 1u);

  // Only an integer generation is taken.
  for (const char* line : {R"({"type":"vlhost","subtype":"reset"})", R"({"type":"vlhost","subtype":"reset","generation":4.5})",
                           R"({"type":"vlhost","subtype":"reset","generation":"5"})"}) {
    // The ordinary line in front raises the count to 1, so the 0 afterwards shows that the reset
    // took effect although its generation was refused.
    m.consumeStream(QByteArray("{\"type\":\"b\"}\n") + line + "\n");
    EXPECT_EQ(m.generation(), 3) << line;
    EXPECT_EQ(m.received(), 0) << line;
  }

  // 1,500 kinds: cut as soon as the list passes the cap, behind one notice.
  m.itemList().setEarlier(QList<ChatItem::Kind>(1500, ChatItem::Assistant{QStringLiteral("x")}));
  m.consumeStream(R"({"type":"vlhost","subtype":"reset","generation":4})" "\n");
  // The 1,201st item triggers a cut to 800 plus a notice, which is 801. The remaining 299 are then
  // added without another cut: 801 + 299 = 1,100.
  EXPECT_EQ(m.items().size(), 1100);
  EXPECT_TRUE(std::holds_alternative<ChatItem::Notice>(m.items().front().kind));
}

TEST_F(AgentModel, TheAttachLineResumesAfterTheLastCountedLine) {
  WatchedModel& m = make();
  attached(m);
  EXPECT_EQ(attachLine(), "\"$HOME/.local/bin/vlhost\" agent attach -id 'it'\\''s' -from 0 -gen 0");
  EXPECT_TRUE(nlohmann::json::parse(lastOpen().options).at("noPty").get<bool>());

  QByteArray lines = R"({"type":"vlhost","subtype":"reset","generation":2})" "\n";
  for (int i = 0; i < 57; ++i) lines += "{\"type\":\"x\",\"n\":" + QByteArray::number(i) + "}\n";
  // A tail without its newline. It must be neither counted nor kept once the stream closes, so
  // that the next attach gets the whole line again.
  lines += "{\"type\":\"x\",\"unfinished\":";
  chunk(lines);
  end(0);  // right behind the chunk: the chunk is consumed first
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::offline; }));
  EXPECT_EQ(m.records.size(), 57u);
  EXPECT_EQ(m.received(), 57);
  EXPECT_EQ(m.bufferedBytes(), 0);
  EXPECT_EQ(m.stream(), nullptr);
  EXPECT_EQ(drops, 0);

  attached(m);
  // The reset line set the generation to 2 and the count to 0, and 57 complete lines followed it.
  // Counting the reset or the tail would give 58 and skip a line.
  EXPECT_EQ(attachLine(), "\"$HOME/.local/bin/vlhost\" agent attach -id 'it'\\''s' -from 57 -gen 2");
  end(-1);
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::offline && drops == 1; }));
  EXPECT_EQ(link->currentConnection(), nullptr);
}

TEST_F(AgentModel, LinesAreJoinedAcrossChunksAndCountedAsTheEventsFileHoldsThem) {
  const QByteArray euro = "\xe2\x82\xac";
  // Nested 100 levels deep, and the object below holds 70 levels inside its own. Both are valid
  // JSON but are expected to be dropped for their depth, while still counting as lines.
  const QByteArray deep = QByteArray(100, '[') + QByteArray(100, ']');
  const QByteArray deepObject = "{\"type\":\"x\",\"v\":" + QByteArray(70, '[') + QByteArray(70, ']') + "}";
  // The text around the letters takes 27 bytes, 25 before and 2 after, so the line without its
  // newline is exactly 262,144 bytes long.
  const QByteArray longLine = "{\"type\":\"assistant\",\"t\":\"" + QByteArray(262144 - 27, 'a') + "\"}";
  ASSERT_EQ(longLine.size(), 262144);
  struct Case {
    const char* name;
    std::vector<QByteArray> chunks;
    int64_t received;
    std::vector<std::string> handed;  // the records' dumps, in order
  };
  // The count must follow the lines of the events file, not the usable records, or a later attach
  // would resume at the wrong place. So the seven malformed lines count 7 and hand on nothing. A
  // numeric type is still handed on. The expected dumps have their keys sorted, which puts t
  // before type.
  const std::vector<Case> cases = {
      {"one record over three chunks, split inside a character",
       {"{\"type\":\"a\",\"t\":\"" + euro.left(1), euro.mid(1, 1), euro.mid(2) + "\"}\n"},
       1,
       {"{\"t\":\"\xe2\x82\xac\",\"type\":\"a\"}"}},
      {"five records in one chunk", {"{\"type\":1}\n{\"type\":2}\n{\"type\":3}\n{\"type\":4}\n{\"type\":5}\n"}, 5,
       {"{\"type\":1}", "{\"type\":2}", "{\"type\":3}", "{\"type\":4}", "{\"type\":5}"}},
      {"malformed lines are counted and dropped",
       {"\n[1,2]\nnot json\n{\"no\":\"type\"}\n" + deep + "\n" + deepObject + "\n{\"type\":\"a\",\"type\":\"b\"}\n"},
       7,
       {}},
      {"invalid UTF-8 is replaced, the record handed on", {"{\"type\":\"a\",\"t\":\"\xff\"}\n"}, 1,
       {"{\"t\":\"\xef\xbf\xbd\",\"type\":\"a\"}"}},
      {"the attach command's own failure is not a line of the file",
       {R"({"code":"no_agent","error":"agent has not been started","ok":false})" "\n"},
       0,
       {}},
      {"a line of 262,144 bytes", {longLine + "\n"}, 1, {"long"}},
      {"an unfinished line waits", {"{\"type\":\"a\"}\n{\"type\":"}, 1, {"{\"type\":\"a\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedModel& m = make();
    // No connection is needed: the bytes go straight into the parser that a live stream would
    // feed.
    for (const QByteArray& b : c.chunks) m.consumeStream(b);
    EXPECT_EQ(m.received(), c.received);
    ASSERT_EQ(m.records.size(), c.handed.size());
    for (size_t i = 0; i < c.handed.size(); ++i) {
      // A marker, not a dump: the long record is checked by the length of its text.
      if (c.handed[i] == "long") {
        EXPECT_EQ(m.records[i].at("t").get<std::string>().size(), 262144u - 27);
      } else {
        EXPECT_EQ(m.records[i].dump(), c.handed[i]);
      }
    }
  }

  // The same stream one byte at a time gives the same records and count.
  QByteArray all;
  // The unfinished case has to stay last in the table. Its tail has no newline and would run into
  // the first line of any case after it.
  for (const Case& c : cases)
    for (const QByteArray& b : c.chunks) all += b;
  WatchedModel whole(chatTarget(), link, &clock);
  whole.consumeStream(all);
  const std::vector<Json> expected = whole.records;
  const int64_t count = whole.received();
  WatchedModel bytes(chatTarget(), link, &clock);
  // Single bytes put a chunk border at every possible place, inside characters and between a line
  // and its newline included.
  for (char ch : all) bytes.consumeStream(QByteArray(1, ch));
  EXPECT_EQ(bytes.records, expected);
  EXPECT_EQ(bytes.received(), count);
  EXPECT_EQ(bytes.bufferedBytes(), whole.bufferedBytes());
  // Closing throws away the unfinished tail but leaves the count as it was.
  bytes.streamClosed(false);
  EXPECT_EQ(bytes.bufferedBytes(), 0);
  EXPECT_EQ(bytes.received(), count);
}

TEST_F(AgentModel, TheCapCutsToTheNewestItemsBehindOneNoticeAndMovesPositions) {
  WatchedModel& m = make();
  for (int i = 0; i < 1200; ++i) m.appendItem(ChatItem::User{QString::number(i)});
  // Position 1000 loses the 401 items cut and gains one for the notice: 1000 - 401 + 1 = 600. In
  // the same way 1199 becomes 799, while 100 lies within the cut and its entry disappears.
  m.itemList().placeTool(QStringLiteral("kept"), 1000);
  m.itemList().placeTool(QStringLiteral("gone"), 100);
  m.itemList().placeRequest(QStringLiteral("p"), 1199);
  // Item 1,201 passes the cap. The newest 800 stay, ids 401 to 1200, and the notice takes the next
  // id, 1201, although it stands first.
  m.appendItem(ChatItem::User{QStringLiteral("1200")});
  ASSERT_EQ(m.items().size(), 801);
  EXPECT_EQ(m.items().front(),
            (ChatItem{1201, ChatItem::Notice{
                                QStringLiteral("Earlier messages are on the server. Open the chat again to see them.")}}));
  EXPECT_EQ(m.items()[1].id, 401);
  EXPECT_EQ(m.items().back().id, 1200);
  EXPECT_EQ(m.itemList().toolPositions(), (QMap<QString, qsizetype>{{QStringLiteral("kept"), 600}}));
  EXPECT_EQ(m.itemList().requestPositions().value(QStringLiteral("p")), 799);
  EXPECT_EQ(m.nextItemID(), 1202);

  // A notice first after the cut: no second one, the positions only lowered.
  WatchedModel n(chatTarget(), link, &clock);
  n.appendItem(ChatItem::User{});
  n.appendItem(ChatItem::Notice{QStringLiteral("any text")});
  n.appendItem(ChatItem::User{});
  n.itemList().placeTool(QStringLiteral("t"), 2);
  // Keeps ids 1 and 2. As the first one kept is already a notice, none is added, so position 2
  // drops by just the one item cut, to 1, and no id is used up.
  n.trimItems(2);
  EXPECT_EQ(n.items(), (QList<ChatItem>{{1, ChatItem::Notice{QStringLiteral("any text")}}, {2, ChatItem::User{}}}));
  EXPECT_EQ(n.itemList().toolPositions().value(QStringLiteral("t")), 1);
  EXPECT_EQ(n.nextItemID(), 3);

  // A memory warning cuts to 200 and a notice; a short list stays as it is.
  NotificationBus::shared().postMemoryTrim();
  // The list of 801 is cut to its newest 200 with a notice in front, which makes 201.
  ASSERT_TRUE(spinUntil([&] { return m.items().size() == 201; }));
  WatchedModel& small = make();
  for (int i = 0; i < 150; ++i) small.appendItem(ChatItem::User{});
  small.trimItems(200);
  EXPECT_EQ(small.items().size(), 150);
}

TEST_F(AgentModel, ANetworkChangeReattachesSixSecondsLaterOnlyWithoutAStream) {
  WatchedModel& m = make();
  attached(m);
  networkChange();
  // Goes past the six seconds with the stream still open, so the wait runs out and must find
  // nothing to do.
  clock.advance(std::chrono::seconds(7));
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 1u);

  ASSERT_TRUE(ended(m));
  networkChange();
  clock.advance(std::chrono::seconds(2));
  // This second change comes at 2 s and is due at 8 s, but it must not push back the first, due at
  // 6 s. The time reaches 5.999 s while still offline, and one millisecond more starts the attach.
  networkChange();
  clock.advance(std::chrono::milliseconds(3999));
  settle();
  EXPECT_EQ(m.status(), AgentSessionStatus::offline());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(m.status(), AgentSessionStatus::starting());
  clock.advance(std::chrono::seconds(2));  // the second wait finds it starting
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::idle; }));
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 2u);

  // A model dropped within the wait does nothing.
  ASSERT_TRUE(ended(m));
  networkChange();
  model.reset();
  clock.advance(std::chrono::seconds(7));
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 2u);
  // The released model must leave no wait behind on the clock.
  EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST_F(AgentModel, AStreamThatEndsWhileTheSettingsApplyLeavesItOffline) {
  WatchedModel& m = make();
  m.applyWait = &clock;
  m.connect();
  // The settings step runs after the stream has opened, so from here there is a stream to end
  // while connecting is not yet finished.
  ASSERT_TRUE(spinUntil([&] { return m.applied == 1; }));
  ASSERT_TRUE(ended(m));
  // Lets the settings step finish late. Connecting must then notice that its stream is gone and
  // not overwrite offline with idle.
  clock.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(m.status(), AgentSessionStatus::offline());
}

TEST_F(AgentModel, AModelReleasedDuringAnyWaitDoesNothingAfterwards) {
  struct Case {
    const char* name;
    // A pointer to member, so the table can name a gate that is created anew on the current
    // fixture for each case.
    std::unique_ptr<fakecore::Gate> AgentModel::*gate;  // nullptr: the apply step
  };
  const Case cases[] = {{"connection", &AgentModel::connectGate},
                        {"install check", &AgentModel::probeGate},
                        {"history", &AgentModel::historyGate},
                        {"stream open", &AgentModel::openGate},
                        {"apply", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.gate == &AgentModel::probeGate) link->helperInstall().setReady(false);
    fakecore::Gate* gate = nullptr;
    if (c.gate) {
      (this->*c.gate) = std::make_unique<fakecore::Gate>();
      gate = (this->*c.gate).get();
    }
    WatchedModel& m = make();
    m.applyWait = &clock;
    m.connect();
    if (gate) {
      // Waits until the core thread stands at the gate. Releasing the model sooner would test a
      // different step from the one named.
      ASSERT_TRUE(spinUntil([&] { return gate->arrivals() == 1; }));
    } else {
      ASSERT_TRUE(spinUntil([&] { return m.applied == 1; }));
    }
    const size_t opens = fakecore::shellOpens().size();
    model.reset();
    if (gate) gate->open();
    clock.advance(std::chrono::seconds(1));
    settle();
    // The condition is never true, so this processes events for the full time and gives a late
    // continuation the chance to do harm before the checks.
    spinUntil([] { return false; }, 200);
    if (c.gate == &AgentModel::openGate) {
      // a stream that opened for nobody is closed again
      EXPECT_EQ(fakecore::shellCloses().size(), 1u);
    } else {
      EXPECT_EQ(fakecore::shellOpens().size(), opens);
    }
  }
}

// A stream that ends with the connection while the agent runs: the chat says it is
// reconnecting, never that the agent is not running, and follows the agent again from the
// lines it took, in the state the agent was in.
TEST_F(AgentModel, AStreamLostWhileTheAgentRunsIsFollowedAgainFromTheLinesTaken) {
  WatchedModel& m = make();
  attached(m);
  m.setRunning(true);  // as the host agent's "started" record leaves it
  m.setStatus(AgentSessionStatus::working());
  chunk("{\"type\":\"a\"}\n{\"type\":\"b\"}\n{\"type\":\"c\"}\n");
  ASSERT_TRUE(spinUntil([&] { return m.received() == 3; }));
  std::vector<AgentSessionStatus> seen;
  // Connected after the setup, so the list holds just the changes from the loss onwards.
  QObject::connect(&m, &AgentSessionModel::statusChanged, &context, [&] { seen.push_back(m.status()); });

  end(-1);
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::reconnecting; }));
  EXPECT_EQ(m.stream(), nullptr);
  EXPECT_EQ(drops, 1);
  // the attempt waits for its delay; overlapping calls start one
  openGate = std::make_unique<fakecore::Gate>();
  // The first delay is 1.7 s. At 1699 ms nothing may open, and the next millisecond starts the
  // attempt.
  clock.advance(std::chrono::milliseconds(1699));
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spinUntil([&] { return openGate->arrivals() == 1; }));
  // With the attempt held at the gate, each other trigger is tried: connect, resume and a network
  // change whose six seconds then run out. None may start a second attempt or change the status.
  m.connect();
  m.resume();
  networkChange();
  clock.advance(std::chrono::seconds(7));
  EXPECT_EQ(m.status(), AgentSessionStatus::reconnecting());
  openGate->open();
  ASSERT_TRUE(spinUntil([&] { return m.stream() != nullptr; }));
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 2u);
  EXPECT_NE(attachLine().find("agent attach -id 'it'\\''s' -from 3 -gen 0"), std::string::npos) << attachLine();
  EXPECT_EQ(m.status(), AgentSessionStatus::working());
  // Exactly two changes: the chat never passes through offline or starting, and it returns to
  // working, the state before the loss, not to idle.
  EXPECT_EQ(seen, (std::vector<AgentSessionStatus>{AgentSessionStatus::reconnecting(), AgentSessionStatus::working()}));

  // the lines the agent wrote meanwhile come next, once
  chunk("{\"type\":\"d\"}\n");
  ASSERT_TRUE(spinUntil([&] { return m.records.size() == 4u; }));
  std::vector<std::string> types;
  for (const Json& r : m.records) types.push_back(r.value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(clock.pendingWaits(), 0);
}

// Only a lost stream of a running agent is followed again: the host agent ends the stream
// itself once the agent has ended, and a stream lost after the agent's exit has nothing
// more to bring.
TEST_F(AgentModel, AStreamThatEndsOtherwiseLeavesTheModelOffline) {
  struct Case {
    const char* name;
    int code;
    bool running;
  };
  const Case cases[] = {{"ended by the host agent", 0, true}, {"lost after the agent exited", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WatchedModel& m = make();
    attached(m);
    m.setRunning(c.running);
    ASSERT_TRUE(ended(m, c.code));
    // Tries each way back in: resume, the link reporting connected, and 60 s, which is longer than
    // the largest retry delay.
    m.resume();
    link->setState(HostLink::State::connected());
    clock.advance(std::chrono::seconds(60));
    settle();
    EXPECT_EQ(m.status(), AgentSessionStatus::offline());
    EXPECT_EQ(fakecore::shellOpens().size(), 1u);
  }
}

// The link connecting again (for another page or session) and the app coming back to the
// front both attach at once, without waiting for the next try.
TEST_F(AgentModel, TheLinkConnectingAgainOrTheAppComingBackReattachesAtOnce) {
  for (const bool byLink : {true, false}) {
    SCOPED_TRACE(byLink ? "the link" : "the app");
    TearDown();
    SetUp();
    WatchedModel& m = make();
    attached(m);
    m.setRunning(true);
    end(-1);
    ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::reconnecting; }));
    if (byLink) {
      auto other = link->connection();
      ASSERT_TRUE(spinUntil([&] { return link->state() == HostLink::State::connected(); }));
    } else {
      m.resume();
    }
    // The clock has not been moved, so the 1.7 s retry cannot be what attached. The last check
    // below shows that its wait was also taken off the clock.
    ASSERT_TRUE(spinUntil([&] { return m.stream() != nullptr; }));
    EXPECT_EQ(m.status(), AgentSessionStatus::idle());
    EXPECT_EQ(fakecore::shellOpens().size(), 2u);
    EXPECT_EQ(clock.pendingWaits(), 0);
  }
}

// Attempts that fail keep the chat reconnecting on the terminal's schedule, min(1.7^n, 30)
// seconds, and give up after the tenth with its failure; the next trigger starts over.
TEST_F(AgentModel, FailedReattachesTryAgainOnAGrowingDelayAndGiveUpAfterTheTenth) {
  WatchedModel& m = make();
  attached(m);
  m.setRunning(true);
  m.setStatus(AgentSessionStatus::waiting());
  int tries = 0;
  bool gone = true;
  // Stands in for the link's connect step, so that failures are counted and can be switched off.
  // On success it has to give the link its connection and mark it connected itself.
  link->setConnectStep([&tries, &gone](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    ++tries;
    if (gone) throw std::runtime_error("server gone");
    HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
    l.adoptConnection(c);
    l.setState(HostLink::State::connected());
    co_return c;
  });
  end(-1);
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::reconnecting; }));
  // Powers of 1.7 in milliseconds, rounded to the nearest: the fifth, 14198.57, becomes 14199. The
  // seventh would be about 41 s, so from there the limit of 30 s applies.
  const int delays[] = {1700, 2890, 4913, 8352, 14199, 24138, 30000, 30000, 30000, 30000};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i + 1);
    clock.advance(std::chrono::milliseconds(delays[i] - 1));
    settle();
    ASSERT_EQ(tries, i);
    EXPECT_EQ(m.status(), AgentSessionStatus::reconnecting());
    clock.advance(std::chrono::milliseconds(1));
    // The next wait must be on the clock before the loop advances it again, or that advance would
    // not count. The tenth failure sets none, which is why i == 9 is let through.
    ASSERT_TRUE(spinUntil([&] { return tries == i + 1 && (i == 9 || clock.pendingWaits() == 1); }));
  }
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::failed; }));
  EXPECT_EQ(m.status().message(), QStringLiteral("server gone"));
  EXPECT_EQ(clock.pendingWaits(), 0);

  // once the server answers again, the next trigger brings the agent's state back
  gone = false;
  m.resume();
  EXPECT_EQ(m.status(), AgentSessionStatus::reconnecting());
  ASSERT_TRUE(spinUntil([&] { return m.stream() != nullptr; }));
  // The state from before the loss has survived ten failures and the failed status in between.
  EXPECT_EQ(m.status(), AgentSessionStatus::waiting());
}

TEST_F(AgentModel, TheRegistryMakesThisModelAndClosesItsStream) {
  auto terminals = TerminalSessionModel::forRegistry([] { return std::make_unique<RecordingTerminalSurface>(); });
  SessionRegistry registry(SessionModelFactory{AgentSessionModel::forRegistry, std::move(terminals)});
  const SessionTarget t = chatTarget();
  // The registry returns a shared base pointer. The cast proves that its factory made this kind of
  // model.
  auto made = std::dynamic_pointer_cast<AgentSessionModel>(registry.agentSession(t, link));
  ASSERT_NE(made, nullptr);
  made->connect();
  ASSERT_TRUE(spinUntil([&] { return made->status().kind() == SKind::idle; }));
  ASSERT_NE(made->stream(), nullptr);
  registry.endAgentSession(t);
  // Checked without processing events, so ending the session has to let go of the stream within
  // the call.
  EXPECT_EQ(made->stream(), nullptr);
  EXPECT_EQ(fakecore::shellCloses().size(), 1u);
}

// A chat the registry ends (its page still holding the model a moment longer) is not
// followed again when its stream's end comes in, and the server's connection stays.
TEST_F(AgentModel, AStreamTheRegistryEndsIsNotFollowedAgain) {
  auto terminals = TerminalSessionModel::forRegistry([] { return std::make_unique<RecordingTerminalSurface>(); });
  SessionRegistry registry(SessionModelFactory{AgentSessionModel::forRegistry, std::move(terminals)});
  const SessionTarget t = chatTarget();
  auto held = std::dynamic_pointer_cast<AgentSessionModel>(registry.agentSession(t, link));
  held->connect();
  ASSERT_TRUE(spinUntil([&] { return held->stream() != nullptr; }));
  // A running agent and an end with -1 would normally lead to reconnecting, so it is the
  // registry's ending that has to prevent it here.
  held->setRunning(true);
  registry.endAgentSession(t);
  end(-1);  // the core's report of the close
  settle();
  // Both triggers that attach at once for a lost stream are tried, and neither may open a second
  // one.
  link->setState(HostLink::State::connected());
  held->resume();
  settle();
  EXPECT_EQ(held->stream(), nullptr);
  EXPECT_NE(held->status(), AgentSessionStatus::reconnecting());
  // The end was asked for on this side, so it must not be reported as a lost connection, which
  // would affect other users of the link.
  EXPECT_EQ(drops, 0);
  EXPECT_EQ(fakecore::shellOpens().size(), 1u);
}

}  // namespace
