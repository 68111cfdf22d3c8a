// The input writer and the user's actions on a session over the fake core: every command
// line, its stdin bytes and its limit as the core received them; record forms, the
// requests held back while no agent runs, the one delivery chain, failures with their
// notices, the apply step, uploads, undo and the command cache.
#include <QCoreApplication>
#include <QRegularExpression>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "link/HelperRunner.h"
#include "sessions/AgentInput.h"
#include "sessions/AgentSessionModel.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

using namespace vl::app;
using bridgetest::spinUntil;
using fakecore::Reply;
using helpertest::execReply;
using helpertest::kFakeConnected;

namespace {

// Both the session target and the cached slash commands are keyed by this one id, so a cache
// written for it is the one the model looks up.
const QUuid kHost = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));

// The host agent's one-line failure, as it prints it (status 1).
std::string refusal(const std::string& error) {
  // The failure travels as normal output plus status 1, so the code under test has to read the
  // "error" field out of the JSON line to word its notice.
  return execReply(nlohmann::json{{"ok", false}, {"code", "x"}, {"error", error}}.dump() + "\n", "", 1);
}

// Fixture that scripts the fake core, builds a link and a model on top of it, and reads back what
// the core recorded. Tests that loop over cases call TearDown and then SetUp by hand to get an
// empty record per case. That pair resets the core, the link, the model and the refusals, but not
// applied, uploads, shells or startGate, which keep their values for the whole test.
class Writer : public ::testing::Test {
 public:
  void SetUp() override {
    // GoogleTest builds a new fixture per test, but a test may run SetUp several times, and a
    // refusal left from the case before would spoil the next one.
    refusals.clear();
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kFakeConnected); };
    fakecore::script().exec = [this](const fakecore::ExecCall& c) { return answer(c); };
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      return Reply(R"({"ok":true,"shell":)" + std::to_string(++shells) + "}");
    };
    store = helpertest::inertStore();
    link = std::shared_ptr<HostLink>(helpertest::coreLink(*store).release());
    // With the host agent marked ready, the first command the core records is the one under test.
    // The upload test switches this off to reach the probe.
    link->helperInstall().setReady(true);
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir / "settings.ini"));
  }
  // Ends things in the order they depend on each other: a held "agent start" is let go, the model
  // goes, open streams are closed, the core's replies drain, and then the link and the store
  // follow. A start still waiting at the gate would keep its reply alive and use up the whole wait
  // below.
  void TearDown() override {
    if (startGate) startGate->open();
    model.reset();
    // the core gives back its hold on every stream with the stream's end
    for (const auto& c : fakecore::shellOpens())
      if (endedStreams.insert(c.ctx).second) c.closed(1, 0, "", c.ctx);
    // A later stream may get a context at the same address. If it were still listed here it would
    // be taken for ended and never closed.
    endedStreams.clear();
    // Lets the endings just reported be handled on this thread before the wait for the replies and
    // the release of the link.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    spinUntil([] { return fakecore::liveReplies() == 0; }, 5000);
    link.reset();
    store.reset();
  }

  // The scripted answer: a refusal set for the command's words, else the host agent's
  // usual success. Runs on the core's threads.
  Reply answer(const fakecore::ExecCall& c) {
    // A refusal matches when its words occur anywhere in the command. The loop doesn't stop at the
    // first match, so if several match, the last in the map's key order wins.
    std::string failure;
    {
      std::lock_guard<std::mutex> g(lock);
      for (const auto& [words, reply] : refusals)
        if (c.command.find(words) != std::string::npos) failure = reply;
    }
    // The wait is outside the lock, so the test thread can still call refuse() while a start is
    // held. The refusal was looked up before the wait, so one added meanwhile doesn't change this
    // call, and a start that will be refused still arrives at the gate first.
    if (c.command.find("agent start") != std::string::npos && startGate) startGate->wait();
    if (!failure.empty()) return Reply(failure);
    // The counter makes each stored path differ: the first upload gets /up/1, the second /up/2. A
    // test can then tell from the paths in the message that the upload order was kept.
    if (c.command.find("fs attach") != std::string::npos) {
      std::lock_guard<std::mutex> g(lock);
      return Reply(execReply(R"({"ok":true,"path":"/up/)" + std::to_string(++uploads) + R"(","size":1})" "\n"));
    }
    if (c.command.find("agent apply") != std::string::npos) return Reply(execReply(applied + "\n"));
    if (c.command.find("agent undo") != std::string::npos) return Reply(execReply(R"({"ok":true,"saved":"s1"})" "\n"));
    if (c.command.find("agent start") != std::string::npos)
      return Reply(execReply(R"({"ok":true,"state":{"status":"idle"}})" "\n"));
    return Reply(execReply(R"({"ok":true})" "\n"));
  }
  // The words may be any part of the command line, not just its start: "'b.txt'" with its shell
  // quotes picks out the upload of one file among several.
  void refuse(const std::string& words, const std::string& error) {
    std::lock_guard<std::mutex> g(lock);
    refusals[words] = refusal(error);
  }

  // The quote, the space and the dollar sign are there to test the shell quoting: it's has to
  // arrive as 'it'\''s', and $app must not be expanded.
  static SessionTarget folderTarget() {
    SessionTarget t;
    t.hostID = kHost;
    t.name = QStringLiteral("it's");
    t.path = QStringLiteral("/srv/it's $app");
    return t;
  }
  // Without a folder a user message runs "agent send" alone, with no "agent start" before it,
  // which keeps the expected command lists short.
  static SessionTarget bareTarget() {
    SessionTarget t = folderTarget();
    t.path.reset();
    return t;
  }
  // Replaces the fixture's model, so a reference from an earlier call dangles after the next
  // make() or TearDown. The settings are handed over as a plain pointer and stay owned by the
  // fixture.
  AgentSessionModel& make(SessionTarget t = bareTarget()) {
    model = std::make_unique<AgentSessionModel>(std::move(t), link, &clock);
    model->setSettings(settings.get());
    return *model;
  }
  // The helper commands the core ran (the program path cut off), in order; the apply
  // step of an attach that a send started is left out unless asked for.
  static std::vector<fakecore::ExecCall> commands(bool withApply = false) {
    std::vector<fakecore::ExecCall> out;
    const std::string prefix = kHelperProgramPrefix;
    for (auto c : fakecore::execCalls()) {
      // Works on a copy of the recorded call, so the core's own record keeps the full line. A
      // command without the helper prefix is kept as it is, so an unexpected one still shows up in
      // the comparisons.
      if (c.command.rfind(prefix, 0) == 0) c.command = c.command.substr(prefix.size());
      if (withApply || c.command.rfind("agent apply", 0) != 0) out.push_back(c);
    }
    return out;
  }
  // The last stream ends from the core's side.
  void endStream() {
    // Needs at least one opened stream. The context is noted before closing so that TearDown
    // doesn't report the same end a second time.
    const auto c = fakecore::shellOpens().back();
    endedStreams.insert(c.ctx);
    c.closed(1, 0, "", c.ctx);
  }
  static std::vector<std::string> words() {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.push_back(c.command);
    return out;
  }
  static std::vector<fakecore::ExecCall> sends() {
    std::vector<fakecore::ExecCall> out;
    for (const auto& c : commands())
      if (c.command.rfind("agent send", 0) == 0) out.push_back(c);
    return out;
  }
  // Waits for at least n sends, so it can't prove there were no more. Tests that need the exact
  // number call settle() and then count.
  bool sent(size_t n) {
    return spinUntil([&] { return sends().size() >= n; });
  }
  // The records of one payload, one per line.
  static std::vector<nlohmann::json> records(const fakecore::ExecCall& send) {
    // Checks the line format while splitting: the payload must end with a newline, and each line
    // must equal its own parsed and dumped form. As nlohmann::json keeps object keys sorted, that
    // also requires the keys in alphabetical order.
    std::vector<nlohmann::json> out;
    const std::string& data = send.stdinData;
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(data.back(), '\n');
    size_t start = 0;
    while (start < data.size()) {
      const size_t nl = data.find('\n', start);
      const std::string line = data.substr(start, nl - start);
      // compact: written back without any space it does not hold
      EXPECT_EQ(nlohmann::json::parse(line).dump(), line);
      out.push_back(nlohmann::json::parse(line));
      start = nl + 1;
    }
    return out;
  }
  // Picks the notices out of the chat items in the order shown; items of other kinds are passed
  // over, so tests that want an empty chat check items() as well.
  std::vector<QString> notices() const {
    std::vector<QString> out;
    for (const ChatItem& i : model->items())
      if (const auto* n = std::get_if<ChatItem::Notice>(&i.kind)) out.push_back(n->text);
    return out;
  }
  // Gives work already queued on this thread the chance to run before a test checks that something
  // did not happen. It doesn't wait for the core's threads, so a spinUntil on the expected event
  // comes first where there is one.
  static void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }

  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<AgentSessionModel> model;
  ManualClock clock;
  // Declared before settings, so it is destroyed after it: the directory outlives the object whose
  // file lies in it.
  vltest::TempDir dir{"vl-input"};
  std::unique_ptr<UserSettings> settings;
  // Guards refusals and uploads, which the scripted answers use on the core's threads while the
  // test thread may change the refusals.
  std::mutex lock;
  std::map<std::string, std::string> refusals;
  // Null in tests that don't need it. Once set, an "agent start" waits here until open(), which
  // lets a test act in the middle of a delivery.
  std::unique_ptr<fakecore::Gate> startGate;
  // The output line for "agent apply". Tests set it before the connect that is to read it.
  std::string applied = R"({"ok":true,"running":false,"usage":null})";
  int uploads = 0;
  // Counts opened streams and numbers them from 1. SetUp leaves it alone, so a check for zero
  // covers all earlier cases of the same test too.
  std::atomic<int> shells{0};
  std::set<void*> endedStreams;
};

// Anchored and upper case without braces. QUuid::toString() gives lower case with braces by
// default, so a request id in that form would fail here.
const QRegularExpression kUpperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Runs one action per case against a fresh core and compares the single record that went out. The
// chat must stay empty both right after the action and after the send, since the writer adds no
// item for what it sends.
TEST_F(Writer, EachActionSendsItsRecordAloneAndShowsNothingItself) {
  using nlohmann::json;
  struct Case {
    const char* name;
    std::function<void(AgentSessionModel&)> act;
    json record;  // "request_id" of a control request left out: it is new each time
  };
  // Stored as the input of request r1 below. Allowing r1 must return it unchanged as
  // "updatedInput", so the expected record is built from the same value.
  const json command = {{"command", "ls"}};
  // The answer cases hinge on the stored input. For q1 the old "answers" are replaced and
  // "questions" survives; q2 holds the array [1], which can't take a key, so the result has
  // "answers" alone. Nothing is stored for r9, and allowing it gives an empty object.
  const std::vector<Case> cases = {
      {"send trims", [](AgentSessionModel& m) { m.send(QStringLiteral("  fix it \n")); },
       {{"type", "user"}, {"message", {{"role", "user"}, {"content", "fix it"}}}}},
      {"interrupt", [](AgentSessionModel& m) { m.interrupt(); },
       {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
      {"allow with the stored input", [](AgentSessionModel& m) { m.decide(QStringLiteral("r1"), true); },
       {{"type", "control_response"},
        {"response", {{"subtype", "success"}, {"request_id", "r1"}, {"response", {{"behavior", "allow"}, {"updatedInput", command}}}}}}},
      {"allow with nothing stored", [](AgentSessionModel& m) { m.decide(QStringLiteral("r9"), true); },
       {{"type", "control_response"},
        {"response",
         {{"subtype", "success"}, {"request_id", "r9"}, {"response", {{"behavior", "allow"}, {"updatedInput", json::object()}}}}}}},
      {"refuse", [](AgentSessionModel& m) { m.decide(QStringLiteral("r1"), false); },
       {{"type", "control_response"},
        {"response",
         {{"subtype", "success"},
          {"request_id", "r1"},
          {"response", {{"behavior", "deny"}, {"message", "The user declined this action."}}}}}}},
      {"answers replace the stored ones and keep the rest",
       [](AgentSessionModel& m) { m.answer(QStringLiteral("q1"), {{QStringLiteral("Which?"), QStringLiteral("B")}}); },
       {{"type", "control_response"},
        {"response",
         {{"subtype", "success"},
          {"request_id", "q1"},
          {"response", {{"behavior", "allow"}, {"updatedInput", {{"answers", {{"Which?", "B"}}}, {"questions", json::array()}}}}}}}}},
      {"answers to a non-object input",
       [](AgentSessionModel& m) { m.answer(QStringLiteral("q2"), {{QStringLiteral("a"), QStringLiteral("b")}}); },
       {{"type", "control_response"},
        {"response",
         {{"subtype", "success"},
          {"request_id", "q2"},
          {"response", {{"behavior", "allow"}, {"updatedInput", {{"answers", {{"a", "b"}}}}}}}}}}},
      {"keep planning", [](AgentSessionModel& m) { m.decidePlan(QStringLiteral("p1"), false); },
       {{"type", "control_response"},
        {"response",
         {{"subtype", "success"},
          {"request_id", "p1"},
          {"response",
           {{"behavior", "deny"},
            {"message", "Not approved yet. Keep planning: ask the user what to change, or wait for their next message."}}}}}}},
      {"model", [](AgentSessionModel& m) { m.setModel(QStringLiteral("opus")); },
       {{"type", "control_request"}, {"request", {{"subtype", "set_model"}, {"model", "opus"}}}}},
      {"effort", [](AgentSessionModel& m) { m.setEffort(QStringLiteral("high")); },
       {{"type", "control_request"}, {"request", {{"subtype", "apply_flag_settings"}, {"settings", {{"effortLevel", "high"}}}}}}},
      {"manual goes out as default", [](AgentSessionModel& m) { m.setMode(QStringLiteral("manual")); },
       {{"type", "control_request"}, {"request", {{"subtype", "set_permission_mode"}, {"mode", "default"}}}}},
      {"other modes unchanged", [](AgentSessionModel& m) { m.setMode(QStringLiteral("acceptEdits")); },
       {{"type", "control_request"}, {"request", {{"subtype", "set_permission_mode"}, {"mode", "acceptEdits"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp once, so the old round is taken down first. Its own
    // TearDown at the end then matches the last SetUp here.
    TearDown();
    SetUp();
    AgentSessionModel& m = make();
    // Setting changes are held back while no agent runs. Marked as running, the model, effort and
    // mode cases go out at once like the others.
    m.setRunning(true);
    m.itemList().keepRequestInput(QStringLiteral("r1"), command);
    m.itemList().keepRequestInput(QStringLiteral("q1"), {{"answers", {{"old", "x"}}}, {"questions", json::array()}});
    m.itemList().keepRequestInput(QStringLiteral("q2"), json::array({1}));
    m.itemList().keepRequestInput(QStringLiteral("p1"), {{"plan", "p"}});
    c.act(m);
    EXPECT_TRUE(m.items().isEmpty());
    // Acting on a session doesn't by itself change its status, even though a command is on its
    // way.
    EXPECT_EQ(m.status(), AgentSessionStatus::offline());
    ASSERT_TRUE(sent(1));
    settle();
    // no folder: only "agent send", with the 45 s limit given, not the stdin default
    ASSERT_EQ(words(), std::vector<std::string>{"agent send -id 'it'\\''s'"});
    EXPECT_EQ(sends()[0].timeoutMs, 45000);
    const auto got = records(sends()[0]);
    ASSERT_EQ(got.size(), 1u);
    json record = got[0];
    if (record["type"] == "control_request") {
      EXPECT_TRUE(kUpperUuid.match(QString::fromStdString(record["request_id"].get<std::string>())).hasMatch());
      // The id is new each time, so its form is checked and it is then removed. The rest of the
      // record can be compared as a whole.
      record.erase("request_id");
    }
    EXPECT_EQ(record, c.record);
    EXPECT_TRUE(m.items().isEmpty());
    EXPECT_TRUE(m.inputWriter().queued().isEmpty());
  }
}

// No agent runs here, so the requests are merely queued, yet the fields change at once. The live
// mode keeps the word "manual", although the record for it says "default".
TEST_F(Writer, TheSettingActionsChangeTheirFieldsAtOnce) {
  AgentSessionModel& m = make();
  m.setModel(QStringLiteral("opus"));
  m.setEffort(QStringLiteral("low"));
  m.setMode(QStringLiteral("manual"));
  EXPECT_EQ(m.modelChoice(), QStringLiteral("opus"));
  EXPECT_EQ(m.effort(), QStringLiteral("low"));
  EXPECT_EQ(m.liveMode(), QStringLiteral("manual"));
}

// Uses a target with a folder, where a real message would also start the agent. An empty command
// list therefore shows that blank text is dropped before the start, not just before the send.
TEST_F(Writer, WhiteSpaceAloneSendsNothing) {
  AgentSessionModel& m = make(folderTarget());
  m.send(QStringLiteral(" \n\t \r\n"));
  m.send(QString());
  settle();
  EXPECT_TRUE(fakecore::execCalls().empty());
  EXPECT_TRUE(m.items().isEmpty());
}

// Follows one message from a closed session: start with the launch flags, send, then open the
// stream. Names, paths and values contain quotes and dollar signs, so the expected lines fix the
// quoting as well as the order.
TEST_F(Writer, AUserMessageStartsTheAgentWithTheLaunchFlagsThenSendsAndConnects) {
  LaunchOptions project;
  project.permission = QStringLiteral("acceptEdits");
  project.guardRisky = false;
  project.claudeArgs = QStringLiteral("--verbose");
  project.env = QStringLiteral("A=$x'y");
  {
    Host edited = link->host();
    // The options are keyed by folder, and this key equals the target's path. That is how the
    // start below gets its mode, guard, args and env from the project.
    edited.projectLaunch = QMap<QString, LaunchOptions>{{QStringLiteral("/srv/it's $app"), project}};
    link->setHost(std::move(edited));
  }
  SessionTarget t = folderTarget();
  t.resume = QStringLiteral("r$1\"'");
  AgentSessionModel& m = make(t);
  m.send(QStringLiteral("hi"));
  ASSERT_TRUE(sent(1));
  // no stream was open: the message's conversation is followed
  ASSERT_TRUE(spinUntil([] { return !fakecore::shellOpens().empty(); }));
  ASSERT_TRUE(spinUntil([&] { return m.stream() != nullptr; }));
  const auto calls = commands();
  // At least two, because reading the conversation back may or may not have begun by now. The
  // first two calls are still fixed: start, then send.
  ASSERT_GE(calls.size(), 2u);
  // following the conversation may read it back already; nothing else runs
  for (std::size_t i = 2; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].command, "chats read -agent 'it'\\''s' -id 'r$1\"'\\'''") << i;
  // The env text A=$x'y is first turned into the JSON {"A":"$x'y"} and then quoted for the shell,
  // where the single quote becomes '\''. The extra arguments travel as a JSON list in the same
  // way.
  EXPECT_EQ(calls[0].command, "agent start -id 'it'\\''s' -dir '/srv/it'\\''s $app' -resume 'r$1\"'\\''' -mode 'acceptEdits' "
                              "-guard off -args '[\"--verbose\"]' -env '{\"A\":\"$x'\\''y\"}'");
  // Ties the literal above to helperFlags(): if the flags are changed there, both checks have to
  // be looked at together.
  EXPECT_EQ(calls[0].command, "agent start -id 'it'\\''s' -dir '/srv/it'\\''s $app' -resume 'r$1\"'\\'''" +
                                  project.helperFlags().toStdString());
  EXPECT_TRUE(calls[0].stdinNull);
  EXPECT_EQ(calls[0].timeoutMs, 45000);
  EXPECT_EQ(calls[1].command, "agent send -id 'it'\\''s'");
  EXPECT_EQ(calls[1].timeoutMs, 45000);

  // with the stream open, a message starts and sends, and nothing more
  m.send(QStringLiteral("again"));
  ASSERT_TRUE(sent(2));
  settle();
  EXPECT_EQ(fakecore::shellOpens().size(), 1u);
  EXPECT_TRUE(m.items().isEmpty());
}

// Tracing the queue: model a gives [a], effort high gives [a, high], and model b removes a and is
// added at the end, giving [high, b]. The message then carries high, b and its own text in one
// payload, in that order.
TEST_F(Writer, HeldBackRequestsKeepOnePerSubtypeAndLeadTheNextMessage) {
  AgentSessionModel& m = make(folderTarget());
  m.setModel(QStringLiteral("a"));
  m.setEffort(QStringLiteral("high"));
  m.setModel(QStringLiteral("b"));
  m.interrupt();  // never held back
  // This first send is the interrupt. The two settings are still queued after it, so an interrupt
  // doesn't take held-back requests along.
  ASSERT_TRUE(sent(1));
  ASSERT_EQ(m.inputWriter().queued().size(), 2);
  EXPECT_EQ(requestSubtype(m.inputWriter().queued()[0]), QStringLiteral("apply_flag_settings"));
  EXPECT_EQ(m.inputWriter().queued()[1]["request"]["model"], "b");

  m.send(QStringLiteral("go"));
  ASSERT_TRUE(sent(2));
  EXPECT_TRUE(m.inputWriter().queued().isEmpty());
  const auto calls = words();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].rfind("agent start", 0), 0u);  // the interrupt started nothing
  const auto got = records(sends()[1]);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["request"]["settings"]["effortLevel"], "high");
  EXPECT_EQ(got[1]["request"]["model"], "b");
  EXPECT_EQ(got[2]["message"]["content"], "go");
}

TEST_F(Writer, EachRefusalShowsItsReasonAndAFailedBatchGivesBackItsRequests) {
  struct Case {
    std::string words;  // the command refused
    std::string error;
    // The commands that must have run, cut before their first flag. A refused start has to stop
    // the delivery before the send.
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {"agent start", "project folder does not exist", {"agent start"}},
      {"agent start", "invalid conversation id", {"agent start"}},
      {"agent start", "agent did not start, see supervisor.log", {"agent start"}},
      {"agent start", "LD_PRELOAD cannot be set here", {"agent start"}},
      {"agent send", "agent is not running", {"agent start", "agent send"}},
      {"agent send", "the input is larger than 8 MiB", {"agent start", "agent send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TearDown();
    SetUp();
    refuse(c.words, c.error);
    AgentSessionModel& m = make(folderTarget());
    // Two requests of different subtypes are queued ahead of the message, so the failed batch has
    // something to give back. Both must return in their first order, while the text of the message
    // is not queued again.
    m.setModel(QStringLiteral("a"));
    m.setMode(QStringLiteral("plan"));
    m.send(QStringLiteral("hi"));
    ASSERT_TRUE(spinUntil([&] { return !m.items().isEmpty(); }));
    settle();
    EXPECT_EQ(notices(), std::vector<QString>{QStringLiteral("Not sent: ") + QString::fromStdString(c.error)});
    std::vector<std::string> ran;
    for (const auto& w : words()) ran.push_back(w.substr(0, w.find(" -")));
    EXPECT_EQ(ran, c.ran);
    ASSERT_EQ(m.inputWriter().queued().size(), 2);
    EXPECT_EQ(requestSubtype(m.inputWriter().queued()[0]), QStringLiteral("set_model"));
    EXPECT_EQ(requestSubtype(m.inputWriter().queued()[1]), QStringLiteral("set_permission_mode"));
    // A message that failed opens no stream, as there is no new turn to follow.
    EXPECT_EQ(shells, 0);
  }

  // a failed connection: nothing runs at all
  TearDown();
  SetUp();
  // The connection fails before any command can run, so the notice has to come from the link's
  // error and not from a helper reply.
  link->setConnectStep([](HostLink&) -> QCoro::Task<HostLink::Connection> { throw LinkError::needsTrust(); });
  AgentSessionModel& m = make(folderTarget());
  m.interrupt();
  ASSERT_TRUE(spinUntil([&] { return !m.items().isEmpty(); }));
  EXPECT_EQ(notices(), std::vector<QString>{QStringLiteral("Not sent: Confirm this host's identity first.")});
  EXPECT_TRUE(fakecore::execCalls().empty());

  // nothing retries by itself; the next message carries what was given back
  TearDown();
  SetUp();
  refuse("agent send", "agent is not running");
  AgentSessionModel& again = make(folderTarget());
  again.setEffort(QStringLiteral("low"));
  again.send(QStringLiteral("one"));
  ASSERT_TRUE(spinUntil([&] { return !again.items().isEmpty(); }));
  settle();
  // Still one send after the events have settled: giving the request back must not start a new
  // delivery.
  EXPECT_EQ(sends().size(), 1u);
  {
    // The core's threads read this map when they answer, so it is cleared under the lock.
    std::lock_guard<std::mutex> g(lock);
    refusals.clear();
  }
  again.send(QStringLiteral("two"));
  ASSERT_TRUE(sent(2));
  const auto got = records(sends()[1]);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["request"]["settings"]["effortLevel"], "low");
  EXPECT_EQ(got[1]["message"]["content"], "two");
}

// The failed batch holds model a and effort high, and model b is chosen while it is under way.
// When the batch comes back, a is dropped in favour of b, and high is put in front, so the queue
// reads [high, b]. Putting a back would undo the user's latest choice.
TEST_F(Writer, ANewerRequestQueuedDuringAFailedBatchWins) {
  startGate = std::make_unique<fakecore::Gate>();
  refuse("agent start", "project folder does not exist");
  AgentSessionModel& m = make(folderTarget());
  m.setModel(QStringLiteral("a"));
  m.setEffort(QStringLiteral("high"));
  m.send(QStringLiteral("hi"));
  // Arrival at the gate proves the delivery has begun. Without this wait, b might simply replace a
  // in the queue before the batch was made, and the case would not be tested.
  ASSERT_TRUE(spinUntil([&] { return startGate->arrivals() >= 1; }));
  m.setModel(QStringLiteral("b"));
  startGate->open();
  ASSERT_TRUE(spinUntil([&] { return !m.items().isEmpty(); }));
  ASSERT_EQ(m.inputWriter().queued().size(), 2);
  EXPECT_EQ(requestSubtype(m.inputWriter().queued()[0]), QStringLiteral("apply_flag_settings"));
  EXPECT_EQ(m.inputWriter().queued()[1]["request"]["model"], "b");
}

TEST_F(Writer, DeliveriesRunOneAfterAnotherInTheOrderHandedOn) {
  startGate = std::make_unique<fakecore::Gate>();
  AgentSessionModel& m = make(folderTarget());
  m.send(QStringLiteral("first"));
  ASSERT_TRUE(spinUntil([&] { return startGate->arrivals() >= 1; }));
  // A decision needs no start of its own, so it could overtake the messages if deliveries were not
  // chained. It has to appear between them.
  m.decide(QStringLiteral("r1"), false);
  m.send(QStringLiteral("second"));
  settle();
  EXPECT_EQ(words().size(), 1u);  // both wait behind the first message's start
  startGate->open();
  ASSERT_TRUE(sent(3));
  std::vector<std::string> ran;
  for (const auto& c : commands()) {
    ran.push_back(c.command.substr(0, c.command.find(" -")));
    // Adds the type of the payload's last record, so the list tells a message from a decision and
    // shows the order of both in one comparison.
    if (c.command.rfind("agent send", 0) == 0) ran.back() += " " + records(c).back().value("type", "");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"agent start", "agent send user", "agent send control_response", "agent start",
                                           "agent send user"}));
  EXPECT_EQ(records(sends()[2])[0]["message"]["content"], "second");
}

// The model goes while the first start is held and a second message waits. Once the gate opens,
// the start already at the core finishes, but neither its send nor anything of the second message
// may follow.
TEST_F(Writer, TheSessionReleasedDuringADeliveryStopsItQuietly) {
  startGate = std::make_unique<fakecore::Gate>();
  AgentSessionModel& m = make(folderTarget());
  m.send(QStringLiteral("first"));
  m.send(QStringLiteral("second"));
  ASSERT_TRUE(spinUntil([&] { return startGate->arrivals() >= 1; }));
  model.reset();
  startGate->open();
  settle();
  // The held reply ends on a core thread, so events alone are not enough. Only after its release
  // can a wrongly continued delivery show up in the next settle().
  spinUntil([] { return fakecore::liveReplies() == 0; }, 2000);
  settle();
  EXPECT_EQ(words().size(), 1u);
  EXPECT_TRUE(sends().empty());
}

TEST_F(Writer, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  AgentSessionModel& m = make();
  // The literal is split before b, as the hex escape would otherwise take the b in as another
  // digit. By default nlohmann::json throws when it dumps invalid UTF-8, so the writer has to ask
  // for replacement: 0xff and 0xfe each become one U+FFFD.
  nlohmann::json broken = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::string("a\xff\xfe" "b")}}}};
  m.sendRecords(broken, true);
  ASSERT_TRUE(sent(1));
  const auto got = records(sends()[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["message"]["content"], "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  // A lone 0xc3 opens a two-byte sequence that never ends. It too must give one replacement
  // character, and the line still ends with its newline.
  const std::optional<QByteArray> line = inputLine(nlohmann::json{{"a", std::string("\xc3")}});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, QByteArray("{\"a\":\"\xEF\xBF\xBD\"}\n"));
}

TEST_F(Writer, ApprovingAPlanSwitchesToTheChatsLaunchModeUnlessPlanOrManual) {
  for (const char* mode : {"acceptEdits", "bypassPermissions", "manual", "plan"}) {
    SCOPED_TRACE(mode);
    TearDown();
    SetUp();
    LaunchOptions o;
    o.permission = QString::fromLatin1(mode);
    {
      Host edited = link->host();
      // The target has no folder, so the options that count are the host's own and not those of a
      // project.
      edited.launch = o;
      link->setHost(std::move(edited));
    }
    AgentSessionModel& m = make();
    m.setRunning(true);
    m.itemList().keepRequestInput(QStringLiteral("p1"), {{"plan", "do it"}});
    m.decidePlan(QStringLiteral("p1"), true);
    // Expected outcome per mode: acceptEdits and bypassPermissions bring a second send with the
    // mode change, while manual and plan leave it at the approval and liveMode stays unset.
    const bool switches = std::string(mode) == "acceptEdits" || std::string(mode) == "bypassPermissions";
    ASSERT_TRUE(sent(switches ? 2 : 1));
    settle();
    // sent() is satisfied by more sends than asked for, so the exact count is checked again after
    // settling. This is what catches an unwanted mode change.
    ASSERT_EQ(sends().size(), switches ? 2u : 1u);
    const auto allow = records(sends()[0]);
    EXPECT_EQ(allow[0]["response"]["response"],
              (nlohmann::json{{"behavior", "allow"}, {"updatedInput", {{"plan", "do it"}}}}));
    if (switches) {
      EXPECT_EQ(records(sends()[1])[0]["request"], (nlohmann::json{{"subtype", "set_permission_mode"}, {"mode", mode}}));
      EXPECT_EQ(m.liveMode(), QString::fromLatin1(mode));
    } else {
      EXPECT_FALSE(m.liveMode());
    }
  }
}

// Connects three times with different apply replies. Empty strings leave a field as it is, real
// values replace it, usage fills only a gap, and a refusal changes nothing.
TEST_F(Writer, TheApplyStepRunsAfterTheAttachAndTakesOnlyWhatItShould) {
  LaunchOptions o;
  o.permission = QStringLiteral("plan");
  {
    Host edited = link->host();
    edited.launch = o;
    link->setHost(std::move(edited));
  }
  applied = R"({"effort":"high","model":"","ok":true,"running":true,"usage":{"unifiedWindows":{"five_hour":{"utilization":0.5}}}})";
  AgentSessionModel& m = make(folderTarget());
  m.setModelChoice(QStringLiteral("sonnet"));
  m.connect();
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == AgentSessionStatus::Kind::idle; }));
  const auto calls = commands(true);
  // The only helper command of a connect is the apply itself; the stream is opened through the
  // shell call and is not in this list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "agent apply -id 'it'\\''s' -mode 'plan'");
  EXPECT_TRUE(calls[0].stdinNull);
  EXPECT_EQ(calls[0].timeoutMs, 45000);
  EXPECT_EQ(m.modelChoice(), QStringLiteral("sonnet"));  // an empty model is no model
  EXPECT_EQ(m.effort(), QStringLiteral("high"));
  ASSERT_TRUE(m.usage());
  ASSERT_TRUE(m.usage()->fiveHour);
  EXPECT_EQ(m.usage()->fiveHour->used, 0.5);

  // the usage is taken only while there is none; a model is taken
  endStream();
  // The session must be seen offline before the next connect, or the wait for idle could be met by
  // the connection just ended.
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == AgentSessionStatus::Kind::offline; }));
  // The reverse of the first reply: the empty effort must leave "high", the model "opus" replaces
  // "sonnet", and the usage of 0.9 is ignored because 0.5 is already there.
  applied = R"({"effort":"","model":"opus","ok":true,"running":true,"usage":{"unifiedWindows":{"five_hour":{"utilization":0.9}}}})";
  m.connect();
  ASSERT_TRUE(spinUntil([&] { return commands(true).size() == 2u && m.status().kind() == AgentSessionStatus::Kind::idle; }));
  EXPECT_EQ(m.modelChoice(), QStringLiteral("opus"));
  EXPECT_EQ(m.effort(), QStringLiteral("high"));
  EXPECT_EQ(m.usage()->fiveHour->used, 0.5);

  // a refused apply changes nothing and shows nothing
  endStream();
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == AgentSessionStatus::Kind::offline; }));
  refuse("agent apply", "mode 'x' is not allowed");
  m.connect();
  ASSERT_TRUE(spinUntil([&] { return commands(true).size() == 3u && m.status().kind() == AgentSessionStatus::Kind::idle; }));
  EXPECT_EQ(m.modelChoice(), QStringLiteral("opus"));
  EXPECT_TRUE(m.items().isEmpty());
}

TEST_F(Writer, AttachmentsAreUploadedInOrderAndTheirPathsSent) {
  AgentSessionModel& m = make();
  // The length is given because the data ends in a zero byte. Taken as a C string it would be four
  // bytes long, and the loss of the fifth would go unnoticed.
  PendingAttachment shot{QUuid::createUuid(), QStringLiteral("shot.png"), QByteArray("\x89PNG\0", 5)};
  PendingAttachment odd{QUuid::createUuid(), QStringLiteral("it's $HOME\n\".txt"), QByteArray("x")};
  // Blank text that send() would drop is replaced by a fixed sentence here, so a message with only
  // files still goes out.
  const auto done = bridgetest::run(m.sendWithAttachments(QStringLiteral("  "), {shot, odd}));
  ASSERT_TRUE(done.value);
  EXPECT_TRUE(*done.value);
  ASSERT_TRUE(sent(1));
  const auto calls = commands();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].command, "fs attach -name 'shot.png'");
  EXPECT_EQ(calls[0].stdinData, std::string("\x89PNG\0", 5));
  // An upload gets 300 s instead of the 45 s of the other commands, since it carries the whole
  // file on stdin.
  EXPECT_EQ(calls[0].timeoutMs, 300000);
  EXPECT_EQ(calls[1].command, "fs attach -name 'it'\\''s $HOME\n\".txt'");
  EXPECT_EQ(records(calls[2])[0]["message"]["content"],
            "Look at the attached.\n\nAttached files (read them from these paths):\n- /up/1\n- /up/2");

  // no attachments and no text: the fixed text alone
  const auto bare = bridgetest::run(m.sendWithAttachments(QString(), {}));
  ASSERT_TRUE(bare.value && *bare.value);
  ASSERT_TRUE(sent(2));
  EXPECT_EQ(records(sends()[1])[0]["message"]["content"], "Look at the attached.");
  EXPECT_TRUE(m.items().isEmpty());
}

TEST_F(Writer, AFailingUploadSendsNothingAndShowsOneNotice) {
  AgentSessionModel& m = make();
  // The quotes are part of the match, so the upload of b.txt alone fails: a.txt is stored first,
  // c.txt must not be tried, and no message is sent.
  refuse("'b.txt'", "could not store the upload");
  QList<PendingAttachment> three;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) three.append({QUuid::createUuid(), QString::fromLatin1(name), "x"});
  const auto done = bridgetest::run(m.sendWithAttachments(QStringLiteral("look"), three));
  ASSERT_TRUE(done.value);
  EXPECT_FALSE(*done.value);
  settle();
  EXPECT_EQ(words(), (std::vector<std::string>{"fs attach -name 'a.txt'", "fs attach -name 'b.txt'"}));
  EXPECT_EQ(notices(), std::vector<QString>{QStringLiteral("Not sent: could not store the upload")});

  // the host agent not ready: also one notice, nothing uploaded
  TearDown();
  SetUp();
  link->helperInstall().setReady(false);
  // Replaces the fixture's answers altogether. With the agent not ready, the first command is a
  // probe, and this reply is a failure of the channel itself and not the output of a command.
  fakecore::script().exec = [](const fakecore::ExecCall&) {
    return Reply(R"({"code":"channel","error":"probe refused","ok":false})");
  };
  AgentSessionModel& n = make();
  const auto refused = bridgetest::run(n.sendWithAttachments(QStringLiteral("look"), three));
  ASSERT_TRUE(refused.value);
  EXPECT_FALSE(*refused.value);
  EXPECT_EQ(notices(), std::vector<QString>{QStringLiteral("Not sent: probe refused")});
  // The probe may leave commands of its own in the list, so only the absence of an upload is
  // checked and not an empty list.
  for (const auto& w : words()) EXPECT_EQ(w.find("fs attach"), std::string::npos);
}

TEST_F(Writer, UndoRunsForACheckpointedMessageAndTellsTheOutcome) {
  AgentSessionModel& m = make(folderTarget());
  // Links message 4 to its checkpoint. The quote in the reference tests that it is escaped like
  // the names are.
  m.setCheckpoints({{4, QStringLiteral("c0'ffee")}});
  m.undo(3);  // no checkpoint: nothing
  settle();
  EXPECT_TRUE(fakecore::execCalls().empty());

  m.undo(4);
  ASSERT_TRUE(spinUntil([&] { return !m.items().isEmpty(); }));
  const auto calls = commands();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "agent undo -id 'it'\\''s' -ref 'c0'\\''ffee'");
  EXPECT_TRUE(calls[0].stdinNull);
  EXPECT_EQ(calls[0].timeoutMs, 45000);
  EXPECT_EQ(notices(),
            std::vector<QString>{QStringLiteral("Files put back to how they were before that message. Commits Claude made are kept.")});

  refuse("agent undo", "wait until Claude has finished");
  m.undo(4);
  ASSERT_TRUE(spinUntil([&] { return m.items().size() == 2; }));
  EXPECT_EQ(notices().back(), QStringLiteral("Could not undo: wait until Claude has finished"));
  // Neither the success nor the refusal removes the checkpoint, so the same message can be undone
  // again.
  EXPECT_EQ(m.checkpoints().size(), 1);
}

TEST_F(Writer, CachedCommandsFillOnlyAnEmptyList) {
  AgentSessionModel& m = make();
  const QList<SlashCommand> cached{{QStringLiteral("review"), QStringLiteral("Look it over")}};
  settings->setSlashCommands(kHost, encodeSlashCommands(cached));
  m.loadCachedCommands();
  EXPECT_EQ(m.commands(), cached);

  // The cache now holds another list, but the model already has commands, so loading must leave
  // them alone. Otherwise an old cache could replace a newer list.
  settings->setSlashCommands(kHost, encodeSlashCommands({{QStringLiteral("other"), QString()}}));
  m.loadCachedCommands();
  EXPECT_EQ(m.commands(), cached);

  // Three ways to be unusable: no JSON at all, an entry whose name is not a string, and an object
  // where a list is expected. Each must leave the list empty without an error.
  for (const char* bad : {"not json", "[{\"name\":1}]", "{}"}) {
    SCOPED_TRACE(bad);
    // A new model per value, because one that already holds commands would ignore the cache and
    // the check would say nothing about the bad data.
    AgentSessionModel fresh(bareTarget(), link, &clock);
    fresh.setSettings(settings.get());
    settings->setSlashCommands(kHost, QByteArray(bad));
    fresh.loadCachedCommands();
    EXPECT_TRUE(fresh.commands().isEmpty());
  }
  AgentSessionModel none(bareTarget(), link, &clock);
  // A settings file nothing was written to, so the host has no cached entry at all, which is a
  // different case from an unreadable one.
  UserSettings empty(QString::fromStdString(dir / "empty.ini"));
  none.setSettings(&empty);
  none.loadCachedCommands();
  EXPECT_TRUE(none.commands().isEmpty());
}

}  // namespace
