// Agent models over the test sshd with the built vlhost and the fake coding agent in a git
// repo of the test's remote HOME: the attach receives the agent's events, a reconnect
// resumes right after the last counted line, a new events-file generation starts the
// conversation over once, and the stream's end (the agent exited, or never ran) leaves the
// model offline. Through a proxy that cuts every connection: drops within a turn lose and
// repeat no event, and no attach outlives the connection or the channel it served.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AgentSshdSupport.h"
#include "process.h"
#include "tcp_tools.h"

using namespace agenttest;

namespace {

std::string numbered(int n) { return R"({"out":{"type":"assistant","n":)" + std::to_string(n) + "}}"; }

// The "agent attach" processes of the host agent installed at `program`, the one of this
// test's remote HOME.
int attachProcesses(const std::string& program) { return vltest::processesRunning({program, "agent", "attach"}); }

TEST_F(AgentsOverSshd, TheAttachFollowsTheAgentUntilItExits) {
  script({R"({"init":true})", numbered(1), R"({"read":1})", numbered(2)});
  startAgent();
  CountingModel& m = attach();
  ASSERT_EQ(m.status(), AgentSessionStatus::idle()) << m.status().message().toStdString();
  ASSERT_TRUE(spinUntil([&] { return numbers() == std::vector<int>{1}; }));
  EXPECT_TRUE(m.saw("vlhost", "started"));
  EXPECT_TRUE(m.saw("system", "init"));

  say("bye");
  ASSERT_TRUE(spinUntil([&] { return m.saw("vlhost", "exited"); }));
  EXPECT_TRUE(m.saw("vlhost", "input"));
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
  ASSERT_TRUE(offline());
  EXPECT_EQ(m.stream(), nullptr);
  EXPECT_EQ(m.received(), int64_t(eventLines().size()));
}

TEST_F(AgentsOverSshd, AReconnectResumesRightAfterTheLastCountedLine) {
  script({R"({"init":true})", R"({"raw":"not a record"})", numbered(1), R"({"read":1})", numbered(2),
          R"({"raw":"[1]"})", numbered(3), R"({"hold":true})"});
  startAgent();
  CountingModel& m = attach();
  ASSERT_TRUE(spinUntil([&] { return numbers() == std::vector<int>{1}; }));
  m.stream()->close();
  ASSERT_TRUE(offline());
  const int64_t taken = m.received();

  say("more");
  ASSERT_TRUE(spinUntil([&] {
    const auto lines = eventLines();
    return !lines.empty() && lines.back().find("\"n\":3") != std::string::npos;
  }));
  attach();
  ASSERT_TRUE(spinUntil([&] { return numbers().size() >= 3u; }));
  spinUntil([] { return false; }, 500);  // room for a line taken twice to show
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(m.restarts(), 0);
  EXPECT_GT(m.received(), taken);
  EXPECT_EQ(m.received(), int64_t(eventLines().size()));
}

// A new generation met by a model that stays attached while the file starts over (far
// behind, as the bulk outruns the stream), and by one that attaches again right after the
// cut, before the host agent's next routine state write.
class ANewGeneration : public AgentsOverSshd, public ::testing::WithParamInterface<bool> {};

TEST_P(ANewGeneration, StartsTheConversationOverOnce) {
  const bool followed = GetParam();
  script({R"({"init":true})", numbered(1), R"({"read":1})", R"({"bulk":200,"size":262144})", numbered(2),
          R"({"hold":true})"});
  startAgent();
  CountingModel& m = attach();
  m.itemList().setEarlier({ChatItem::Notice{QStringLiteral("before")}});
  ASSERT_TRUE(spinUntil([&] { return numbers() == std::vector<int>{1}; }));
  const int64_t generation = m.generation();
  if (!followed) {
    m.stream()->close();
    ASSERT_TRUE(offline());
  }

  say("fill it");
  if (!followed) {
    ASSERT_TRUE(spinUntil(
        [&] {
          const auto lines = eventLines();
          return !lines.empty() && lines.back().find("\"n\":2") != std::string::npos;
        },
        240000));
    attach();
  }
  ASSERT_TRUE(spinUntil([&] { return numbers().size() == 2u; }, 240000));
  spinUntil([] { return false; }, 500);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(m.restarts(), 1);
  EXPECT_GT(m.generation(), generation);
  // the reset laid the history out once, with a new id
  EXPECT_EQ(m.items(), (QList<ChatItem>{{0, ChatItem::Notice{QStringLiteral("before")}}}));
  EXPECT_EQ(m.received(), int64_t(eventLines().size()));
}

INSTANTIATE_TEST_SUITE_P(AgentsOverSshd, ANewGeneration, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Followed" : "AttachedRightAfterTheCut"; });

// The agent's side of a conversation as the app relies on it, scripted with the fake's
// actions: a turn ends with one result, a tool waits for its permission answer, a setting
// change is answered, and a created task's result names its number.
TEST_F(AgentsOverSshd, TheScriptedAgentsTurnsReachTheModelInOrder) {
  script({R"({"init":true})", R"({"until":"user"})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"TaskCreate","input":{"subject":"s"}}]}}})",
          R"({"out":{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"Task #1 created"}]}}})",
          R"({"out":{"type":"result","is_error":false,"result":"done"}})",
          R"({"out":{"type":"control_request","subtype":"can_use_tool","request_id":"r1","request":{"tool_name":"Bash","input":{}}}})",
          R"({"until":"control_response"})", R"({"out":{"type":"result","is_error":false,"result":"ran"}})",
          R"({"until":"control_request"})",
          R"({"out":{"type":"control_response","response":{"subtype":"success","response":{"model":"m2"}}}})",
          R"({"exit":0})"});
  startAgent();
  CountingModel& m = attach();
  ASSERT_EQ(m.status(), AgentSessionStatus::idle()) << m.status().message().toStdString();
  say("go");
  ASSERT_TRUE(spinUntil([&] { return m.saw("control_request"); }));
  send(R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"allow","updatedInput":{}}}})");
  ASSERT_TRUE(spinUntil([&] {
    return std::count_if(m.taken.begin(), m.taken.end(), [](const auto& t) { return t.record.value("type", "") == "result"; }) == 2;
  }));
  send(R"({"type":"control_request","request_id":"c1","request":{"subtype":"set_model","model":"m2"}})");
  ASSERT_TRUE(offline());

  std::vector<std::string> agentLines;
  for (const auto& t : m.taken)
    if (t.record.value("type", "") != "vlhost") agentLines.push_back(t.record.value("type", ""));
  EXPECT_EQ(agentLines, (std::vector<std::string>{"system", "assistant", "user", "result", "control_request", "result",
                                                  "control_response"}));
  bool named = false;
  for (const auto& t : m.taken) named = named || t.record.dump().find("Task #1") != std::string::npos;
  EXPECT_TRUE(named);
}

// The records of the real host agent and the fake agent, interpreted: the session's status
// and settings, a turn's items in order, a permission request, and the agent's end.
TEST_F(AgentsOverSshd, TheInterpretedConversationFollowsTheAgent) {
  script({R"({"init":true})", R"({"until":"user"})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"text","text":"Looking"},{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/srv/a.c"}}]}}})",
          R"({"out":{"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"int a;"}]}}})",
          R"({"out":{"type":"result","is_error":false,"result":"done"}})", R"({"until":"user"})",
          R"({"out":{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"make"}}}})",
          R"({"until":"control_response"})", R"({"exit":0})"});
  interpret = true;
  startAgent();
  CountingModel& m = attach();
  ASSERT_TRUE(spinUntil([&] { return m.saw("system", "init"); }));
  EXPECT_EQ(m.status(), AgentSessionStatus::idle()) << m.status().message().toStdString();
  EXPECT_TRUE(m.running());
  EXPECT_EQ(m.modelID(), QStringLiteral("claude-fake"));
  EXPECT_EQ(m.liveMode(), QStringLiteral("manual"));

  say("read a");
  ASSERT_TRUE(spinUntil([&] { return m.saw("result"); }));
  EXPECT_EQ(m.status(), AgentSessionStatus::idle());
  ASSERT_EQ(m.items().size(), 3);
  EXPECT_EQ(m.items()[0].kind, ChatItem::Kind(ChatItem::User{QStringLiteral("read a")}));
  EXPECT_EQ(m.items()[1].kind, ChatItem::Kind(ChatItem::Assistant{QStringLiteral("Looking")}));
  EXPECT_EQ(m.items()[2].kind, ChatItem::Kind(ChatItem::Tool{QStringLiteral("Read"), QStringLiteral("/srv/a.c"),
                                                            QStringLiteral("int a;"), false, std::nullopt, std::nullopt}));

  say("build it");
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::waiting; }));
  ASSERT_EQ(m.items().size(), 5);
  EXPECT_EQ(m.items()[4].kind, ChatItem::Kind(ChatItem::Permission{QStringLiteral("r1"), QStringLiteral("Bash"),
                                                                  QStringLiteral("make"), ChatItem::Decision::pending}));

  send(R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"deny","message":"no"}}})");
  ASSERT_TRUE(offline());
  EXPECT_FALSE(m.running());
  ASSERT_EQ(m.items().size(), 6);
  EXPECT_EQ(std::get<ChatItem::Permission>(m.items()[4].kind).decision, ChatItem::Decision::denied);
  EXPECT_EQ(m.items()[5].kind,
            ChatItem::Kind(ChatItem::Notice{QStringLiteral("The agent stopped. Send a message to start it again.")}));
}

TEST_F(AgentsOverSshd, ANeverStartedAgentEndsTheStreamAndLeavesTheModelOffline) {
  ASSERT_EQ(install(), "ok");
  CountingModel& m = attach();
  ASSERT_TRUE(offline()) << m.status().message().toStdString();
  EXPECT_EQ(m.received(), 0);
  EXPECT_TRUE(m.taken.empty());
  EXPECT_EQ(m.stream(), nullptr);
}

}  // namespace

namespace {

// A stream the app closes on a connection that stays: the server ends the channel, and
// the attach that served it ends too, although the agent it followed runs on quietly.
TEST_F(AgentsOverSshd, AnAttachEndsWithItsChannel) {
  script({R"({"init":true})", R"({"hold":true})"});
  startAgent();
  SSHConnection::Ptr c = connection();
  ASSERT_TRUE(c);
  bool closed = false;
  auto opened = run(c->openStream(helperCommandLine(QStringLiteral("agent attach -id chat1 -from 0 -gen 0")),
                                  [](const QByteArray&) {}, [&](int64_t, const QString&) { closed = true; }));
  ASSERT_TRUE(opened.value) << opened.errorText();
  ASSERT_TRUE(spinUntil([&] { return attachProcesses(program) == 1; }));
  (*opened.value)->close();
  ASSERT_TRUE(spinUntil([&] { return closed; }));
  EXPECT_TRUE(spinUntil([&] { return attachProcesses(program) == 0; })) << "the attach outlived its channel";
  EXPECT_EQ(link->currentConnection(), c);
  EXPECT_NE(vlhost("agent list").find("\"chat1\""), std::string::npos);
}

// The link reaches the server through a proxy that can cut every connection at once, as a
// network that drops them does (the server sees them end).
class AgentsThroughAProxy : public AgentsOverSshd {
 protected:
  void SetUp() override {
    AgentsOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    proxy = std::make_unique<vltest::TcpProxy>(sshd->port());
    link->setConnectStep(connectStep(*sshd, proxy->port()));
    interpret = true;
  }
  void TearDown() override {
    AgentsOverSshd::TearDown();
    proxy.reset();
  }
  // Cuts the link's connection; true once the model follows the agent on a new one.
  bool dropAndReattach() {
    const int before = proxy->accepted();
    proxy->dropAll();
    if (!spinUntil([&] { return model->status().kind() == SKind::reconnecting; })) return false;
    // the first try after a loss waits 1.7 s
    clock.advance(std::chrono::milliseconds(1700));
    return spinUntil([&] { return model->stream() != nullptr && proxy->accepted() > before; });
  }
  // The agent's words shown so far.
  std::vector<QString> words() const {
    std::vector<QString> out;
    for (const ChatItem& i : model->items())
      if (const auto* a = std::get_if<ChatItem::Assistant>(&i.kind)) out.push_back(a->text);
    return out;
  }

  std::unique_ptr<vltest::TcpProxy> proxy;
};

TEST_F(AgentsThroughAProxy, DropsWithinATurnLoseAndRepeatNoEventAndLeaveNoAttach) {
  constexpr int kWords = 100;
  script({R"({"init":true})", R"({"until":"user"})",
          R"({"stream":)" + std::to_string(kWords) + R"(,"word":"w","pace":0.1,"numbered":true})",
          R"({"hold":true})"});
  startAgent();
  CountingModel& m = attach();
  ASSERT_EQ(m.status(), AgentSessionStatus::idle()) << m.status().message().toStdString();
  say("go");
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::working; }));

  for (int drop = 1; drop <= 4; ++drop) {
    SCOPED_TRACE(drop);
    const size_t shown = words().size();
    ASSERT_TRUE(spinUntil([&] { return words().size() >= shown + 5; }));
    ASSERT_TRUE(dropAndReattach());
    EXPECT_EQ(m.status(), AgentSessionStatus::working());
    // the attach of the cut connection is gone; only the new one follows the agent
    EXPECT_TRUE(spinUntil([&] { return attachProcesses(program) == 1; })) << attachProcesses(program);
  }
  ASSERT_TRUE(spinUntil([&] { return m.saw("result"); }, 60000));
  EXPECT_EQ(m.status(), AgentSessionStatus::idle());

  // once more while the agent is quiet: nothing writes to the old attach's reader
  ASSERT_TRUE(dropAndReattach());
  EXPECT_EQ(m.status(), AgentSessionStatus::idle());
  EXPECT_TRUE(spinUntil([&] { return attachProcesses(program) == 1; })) << attachProcesses(program);

  // every line of the events file, taken once and in order, and every word shown once
  spinUntil([] { return false; }, 500);  // room for a line taken twice to show
  const std::vector<std::string> lines = eventLines();
  ASSERT_EQ(m.taken.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(m.taken[i].record, Json::parse(lines[i])) << i;
    EXPECT_EQ(m.taken[i].received, int64_t(i + 1)) << i;
  }
  std::vector<QString> expected;
  for (int i = 1; i <= kWords; ++i) expected.push_back(QStringLiteral("w") + QString::number(i));
  EXPECT_EQ(words(), expected);
  EXPECT_EQ(m.items().front().kind, ChatItem::Kind(ChatItem::User{QStringLiteral("go")}));

  // the app goes: no attach of ours stays on the server, the agent does
  model.reset();
  link->disconnect();
  EXPECT_TRUE(spinUntil([&] { return attachProcesses(program) == 0; })) << "an attach outlived the app";
  const std::string agents = vlhost("agent list");
  EXPECT_NE(agents.find("\"chat1\""), std::string::npos) << agents;
  EXPECT_EQ(agents.find("\"exited\""), std::string::npos) << agents;
}

}  // namespace
