// The "GitHub projects" section's rows from a table of projects (icon, name, status text,
// action, what waits while the page works), the bulk buttons' labels, both prompts byte for
// byte, the failure note and how a turn-on's record takes its row.
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "health/RepoRows.h"

using namespace vl::app;

namespace {

// Feeds hand-made project records to the functions behind the section and compares what they
// return with expected text or lists. project() makes one record, placed under /srv/ unless a test
// sets another path; line() and lines() flatten rows to text so that a failed comparison reads as
// a list. The rows, the bulk labels, the choice of projects to turn on and the fix-all prompt work
// from the same kind of list, and takeRecord() puts a new record back into one. No test depends on
// another, since each builds its own records.
RepoSecurity project(const char* repo, bool alerts, bool fixes, int64_t open, bool canChange,
                     std::optional<QString> problem = std::nullopt) {
  RepoSecurity r;
  r.repo = QString::fromUtf8(repo);
  r.path = QStringLiteral("/srv/") + r.repo;
  r.alerts = alerts;
  r.fixes = fixes;
  r.open = open;
  r.canChange = canChange;
  r.problem = std::move(problem);
  return r;
}

// A row as one line: "symbol tint | name | detail | label [guarded]", or "[spinner]".
QString line(const RepoRow& r) {
  QString s = r.symbol + QStringLiteral(" ") + r.tint + QStringLiteral(" | ") + r.name + QStringLiteral(" | ") + r.detail;
  if (r.action == RepoRow::Action::Working) s += QStringLiteral(" [spinner]");
  if (!r.label.isEmpty()) s += QStringLiteral(" | ") + r.label;
  if (r.guarded) s += QStringLiteral(" [guarded]");
  return s;
}

// One line per row, for readable failures.
std::string lines(const QList<RepoRow>& rows) {
  QStringList out;
  for (const RepoRow& r : rows) out << line(r);
  return out.join(u'\n').toStdString();
}
// The same joining for the expected lines, so that both sides of a comparison are plain strings
// with one row per line.
std::string lines(const QStringList& want) { return want.join(u'\n').toStdString(); }

// The instructions as written down, kept apart from the code's own copy.
const char kInstructions[] =
    "Check every package file in the project, including ones in subfolders such as frontend/ or worker/, not just the main "
    "one. Use the safe fixes first (npm audit fix --package-lock-only, or the pnpm or yarn equivalent). Where a parent "
    "package pins an old version, raise it with an override to the patched version, within the same major version unless "
    "the project already overrides across majors. Do not upgrade frameworks to a new major version (Expo SDK, React "
    "Native, Next.js and similar): list those as left instead. Run the project's build, typecheck or tests before and "
    "after if it has any, and keep a change only when nothing new fails. Work in a separate git worktree so my own "
    "uncommitted work is not touched. The server disk is small: use a temporary npm cache and delete it after each "
    "project. When it is clean, commit and push to main. At the end, tell me in plain words what was fixed and what is "
    "left, and why.";

}  // namespace

TEST(RepoRows, IconsStatusTextsAndActionsFollowTheProjects) {
  // A missing switch comes before open alerts: half has 3 open and may be changed, so it gets Turn
  // on, while halfro has 2 open, may not be changed and falls back to Ask Claude. offro has
  // neither choice and gets no button. A count of -1 reads like 0, as minus shows. A problem
  // replaces the status text alone: shown keeps its orange icon and its button. The name is what
  // follows the last slash, with markup left as plain text.
  const QList<RepoSecurity> repos{
      project("acme/web", true, true, 0, true),
      project("acme/minus", true, true, -1, true),
      project("acme/one", true, true, 1, false),
      project("acme/four", true, true, 4, true),
      project("acme/half", true, false, 3, true),
      project("acme/halfro", true, false, 2, false),
      project("acme/off", false, false, -1, true),
      project("acme/offro", false, false, -1, false),
      project("acme/fixesonly", false, true, -1, true),
      project("other/secret", false, false, -1, false, QStringLiteral("Not readable with this GitHub account")),
      project("acme/shown", true, true, 2, true, QStringLiteral("<b>late</b> &amp;")),
      project("plain", false, false, -1, true),
      project("a/b/<b>c&amp;", true, true, 0, true),
  };
  const QStringList idle{
      QStringLiteral("checkmark.circle.fill green | web | On, nothing open"),
      QStringLiteral("checkmark.circle.fill green | minus | On, nothing open"),
      QStringLiteral("exclamationmark.circle.fill orange | one | 1 open alert | Ask Claude"),
      QStringLiteral("exclamationmark.circle.fill orange | four | 4 open alerts | Ask Claude"),
      QStringLiteral("circle secondary | half | Alerts on, automatic fixes off | Turn on [guarded]"),
      QStringLiteral("circle secondary | halfro | Alerts on, automatic fixes off | Ask Claude"),
      QStringLiteral("circle secondary | off | Off | Turn on [guarded]"),
      QStringLiteral("circle secondary | offro | Off"),
      QStringLiteral("circle secondary | fixesonly | Off | Turn on [guarded]"),
      QStringLiteral("circle secondary | secret | Not readable with this GitHub account"),
      QStringLiteral("exclamationmark.circle.fill orange | shown | <b>late</b> &amp; | Ask Claude"),
      QStringLiteral("circle secondary | plain | Off | Turn on [guarded]"),
      QStringLiteral("checkmark.circle.fill green | <b>c&amp; | On, nothing open"),
  };
  EXPECT_EQ(lines(repoRows(repos, std::nullopt)), lines(idle));

  // while one is turned on: its row spins, the others keep their buttons
  QStringList busy = idle;
  // Index 4 is half. While it spins it loses both its label and its guarded mark; the other rows,
  // those with Turn on included, stay as they were.
  busy[4] = QStringLiteral("circle secondary | half | Alerts on, automatic fixes off [spinner]");
  EXPECT_EQ(lines(repoRows(repos, QStringLiteral("acme/half"))), lines(busy));
  // while the page works on a check, or on a repo spelled differently, nothing spins
  EXPECT_EQ(lines(repoRows(repos, QStringLiteral("perm_ssh"))), lines(idle));
  EXPECT_EQ(lines(repoRows(repos, QStringLiteral("Acme/half"))), lines(idle));
  EXPECT_TRUE(repoRows({}, std::nullopt).isEmpty());
}

TEST(RepoRows, BulkLabelsCountWhatTheyWouldDo) {
  struct Case {
    const char* name;
    QList<RepoSecurity> repos;
    QString turnOnAll;
    QString fixAll;
  };
  // A bulk button needs at least two projects, however many alerts one has: 3 open in a single
  // project gives no label. The first label counts projects that may be changed and lack either
  // switch, so o/a, o/b and o/d make 3 and o/c is left out. The second counts alerts, not
  // projects: in the last case 5 and 7 give 12, and the -1 adds nothing.
  const std::vector<Case> cases{
      {"empty", {}, {}, {}},
      {"one to turn on", {project("o/a", false, false, -1, true), project("o/b", true, true, 0, true)}, {}, {}},
      {"two to turn on",
       {project("o/a", false, false, -1, true), project("o/b", true, false, 5, true), project("o/c", true, true, 0, true)},
       QStringLiteral("Turn on Dependabot for all 2"), {}},
      {"three, one not allowed",
       {project("o/a", false, false, -1, true), project("o/b", true, false, 0, true), project("o/c", false, false, -1, false),
        project("o/d", false, true, -1, true)},
       QStringLiteral("Turn on Dependabot for all 3"), {}},
      {"3 and 1 open", {project("o/a", true, true, 3, true), project("o/b", true, true, 1, false)}, {},
       QStringLiteral("Fix all 4 alerts with Claude")},
      {"one with open alerts", {project("o/a", true, true, 3, true), project("o/b", true, true, 0, true)}, {}, {}},
      // alerts off: an open count does not count; -1 never does
      {"open without alerts", {project("o/a", true, true, 3, true), project("o/b", false, false, 7, false)}, {}, {}},
      {"both",
       {project("o/a", true, true, 5, true), project("o/b", true, false, 7, true), project("o/c", false, false, -1, true),
        project("o/d", true, true, -1, true)},
       QStringLiteral("Turn on Dependabot for all 2"), QStringLiteral("Fix all 12 alerts with Claude")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(turnOnAllLabel(c.repos), c.turnOnAll) << c.name;
    EXPECT_EQ(fixAllLabel(c.repos), c.fixAll) << c.name;
  }
  const QList<RepoSecurity> mixed{project("o/a", false, false, -1, true), project("o/b", true, true, 0, true),
                                  project("o/c", true, false, 2, true), project("o/d", false, false, -1, false)};
  QStringList order;
  // The projects come back in list order: o/b has both switches on and o/d may not be changed,
  // which leaves o/a and o/c.
  for (const RepoSecurity& r : reposToTurnOn(mixed)) order << r.repo;
  EXPECT_EQ(order, (QStringList{QStringLiteral("o/a"), QStringLiteral("o/c")}));
}

TEST(RepoRows, PromptsEndWithThePackageFixInstructions) {
  const QString instructions = QString::fromLatin1(kInstructions);
  EXPECT_EQ(packageFixInstructions(), instructions);
  // The fixed length catches a cut or addition made to both copies alike, which the comparison
  // above would let through.
  EXPECT_EQ(packageFixInstructions().size(), 920);

  RepoSecurity web = project("acme/web", true, true, 3, true);
  web.path = QStringLiteral("/home/ana/web");
  RepoSecurity api = project("acme/api", true, false, 1, false);
  api.path = QStringLiteral("/srv/api");
  // quiet has nothing open and off has its alerts switched off, so the prompt leaves them out. api
  // stays in although its automatic fixes are off and it may not be changed: what matters is that
  // alerts are on and the count is above zero. The counts stand in brackets after each folder, in
  // list order.
  const QList<RepoSecurity> repos{web, project("acme/quiet", true, true, 0, true), project("acme/off", false, false, -1, true), api};
  EXPECT_EQ(fixAllAlertsPrompt(repos),
            QStringLiteral("These projects on this server have open Dependabot alerts on GitHub: acme/web in /home/ana/web (3), "
                           "acme/api in /srv/api (1). Go through them one at a time and fix them. ") +
                instructions);

  EXPECT_EQ(projectAlertsPrompt(project("owner/name", true, true, 1, true)),
            QStringLiteral("This project has 1 open Dependabot alert on GitHub (owner/name). Fix them. ") + instructions);
  // Besides the plural, this shows that the name goes into the prompt unescaped, with its markup
  // as written.
  EXPECT_EQ(projectAlertsPrompt(project("o/<b>x</b>", true, true, 100, false)),
            QStringLiteral("This project has 100 open Dependabot alerts on GitHub (o/<b>x</b>). Fix them. ") + instructions);
}

TEST(RepoRows, TheFailureNoteNamesTheProjectsOnly) {
  EXPECT_EQ(turnOnFailedNote({}), QString());
  // The note joins the names as given; repoName() has cut off the owner beforehand, so acme/api
  // appears as api.
  EXPECT_EQ(turnOnFailedNote({repoName(QStringLiteral("acme/api")), repoName(QStringLiteral("acme/web"))}),
            QStringLiteral("Could not turn on Dependabot for api, web. GitHub may need you to sign in again."));
  EXPECT_EQ(turnOnFailedNote({repoName(QStringLiteral("plain"))}),
            QStringLiteral("Could not turn on Dependabot for plain. GitHub may need you to sign in again."));
  // Nothing follows the slash here, so the name is empty and does not fall back to the owner.
  EXPECT_EQ(repoName(QStringLiteral("acme/")), QString());
}

TEST(RepoRows, ARecordTakesTheFirstPlaceOfItsOwnRepoOnly) {
  // o/b is listed twice so that the cases can tell a replacement of the first match from one of
  // both.
  const QList<RepoSecurity> before{project("o/a", false, false, -1, true), project("o/b", false, false, -1, true),
                                   project("o/b", false, false, -1, true)};
  RepoSecurity on = project("o/b", true, true, 0, true);
  // A path different from the listed one shows that the whole record is taken over, not just its
  // switches.
  on.path = QStringLiteral("/new/place");
  struct Case {
    const char* name;
    QString asked;
    RepoSecurity record;
    int replaced;  // -1: nothing changes
  };
  // The record has to be for the project that was asked about, spelled alike. Asking for o/a and
  // getting o/b changes nothing although o/b is listed, and a project that is not in the list is
  // not added.
  const std::vector<Case> cases{
      {"first of two", QStringLiteral("o/b"), on, 1},
      {"another repo's record", QStringLiteral("o/a"), on, -1},
      {"not listed", QStringLiteral("o/z"), project("o/z", true, true, 0, true), -1},
      {"a different spelling", QStringLiteral("O/B"), project("O/B", true, true, 0, true), -1},
  };
  for (const Case& c : cases) {
    QList<RepoSecurity> repos = before;
    EXPECT_EQ(takeRecord(repos, c.asked, c.record), c.replaced >= 0) << c.name;
    QList<RepoSecurity> want = before;
    if (c.replaced >= 0) want[c.replaced] = c.record;
    // Comparing whole lists also covers the places that must stay as they were, such as the second
    // o/b at index 2.
    EXPECT_EQ(repos, want) << c.name;
  }
}
