/*
 * Turns project security records into row contents, bulk button labels and prompt texts, holding
 * no state of its own. The small predicates at the top decide what counts as on, changeable or
 * alerting, and the bulk labels and the lists behind them use the same ones, so a button's number
 * matches what it acts on. An empty label means the bulk action is not offered, which the page's
 * turnOnAll() and fixAllAlerts() test before acting. After a project is turned on, takeRecord()
 * puts the answered record into the list.
 */
#include "health/RepoRows.h"

namespace vl::app {

namespace {

// Shared by the single-project and the all-projects prompt. It is converted with fromLatin1, so a
// character outside Latin-1 would come out garbled.
const char kInstructions[] =
    "Check every package file in the project, including ones in subfolders such as frontend/ or worker/, not just the "
    "main one. Use the safe fixes first (npm audit fix --package-lock-only, or the pnpm or yarn equivalent). Where a "
    "parent package pins an old version, raise it with an override to the patched version, within the same major "
    "version unless the project already overrides across majors. Do not upgrade frameworks to a new major version "
    "(Expo SDK, React Native, Next.js and similar): list those as left instead. Run the project's build, typecheck or "
    "tests before and after if it has any, and keep a change only when nothing new fails. Work in a separate git "
    "worktree so my own uncommitted work is not touched. The server disk is small: use a temporary npm cache and "
    "delete it after each project. When it is clean, commit and push to main. At the end, tell me in plain words what "
    "was fixed and what is left, and why.";

QString count(int64_t n) { return QString::number(n); }

}  // namespace

// Both switches are needed: a project with alerts but no automatic fixes counts as not on and can
// still be turned on.
bool dependabotOn(const RepoSecurity& repo) { return repo.alerts && repo.fixes; }

bool canTurnOn(const RepoSecurity& repo) { return repo.canChange && !dependabotOn(repo); }

// A count of open alerts is ignored while alerts are off, which keeps such a project out of the
// bulk fix.
bool hasOpenAlerts(const RepoSecurity& repo) { return repo.alerts && repo.open > 0; }

// "owner/app" gives "app". Without a slash lastIndexOf returns -1, so the text is taken from 0 and
// stays whole.
QString repoName(const QString& repo) { return repo.mid(repo.lastIndexOf(u'/') + 1); }

QString repoStatusText(const RepoSecurity& repo) {
  // A reported problem takes the place of every other status text, even when both switches are on.
  if (repo.problem) return *repo.problem;
  if (dependabotOn(repo)) {
    if (repo.open < 1) return QStringLiteral("On, nothing open");
    return count(repo.open) + QStringLiteral(" open alert") + (repo.open == 1 ? QString() : QStringLiteral("s"));
  }
  if (repo.alerts) return QStringLiteral("Alerts on, automatic fixes off");
  return QStringLiteral("Off");
}

// Symbol and tint follow the project's state alone, while the action also depends on what the page
// is working on. repoAction() calls this again at the press, so the button does what the current
// record allows.
RepoRow repoRow(const RepoSecurity& repo, const std::optional<QString>& working) {
  RepoRow r;
  r.name = repoName(repo.repo);
  r.detail = repoStatusText(repo);
  const bool on = dependabotOn(repo);
  if (on && repo.open < 1) {
    r.symbol = QStringLiteral("checkmark.circle.fill");
    r.tint = QStringLiteral("green");
  } else if (on) {
    r.symbol = QStringLiteral("exclamationmark.circle.fill");
    r.tint = QStringLiteral("orange");
  } else {
    r.symbol = QStringLiteral("circle");
    r.tint = QStringLiteral("secondary");
  }
  // Compared with the full repo text, not the short name shown. An empty optional equals no text,
  // and this test comes first so that the project under way offers no button.
  if (working == repo.repo) {
    r.action = RepoRow::Action::Working;
  } else if (on || !repo.canChange) {
    // With nothing open there is nothing to ask about, so the row keeps its default action and no
    // label.
    if (repo.open >= 1) {
      r.action = RepoRow::Action::AskClaude;
      r.label = QStringLiteral("Ask Claude");
    }
  } else {
    r.action = RepoRow::Action::TurnOn;
    r.label = QStringLiteral("Turn on");
    r.guarded = true;
  }
  return r;
}

// One row per project in the same order: repoAction() uses the row's index directly in the list of
// projects, so skipping or sorting here would act on the wrong one.
QList<RepoRow> repoRows(const QList<RepoSecurity>& repos, const std::optional<QString>& working) {
  QList<RepoRow> rows;
  for (const RepoSecurity& r : repos) rows << repoRow(r, working);
  return rows;
}

QList<RepoSecurity> reposToTurnOn(const QList<RepoSecurity>& repos) {
  QList<RepoSecurity> out;
  for (const RepoSecurity& r : repos)
    if (canTurnOn(r)) out << r;
  return out;
}

QString turnOnAllLabel(const QList<RepoSecurity>& repos) {
  const qsizetype n = reposToTurnOn(repos).size();
  // A single project has its own row's button, so the bulk one starts at two.
  if (n < 2) return {};
  return QStringLiteral("Turn on Dependabot for all ") + QString::number(n);
}

QString fixAllLabel(const QList<RepoSecurity>& repos) {
  // The threshold counts projects but the label shows alerts: two projects with 3 and 4 open give
  // "Fix all 7 alerts with Claude", while one project with 7 gives no label.
  int projects = 0;
  int64_t alerts = 0;
  for (const RepoSecurity& r : repos) {
    if (!hasOpenAlerts(r)) continue;
    ++projects;
    alerts += r.open;
  }
  if (projects < 2) return {};
  return QStringLiteral("Fix all ") + count(alerts) + QStringLiteral(" alerts with Claude");
}

QString packageFixInstructions() { return QString::fromLatin1(kInstructions); }

QString fixAllAlertsPrompt(const QList<RepoSecurity>& repos) {
  QStringList items;
  // Each item reads like "owner/app in /srv/app (3)"; the path tells the agent where to work,
  // since this prompt is handed over without a folder.
  for (const RepoSecurity& r : repos)
    if (hasOpenAlerts(r)) items << r.repo + QStringLiteral(" in ") + r.path + QStringLiteral(" (") + count(r.open) + QStringLiteral(")");
  return QStringLiteral("These projects on this server have open Dependabot alerts on GitHub: ") + items.join(QStringLiteral(", ")) +
         QStringLiteral(". Go through them one at a time and fix them. ") + packageFixInstructions();
}

QString projectAlertsPrompt(const RepoSecurity& repo) {
  // "Fix them." also for a single alert
  return QStringLiteral("This project has ") + count(repo.open) + QStringLiteral(" open Dependabot alert") +
         (repo.open == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" on GitHub (") + repo.repo +
         QStringLiteral("). Fix them. ") + packageFixInstructions();
}

QString turnOnFailedNote(const QStringList& names) {
  if (names.isEmpty()) return {};
  return QStringLiteral("Could not turn on Dependabot for ") + names.join(QStringLiteral(", ")) +
         QStringLiteral(". GitHub may need you to sign in again.");
}

// Replaces the project's record in place, so the order of rows holds. False means nothing changed,
// either because the record names another project or because the project has left the list;
// turnOn() then leaves the page's list alone.
bool takeRecord(QList<RepoSecurity>& repos, const QString& asked, const RepoSecurity& record) {
  // another project's record in this one's place would show the wrong state under its name
  if (record.repo != asked) return false;
  for (RepoSecurity& r : repos) {
    if (r.repo != asked) continue;
    r = record;
    return true;
  }
  return false;
}

}  // namespace vl::app
