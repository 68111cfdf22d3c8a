// The request and task cards' logic as tables: the collected answers, single-shot mode,
// completeness, clicks on options, the header texts, the plan's fold and the task list's
// counts and fold.
#include <QSignalSpy>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "conversation/PlanCard.h"
#include "conversation/QuestionCard.h"
#include "conversation/TaskCard.h"

using namespace vl::app;

namespace {

AskQuestion question(const QString& text, const QStringList& labels, bool multiple = false) {
  AskQuestion q;
  q.question = text;
  q.multiple = multiple;
  for (const QString& l : labels) q.options.append(AskOption{l, QString()});
  return q;
}

AgentTask task(const QString& id, AgentTask::State state, std::optional<QString> active = std::nullopt) {
  AgentTask t;
  t.id = id;
  t.subject = QStringLiteral("subject ") + id;
  t.activeForm = std::move(active);
  t.status = state;
  return t;
}

using S = AgentTask::State;

}  // namespace

TEST(QuestionCardLogic, CollectedAnswersAndCompleteness) {
  const AskQuestion abc = question(QStringLiteral("Which?"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, true);
  const AskQuestion yesNo = question(QStringLiteral("Sure?"), {QStringLiteral("Yes"), QStringLiteral("No")});
  struct Case {
    const char* name;
    QList<AskQuestion> questions;
    QuestionCard::Picks picked;
    QuestionCard::Typed other;
    QuestionCard::Answers answers;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"nothing chosen", {abc}, {}, {}, {}, false},
      {"picks in the options' order, not the clicks'", {abc},
       {{QStringLiteral("Which?"), {QStringLiteral("C"), QStringLiteral("A")}}}, {},
       {{QStringLiteral("Which?"), QStringLiteral("A, C")}}, true},
      {"trimmed typed text wins over the picks", {abc},
       {{QStringLiteral("Which?"), {QStringLiteral("B")}}}, {{QStringLiteral("Which?"), QStringLiteral("  my own\n")}},
       {{QStringLiteral("Which?"), QStringLiteral("my own")}}, true},
      {"blank typed text counts as none", {abc},
       {{QStringLiteral("Which?"), {QStringLiteral("B")}}}, {{QStringLiteral("Which?"), QStringLiteral(" \n\t\r\n ")}},
       {{QStringLiteral("Which?"), QStringLiteral("B")}}, true},
      {"an empty set of picks is no answer", {abc}, {{QStringLiteral("Which?"), {}}}, {}, {}, false},
      {"one of two answered", {abc, yesNo}, {{QStringLiteral("Sure?"), {QStringLiteral("Yes")}}}, {},
       {{QStringLiteral("Sure?"), QStringLiteral("Yes")}}, false},
      {"both answered", {abc, yesNo}, {{QStringLiteral("Sure?"), {QStringLiteral("No")}}},
       {{QStringLiteral("Which?"), QStringLiteral("D")}},
       {{QStringLiteral("Which?"), QStringLiteral("D")}, {QStringLiteral("Sure?"), QStringLiteral("No")}}, true},
      {"no questions: complete with an empty map", {}, {}, {}, {}, true},
      {"two questions of one text share one answer", {yesNo, yesNo}, {{QStringLiteral("Sure?"), {QStringLiteral("Yes")}}}, {},
       {{QStringLiteral("Sure?"), QStringLiteral("Yes")}}, true},
      {"two options of one label are picked together", {question(QStringLiteral("Q"), {QStringLiteral("X"), QStringLiteral("X")}, true)},
       {{QStringLiteral("Q"), {QStringLiteral("X")}}}, {}, {{QStringLiteral("Q"), QStringLiteral("X, X")}}, true},
      {"typed text of another question is not taken", {yesNo}, {}, {{QStringLiteral("Other?"), QStringLiteral("x")}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuestionCard::Answers got = QuestionCard::collectedAnswers(c.questions, c.picked, c.other);
    EXPECT_EQ(got, c.answers);
    EXPECT_EQ(QuestionCard::isComplete(c.questions, got), c.complete);
  }
}

TEST(QuestionCardLogic, SingleShotAndHeaderTexts) {
  const AskQuestion single = question(QStringLiteral("One?"), {QStringLiteral("A")});
  const AskQuestion multiple = question(QStringLiteral("Many?"), {QStringLiteral("A")}, true);
  EXPECT_TRUE(QuestionCard::isSingleShot({single}));
  EXPECT_FALSE(QuestionCard::isSingleShot({multiple}));
  EXPECT_FALSE(QuestionCard::isSingleShot({single, single}));
  EXPECT_FALSE(QuestionCard::isSingleShot({}));
  const std::vector<std::pair<qsizetype, const char*>> headers = {
      {0, "Claude has 0 questions"}, {1, "Claude has a question"}, {2, "Claude has 2 questions"}, {12, "Claude has 12 questions"}};
  for (const auto& [count, text] : headers) EXPECT_EQ(QuestionCard::headerFor(count), QString::fromUtf8(text));
}

TEST(QuestionCardLogic, ClicksAndRecordedAnswers) {
  const AskQuestion single = question(QStringLiteral("Q"), {QStringLiteral("A"), QStringLiteral("B")});
  const AskQuestion multiple = question(QStringLiteral("Q"), {QStringLiteral("A"), QStringLiteral("B")}, true);
  EXPECT_EQ(QuestionCard::pickedAfter(single, {}, QStringLiteral("A")), QStringList{QStringLiteral("A")});
  EXPECT_EQ(QuestionCard::pickedAfter(single, {QStringLiteral("A")}, QStringLiteral("B")), QStringList{QStringLiteral("B")});
  EXPECT_EQ(QuestionCard::pickedAfter(single, {QStringLiteral("A")}, QStringLiteral("A")), QStringList{QStringLiteral("A")});
  EXPECT_EQ(QuestionCard::pickedAfter(multiple, {QStringLiteral("A")}, QStringLiteral("B")),
            (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(QuestionCard::pickedAfter(multiple, {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A")),
            QStringList{QStringLiteral("B")});

  const QuestionCard::Answers recorded = {{QStringLiteral("Q"), QStringLiteral("A")}, {QStringLiteral("E"), QString()}};
  EXPECT_EQ(QuestionCard::recordedAnswer(recorded, QStringLiteral("Q")), QStringLiteral("A"));
  EXPECT_EQ(QuestionCard::recordedAnswer(recorded, QStringLiteral("E")), QStringLiteral("No answer"));
  EXPECT_EQ(QuestionCard::recordedAnswer(recorded, QStringLiteral("missing")), QStringLiteral("No answer"));
  EXPECT_EQ(QuestionCard::recordedAnswer({}, QStringLiteral("Q")), QStringLiteral("No answer"));
}

TEST(QuestionCardLogic, SingleShotSendsAtOnceAndChangesNothing) {
  QuestionCard card;
  card.setQuestions({question(QStringLiteral("Q"), {QStringLiteral("A"), QStringLiteral("B")})});
  QSignalSpy sent(&card, &QuestionCard::sending);
  card.setOther(QStringLiteral("Q"), QStringLiteral("typed"));
  card.pick(0, QStringLiteral("B"));
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0][0].toMap(), (QVariantMap{{QStringLiteral("Q"), QStringLiteral("B")}}));
  EXPECT_TRUE(card.picked(QStringLiteral("Q")).isEmpty());
  // Return sends the typed text once it is complete; a blank field sends nothing
  card.sendIfComplete();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1][0].toMap(), (QVariantMap{{QStringLiteral("Q"), QStringLiteral("typed")}}));
  card.setOther(QStringLiteral("Q"), QStringLiteral("  "));
  card.sendIfComplete();
  EXPECT_EQ(sent.size(), 2);
  card.pick(5, QStringLiteral("A"));  // no such question
  EXPECT_EQ(sent.size(), 2);
}

TEST(PlanCardLogic, TheFoldAndWhenThePlanShows) {
  EXPECT_TRUE(PlanCard::showsPlan(false, QStringLiteral("pending")));
  EXPECT_TRUE(PlanCard::showsPlan(true, QStringLiteral("allowed")));
  EXPECT_FALSE(PlanCard::showsPlan(false, QStringLiteral("denied")));

  PlanCard pending;
  pending.appeared();
  EXPECT_TRUE(pending.open());
  pending.toggleOpen();
  EXPECT_FALSE(pending.open());
  EXPECT_TRUE(pending.planShown());

  PlanCard decided;
  decided.setDecision(QStringLiteral("allowed"));
  EXPECT_TRUE(decided.open());
  decided.appeared();
  EXPECT_FALSE(decided.open());
  EXPECT_FALSE(decided.planShown());
  decided.toggleOpen();
  EXPECT_TRUE(decided.planShown());
}

TEST(TaskCardLogic, CountsHeaderTextsAndFold) {
  struct Case {
    const char* name;
    QList<AgentTask> tasks;
    std::optional<bool> byHand;
    int done;
    bool folded;
    const char* count;
    const char* working;
  };
  const std::vector<Case> cases = {
      {"none done", {task("1", S::pending), task("2", S::pending), task("3", S::pending)}, std::nullopt, 0, false,
       "0 of 3 done", ""},
      {"all done", {task("1", S::done), task("2", S::done), task("3", S::done)}, std::nullopt, 3, true, "All 3 done", ""},
      {"all done, unfolded by hand", {task("1", S::done)}, false, 1, false, "All 1 done", ""},
      {"working, folded by hand: the subject, not the active form",
       {task("1", S::done), task("2", S::working, QStringLiteral("Doing 2")), task("3", S::working)}, true, 1, true,
       "1 of 3 done", "subject 2"},
      {"empty list", {}, std::nullopt, 0, true, "All 0 done", ""},
      {"same ids still count each", {task("1", S::done), task("1", S::pending)}, std::nullopt, 1, false, "1 of 2 done", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TaskCard::doneCount(c.tasks), c.done);
    EXPECT_EQ(TaskCard::isFolded(c.byHand, c.tasks), c.folded);
    EXPECT_EQ(TaskCard::countText(c.tasks), QString::fromUtf8(c.count));
    EXPECT_EQ(TaskCard::workingSubject(c.tasks), QString::fromUtf8(c.working));
  }
  EXPECT_EQ(TaskCard::rowText(task("1", S::working, QStringLiteral("Doing"))), QStringLiteral("Doing"));
  EXPECT_EQ(TaskCard::rowText(task("1", S::working)), QStringLiteral("subject 1"));
  EXPECT_EQ(TaskCard::rowText(task("1", S::pending, QStringLiteral("Doing"))), QStringLiteral("subject 1"));
  EXPECT_EQ(TaskCard::rowText(task("1", S::done, QStringLiteral("Doing"))), QStringLiteral("subject 1"));
}

TEST(TaskCardLogic, TheFoldFollowsTheTasksUntilTheFirstClick) {
  TaskCard card;
  card.setTasks({task("1", S::working)});
  EXPECT_FALSE(card.folded());
  QSignalSpy folds(&card, &TaskCard::foldChanged);
  card.setTasks({task("1", S::done)});
  EXPECT_TRUE(card.folded());
  EXPECT_EQ(folds.size(), 1);
  card.setTasks({task("1", S::done), task("2", S::pending)});  // a new unfinished task unfolds
  EXPECT_FALSE(card.folded());
  card.toggleFold();  // fixed to the opposite of what shows
  EXPECT_EQ(card.foldedByHand(), std::optional<bool>(true));
  card.setTasks({task("1", S::done), task("2", S::working)});
  EXPECT_TRUE(card.folded());
  card.toggleFold();
  card.setTasks({task("1", S::done), task("2", S::done)});
  EXPECT_FALSE(card.folded());
}
