// The "GitHub projects" section of the health page: one row per project of the survey, in
// its order, the two bulk buttons, the prompts its "Ask Claude" and "Fix all" hand to the
// coding agent, and how a turned-on project's new record takes its row. Pure functions;
// the page (HealthSheet) runs the actions.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "link/HealthRecords.h"

namespace vl::app {

// Alerts and automatic fixes are both on.
bool dependabotOn(const RepoSecurity& repo);
// The signed-in account may change it and it is not on yet.
bool canTurnOn(const RepoSecurity& repo);
// Alerts are on and some are open.
bool hasOpenAlerts(const RepoSecurity& repo);

// The text after the last "/" of owner/name (all of it without a "/").
QString repoName(const QString& repo);
// The row's second line: the project's problem, else its Dependabot state.
QString repoStatusText(const RepoSecurity& repo);

struct RepoRow {
  enum class Action {
    None,
    Working,    // its turn-on runs now: a spinner
    AskClaude,  // the project's open alerts to the coding agent
    TurnOn,     // Dependabot on for this project
  };

  QString symbol;  // a system symbol name
  QString tint;    // a colour name of the sheets' style: "green", "orange", "secondary"
  QString name;
  QString detail;
  Action action = Action::None;
  QString label;         // the button's text; empty without a button
  bool guarded = false;  // disabled while the page works on something

  bool operator==(const RepoRow&) const = default;
};

// A project's row while the page works on `working` (none: idle).
RepoRow repoRow(const RepoSecurity& repo, const std::optional<QString>& working);
QList<RepoRow> repoRows(const QList<RepoSecurity>& repos, const std::optional<QString>& working);

// The projects "Turn on Dependabot for all" turns on, in list order.
QList<RepoSecurity> reposToTurnOn(const QList<RepoSecurity>& repos);
// The bulk buttons' texts; empty when the button is not shown (fewer than 2 projects).
QString turnOnAllLabel(const QList<RepoSecurity>& repos);
QString fixAllLabel(const QList<RepoSecurity>& repos);

// The instructions both prompts end with.
QString packageFixInstructions();
// "Fix all": every project of `repos` that has open alerts, in list order.
QString fixAllAlertsPrompt(const QList<RepoSecurity>& repos);
// A row's "Ask Claude".
QString projectAlertsPrompt(const RepoSecurity& repo);

// The note after a turn-on in which the named projects failed; empty when none did.
QString turnOnFailedNote(const QStringList& names);

// Puts a turn-on's answer for `asked` in the place of the first project listed under that
// exact repo. A record for any other repo, or with no such project listed, changes nothing.
// Whether it took a place.
bool takeRecord(QList<RepoSecurity>& repos, const QString& asked, const RepoSecurity& record);

}  // namespace vl::app
