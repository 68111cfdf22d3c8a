// The chat screen's pure decisions over small item lists: the list's entries and runs, the
// footers' texts and undo targets, the working and waiting wording, running times, the
// subtitle's pieces, the shared percentage and the choice tables' exact lookups; the
// composer's completions: triggers, suggestion rows, picks and what can be sent.
#include <QDateTime>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sessions/AgentChatView.h"
#include "sessions/LaunchChoices.h"

using namespace vl::app;
using Block = AgentChatView::Block;
using BKind = Block::Kind;
using Decision = ChatItem::Decision;

namespace {

// Ids stand in for the items in every expectation below, so each list needs distinct ones;
// undoTarget also finds its item by id.
ChatItem user(int64_t id, const QString& text = QStringLiteral("do it")) { return {id, ChatItem::User{text}}; }
ChatItem reply(int64_t id, const QString& text = QStringLiteral("ok")) { return {id, ChatItem::Assistant{text}}; }
// A missing diff marks a step that changed nothing the undo tests could count; the result text is
// a fixed "ok", so two steps built with the same arguments compare equal.
ChatItem tool(int64_t id, const QString& name = QStringLiteral("Bash"), std::optional<QString> diff = std::nullopt,
              bool failed = false) {
  return {id, ChatItem::Tool{name, QString(), QStringLiteral("ok"), failed, std::move(diff), std::nullopt}};
}
// A step carrying a diff. Undo counts it only while failed is false, which is why the flag is
// exposed here.
ChatItem edit(int64_t id, bool failed = false) { return tool(id, QStringLiteral("Edit"), QStringLiteral("-a\n+b"), failed); }
ChatItem permission(int64_t id, Decision d) { return {id, ChatItem::Permission{QStringLiteral("r"), QStringLiteral("Bash"), QString(), d}}; }
// No answers means the question is still open. An empty map is a different state: the waiting test
// treats it as answered.
ChatItem question(int64_t id, std::optional<QMap<QString, QString>> answers = std::nullopt) {
  return {id, ChatItem::Question{QStringLiteral("q"), {}, std::move(answers)}};
}
ChatItem plan(int64_t id, Decision d) { return {id, ChatItem::Plan{QStringLiteral("p"), QStringLiteral("1. x"), d}}; }
ChatItem notice(int64_t id) { return {id, ChatItem::Notice{QStringLiteral("n")}}; }
ChatItem thinking(int64_t id) { return {id, ChatItem::Thinking{QStringLiteral("hm")}}; }

// A block list as "one:3 steps:4,5" for readable failures.
std::string shape(const QList<Block>& blocks) {
  // Entries are joined by a single space and item ids by commas, so an empty block list gives an
  // empty string.
  std::string out;
  for (const Block& b : blocks) {
    if (!out.empty()) out += ' ';
    out += b.kind == BKind::one ? "one:" : "steps:";
    // The index runs over the block's own items, not the chat's, so items dropped from a run leave
    // a visible gap: "steps:1,3" means 2 was left out.
    for (qsizetype i = 0; i < b.size(); ++i) out += (i ? "," : "") + std::to_string(b.at(i).id);
  }
  return out;
}

TEST(ChatBlocks, RunsSkipsAndSingles) {
  struct Case {
    const char* name;
    QList<ChatItem> items;
    std::string blocks;
  };
  // Two or more steps make a run, while a lone step is a single entry. Hidden tools and allowed
  // permissions yield no entry and leave the run open, so steps 1 and 3 around an allowed
  // permission 2 become one run. A pending or denied permission has its own entry and closes the
  // run, leaving three singles. Tool names outside the hidden set, the empty one included, count
  // as steps.
  const std::vector<Case> cases{
      {"empty", {}, ""},
      {"two steps in a row", {tool(1), tool(2)}, "steps:1,2"},
      {"one step between messages", {user(1), tool(2), reply(3)}, "one:1 one:2 one:3"},
      {"allowed permission inside a run", {tool(1), permission(2, Decision::allowed), tool(3)}, "steps:1,3"},
      {"pending permission splits", {tool(1), permission(2, Decision::pending), tool(3)}, "one:1 one:2 one:3"},
      {"denied permission splits", {tool(1), permission(2, Decision::denied), tool(3)}, "one:1 one:2 one:3"},
      {"hidden tools do not split",
       {tool(1), tool(2, QStringLiteral("TodoWrite")), tool(3, QStringLiteral("AskUserQuestion")), tool(4)},
       "steps:1,4"},
      {"a turn", {user(1), reply(2), tool(3), tool(4), reply(5), user(6)}, "one:1 one:2 steps:3,4 one:5 one:6"},
      {"only hidden and allowed", {tool(1, QStringLiteral("TaskCreate")), permission(2, Decision::allowed)}, ""},
      {"unknown tool names are steps", {tool(1, QStringLiteral("mcp__x")), tool(2, QString())}, "steps:1,2"},
      {"names compare exactly", {tool(1, QStringLiteral("todowrite")), tool(2, QStringLiteral("TodoWrite "))},
       "steps:1,2"},
      {"other kinds close runs", {tool(1), tool(2), thinking(3), question(4), plan(5, Decision::pending), notice(6), tool(7)},
       "steps:1,2 one:3 one:4 one:5 one:6 one:7"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(AgentChatView::blocks(c.items)), c.blocks) << c.name;

  // every hidden name, one by one
  for (const char* name : {"TaskCreate", "TaskUpdate", "TaskList", "TaskGet", "TodoWrite", "ToolSearch",
                           "AskUserQuestion", "ExitPlanMode"})
    EXPECT_EQ(shape(AgentChatView::blocks({tool(1), tool(2, QString::fromLatin1(name))})), "one:1") << name;
}

// When a second step arrives, the entry turns from a single into a run but must keep the same id,
// so a view that tracks entries by id sees a change and not a removal plus an insertion.
TEST(ChatBlocks, AGrowingRunKeepsItsId) {
  const QList<Block> one = AgentChatView::blocks({user(1), tool(2)});
  const QList<Block> two = AgentChatView::blocks({user(1), tool(2), tool(3)});
  // The size checks must be ASSERTs: they leave the test on failure, before at(1) could reach past
  // the end.
  ASSERT_EQ(one.size(), 2);
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(one.at(1).kind, BKind::one);
  EXPECT_EQ(two.at(1).kind, BKind::steps);
  EXPECT_EQ(one.at(1).id(), two.at(1).id());
  EXPECT_EQ(two.at(1).items(), (QList<ChatItem>{tool(2), tool(3)}));  // the items themselves, not copies of other values
}

// A turn runs from one message to the next, and its replies are joined by a blank line under the
// id of its last reply. Steps between the replies add nothing to the text.
TEST(ChatReplies, OneTextPerFinishedTurn) {
  const QList<ChatItem> items{user(1),  reply(2, QStringLiteral("a")), tool(3),  reply(4, QStringLiteral("b")),
                              tool(5),  reply(6, QStringLiteral("c")), user(7),  reply(8, QStringLiteral("d")),
                              notice(9)};
  // Message 7 closes the first turn, so its text is present even while working. The second turn
  // has no later message to close it, so its reply 8 gets a text only in the idle pass below.
  const QHash<int64_t, QString> working = AgentChatView::replyTexts(items, true);
  EXPECT_EQ(working, (QHash<int64_t, QString>{{6, QStringLiteral("a\n\nb\n\nc")}}));
  const QHash<int64_t, QString> idle = AgentChatView::replyTexts(items, false);
  EXPECT_EQ(idle, (QHash<int64_t, QString>{{6, QStringLiteral("a\n\nb\n\nc")}, {8, QStringLiteral("d")}}));

  EXPECT_TRUE(AgentChatView::replyTexts({}, false).isEmpty());
  // turns without replies, and replies before any message
  EXPECT_TRUE(AgentChatView::replyTexts({user(1), tool(2), user(3)}, false).isEmpty());
  // Empty replies still count as pieces: two of them joined by one separator give exactly two line
  // breaks. The result appears although working is true, because message 3 has ended that stretch.
  EXPECT_EQ(AgentChatView::replyTexts({reply(1, QString()), reply(2, QString()), user(3)}, true),
            (QHash<int64_t, QString>{{2, QStringLiteral("\n\n")}}));
}

// The list model compares a footer's text with the turn's texts where they lie; it must
// agree with the joined text exactly, seams included.
TEST(ChatReplies, PiecewiseComparisonAgreesWithTheJoinedText) {
  // The list has no two steps in a row, so entry positions equal item positions. Position 3 is the
  // reply with id 4, and position 5 the empty reply with id 6.
  const QList<ChatItem> items{user(1), reply(2, QStringLiteral("ab")), tool(3), reply(4, QStringLiteral("c")),
                              user(5), reply(6, QString())};
  AgentChatView::Footers parts;
  AgentChatView::footers(items, AgentChatView::spans(items), false, parts);
  ASSERT_EQ(parts.reply.size(), 6);  // one entry per item here
  // The argument is a position, not an id. Positions 3 and 5 hold the last reply of their turns;
  // position 1 is followed by another reply in the same turn, so it carries no footer text.
  ASSERT_TRUE(parts.ends(3));
  ASSERT_TRUE(parts.ends(5));
  EXPECT_FALSE(parts.ends(1));
  EXPECT_EQ(AgentChatView::joinedReply(items, parts, 3), QStringLiteral("ab\n\nc"));
  struct Case {
    const char* text;
    bool same;
  };
  // Each wrong text targets one way a piecewise comparison can slip: stopping early, ignoring a
  // tail, or misplacing the separator. "a\n\nbc" has the same five characters in length as
  // "ab\n\nc", so a length check alone cannot tell them apart.
  for (const Case& c : {Case{"ab\n\nc", true}, Case{"ab\n\n", false}, Case{"ab\n\ncd", false},
                        Case{"a\n\nbc", false}, Case{"ab\nc", false}, Case{"abc", false}, Case{"", false}})
    EXPECT_EQ(AgentChatView::isJoinedReply(QString::fromUtf8(c.text), items, parts, 3), c.same) << c.text;
  // A turn whose only reply is empty has an empty joined text, and a null QString compares equal
  // to an empty one.
  EXPECT_TRUE(AgentChatView::isJoinedReply(QString(), items, parts, 5));
  EXPECT_FALSE(AgentChatView::isJoinedReply(QStringLiteral("x"), items, parts, 5));
  // the storage kept from a longer list is sized to the new one
  const QList<ChatItem> shorter{user(1), reply(2, QStringLiteral("z"))};
  // The same Footers object is passed again on purpose. It held six entries and must shrink to
  // two, or old values would remain behind the new ones. With working true the only turn is
  // unfinished, so its reply at position 1 does not end it.
  AgentChatView::footers(shorter, AgentChatView::spans(shorter), true, parts);
  EXPECT_EQ(parts.reply.size(), 2);
  EXPECT_EQ(parts.undo.size(), 2);
  EXPECT_FALSE(parts.ends(1));
}

// The list model works the entries out again only from the last message before a change,
// keeping the entries and footers before it: together they must be those of a fresh pass,
// whichever message it restarts at and whatever the working flag was before.
TEST(ChatBlocks, ARestartAtAMessageAgreesWithAFreshPass) {
  // Ids equal positions here, so an item can be replaced by index without changing its id.
  // Messages sit at 2 and 7, which makes 0, 2 and 7 the possible restart points.
  const QList<ChatItem> before{reply(0),  tool(1), user(2),  reply(3, QStringLiteral("a")), tool(4),
                               permission(5, Decision::pending), edit(6), user(7), edit(8), tool(9),
                               reply(10, QStringLiteral("b"))};
  auto resulted = before;
  // The step keeps its id and changes only its result and failure flag, so the lists first differ
  // at position 9, inside the last turn.
  resulted[9] = {9, ChatItem::Tool{QStringLiteral("Bash"), QString(), QStringLiteral("done"), true, std::nullopt, std::nullopt}};
  auto allowed = before;
  // Allowing the request removes its entry and lets steps 4 and 6 merge into one run, so all
  // entries of the later turn move to other positions. The change lies at 5, which rules out
  // restarting at 7.
  allowed[5] = permission(5, Decision::allowed);
  auto shorter = before;
  shorter.removeLast();
  struct Case {
    const char* name;
    QList<ChatItem> after;
  };
  const std::vector<Case> cases{
      {"a step appended", before + QList<ChatItem>{tool(11)}},
      {"a message and a reply appended", before + QList<ChatItem>{user(11), reply(12)}},
      {"a step gets its result", resulted},
      {"a request in an earlier turn is allowed", allowed},
      {"the newest item goes", shorter},
      {"nothing changed", before},
  };
  using Span = AgentChatView::Span;
  for (const Case& c : cases) {
    // Length of the equal beginning of both lists. A restart is only valid before the first
    // difference; for an appended item this is the whole old list, 11 items.
    qsizetype common = 0;
    while (common < std::min(before.size(), c.after.size()) && before.at(common) == c.after.at(common)) ++common;
    // The earlier pass may or may not have given the last turn a footer text. Trying both flags on
    // each side shows that nothing of the old decision leaks into the new one.
    for (const bool wasWorking : {false, true}) {
      for (const bool working : {false, true}) {
        AgentChatView::Footers fresh;
        const QList<Span> freshSpans = AgentChatView::spans(c.after);
        AgentChatView::footers(c.after, freshSpans, working, fresh);
        for (qsizetype from = 0; from < common; ++from) {
          // Position 0 is allowed although it holds a reply, since restarting there is a full
          // pass. Elsewhere only a message will do, because a run or a turn could reach across any
          // other position.
          if (from > 0 && !std::holds_alternative<ChatItem::User>(before.at(from).kind)) continue;
          // Spans and footers are updated in place, so each restart point needs its own freshly
          // built old state.
          QList<Span> spans = AgentChatView::spans(before);
          AgentChatView::Footers parts;
          AgentChatView::footers(before, spans, wasWorking, parts);
          // The call rewrites the entries from the restart on and returns how many it left alone.
          // The footers pass below needs that count to keep its own matching entries, so this
          // order is fixed.
          const qsizetype kept = AgentChatView::spans(c.after, spans, from);
          AgentChatView::footers(c.after, spans, working, parts, kept);
          const std::string at = std::string(c.name) + " from " + std::to_string(from) +
                                 (wasWorking ? " was working" : "") + (working ? " working" : "");
          EXPECT_EQ(spans, freshSpans) << at;
          EXPECT_EQ(parts.texts, fresh.texts) << at;
          EXPECT_EQ(parts.reply, fresh.reply) << at;
          EXPECT_EQ(parts.undo, fresh.undo) << at;
          // The count is in entries, not items. Before message 2 there are two single entries;
          // before message 7 there are seven, as the pending request 5 keeps steps 4 and 6 apart.
          EXPECT_EQ(kept, from == 0 ? 0 : from == 2 ? 2 : 7) << at;
        }
      }
    }
  }
}

// The target is the nearest message before the item, given only if a successful step with a diff
// lies after that message and no later than the item itself.
TEST(ChatUndo, TheNearestMessageOfATurnThatEdited) {
  struct Case {
    const char* name;
    QList<ChatItem> items;
    int64_t id;
    std::optional<int64_t> target;
  };
  // An edit counts at its own position but not for items ahead of it: in user 1, reply 2, edit 3
  // the reply has no target. The search stops at the nearest message, so user 3 hides the edit of
  // the turn begun by user 1.
  const std::vector<Case> cases{
      {"edit in the turn", {user(1), edit(2), reply(3)}, 3, 1},
      {"the edit itself", {user(1), edit(2)}, 2, 1},
      {"the message itself", {user(1), edit(2)}, 1, std::nullopt},
      {"only the nearest message counts", {user(1), edit(2), user(3), reply(4)}, 4, std::nullopt},
      {"failed edit", {user(1), edit(2, true), reply(3)}, 3, std::nullopt},
      {"step without diff", {user(1), tool(2), reply(3)}, 3, std::nullopt},
      {"edit after the item", {user(1), reply(2), edit(3)}, 2, std::nullopt},
      {"no message", {reply(1), edit(2), reply(3)}, 3, std::nullopt},
      {"unknown id", {user(1), edit(2), reply(3)}, 99, std::nullopt},
      {"empty", {}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AgentChatView::undoTarget(c.id, c.items), c.target) << c.name;
    // the one-pass form agrees at the item's position
    const QList<std::optional<int64_t>> all = AgentChatView::undoTargets(c.items);
    // The one-pass form returns one value per item, absent targets included, so both lists can be
    // walked with one index.
    ASSERT_EQ(all.size(), c.items.size()) << c.name;
    for (qsizetype i = 0; i < c.items.size(); ++i)
      EXPECT_EQ(all.at(i), AgentChatView::undoTarget(c.items.at(i).id, c.items)) << c.name << " at " << i;
    // and so do the list entries' footers
    const QList<AgentChatView::Span> spans = AgentChatView::spans(c.items);
    AgentChatView::Footers footers;
    AgentChatView::footers(c.items, spans, false, footers);
    // Footers are indexed by entry while the one-pass list is indexed by item; a span's first is
    // the item position that links the two.
    for (qsizetype j = 0; j < spans.size(); ++j)
      EXPECT_EQ(footers.undo.at(j), all.at(spans.at(j).first)) << c.name << " entry " << j;
  }
}

// The label and start come from the first task in list order that is in the working state. Its
// progress wording is preferred over its title, and its own start over the turn's; with no such
// task the label is "Working" and the start is the turn's.
TEST(ChatStatusRows, WorkingLabelAndStart) {
  // Turn and task start at different seconds, 1000 and 2000, so the expected value tells which of
  // the two was picked.
  const QDateTime turn = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
  const QDateTime task = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
  const AgentTask done{QStringLiteral("1"), QStringLiteral("Set up"), QStringLiteral("Setting up"),
                       AgentTask::State::done, task};
  const AgentTask both{QStringLiteral("2"), QStringLiteral("Run tests"), QStringLiteral("Running tests"),
                       AgentTask::State::working, task};
  // This task has neither progress wording nor a start, which forces both fallbacks.
  const AgentTask bare{QStringLiteral("3"), QStringLiteral("Fix it"), std::nullopt, AgentTask::State::working,
                       std::nullopt};
  using WS = AgentChatView::WorkingStatus;
  EXPECT_EQ(AgentChatView::workingStatus({}, std::nullopt), (WS{QStringLiteral("Working"), std::nullopt}));
  EXPECT_EQ(AgentChatView::workingStatus({done}, turn), (WS{QStringLiteral("Working"), turn}));
  // The finished task comes first but is passed over. In the next check the order of the two
  // working tasks is reversed, and the bare one wins with its title and the turn's start.
  EXPECT_EQ(AgentChatView::workingStatus({done, both, bare}, turn), (WS{QStringLiteral("Running tests"), task}));
  EXPECT_EQ(AgentChatView::workingStatus({bare, both}, turn), (WS{QStringLiteral("Fix it"), turn}));
  EXPECT_EQ(AgentChatView::workingStatus({bare}, std::nullopt), (WS{QStringLiteral("Fix it"), std::nullopt}));
}

TEST(ChatStatusRows, ElapsedText) {
  // The start lies on a whole second, so each case's milliseconds are the exact difference.
  const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  // Seconds are dropped from one hour on, and hours do not roll over into days: 3725000 ms is 1 h
  // 2 min 5 s and reads "1h 2m", and three days more give 72 + 1 = 73 hours. An end before the
  // start, as after a clock change, reads "0s".
  const std::vector<std::pair<qint64, const char*>> cases{
      {0, "0s"},         {999, "0s"},          {42000, "42s"},       {59999, "59s"},      {60000, "1m 0s"},
      {75000, "1m 15s"}, {3599000, "59m 59s"}, {3600000, "1h 0m"},   {3725000, "1h 2m"},
      {-1, "0s"},        {-5000000, "0s"},     {3LL * 86400000 + 3725000, "73h 2m"},
  };
  for (const auto& [ms, text] : cases)
    EXPECT_EQ(AgentChatView::elapsedText(start, start.addMSecs(ms)), QString::fromLatin1(text)) << ms;
  // a start with a fraction of a second is cut, not rounded
  EXPECT_EQ(AgentChatView::elapsedText(start.addMSecs(1), start.addSecs(60)), QStringLiteral("59s"));
}

// The newest request that is still open decides the wording; when none is open the general text is
// used. Other items, such as a reply after a pending plan, do not matter.
TEST(ChatStatusRows, WaitingTextNewestFirst) {
  const QMap<QString, QString> answered{{QStringLiteral("q"), QStringLiteral("a")}};
  struct Case {
    const char* name;
    QList<ChatItem> items;
    const char* text;
  };
  // In the settled case the search passes the denied permission 5, the allowed plan 4, question 3
  // with its empty answer map and question 2, and stops at the open question 1.
  const std::vector<Case> cases{
      {"empty", {}, "Needs your OK"},
      {"permission newer than question", {question(1), permission(2, Decision::pending)}, "Needs your OK"},
      {"question newer than permission", {permission(1, Decision::pending), question(2)}, "Claude has a question for you"},
      {"plan", {user(1), plan(2, Decision::pending), reply(3)}, "Plan ready for your OK"},
      {"settled ones are passed over",
       {question(1), question(2, answered), question(3, QMap<QString, QString>{}), plan(4, Decision::allowed),
        permission(5, Decision::denied)},
       "Claude has a question for you"},
      {"only settled", {question(1, answered), plan(2, Decision::denied)}, "Needs your OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentChatView::waitingText(c.items), QString::fromLatin1(c.text)) << c.name;
}

TEST(ChatSubtitle, Pieces) {
  using Parts = AgentChatView::SubtitleParts;
  // Values are shares of one, so 0.9 is 90%. A missing argument leaves its window unset, which
  // differs from a window holding 0.
  const auto usage = [](std::optional<double> fiveHour, std::optional<double> week) {
    PlanUsage u;
    if (fiveHour) u.fiveHour = PlanUsage::Window{*fiveHour, std::nullopt};
    if (week) u.week = PlanUsage::Window{*week, std::nullopt};
    return u;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Parts parts;
    QString text;
  };
  const QString dot = QStringLiteral(" \u00B7 ");
  // A reported model wins over the chosen one, as Sonnet does over opus. A missing effort drops
  // its piece, but an unknown one such as "ultra" or "High" reads "Model default". Unknown modes
  // read "Asks first", even "Plan" with a capital. Usage shows from 0.9 up: 0.89 in both windows
  // adds nothing, 0.2 and 0.9 give 90%, and a window that is not finite is ignored in favour of
  // the other.
  const std::vector<Case> cases{
      {{std::nullopt, QStringLiteral("default"), std::nullopt, QStringLiteral("manual"), std::nullopt},
       QStringLiteral("Default model") + dot + QStringLiteral("Asks first")},
      {{QStringLiteral("claude-sonnet-4-5[1m]"), QStringLiteral("opus"), QStringLiteral("xhigh"), QStringLiteral("plan"),
        usage(0.9, std::nullopt)},
       QStringLiteral("Sonnet 4.5 (1M)") + dot + QStringLiteral("Extra high") + dot + QStringLiteral("Plan first") + dot +
           QStringLiteral("90% used")},
      {{std::nullopt, QStringLiteral("opus"), QStringLiteral("ultra"), QStringLiteral("acceptEdits"), usage(0.89, 0.89)},
       QStringLiteral("Opus") + dot + QStringLiteral("Model default") + dot + QStringLiteral("Edits allowed")},
      {{std::nullopt, QStringLiteral("hAIKU 3  new"), QStringLiteral("High"), QStringLiteral("bypassPermissions"),
        usage(0.2, 0.9)},
       QStringLiteral("Haiku 3  New") + dot + QStringLiteral("Model default") + dot + QStringLiteral("Don't ask") + dot +
           QStringLiteral("90% used")},
      {{std::nullopt, QStringLiteral("Default"), std::nullopt, QStringLiteral("Plan"), usage(-3, std::nullopt)},
       QStringLiteral("Default") + dot + QStringLiteral("Asks first")},
      {{std::nullopt, QStringLiteral("default"), std::nullopt, QString(), usage(inf, 0.95)},
       QStringLiteral("Default model") + dot + QStringLiteral("Asks first") + dot + QStringLiteral("95% used")},
      {{std::nullopt, QStringLiteral("default"), std::nullopt, QString(), usage(nan, nan)},
       QStringLiteral("Default model") + dot + QStringLiteral("Asks first")},
      {{std::nullopt, QStringLiteral("default"), std::nullopt, QString(), usage(1e300, std::nullopt)},
       QStringLiteral("Default model") + dot + QStringLiteral("Asks first") + dot + QStringLiteral("1") +
           QString(302, QLatin1Char('0')) + QStringLiteral("% used")},
  };
  for (const Case& c : cases) {
    // No separator may appear for a piece that is left out, so whole strings are compared.
    const QString got = AgentChatView::subtitle(c.parts);
    // 1e300 × 100 is formatted from the double, so only its length and head are exact
    if (c.text.size() > 300) {
      // 1e300 times 100 is 1 followed by 302 zeros, 303 digits in all. The digits after the head
      // come from the nearest double and need not be zeros.
      EXPECT_EQ(got.size(), c.text.size());
      EXPECT_TRUE(got.startsWith(QStringLiteral("Default model") + dot + QStringLiteral("Asks first") + dot + QStringLiteral("1")));
      EXPECT_TRUE(got.endsWith(QStringLiteral("% used")));
      continue;
    }
    EXPECT_EQ(got, c.text);
  }
}

TEST(ChatSubtitle, CapitalizedWords) {
  // The first letter of each word is raised and the rest lowered, with all white space kept as it
  // was. The last pair is a surrogate pair in UTF-16, so changing case one QChar at a time would
  // leave it untouched.
  const std::vector<std::pair<QString, QString>> cases{
      {QString(), QString()},
      {QStringLiteral("sonnet"), QStringLiteral("Sonnet")},
      {QStringLiteral("OPUS-4 max"), QStringLiteral("Opus-4 Max")},
      {QStringLiteral("  two\twords\n"), QStringLiteral("  Two\tWords\n")},
      {QStringLiteral("élan ÉCOLE"), QStringLiteral("Élan École")},
      {QStringLiteral("\U00010428x"), QStringLiteral("\U00010400x")},  // a letter outside the BMP
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalizedWords(in), out) << in.toStdString();
}

TEST(UsagePercent, RoundsHalvesAwayAndNeverOverflows) {
  // 0.125 is 12.5 percent and rounds to 13, its negative to -13. -0.004 is -0.4 percent and must
  // read "0", without a minus sign. 1e17 becomes 1e19, just beyond a signed 64-bit integer.
  const std::vector<std::pair<double, const char*>> cases{
      {0.125, "13"}, {0.895, "90"}, {0.9, "90"},   {1.2, "120"},  {0, "0"},
      {-0.004, "0"}, {-0.125, "-13"}, {1e17, "10000000000000000000"},
  };
  for (const auto& [used, text] : cases) EXPECT_EQ(usedPercent(used), QString::fromLatin1(text)) << used;
  // far past 64 bits: all digits, no exponent, no sign flip
  const QString big = usedPercent(1e30);
  // 1e30 times 100 is about 1e32, which has 33 digits.
  EXPECT_EQ(big.size(), 33);
  EXPECT_TRUE(big.startsWith(QLatin1Char('1')));
  // Multiplying the largest double by 100 would give infinity, so the two zeros have to be added
  // to the text instead.
  EXPECT_EQ(usedPercent(std::numeric_limits<double>::max()).size(), 311);  // 309 digits, then "00"

  // A missing window and one with an unusable number give the same empty result, so callers need a
  // single test before formatting.
  EXPECT_EQ(windowUsed(std::nullopt), std::nullopt);
  EXPECT_EQ(windowUsed(PlanUsage::Window{0.5, std::nullopt}), 0.5);
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(windowUsed(PlanUsage::Window{bad, std::nullopt}), std::nullopt) << bad;
}

TEST(ChoiceTables, ExactIdsOnly) {
  ASSERT_EQ(modelChoices().size(), 5);
  ASSERT_EQ(effortLevels().size(), 5);
  // A lookup that misses returns a null pointer, so the ASSERT below has to come before the title
  // is read.
  EXPECT_EQ(modelChoice(u"Opus"), nullptr);
  ASSERT_NE(modelChoice(u"opus"), nullptr);
  EXPECT_EQ(modelChoice(u"opus")->title, QStringLiteral("Opus"));
  EXPECT_EQ(AgentChatView::effortName(QStringLiteral("xhigh")), QStringLiteral("Extra high"));
  // effortName falls back to the default wording instead of failing, and a mere difference in case
  // is enough to miss.
  EXPECT_EQ(AgentChatView::effortName(QStringLiteral("XHIGH")), QStringLiteral("Model default"));
  EXPECT_EQ(AgentChatView::effortName(QString()), QStringLiteral("Model default"));
}

// "command:q", "file:q" or "none", for readable failures.
std::string told(const std::optional<AgentChatView::Trigger>& t) {
  // The fixed word keeps an absent trigger apart from a trigger with an empty query, which prints
  // as "command:" or "file:".
  if (!t) return "none";
  return (t->kind == AgentChatView::Trigger::Kind::command ? "command:" : "file:") + t->query.toStdString();
}

TEST(ComposerTrigger, CommandsThenTheLastWordsMention) {
  // A command needs the slash as the very first character and no white space after it; its query
  // is lowered, while a file query keeps its case. Otherwise the text after the last space counts,
  // if it starts with @. Since only spaces split words, "line\n@src" is one word starting with "l"
  // and gives nothing. "/@x" shows that the command is tried first.
  const std::vector<std::pair<QString, std::string>> cases{
      {QString(), "none"},
      {QStringLiteral("/"), "command:"},
      {QStringLiteral("/ReViEw"), "command:review"},
      {QStringLiteral("/review "), "none"},
      {QStringLiteral("/re\nx"), "none"},
      {QStringLiteral(" /review"), "none"},
      {QStringLiteral("/a @src"), "file:src"},  // a space ends the command, then the mention counts
      {QStringLiteral("@"), "file:"},
      {QStringLiteral("look at @Src/Main.cpp"), "file:Src/Main.cpp"},
      {QStringLiteral("two  spaces @x"), "file:x"},
      {QStringLiteral("@src "), "none"},  // a trailing space: the last word is empty
      {QStringLiteral("a@b"), "none"},
      {QStringLiteral("line\n@src"), "none"},  // one word holding a line break
      {QStringLiteral("line\n @src"), "file:src"},
      {QStringLiteral("@a\tb"), "file:a\tb"},  // only spaces split words
      {QStringLiteral("/@x"), "command:@x"},
  };
  for (const auto& [draft, want] : cases) EXPECT_EQ(told(AgentChatView::trigger(draft)), want) << draft.toStdString();
}

TEST(ComposerSuggestions, FirstSixFilesOrMatchingCommands) {
  using Trigger = AgentChatView::Trigger;
  using Rows = QList<AgentChatView::Suggestion>;
  // Seven hits, one more than the six rows shown. They are taken in order without being filtered
  // by the query: "b" to "f" appear for the query "a".
  const QStringList hits{"a", "b", "c", "d", "e", "f", "g"};
  // Seven of the eight names start with r in either case, so the query "r" also overruns the limit
  // and ends at r3, while r4 is cut.
  const QList<SlashCommand> commands{{"review", "Look it over"}, {"Release", "Ship it"}, {"compact", ""},
                                     {"resume", "Pick up"},      {"r1", "x"},            {"r2", "y"},
                                     {"r3", "z"},                {"r4", "w"}};
  const Trigger file{Trigger::Kind::file, QStringLiteral("a")};
  EXPECT_EQ(AgentChatView::suggestionRows(file, hits, commands),
            (Rows{{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}, {"f", ""}}));
  EXPECT_EQ(AgentChatView::suggestionRows(file, {}, commands), Rows{});
  EXPECT_EQ(AgentChatView::suggestionRows(std::nullopt, hits, commands), Rows{});

  const auto rows = [&](const QString& q) {
    return AgentChatView::suggestionRows(Trigger{Trigger::Kind::command, q}, hits, commands);
  };
  // Names match by their beginning and keep the order of the command list. Rows carry the leading
  // slash and the name's own spelling.
  EXPECT_EQ(rows(QStringLiteral("re")),
            (Rows{{"/review", "Look it over"}, {"/Release", "Ship it"}, {"/resume", "Pick up"}}));
  EXPECT_EQ(rows(QStringLiteral("rel")), (Rows{{"/Release", "Ship it"}}));  // the name's capitals don't count
  // An empty query, as after typing a lone slash, matches all eight commands and is cut to six.
  EXPECT_EQ(rows(QString()).size(), 6);
  EXPECT_EQ(rows(QString()).first(), (AgentChatView::Suggestion{"/review", "Look it over"}));
  EXPECT_EQ(rows(QStringLiteral("r")).last(), (AgentChatView::Suggestion{"/r3", "z"}));
  EXPECT_EQ(rows(QStringLiteral("zz")), Rows{});
  EXPECT_EQ(AgentChatView::suggestionRows(Trigger{Trigger::Kind::command, QString()}, hits, {}), Rows{});
}

TEST(ComposerPicks, CommandReplacesAllFileOnlyTheLastWord) {
  // The draft is not passed in, because a command trigger always spans the whole draft. The
  // trailing space ends the trigger and leaves room for arguments.
  EXPECT_EQ(AgentChatView::pickedCommand(QStringLiteral("/review")), QStringLiteral("/review "));
  // Everything before the last word survives unchanged, repeated spaces and line breaks included;
  // only the mention being typed is replaced.
  const std::vector<std::pair<QString, QString>> files{
      {QStringLiteral("@"), QStringLiteral("@src/main.cpp ")},
      {QStringLiteral("look at @ma"), QStringLiteral("look at @src/main.cpp ")},
      {QStringLiteral("  two  spaces  @ma"), QStringLiteral("  two  spaces  @src/main.cpp ")},
      {QStringLiteral("line\nthen @m"), QStringLiteral("line\nthen @src/main.cpp ")},
  };
  for (const auto& [draft, want] : files)
    EXPECT_EQ(AgentChatView::pickedFile(draft, QStringLiteral("src/main.cpp")), want) << draft.toStdString();
  // the picked draft ends the trigger
  EXPECT_EQ(AgentChatView::trigger(AgentChatView::pickedFile(QStringLiteral("@m"), QStringLiteral("a b"))), std::nullopt);
  EXPECT_EQ(AgentChatView::trigger(AgentChatView::pickedCommand(QStringLiteral("/review"))), std::nullopt);
}

TEST(ComposerCanSend, TextBesidesWhiteSpaceOrAnAttachment) {
  EXPECT_FALSE(AgentChatView::canSend(QString(), 0));
  // Spaces, tabs and line breaks alone are not a message; the same draft becomes sendable below
  // once the attachment count is 1.
  EXPECT_FALSE(AgentChatView::canSend(QStringLiteral(" \n\t \r\n"), 0));
  EXPECT_TRUE(AgentChatView::canSend(QStringLiteral(" \n\t \r\n"), 1));
  EXPECT_TRUE(AgentChatView::canSend(QStringLiteral("\n x"), 0));
}

}  // namespace
