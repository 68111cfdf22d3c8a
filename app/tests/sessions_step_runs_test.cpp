// The header of a run of tool steps: summaries, status, last detail and joined diffs.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "sessions/StepRuns.h"

using namespace vl::app;
using namespace vl::app::StepsRow;

namespace {

// The default result is an engaged but empty optional, which counts as a finished step. Passing
// std::nullopt instead makes a step that is still running, so the two must not be swapped in a
// case.
ChatItem tool(int64_t id, const QString& name, const QString& summary = QString(),
              std::optional<QString> result = QString(), bool failed = false, std::optional<QString> diff = std::nullopt) {
  return ChatItem{id, ChatItem::Tool{name, summary, std::move(result), failed, std::move(diff), std::nullopt}};
}

// These steps are all finished and unfailed with an empty detail, so the names alone decide the
// summary.
QList<Step> named(const QStringList& names) {
  QList<Step> out;
  for (const QString& n : names) out.append(Step{n, QString(), true, false});
  return out;
}

TEST(StepsRow, SummaryText) {
  struct Case {
    QStringList names;
    QString summary;
  };
  // Groups follow first appearance, not size: Read then three Greps gives "Read 1 file, searched 3
  // times". At most three groups are shown, so the Glob after Bash, Read and Edit is dropped
  // without a trace. Names outside the known set fall together into "Used N tools", and only the
  // first group starts with a capital.
  const std::vector<Case> cases = {
      {{"Bash", "Bash", "Read"}, "Ran 2 commands, read 1 file"},
      {{"Grep", "Read", "Grep"}, "Searched 2 times, read 1 file"},
      {{"Edit", "Write", "MultiEdit"}, "Edited 3 files"},
      {{"Bash", "Read", "Edit", "Glob"}, "Ran 1 command, read 1 file, edited 1 file"},
      {{"Read", "Grep", "Grep", "Grep"}, "Read 1 file, searched 3 times"},
      {{"Glob", "Read"}, "Searched once, read 1 file"},
      {{"Task", "Task"}, "Used 2 tools"},
      {{"WebFetch", "WebSearch", "NotebookEdit"}, "Looked up 2 pages, edited 1 file"},
      {{"Bash", "Read", "Edit", "Grep", "WebFetch"}, "Ran 1 command, read 1 file, edited 1 file"},
      // exact case: "bash" is some other tool
      {{"bash", "BASH"}, "Used 2 tools"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(summaryText(named(c.names)), c.summary) << c.names.join(u',').toStdString();
}

// A group is keyed by verb and noun together. The second "Read"/"file" raises the first entry to 2
// in place, while "Edited"/"file" shares the noun and still gets its own entry.
TEST(StepsRow, TallyKeepsFirstAppearanceAndSeparatesVerbs) {
  QList<Group> groups;
  tally(groups, QStringLiteral("Read"), QStringLiteral("file"));
  tally(groups, QStringLiteral("Edited"), QStringLiteral("file"));
  tally(groups, QStringLiteral("Read"), QStringLiteral("file"));
  EXPECT_EQ(groups, (QList<Group>{{QStringLiteral("Read"), QStringLiteral("file"), 2},
                                  {QStringLiteral("Edited"), QStringLiteral("file"), 1}}));
}

TEST(StepsRow, StatusAndLastDetail) {
  struct Case {
    const char* what;
    QList<ChatItem> items;
    Status status;
    std::optional<QString> detail;
  };
  const ChatItem notice{9, ChatItem::Notice{QStringLiteral("note")}};
  // A failure outranks a running step, and a running step outranks done. The detail ignores that
  // ranking and comes from the last step: in the second case step 2 failed, yet "c" from step 3 is
  // shown. A run without steps is done and has no detail, which differs from an empty one.
  const std::vector<Case> cases = {
      {"second still running",
       {tool(1, "Bash", "ls"), tool(2, "Bash", "make", std::nullopt)},
       Status::running,
       QStringLiteral("make")},
      {"second failed, all done",
       {tool(1, "Bash", "a"), tool(2, "Bash", "b", QString("boom"), true), tool(3, "Bash", "c")},
       Status::failed,
       QStringLiteral("c")},
      {"failed wins over running",
       {tool(1, "Bash", "a", QString(), true), tool(2, "Bash", "b", std::nullopt)},
       Status::failed,
       QStringLiteral("b")},
      {"all done, an empty result counts", {tool(1, "Read", "/a"), tool(2, "Grep", "x")}, Status::done, QStringLiteral("x")},
      {"empty summary shows the name", {tool(1, "Read", "/a"), tool(2, "Task")}, Status::done, QStringLiteral("Task")},
      {"a non-tool item is skipped", {tool(1, "Read", "/a"), notice}, Status::done, QStringLiteral("/a")},
      {"no steps", {notice}, Status::done, std::nullopt},
  };
  for (const Case& c : cases) {
    const QList<Step> s = steps(c.items);
    EXPECT_EQ(status(s), c.status) << c.what;
    EXPECT_EQ(lastDetail(s), c.detail) << c.what;
  }
  EXPECT_EQ(statusSymbol(Status::failed), QStringLiteral("exclamationmark.circle.fill"));
  EXPECT_EQ(statusSymbol(Status::running), QStringLiteral("circle.dotted"));
  EXPECT_EQ(statusSymbol(Status::done), QStringLiteral("checkmark.circle.fill"));

  // A step can be failed and unfinished at once: the Edit has no result but carries the failed
  // flag, so it counts for both failedCount and isRunning. The notice leaves no gap, which puts
  // the Edit at index 1.
  const QList<Step> three = steps({tool(1, "Bash"), notice, tool(2, "Edit", "f", std::nullopt, true)});
  EXPECT_EQ(three.size(), 2);
  EXPECT_EQ(failedCount(three), 1);
  EXPECT_TRUE(isRunning(three));
  EXPECT_EQ(three[1], (Step{QStringLiteral("Edit"), QStringLiteral("f"), false, true}));
}

// Diffs are joined in item order with one line feed between them. The Bash item has no diff and
// adds no separator either, so "+z" follows "+y" directly.
TEST(StepsRow, JoinedDiff) {
  EXPECT_EQ(joinedDiff({tool(1, "Edit", "a", QString(), false, QString("-x\n+y")), tool(2, "Bash", "ls"),
                        tool(3, "Write", "b", QString(), false, QString("+z"))}),
            QStringLiteral("-x\n+y\n+z"));
  // QString comparison treats null and empty as equal, so this accepts either one.
  EXPECT_EQ(joinedDiff({tool(1, "Bash", "ls")}), QString());
  // an empty diff still takes its place
  EXPECT_EQ(joinedDiff({tool(1, "Edit", "a", QString(), false, QString()), tool(2, "Edit", "b", QString(), false, QString("+q"))}),
            QStringLiteral("\n+q"));
}

}  // namespace
