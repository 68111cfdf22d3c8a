// The record interpreter on a session with the fake core's link: fixture files of records
// fed through the stream reader, tool results and their images, the item cap and resets,
// the task list, plan usage and the slash-command cache in a temporary settings file.
#include <QCoreApplication>
#include <QFile>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AgentSessionTesting.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/AgentTasks.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

using namespace vl::app;
using SKind = AgentSessionStatus::Kind;
using Decision = ChatItem::Decision;
using agenttest::kHost;

namespace {

class Interpreter : public agenttest::SessionFixture {
 public:
  // One fixture file through the stream reader, as the attach stream would give it.
  void play(const char* fixture) {
    QFile f(QStringLiteral(VL_SOURCE_DIR "/app/tests/fixtures/agent_records/") + QLatin1String(fixture));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << fixture;
    model->consumeStream(f.readAll());
  }
  template <typename K>
  const K& kind(qsizetype at) const {
    const auto* k = std::get_if<K>(&model->items().at(at).kind);
    EXPECT_TRUE(k) << "item " << at << " is of another kind";
    static const K none{};
    return k ? *k : none;
  }
  static Json toolUse(const std::string& id, const std::string& name = "Read") {
    return {{"type", "assistant"},
            {"message", {{"content", {{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", {{"file_path", "/a"}}}}}}}}};
  }
  static Json toolResult(const std::string& id, const Json& content, const Json& isError = nullptr) {
    Json block = {{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}};
    if (!isError.is_null()) block["is_error"] = isError;
    return {{"type", "user"}, {"message", {{"content", {block}}}}};
  }

};

TEST_F(Interpreter, ATurnGivesItsItemsCheckpointAndSettings) {
  play("turn.jsonl");
  const auto& items = model->items();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(kind<ChatItem::User>(0).text, QStringLiteral("fix the build"));
  EXPECT_EQ(kind<ChatItem::User>(1).text, QStringLiteral("and the tests"));
  EXPECT_EQ(kind<ChatItem::Assistant>(2).text, QStringLiteral("ok"));
  const ChatItem::Tool& tool = kind<ChatItem::Tool>(3);
  EXPECT_EQ(tool.name, QStringLiteral("Read"));
  EXPECT_EQ(tool.summary, QStringLiteral("/srv/app/main.c"));
  EXPECT_EQ(tool.result, QStringLiteral("one\ntwo"));
  EXPECT_EQ(tool.image, QByteArray("hi"));  // the first image only
  EXPECT_FALSE(tool.failed);
  EXPECT_EQ(items.at(3).id, 3);
  EXPECT_EQ(model->itemList().toolPositions().value(QStringLiteral("t1"), -1), 3);
  // the commit goes to the first message only, keyed by its item id
  EXPECT_EQ(model->checkpoints(), (AgentSessionModel::Checkpoints{{items.at(0).id, QStringLiteral("c0ffee1")}}));
  EXPECT_FALSE(model->nextCheckpoint());
  EXPECT_EQ(model->workingSince(), QDateTime::fromSecsSinceEpoch(1700000001, Qt::UTC));
  EXPECT_EQ(model->status(), AgentSessionStatus::idle());
  EXPECT_EQ(model->modelID(), QStringLiteral("claude-opus-4-1"));  // "gpt-5" is not taken
  EXPECT_EQ(model->liveMode(), QStringLiteral("manual"));
  EXPECT_EQ(model->contextTokens(), 120);  // the text count adds nothing
  EXPECT_EQ(model->commands(),
            (QList<SlashCommand>{{QStringLiteral("compact"), QString()}, {QStringLiteral("review"), QString()}}));
}

TEST_F(Interpreter, MistypedMembersChangeNothing) {
  play("mistyped.jsonl");
  // only the tool call stands, with the fallbacks of its mistyped members and no id
  ASSERT_EQ(model->items().size(), 1);
  EXPECT_EQ(kind<ChatItem::Tool>(0), (ChatItem::Tool{QStringLiteral("Tool"), QString(), std::nullopt, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(model->status(), AgentSessionStatus::offline());
  EXPECT_FALSE(model->nextCheckpoint());
  EXPECT_FALSE(model->running());
  EXPECT_FALSE(model->modelID());
  EXPECT_EQ(model->modelChoice(), QStringLiteral("default"));
  EXPECT_FALSE(model->effort());
  EXPECT_FALSE(model->liveMode());
  EXPECT_FALSE(model->contextTokens());
  EXPECT_FALSE(model->usage());
  EXPECT_TRUE(model->commands().isEmpty());
  EXPECT_TRUE(model->itemList().toolPositions().isEmpty());
  EXPECT_TRUE(model->itemList().requestPositions().isEmpty());
  EXPECT_EQ(model->received(), 23);  // every line was read
}

TEST_F(Interpreter, RequestsAndTheirEchoedAnswers) {
  play("requests.jsonl");
  const auto& items = model->items();
  ASSERT_EQ(items.size(), 8);
  EXPECT_EQ(kind<ChatItem::Permission>(0),
            (ChatItem::Permission{QStringLiteral("p1"), QStringLiteral("Bash"), QStringLiteral("make test"), Decision::denied}));
  const ChatItem::Question& q1 = kind<ChatItem::Question>(1);
  ASSERT_EQ(q1.questions.size(), 1);
  EXPECT_EQ(q1.answers, (QMap<QString, QString>{{QStringLiteral("Which?"), QStringLiteral("A")}}));
  EXPECT_EQ(kind<ChatItem::Question>(2).answers, (QMap<QString, QString>()));  // answers not all texts
  EXPECT_EQ(kind<ChatItem::Plan>(3), (ChatItem::Plan{QStringLiteral("m1"), QStringLiteral("1. build"), Decision::allowed}));
  EXPECT_EQ(kind<ChatItem::Permission>(4),
            (ChatItem::Permission{QStringLiteral("w1"), QStringLiteral("Web search"), QStringLiteral("qt"), Decision::pending}));
  EXPECT_EQ(kind<ChatItem::Notice>(5).text, QStringLiteral("Could not change that: unknown error"));
  EXPECT_EQ(kind<ChatItem::Notice>(6).text, QStringLiteral("Could not change that: no such model"));
  EXPECT_EQ(kind<ChatItem::Notice>(7).text, QStringLiteral("Turn failed"));  // the empty one appended nothing
  EXPECT_EQ(model->itemList().requestPositions().value(QStringLiteral("m1"), -1), 3);
  EXPECT_EQ(model->itemList().requestInputs().value(QStringLiteral("p1")), (Json{{"command", "make test"}}));
  EXPECT_EQ(model->modelChoice(), QStringLiteral("opus"));
  EXPECT_EQ(model->effort(), QStringLiteral("high"));
  EXPECT_EQ(model->modelID(), QStringLiteral("claude-sonnet-4-5"));
  EXPECT_EQ(model->liveMode(), QStringLiteral("acceptEdits"));
  EXPECT_EQ(model->status(), AgentSessionStatus::idle());
}

TEST_F(Interpreter, StatusFollowsRequestsEchoesAndTheAgentProcess) {
  record({{"type", "control_request"}, {"request_id", "p"},
          {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}}}});
  EXPECT_EQ(model->status(), AgentSessionStatus::waiting());
  record({{"type", "vlhost"}, {"subtype", "input"},
          {"line", {{"type", "control_response"}, {"response", {{"request_id", "p"}, {"response", {{"behavior", "allow"}}}}}}}});
  EXPECT_EQ(model->status(), AgentSessionStatus::working());
  EXPECT_EQ(kind<ChatItem::Permission>(0).decision, Decision::allowed);

  record({{"type", "vlhost"}, {"subtype", "exited"}});
  EXPECT_FALSE(model->running());
  EXPECT_EQ(model->status(), AgentSessionStatus::offline());
  EXPECT_EQ(kind<ChatItem::Notice>(1).text, QStringLiteral("The agent stopped. Send a message to start it again."));
  record({{"type", "vlhost"}, {"subtype", "started"}});
  EXPECT_TRUE(model->running());
  EXPECT_EQ(model->status(), AgentSessionStatus::idle());
  EXPECT_EQ(model->items().size(), 1);
  // any trailing notice goes, but only one
  record({{"type", "control_response"}, {"response", {{"subtype", "error"}, {"error", "a"}}}});
  record({{"type", "control_response"}, {"response", {{"subtype", "error"}, {"error", "b"}}}});
  record({{"type", "vlhost"}, {"subtype", "started"}});
  ASSERT_EQ(model->items().size(), 2);
  EXPECT_EQ(kind<ChatItem::Notice>(1).text, QStringLiteral("Could not change that: a"));

  // a working turn keeps the time it began
  record({{"type", "vlhost"}, {"subtype", "input"}, {"at", 1800000000}, {"line", {{"type", "user"}, {"message", {{"content", "a"}}}}}});
  record({{"type", "vlhost"}, {"subtype", "input"}, {"at", 1800000050}, {"line", {{"type", "user"}, {"message", {{"content", "b"}}}}}});
  EXPECT_EQ(model->workingSince(), QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC));
}

TEST_F(Interpreter, ToolResultTextsImagesAndFailure) {
  const std::string longText = std::string(4999, 'x') + "\xF0\x9F\x91\x8D";  // 5,000 characters
  const std::string hugeImage(3000000, 'A');
  struct Case {
    const char* what;
    Json content;
    Json isError;
    QString result;
    std::optional<QByteArray> image;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"long text", longText, nullptr, QString(4000, QLatin1Char('x')) + QStringLiteral("\n\u2026"), std::nullopt, false},
      {"4,000 characters", std::string(3999, 'y') + "\xF0\x9F\x91\x8D", true,
       QString(3999, QLatin1Char('y')) + QStringLiteral("\U0001F44D"), std::nullopt, true},
      {"invalid base64", Json::array({{{"type", "image"}, {"source", {{"data", "aGk=!"}}}}}), false, QString(),
       std::nullopt, false},
      {"huge image", Json::array({{{"type", "image"}, {"source", {{"data", hugeImage}}}}, {{"type", "text"}, {"text", "t"}}}),
       nullptr, QStringLiteral("t"), std::nullopt, false},
      {"first image unreadable", Json::array({{{"type", "image"}, {"source", "aGk="}}, {{"type", "image"}, {"source", {{"data", "aGk="}}}}}),
       nullptr, QString(), std::nullopt, false},
      {"texts of any type", Json::array({{{"type", "note"}, {"text", "a"}}, 5, {{"text", 3}}, {{"text", "b"}}}), nullptr,
       QStringLiteral("a\nb"), std::nullopt, false},
      {"is_error a number", "r", 1, QStringLiteral("r"), std::nullopt, false},
      {"is_error a text", "r", "true", QStringLiteral("r"), std::nullopt, false},
      {"content an object", Json{{"text", "r"}}, nullptr, QString(), std::nullopt, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = "t" + std::to_string(i);
    record(toolUse(id));
    const qsizetype at = model->items().size() - 1;
    const int64_t itemID = model->items().at(at).id;
    record(toolResult(id, c.content, c.isError));
    ASSERT_EQ(model->items().size(), at + 1) << c.what;
    EXPECT_EQ(model->items().at(at).id, itemID) << c.what;
    const ChatItem::Tool& tool = kind<ChatItem::Tool>(at);
    EXPECT_EQ(tool.name, QStringLiteral("Read")) << c.what;
    EXPECT_EQ(tool.result, c.result) << c.what;
    EXPECT_EQ(tool.image, c.image) << c.what;
    EXPECT_EQ(tool.failed, c.failed) << c.what;
    EXPECT_EQ(model->itemList().toolPositions().value(QString::fromStdString(id), -1), at) << c.what;
  }
}

TEST_F(Interpreter, ResultsAfterACutAResetOrOnAnotherKind) {
  const Json said = {{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "n"}}}}}}};
  record(toolUse("old"));
  for (int i = 0; i < 500; ++i) record(said);
  record(toolUse("moved"));
  for (int i = 0; i < 699; ++i) record(said);
  // the 1,201st item cut the list: "old" is gone, "moved" moved
  ASSERT_EQ(model->items().size(), AgentSessionModel::kTrimTo + 1);
  EXPECT_FALSE(model->itemList().toolPositions().contains(QStringLiteral("old")));
  const qsizetype at = model->itemList().toolPositions().value(QStringLiteral("moved"), -1);
  ASSERT_GE(at, 0);
  record(toolResult("old", "x"));
  record(toolResult("moved", "done"));
  EXPECT_EQ(kind<ChatItem::Tool>(at).result, QStringLiteral("done"));

  // a stored position that names another kind of item leaves it alone
  model->itemList().placeTool(QStringLiteral("moved"), at + 1);
  const ChatItem before = model->items().at(at + 1);
  record(toolResult("moved", "again"));
  EXPECT_EQ(model->items().at(at + 1), before);

  record(toolUse("late"));
  record({{"type", "vlhost"}, {"subtype", "reset"}, {"generation", 2}});
  record(toolResult("late", "x"));
  EXPECT_TRUE(model->items().isEmpty());
}

TEST_F(Interpreter, TaskToolsAndTheirResults) {
  play("tasks.jsonl");
  const QDateTime now = clock.nowDateTime();
  EXPECT_EQ(model->tasks(),
            (QList<AgentTask>{{QStringLiteral("14"), QStringLiteral("Build"), QStringLiteral("Building"), AgentTask::State::working, now},
                              {QStringLiteral("000000000000000000000000000123"), QStringLiteral("Ship"), std::nullopt,
                               AgentTask::State::pending, std::nullopt}}));
  EXPECT_TRUE(model->taskTracker().pendingCreates().isEmpty());

  // in_progress again moves the time; a done list is emptied by the next message
  clock.advance(std::chrono::seconds(5));
  model->trackTaskTool(QStringLiteral("TaskUpdate"), {{"taskId", "14"}, {"status", "in_progress"}}, std::nullopt, clock.nowDateTime());
  EXPECT_EQ(model->tasks().at(0).since, clock.nowDateTime());
  for (const char* id : {"14", "000000000000000000000000000123"})
    model->trackTaskTool(QStringLiteral("TaskUpdate"), {{"taskId", id}, {"status", "completed"}}, std::nullopt, now);
  EXPECT_TRUE(allTasksDone(model->tasks()));
  EXPECT_EQ(model->tasks().size(), 2);
  record({{"type", "vlhost"}, {"subtype", "input"}, {"line", {{"type", "user"}, {"message", {{"content", "next"}}}}}});
  EXPECT_TRUE(model->tasks().isEmpty());

  // a result without "#" and digits keeps the id, and the creation is done all the same
  model->trackTaskTool(QStringLiteral("TaskCreate"), {{"subject", "A"}}, QStringLiteral("k"), now);
  model->renumberTask(QStringLiteral("k"), {{"content", "task # made"}});
  EXPECT_EQ(model->tasks().at(0).id, QStringLiteral("1"));
  EXPECT_TRUE(model->taskTracker().pendingCreates().isEmpty());
}

TEST_F(Interpreter, TodoWriteKeepsTheTimesOfUnchangedWork) {
  const QDateTime t1 = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
  const QDateTime t2 = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
  const Json first = {{"todos", {{{"content", "A"}, {"status", "in_progress"}, {"activeForm", "Doing A"}},
                                 {{"content", ""}},
                                 {{"content", "C"}, {"status", "cancelled"}},
                                 {{"content", "D"}, {"status", "completed"}}}}};
  model->trackTaskTool(QStringLiteral("TodoWrite"), first, std::nullopt, t1);
  EXPECT_EQ(model->tasks(),
            (QList<AgentTask>{{QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("Doing A"), AgentTask::State::working, t1},
                              {QStringLiteral("3"), QStringLiteral("C"), std::nullopt, AgentTask::State::pending, std::nullopt},
                              {QStringLiteral("4"), QStringLiteral("D"), std::nullopt, AgentTask::State::done, std::nullopt}}));
  const Json second = {{"todos", {{{"content", "A"}, {"status", "in_progress"}},
                                  {{"content", "B"}, {"status", "in_progress"}},
                                  {{"content", "C"}, {"status", "in_progress"}},
                                  {{"content", "D"}}}}};
  model->trackTaskTool(QStringLiteral("TodoWrite"), second, std::nullopt, t2);
  const auto& tasks = model->tasks();
  ASSERT_EQ(tasks.size(), 4);
  EXPECT_EQ(tasks.at(0).since, t1);  // still the same work
  EXPECT_EQ(tasks.at(1).since, t2);  // another subject at that id
  EXPECT_EQ(tasks.at(2).since, t2);  // newly working
  EXPECT_EQ(tasks.at(3).since, std::nullopt);
  model->trackTaskTool(QStringLiteral("TodoWrite"), {{"todos", "A"}}, std::nullopt, t2);
  EXPECT_EQ(model->tasks().size(), 4);
}

TEST_F(Interpreter, PlanUsageWindows) {
  const QDateTime resets = QDateTime::fromSecsSinceEpoch(1765810800, Qt::UTC);
  struct Case {
    const char* what;
    Json info;
    std::optional<PlanUsage> usage;
  };
  const std::vector<Case> cases = {
      {"both", {{"unifiedWindows", {{"five_hour", {{"utilization", 0.5}, {"resetsAt", 1765810800}}}, {"seven_day", {{"utilization", 1}}}}}},
       PlanUsage{PlanUsage::Window{0.5, resets}, PlanUsage::Window{1.0, std::nullopt}}},
      {"week only", {{"unifiedWindows", {{"seven_day", {{"utilization", 0.25}}}}}},
       PlanUsage{std::nullopt, PlanUsage::Window{0.25, std::nullopt}}},
      {"no utilization", {{"unifiedWindows", {{"five_hour", {{"resetsAt", 1765810800}}}}}}, std::nullopt},
      {"no windows", {{"status", "allowed"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(planUsage(c.info), c.usage) << c.what;
  // the event sets it, also to none
  record({{"type", "rate_limit_event"}, {"rate_limit_info", cases[0].info}});
  EXPECT_EQ(model->usage(), cases[0].usage);
  record({{"type", "rate_limit_event"}});
  EXPECT_EQ(model->usage(), cases[0].usage);
  record({{"type", "rate_limit_event"}, {"rate_limit_info", cases[3].info}});
  EXPECT_EQ(model->usage(), std::nullopt);
}

TEST_F(Interpreter, CommandsMergeSortedAndCached) {
  record({{"type", "system"}, {"subtype", "commands_changed"},
          {"commands", {{{"name", "review"}, {"description", "Review the change"}}, {{"name", "add-dir"}}, {{"name", ""}}}}});
  record({{"type", "system"}, {"subtype", "init"}, {"slash_commands", {"review", "compact", ""}}});
  QList<SlashCommand> expected = {{QStringLiteral("add-dir"), QString()},
                                  {QStringLiteral("compact"), QString()},
                                  {QStringLiteral("review"), QStringLiteral("Review the change")}};
  EXPECT_EQ(model->commands(), expected);
  model->mergeCommands({{QStringLiteral("review"), QStringLiteral("Look again")}, {QStringLiteral("Zed"), QString()}});
  expected[2].detail = QStringLiteral("Look again");
  expected.prepend({QStringLiteral("Zed"), QString()});  // upper case sorts first
  EXPECT_EQ(model->commands(), expected);

  // the same list under the server's upper-case id, as read back from the file
  settings->sync();
  UserSettings reread(QString::fromStdString(dir / "settings.ini"));
  EXPECT_EQ(UserSettings::slashCommandsKey(kHost), QStringLiteral("commands-6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
  const std::optional<QByteArray> cached = reread.slashCommands(kHost);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(nlohmann::json::parse(cached->toStdString()).is_array());
  EXPECT_EQ(decodeSlashCommands(*cached), expected);
}

}  // namespace
