/*
 * Reduces a run's chat items to steps and derives the header's parts from that list. steps() comes
 * first; status, summary and detail work on its result, while joinedDiff() goes back to the items
 * because a Step holds no diff. summaryText() passes each step's name through groupOf() and
 * tally(), so phrases follow the order in which their kinds first appear.
 */
#include "sessions/StepRuns.h"

#include <QStringList>

namespace vl::app::StepsRow {

QList<Step> steps(const QList<ChatItem>& items) {
  QList<Step> out;
  for (const ChatItem& item : items)
    if (const auto* tool = std::get_if<ChatItem::Tool>(&item.kind))
      out.append(Step{tool->name, tool->summary, tool->result.has_value(), tool->failed});
  return out;
}

int failedCount(const QList<Step>& steps) {
  int n = 0;
  for (const Step& s : steps) n += s.failed ? 1 : 0;
  return n;
}

bool isRunning(const QList<Step>& steps) {
  for (const Step& s : steps)
    if (!s.done) return true;
  return false;
}

// One failed step outweighs steps still open, so a run can show as failed while isRunning() is
// true.
Status status(const QList<Step>& steps) {
  if (failedCount(steps) > 0) return Status::failed;
  if (isRunning(steps)) return Status::running;
  return Status::done;
}

QString statusSymbol(Status s) {
  switch (s) {
    case Status::failed:
      return QStringLiteral("exclamationmark.circle.fill");
    case Status::running:
      return QStringLiteral("circle.dotted");
    case Status::done:
      break;
  }
  return QStringLiteral("checkmark.circle.fill");
}

void tally(QList<Group>& groups, const QString& verb, const QString& noun) {
  for (Group& g : groups) {
    if (g.verb == verb && g.noun == noun) {
      ++g.count;
      return;
    }
  }
  groups.append(Group{verb, noun, 1});
}

Group groupOf(const QString& name) {
  if (name == u"Bash") return {QStringLiteral("Ran"), QStringLiteral("command")};
  if (name == u"Read") return {QStringLiteral("Read"), QStringLiteral("file")};
  if (name == u"Edit" || name == u"MultiEdit" || name == u"Write" || name == u"NotebookEdit")
    return {QStringLiteral("Edited"), QStringLiteral("file")};
  // summaryText() tests for the noun "time" to word this group its own way, so the two must change
  // together.
  if (name == u"Grep" || name == u"Glob") return {QStringLiteral("Searched"), QStringLiteral("time")};
  if (name == u"WebSearch" || name == u"WebFetch") return {QStringLiteral("Looked up"), QStringLiteral("page")};
  return {QStringLiteral("Used"), QStringLiteral("tool")};
}

// The steps Bash, Read, Bash give the groups (Ran, command, 2) and (Read, file, 1), hence "Ran 2
// commands, read 1 file". Counts are of steps, so two edits of one file read "Edited 2 files".
QString summaryText(const QList<Step>& steps) {
  QList<Group> groups;
  for (const Step& s : steps) {
    const Group g = groupOf(s.name);
    tally(groups, g.verb, g.noun);
  }
  QStringList phrases;
  // Kinds after the third are left out of the text.
  for (const Group& g : groups.mid(0, 3)) {
    if (g.noun == u"time")
      phrases << (g.count == 1 ? QStringLiteral("searched once")
                               : QStringLiteral("searched ") + QString::number(g.count) + QStringLiteral(" times"));
    else
      phrases << g.verb.toLower() + u' ' + QString::number(g.count) + u' ' + g.noun +
                     (g.count == 1 ? QString() : QStringLiteral("s"));
  }
  QString text = phrases.join(QStringLiteral(", "));
  // A run without steps leaves the text empty, with no first character to change.
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

std::optional<QString> lastDetail(const QList<Step>& steps) {
  if (steps.isEmpty()) return std::nullopt;
  const Step& last = steps.last();
  return last.summary.isEmpty() ? last.name : last.summary;
}

QString joinedDiff(const QList<ChatItem>& items) {
  QStringList diffs;
  for (const ChatItem& item : items)
    if (const auto* tool = std::get_if<ChatItem::Tool>(&item.kind); tool && tool->diff) diffs << *tool->diff;
  return diffs.join(u'\n');
}

}  // namespace vl::app::StepsRow
