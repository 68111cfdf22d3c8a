// The user's actions over the test sshd with the built vlhost and the fake coding agent: a
// message starts the agent and shows with its echo, an allowed request runs on, a second
// model on the same agent shows the same items, undo puts a changed file back, and the
// host agent's refusals reach their notices without losing the next message.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AgentSshdSupport.h"

using namespace agenttest;

namespace {

class InputOverSshd : public AgentsOverSshd {
 protected:
  void SetUp() override {
    interpret = true;
    AgentsOverSshd::SetUp();
  }
  // A model on "chat1" that has not attached yet: the first message starts the agent.
  CountingModel& fresh() {
    attach();
    EXPECT_TRUE(offline()) << model->status().message().toStdString();
    return *model;
  }
  static std::vector<QString> notices(const AgentSessionModel& m) {
    std::vector<QString> out;
    for (const ChatItem& i : m.items())
      if (const auto* n = std::get_if<ChatItem::Notice>(&i.kind)) out.push_back(n->text);
    return out;
  }
  static std::vector<QString> userTexts(const AgentSessionModel& m) {
    std::vector<QString> out;
    for (const ChatItem& i : m.items())
      if (const auto* u = std::get_if<ChatItem::User>(&i.kind)) out.push_back(u->text);
    return out;
  }
  std::string stdinText() const {
    std::string all;
    for (const auto& l : fake->stdinLines()) all += l + "\n";
    return all;
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(InputOverSshd, AMessageShowsWithItsEchoAndAnAllowedRequestRunsOn) {
  script({R"({"init":true})", R"({"until":"user"})",
          R"({"out":{"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"make"}}}})",
          R"({"until":"control_response"})",
          R"({"out":{"type":"assistant","message":{"content":[{"type":"text","text":"built"}]}}})",
          R"({"out":{"type":"result","is_error":false,"result":"built"}})", R"({"hold":true})"});
  CountingModel& m = fresh();
  m.send(QStringLiteral("  build it\n"));
  EXPECT_TRUE(m.items().isEmpty());  // not before the host agent's echo
  ASSERT_TRUE(spinUntil([&] { return !userTexts(m).empty(); })) << m.status().message().toStdString();
  EXPECT_TRUE(m.saw("vlhost", "input"));
  EXPECT_EQ(userTexts(m), std::vector<QString>{QStringLiteral("build it")});
  EXPECT_NE(m.stream(), nullptr);  // the message's send attached

  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::waiting; }));
  m.decide(QStringLiteral("r1"), true);
  ASSERT_TRUE(spinUntil([&] { return m.saw("result"); }));
  ASSERT_TRUE(spinUntil([&] { return m.status().kind() == SKind::idle; }));
  ASSERT_EQ(m.items().size(), 3);
  EXPECT_EQ(m.items()[1].kind, ChatItem::Kind(ChatItem::Permission{QStringLiteral("r1"), QStringLiteral("Bash"),
                                                                  QStringLiteral("make"), ChatItem::Decision::allowed}));
  EXPECT_EQ(m.items()[2].kind, ChatItem::Kind(ChatItem::Assistant{QStringLiteral("built")}));
  EXPECT_NE(stdinText().find(R"("updatedInput":{"command":"make"})"), std::string::npos) << stdinText();

  // a second model on the same agent shows the same conversation
  SessionTarget t = m.target();
  CountingModel second(t, shared, &clock, true);
  second.setSettings(&settings);
  second.connect();
  ASSERT_TRUE(spinUntil([&] { return second.items() == m.items(); }));
  EXPECT_EQ(second.status(), AgentSessionStatus::idle());
  second.stream()->close();
  ASSERT_TRUE(spinUntil([&] { return second.stream() == nullptr; }));
}

TEST_F(InputOverSshd, UndoPutsBackWhatTheAgentChanged) {
  vltest::writeFile(repo + "/notes.txt", "original\n", 0644);
  ownHome();
  script({R"({"init":true})", R"({"until":"user"})", R"({"write":"notes.txt","text":"changed\n"})",
          R"({"out":{"type":"result","is_error":false,"result":"edited"}})", R"({"hold":true})"});
  CountingModel& m = fresh();
  m.send(QStringLiteral("edit the notes"));
  ASSERT_TRUE(spinUntil([&] { return m.saw("result"); })) << m.status().message().toStdString();
  ASSERT_EQ(readAll(repo + "/notes.txt"), "changed\n");
  ASSERT_EQ(m.checkpoints().size(), 1);
  const qint64 message = m.checkpoints().firstKey();
  const auto tied = std::find_if(m.items().cbegin(), m.items().cend(), [&](const ChatItem& i) { return i.id == message; });
  ASSERT_NE(tied, m.items().cend());
  EXPECT_TRUE(std::holds_alternative<ChatItem::User>(tied->kind));

  const qsizetype before = m.items().size();
  m.undo(message);
  ASSERT_TRUE(spinUntil([&] { return m.items().size() > before; }));
  EXPECT_EQ(notices(m).back(),
            QStringLiteral("Files put back to how they were before that message. Commits Claude made are kept."))
      << notices(m).back().toStdString();
  EXPECT_EQ(readAll(repo + "/notes.txt"), "original\n");
  EXPECT_EQ(userTexts(m), std::vector<QString>{QStringLiteral("edit the notes")});  // the items stay
}

// The host agent's refusals of "agent start", each in its notice, and no "agent send".
TEST_F(InputOverSshd, ARefusedStartStopsTheMessageBeforeAnySend) {
  ASSERT_EQ(install(), "ok");
  struct Case {
    std::string folder;
    std::optional<QString> resume;
    std::optional<QString> env;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {home + "/gone", std::nullopt, std::nullopt, "project folder does not exist"},
      {repo, QStringLiteral("no'good$id"), std::nullopt, "invalid conversation id"},
      {repo, std::nullopt, QStringLiteral("LD_PRELOAD=/tmp/x.so"), "LD_PRELOAD cannot be set here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    LaunchOptions o;
    o.env = c.env;
    {
      Host edited = link->host();
      edited.launch = o;
      link->setHost(std::move(edited));
    }
    SessionTarget t;
    t.name = QStringLiteral("chat1");
    t.path = QString::fromStdString(c.folder);
    t.resume = c.resume;
    CountingModel m(t, shared, &clock, true);
    m.setSettings(&settings);
    m.send(QStringLiteral("hi"));
    ASSERT_TRUE(spinUntil([&] { return !m.items().isEmpty(); }));
    spinUntil([] { return false; }, 300);  // room for a second notice to show
    // a send would have failed on its own, with a second notice
    EXPECT_EQ(notices(m), std::vector<QString>{QStringLiteral("Not sent: ") + QString::fromLatin1(c.reason)});
    EXPECT_TRUE(fake->runs().empty());
    EXPECT_EQ(m.stream(), nullptr);
  }
}

TEST_F(InputOverSshd, AMessageAsLongAsTheEchoAllowsIsShownAndOneCharacterMoreIsRefused) {
  script({R"({"init":true})", R"({"serve":true})"});
  CountingModel& m = fresh();
  // every kind of character the host agent writes longer than it is
  const QString tricky = QStringLiteral("<&> \"q\" \\ \u2028\u2029 \u00e9 \U0001F600 \x01\t|");
  const auto content = [&](qsizetype n) { return tricky + QString(n, u'x'); };
  qsizetype low = 0;
  qsizetype high = 300000;
  while (low + 1 < high) {
    const qsizetype mid = (low + high) / 2;
    (AgentSessionModel::messageProblem(content(mid)) ? high : low) = mid;
  }
  ASSERT_FALSE(AgentSessionModel::messageProblem(content(low)));
  ASSERT_TRUE(AgentSessionModel::messageProblem(content(low + 1)));
  EXPECT_GT(content(low).toUtf8().size(), 250000);

  m.send(content(low));
  ASSERT_TRUE(spinUntil([&] { return !userTexts(m).empty(); }, 60000)) << m.status().message().toStdString();
  EXPECT_EQ(userTexts(m), std::vector<QString>{content(low)}) << "shown, not trimmed away";
  ASSERT_TRUE(spinUntil([&] { return m.saw("result"); }));
  EXPECT_TRUE(notices(m).empty());

  const size_t lines = fake->stdinLines().size();
  m.send(content(low + 1));
  EXPECT_EQ(notices(m), std::vector<QString>{QStringLiteral(
                            "Not sent: the message is longer than a chat can take. Shorten it, or save it in a file and "
                            "attach the file.")});
  spinUntil([] { return false; }, 300);
  EXPECT_EQ(fake->stdinLines().size(), lines) << "nothing went out";
  EXPECT_EQ(userTexts(m).size(), 1u);
}

TEST_F(InputOverSshd, AnInputTooLongToShowIsRefusedBeforeItGoesAndTheNextMessageGoesOut) {
  script({R"({"init":true})", R"({"serve":true})"});
  CountingModel& m = fresh();
  m.setModel(QStringLiteral("opus"));  // held back: no agent runs yet
  m.send(QString(8 * 1024 * 1024 + 16, QLatin1Char('x')));
  // refused here, in the app's words, before the host agent sees any of it
  ASSERT_TRUE(spinUntil([&] { return !notices(m).empty(); }, 120000));
  EXPECT_EQ(notices(m), std::vector<QString>{QStringLiteral(
                            "Not sent: the message is longer than a chat can take. Shorten it, or save it in a file and "
                            "attach the file.")});
  ASSERT_EQ(m.inputWriter().queued().size(), 1);  // still held for the next message

  m.send(QStringLiteral("small"));
  ASSERT_TRUE(spinUntil([&] { return !userTexts(m).empty(); }));
  EXPECT_EQ(userTexts(m), std::vector<QString>{QStringLiteral("small")});
  EXPECT_TRUE(m.inputWriter().queued().isEmpty());
  ASSERT_TRUE(spinUntil([&] { return stdinText().find("\"set_model\"") != std::string::npos; }));
  EXPECT_EQ(stdinText().find("xxxx"), std::string::npos);
}

}  // namespace
