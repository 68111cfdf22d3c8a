// The values of one agent conversation, the host agent's small replies to the session's
// commands, and the readers of the coding agent's JSON.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <fstream>
#include <string>
#include <vector>

#include "LinkRecordTesting.h"
#include "link/ReplyReading.h"
#include "sessions/AgentJson.h"
#include "sessions/AgentReplies.h"
#include "sessions/ChatItem.h"

using namespace vl::app;
using namespace vl::app::agent_reply;
using linktest::Kind;

namespace {

// Reply lines as vlhost writes them for "fs attach", "agent apply" (running; not running,
// without and with a cached usage), "agent send" and "agent undo".
std::vector<std::string> fixtureLines() {
  // The path is joined at compile time from the source directory, so the test reads the same file
  // from any working directory. A file that does not open yields an empty vector, which the line
  // count check in TheHostAgentsReplyLinesDecode reports before an index is used.
  std::ifstream in(VL_SOURCE_DIR "/app/tests/fixtures/agent_replies.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Folds success and failure into one string, so a table can hold either outcome in a single
// column. Only DecodeError is caught: another exception type escapes and fails the calling test.
// The decoded value is dropped, so callers that need it decode again.
std::string decodeFailure(const std::string& line) {
  try {
    decodeReply<Applied>(line);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "decoded";
}

// The baseline for the comparisons: every optional part is absent and the flag is false, so a test
// can change one field and know that this field alone made the difference.
ChatItem::Tool tool() {
  return ChatItem::Tool{QStringLiteral("Bash"), QStringLiteral("ls"), std::nullopt, false, std::nullopt, std::nullopt};
}

}  // namespace

TEST(SessionRecords, ChatItemKindsCompareCaseAndEveryValue) {
  // Each call changes a fresh copy of the baseline, so changes never add up between cases. The
  // result is wrapped in the variant because its equality, not only Tool's own, is under test.
  auto withTool = [](auto change) {
    ChatItem::Tool t = tool();
    change(t);
    return ChatItem::Kind(t);
  };
  const ChatItem::Kind base = tool();
  struct Case {
    const char* what;
    ChatItem::Kind other;
    bool equal;
  };
  // Apart from the first and last rows, each row changes one field. An empty result or an empty
  // image is still a present value, so it must differ from the baseline's nullopt; a comparison
  // that treated empty and absent alike would fail here.
  const Case cases[] = {
      {"the same values", tool(), true},
      {"another name", withTool([](auto& t) { t.name = QStringLiteral("Read"); }), false},
      {"a result arrived", withTool([](auto& t) { t.result = QStringLiteral(""); }), false},
      {"failed", withTool([](auto& t) { t.failed = true; }), false},
      {"a diff", withTool([](auto& t) { t.diff = QStringLiteral("+a"); }), false},
      {"an empty image against none", withTool([](auto& t) { t.image = QByteArray(); }), false},
      {"another case with the same text", ChatItem::User{QStringLiteral("ls")}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.what;
  }

  // bytes compare byte for byte
  const ChatItem::Kind a = withTool([](auto& t) { t.image = QByteArray("\x89PNG\0\x01", 6); });
  // The length 6 is given because the fifth byte is zero. Built as a C string, the array would end
  // after four bytes, and the next two checks could no longer tell the values apart.
  EXPECT_TRUE(a == withTool([](auto& t) { t.image = QByteArray("\x89PNG\0\x01", 6); }));
  // Only the byte after the zero differs, so a comparison that stopped at the zero would wrongly
  // call these equal.
  EXPECT_FALSE(a == withTool([](auto& t) { t.image = QByteArray("\x89PNG\0\x02", 6); }));
  EXPECT_FALSE(a == withTool([](auto& t) { t.image = QByteArray("\x89PNG", 4); }));

  // the text cases are told apart by case alone
  EXPECT_FALSE(ChatItem::Kind(ChatItem::User{QStringLiteral("x")}) == ChatItem::Kind(ChatItem::Assistant{QStringLiteral("x")}));
  EXPECT_FALSE(ChatItem::Kind(ChatItem::Thinking{QStringLiteral("x")}) == ChatItem::Kind(ChatItem::Notice{QStringLiteral("x")}));
  // eight cases, in order
  EXPECT_EQ(std::variant_size_v<ChatItem::Kind>, 8u);
  // The indexes pin the order of the alternatives: a case inserted before Notice or moved across
  // it shifts the 7, even where all names still compile.
  EXPECT_EQ(ChatItem::Kind(ChatItem::Notice{}).index(), 7u);
  EXPECT_EQ(ChatItem::Kind(ChatItem::Permission{}).index(), 4u);

  // questions: no answers yet differs from an empty answer map
  ChatItem::Question waiting{QStringLiteral("r1"), {AskQuestion{QStringLiteral("Go?"), QString(""), {}, false}}, std::nullopt};
  ChatItem::Question settled = waiting;
  // This sets the optional to a map with no entries, whereas waiting holds no map. The two states
  // must stay distinct although neither contains an answer.
  settled.answers = QMap<QString, QString>{};
  EXPECT_FALSE(ChatItem::Kind(waiting) == ChatItem::Kind(settled));
  ChatItem::Plan plan{QStringLiteral("r2"), QStringLiteral("1. do"), ChatItem::Decision::pending};
  ChatItem::Plan allowed = plan;
  allowed.decision = ChatItem::Decision::allowed;
  EXPECT_FALSE(ChatItem::Kind(plan) == ChatItem::Kind(allowed));

  // items compare id and kind
  EXPECT_TRUE((ChatItem{3, base}) == (ChatItem{3, tool()}));
  EXPECT_FALSE((ChatItem{3, base}) == (ChatItem{4, base}));
}

TEST(SessionRecords, TasksQuestionsAndUsageCompareEveryField) {
  // The activeForm is absent and the other fields are filled, so each copy below can change one of
  // them: absent to empty text, a time to none, working to done.
  const AgentTask t{QStringLiteral("1"), QStringLiteral("Build"), std::nullopt, AgentTask::State::working,
                    QDateTime::fromSecsSinceEpoch(1765800000, Qt::UTC)};
  AgentTask form = t;
  form.activeForm = QStringLiteral("");
  AgentTask since = t;
  since.since = std::nullopt;
  AgentTask done = t;
  done.status = AgentTask::State::done;
  for (const AgentTask& other : {form, since, done}) {
    EXPECT_FALSE(other == t);
  }
  EXPECT_TRUE(AgentTask(t) == t);

  const AskQuestion q{QStringLiteral("Which?"), QStringLiteral("Pick"),
                      {{QStringLiteral("A"), QString("")}, {QStringLiteral("B"), QStringLiteral("the second")}}, true};
  // The options keep their contents and change only their order, which counts as a different
  // question.
  AskQuestion swapped = q;
  std::swap(swapped.options[0], swapped.options[1]);
  AskQuestion single = q;
  single.multiple = false;
  // Four values go in and three remain, because the copy of q collapses into q. That needs
  // equality and hash to agree: if equal questions hashed differently, the set could keep both.
  QSet<AskQuestion> set{q, AskQuestion(q), swapped, single};
  EXPECT_EQ(set.size(), 3);
  EXPECT_EQ(qHash(q), qHash(AskQuestion(q)));

  const PlanUsage::Window w{0.5, std::nullopt};
  // The same window in the other slot is a different usage, so the comparison must go slot by slot
  // and not just look at which windows are present.
  EXPECT_FALSE((PlanUsage{w, std::nullopt}) == (PlanUsage{std::nullopt, w}));
  EXPECT_TRUE((PlanUsage{w, w}) == (PlanUsage{w, w}));
  // Second 0 is a real reset time and must not be read as a missing one.
  EXPECT_FALSE((PlanUsage::Window{0.5, QDateTime::fromSecsSinceEpoch(0, Qt::UTC)}) == w);
}

// Two commands with one name share an identity even when their details differ, while equality and
// the hash also take in the detail. Code that matches by name must use identity(), because ==
// would treat an edited description as another command.
TEST(SessionRecords, SlashCommandsKeepTheirIdentityApartFromEquality) {
  const SlashCommand a{QStringLiteral("review"), QStringLiteral("Review the diff")};
  const SlashCommand b{QStringLiteral("review"), QStringLiteral("")};
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.identity(), b.identity());
  EXPECT_NE(qHash(a), qHash(b));

  // the cached list comes back as it went in
  const QList<SlashCommand> list{a, {QStringLiteral("zed"), QStringLiteral("\u00e9 \"q\"")}};
  // The second entry has a non-ASCII letter and double quotes, so the round trip also proves the
  // escaping and the text encoding, not just the list structure.
  EXPECT_EQ(decodeSlashCommands(encodeSlashCommands(list)), list);

  struct Case {
    const char* json;
    bool decodes;
  };
  // The reader is all or nothing: a valid first entry does not save a list whose second entry is
  // 3. An empty detail is accepted, but a missing or null one is refused, and empty input is an
  // error and not an empty list.
  const Case cases[] = {
      {R"([{"name":"a","detail":""}])", true},
      {R"([])", true},
      {R"([{"name":"a"}])", false},  // both keys are required
      {R"([{"detail":"d"}])", false},
      {R"([{"name":"a","detail":null}])", false},
      {R"([{"name":1,"detail":"d"}])", false},
      {R"({"name":"a","detail":"d"})", false},
      {R"([{"name":"a","detail":"d"},3])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    bool ok = true;
    try {
      decodeSlashCommands(QByteArray(c.json));
    } catch (const DecodeError&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.decodes) << c.json;
  }
}

TEST(SessionRecords, AnyJsonGivesNumbersAsDoublesAndKeepsBooleans) {
  // The value of u is the largest unsigned 64-bit integer and big exceeds every 64-bit type, so
  // the numbers cover small, negative, unsigned and oversized input. All must end up as doubles,
  // whatever type the parser first chose.
  const AnyJSON v = AnyJSON::fromJson(parseJson(R"({"n":5,"u":18446744073709551615,"neg":-3,"b":true,"f":false,)"
                                                R"("z":null,"l":[1,"a",[false]],"big":123456789012345678901234567890})"));
  // The reference is const, so indexing cannot add a missing key. In exchange, each key used below
  // has to exist in the text.
  const Json& o = v.value;
  for (const char* key : {"n", "u", "neg", "big"}) {
    EXPECT_TRUE(o[key].is_number_float()) << key;
  }
  EXPECT_EQ(o["n"].get<double>(), 5.0);
  EXPECT_EQ(o["neg"].get<double>(), -3.0);
  // A double cannot hold this integer exactly. Both sides round to the same neighbour, 2^64, so
  // the exact comparison still holds.
  EXPECT_EQ(o["u"].get<double>(), 18446744073709551615.0);
  EXPECT_TRUE(o["b"].is_boolean());
  EXPECT_TRUE(o["f"].is_boolean());
  EXPECT_TRUE(o["z"].is_null());
  // The conversion has to reach inside lists, and the next line checks that a boolean two lists
  // deep is not turned into a number on the way.
  EXPECT_TRUE(o["l"][0].is_number_float());
  EXPECT_TRUE(o["l"][2][0].is_boolean());
  EXPECT_TRUE(AnyJSON::fromJson(parseJson("\"\"")).value.is_string());

  // RawJSON: objects only
  EXPECT_TRUE(RawJSON::fromJson(parseJson("{}")).object.is_object());
  EXPECT_TRUE(RawJSON::fromJson(parseJson(R"({"a":{"b":2}})")).object["a"]["b"].is_number_float());
  for (const char* text : {"[1]", "1", "true", "\"x\"", "null", "[]"}) {
    try {
      RawJSON::fromJson(parseJson(text));
      // Reached only when the constructor accepted a value that is not an object, so a missing
      // exception is a failure too.
      ADD_FAILURE() << text;
    } catch (const DecodeError& e) {
      EXPECT_STREQ(e.what(), "not an object") << text;
    }
  }
}

TEST(SessionRecords, RepliesDecodeThroughTheStrictReader) {
  // The last value marks a field as required. It is false for model and effort, which may be
  // absent, as the bare {"ok":true} below shows. The usage member is not in the list because it is
  // neither text nor a boolean; the table covers it.
  linktest::checkFields<Stored>(R"({"ok":true,"path":"/h/u/f","size":3})", {{"path", Kind::Text, true}});
  linktest::checkFields<Applied>(R"({"ok":true,"model":"opus","effort":"high","usage":{},"running":true})",
                                 {{"ok", Kind::Bool, true}, {"model", Kind::Text, false}, {"effort", Kind::Text, false}});
  linktest::checkFields<Sent>(R"({"ok":true})", {{"ok", Kind::Bool, true}});
  linktest::checkFields<Done>(R"({"ok":false})", {{"ok", Kind::Bool, true}});

  struct Case {
    const char* line;
    const char* outcome;  // "decoded", or the failure's description
    bool usage;
  };
  // Absent and null both give no usage, while {} gives a usage with nothing in it. Another type is
  // not quietly ignored: it fails the whole reply, with the message RawJSON gives.
  const Case cases[] = {
      {R"({"ok":true})", "decoded", false},
      {R"({"ok":true,"usage":null})", "decoded", false},
      {R"({"ok":true,"usage":{}})", "decoded", true},
      {R"({"ok":true,"usage":[1]})", "not an object", false},
      {R"({"ok":true,"usage":"x"})", "not an object", false},
      {R"({"ok":true,"usage":7})", "not an object", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeFailure(c.line), c.outcome) << c.line;
    if (std::string(c.outcome) == "decoded") {
      EXPECT_EQ(decodeReply<Applied>(c.line).usage.has_value(), c.usage) << c.line;
    }
  }
}

TEST(SessionRecords, TheHostAgentsReplyLinesDecode) {
  const std::vector<std::string> lines = fixtureLines();
  // This has to be an ASSERT: the indexes 0 to 5 below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(decodeReply<Stored>(lines[0]).path, QStringLiteral("/home/dev/.vlhost/uploads/20261215-201032-notes.txt"));

  const Applied running = decodeReply<Applied>(lines[1]);
  EXPECT_TRUE(running.ok);
  EXPECT_EQ(running.model, QStringLiteral("claude-opus-4-1"));
  EXPECT_EQ(running.effort, QStringLiteral("high"));
  EXPECT_FALSE(running.usage.has_value());

  const Applied bare = decodeReply<Applied>(lines[2]);
  EXPECT_TRUE(bare.ok);
  EXPECT_FALSE(bare.model || bare.effort || bare.usage);

  const Applied idle = decodeReply<Applied>(lines[3]);
  EXPECT_EQ(idle.model, std::nullopt);
  ASSERT_TRUE(idle.usage.has_value());
  // The usage stays a raw object in the reply, and its windows are read only when asked for. The
  // member lookup feeds planWindow directly, which also accepts a null pointer for a missing
  // member.
  const auto window = planWindow(objectMember(idle.usage->object, "five_hour"));
  ASSERT_TRUE(window.has_value());
  EXPECT_DOUBLE_EQ(window->used, 0.42);
  EXPECT_EQ(window->resets, QDateTime::fromSecsSinceEpoch(1765810800, Qt::UTC));

  EXPECT_TRUE(decodeReply<Sent>(lines[4]).ok);
  EXPECT_TRUE(decodeReply<Done>(lines[5]).ok);
}

TEST(SessionRecords, QuestionsTakeOnlyMembersOfTheirKind) {
  const Json input = parseJson(R"({"questions":[
      {"question":"Which database?","header":"DB","multiSelect":true,
       "options":[{"label":"Postgres","description":"the usual"},{"description":"no label"},{"label":"SQLite","description":5}]},
      {"header":"no question"},
      {"question":7},
      {"question":"Plain?","header":["x"],"multiSelect":"yes","options":{"label":"x"}},
      {"question":"","options":[{"label":""}]}
  ]})");
  const QList<AskQuestion> got = parseQuestions(input);
  // Five entries give three questions. The ones with no question text or a number for it are
  // dropped, as is the option without a label. Lesser members fall back instead: a description of
  // 5 and a header list become empty text, "yes" is not true, and an options object gives no
  // options. Empty text is still text, so the last entry stays.
  const QList<AskQuestion> want{
      {QStringLiteral("Which database?"), QStringLiteral("DB"),
       {{QStringLiteral("Postgres"), QStringLiteral("the usual")}, {QStringLiteral("SQLite"), QString("")}}, true},
      {QStringLiteral("Plain?"), QString(""), {}, false},
      {QString(""), QString(""), {{QString(""), QString("")}}, false},
  };
  EXPECT_EQ(got, want);

  // "questions" that is not a list of objects gives nothing, never a failure
  for (const char* text : {R"({})", R"({"questions":{}})", R"({"questions":[{"question":"a"},1]})", R"([])", R"("x")",
                           R"({"questions":null})"}) {
    // An entry that is not an object empties the whole list, even after a valid one, whereas an
    // object without usable question text costs only itself.
    EXPECT_TRUE(parseQuestions(parseJson(text)).isEmpty()) << text;
  }
  EXPECT_FALSE(parseQuestion(parseJson("[]")).has_value());
}

TEST(SessionRecords, MessageContentAndPlanWindows) {
  struct ContentCase {
    const char* record;
    int blocks;
  };
  // Blocks are counted whatever their type, but the list must hold objects only: one object
  // followed by "x" gives 0, not 1.
  const ContentCase content[] = {
      {R"({"message":{"content":[{"type":"text","text":"hi"},{"type":"tool_use"}]}})", 2},
      {R"({"message":{"content":"plain text"}})", 0},
      {R"({"message":{"content":[]}})", 0},
      {R"({"message":{"content":[{"type":"text"},"x"]}})", 0},
      {R"({"message":"hi"})", 0},
      {R"({"message":null})", 0},
      {R"({})", 0},
      {R"([1])", 0},
  };
  for (const ContentCase& c : content) {
    EXPECT_EQ(messageContent(parseJson(c.record)).size(), c.blocks) << c.record;
  }

  struct WindowCase {
    const char* value;  // nullptr: no value at all
    std::optional<PlanUsage::Window> window;
  };
  // The utilization decides whether there is a window at all, and it must be a number: true does
  // not count as 1. The reset time is optional, so "soon" or 1e300, which no date can hold, loses
  // the time but keeps the window.
  const WindowCase windows[] = {
      {nullptr, std::nullopt},
      {R"({"utilization":0.25,"resetsAt":60})", PlanUsage::Window{0.25, QDateTime::fromSecsSinceEpoch(60, Qt::UTC)}},
      {R"({"utilization":1})", PlanUsage::Window{1.0, std::nullopt}},
      {R"({"utilization":0.5,"resetsAt":"soon"})", PlanUsage::Window{0.5, std::nullopt}},
      {R"({"utilization":0.5,"resetsAt":1e300})", PlanUsage::Window{0.5, std::nullopt}},
      {R"({"resetsAt":60})", std::nullopt},
      {R"({"utilization":"50%"})", std::nullopt},
      {R"({"utilization":true})", std::nullopt},
      {R"([0.5])", std::nullopt},
      {R"(0.5)", std::nullopt},
  };
  for (const WindowCase& c : windows) {
    // The value needs a name because planWindow receives its address. Rows without text pass a
    // null pointer, which is not the same input as a JSON null.
    const Json v = c.value ? parseJson(c.value) : Json();
    EXPECT_EQ(planWindow(c.value ? &v : nullptr), c.window) << (c.value ? c.value : "(none)");
  }
}

TEST(SessionRecords, OutsideTextThatCannotBeReadFailsAsADecodeError) {
  // beyond the double range, nested too deep, not UTF-8: refused by the reader, never a crash
  std::string deep(200, '[');
  // The brackets are balanced, so depth is the only reason to refuse this text.
  deep += std::string(200, ']');
  for (const std::string& text : {std::string(R"({"ok":true,"n":1e400})"), deep, std::string("{\"path\":\"\xff\"}")}) {
    EXPECT_THROW(decodeReply<Stored>(text), DecodeError);
    // Parsing and conversion share one expression, so either step may raise the error.
    EXPECT_THROW(AnyJSON::fromJson(parseJson(text)), DecodeError);
  }
  // values built in code are held to the same depth as parsed ones
  Json nested = Json::array();
  // Json::array is spelled out because a braced list with a single element may be taken as a copy,
  // which would add no level. The loop ends with 101 nested arrays, and no parser has seen them,
  // so the conversion must check the depth itself.
  for (int i = 0; i < 100; ++i) nested = Json::array({nested});
  EXPECT_THROW(AnyJSON::fromJson(nested), DecodeError);
  EXPECT_THROW(RawJSON::fromJson(Json{{"a", nested}}), DecodeError);
}

TEST(SessionRecords, OutsideTextHasItsBadBytesReplacedBeforeReading) {
  struct Case {
    QByteArray text;
    QString value;
  };
  // The first literal is split after \xff because the hex escape would otherwise take in the b. In
  // the second, e2 82 starts a three-byte character that never ends, and each of the two bytes
  // gives its own replacement mark. Valid two- and four-byte characters pass unchanged.
  const Case cases[] = {
      {QByteArray("{\"t\":\"a\xff" "b\"}"), QStringLiteral("a\uFFFDb")},
      {QByteArray("{\"t\":\"\xe2\x82\"}"), QStringLiteral("\uFFFD\uFFFD")},  // a cut sequence, byte by byte
      {QByteArray("{\"t\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}"), QStringLiteral("caf\u00e9 \U0001F600")},
  };
  for (const Case& c : cases) {
    const Json v = parseOutsideJson(c.text);
    EXPECT_EQ(QString::fromStdString(v["t"].get<std::string>()), c.value) << c.text.toStdString();
  }
  EXPECT_THROW(parseOutsideJson(QByteArray(100, '[')), DecodeError);
  EXPECT_THROW(parseOutsideJson(QByteArray("{\"a\":1,\"a\":2}")), DecodeError);
  EXPECT_THROW(parseOutsideJson(QByteArray()), DecodeError);
}

// The stream's reader keeps the rules of the app's general reader: the same value for
// every text the general one reads, and a refusal with the same message for every text it
// refuses (nesting at and past the limit, a name given twice at any depth, broken text).
TEST(SessionRecords, OutsideTextReadsAsTheGeneralReaderReadsIt) {
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  // Sixty-three openings around an innermost {} make 64 levels, matching deep64 with objects in
  // place of lists. Wrapped once more in the table, it has 65.
  const std::string objects64 = [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += "{\"a\":";
    s += "{}";
    for (int i = 0; i < 63; ++i) s += "}";
    return s;
  }();
  const std::string texts[] = {
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}],"n":-3,"f":1.5e3,"u":18446744073709551615}})",
      R"([null,true,false,"",[],{},{"a":[1,{"b":null}]}])",
      R"("just a string")",
      R"(  42  )",
      R"({"a":{"x":1},"b":{"x":2}})",  // the same name in two objects is fine
      deep64,
      objects64,
      deep65,
      "{\"a\":" + objects64 + "}",
      R"({"a":1,"a":1})",
      R"({"a":{"b":1,"c":2,"b":3}})",
      R"([{"k":1},{"k":2,"k":3}])",
      R"({"a":1} {"b":2})",
      R"({"a":)",
      R"({"a":1,})",
      R"([1,2)",
      "",
      "nul",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // An empty optional means that reader refused the text, so neither result depends on a
    // particular expected value.
    std::optional<Json> general, stream;
    std::string generalError, streamError;
    try {
      general = parseJson(text);
    } catch (const DecodeError& e) {
      generalError = e.what();
    }
    try {
      stream = parseOutsideJson(QByteArray::fromStdString(text));
    } catch (const DecodeError& e) {
      streamError = e.what();
    }
    EXPECT_EQ(stream.has_value(), general.has_value());
    if (general && stream) {
      EXPECT_EQ(*stream, *general);
    }
    // Both messages stay empty when both readers succeed, so this one comparison serves accepted
    // and refused texts alike.
    EXPECT_EQ(streamError, generalError);
  }
}
