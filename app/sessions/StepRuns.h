// The header of a folded run of tool steps: its status, a one-line summary of what the agent
// did ("Ran 2 commands, read 1 file"), the last step's detail and the run's edits joined into
// one diff. Pure functions of the run's items; items that are no tool step are skipped.
#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "sessions/ChatItem.h"

namespace vl::app::StepsRow {

struct Step {
  QString name;
  QString summary;
  bool done = false;  // the result is there, even when empty
  bool failed = false;
  bool operator==(const Step&) const = default;
};

// One phrase of the summary: a verb, a noun and how many steps it counts.
struct Group {
  QString verb;
  QString noun;
  int count = 0;
  bool operator==(const Group&) const = default;
};

enum class Status { failed, running, done };

QList<Step> steps(const QList<ChatItem>& items);
int failedCount(const QList<Step>& steps);
bool isRunning(const QList<Step>& steps);
// Failed before running before done; a run without steps is done.
Status status(const QList<Step>& steps);
// The symbol of a status: "exclamationmark.circle.fill", "circle.dotted" or
// "checkmark.circle.fill".
QString statusSymbol(Status s);
// Counts one more step of `verb` and `noun`: the group of both grows, or a new one is
// appended.
void tally(QList<Group>& groups, const QString& verb, const QString& noun);
// The verb and noun of a tool name (exact case); "Used" "tool" for any other name.
Group groupOf(const QString& toolName);
QString summaryText(const QList<Step>& steps);
// The last step's summary, else its name; none without steps.
std::optional<QString> lastDetail(const QList<Step>& steps);
// The diffs of the run's tool items that have one, in order, joined with "\n".
QString joinedDiff(const QList<ChatItem>& items);

}  // namespace vl::app::StepsRow
