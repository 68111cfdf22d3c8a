// The "Updates" section of the health page: its rows, drawn from a health report and the
// current time, and the command lines and prompts its buttons hand over. Pure functions;
// the page (HealthSheet) runs the actions.
#pragma once

#include <QList>
#include <QString>

#include "link/HealthRecords.h"

namespace vl::app {

class Clock;

// The GitHub CLI's apt source, as the host agent knows it by default: the host name its
// skipped-source list records, its published keyring and the fingerprint that keyring's
// key must have.
inline constexpr char kGitHubCLIPackageHost[] = "cli.github.com";
inline constexpr char kGitHubCLIKeyringURL[] = "https://cli.github.com/packages/githubcli-archive-keyring.gpg";
inline constexpr char kGitHubCLIKeyFingerprint[] = "2C6106201985B60E6C7AC87323F3D4EA75716059";

struct UpdateRow {
  enum class Action {
    None,
    Install,       // the system's updates, in a terminal
    Check,         // a refresh and a simulated upgrade, in a terminal
    Restart,       // asks for the restart confirmation
    RenewKey,      // the GitHub CLI source's key: the host agent's fix, else a terminal
    AskSource,     // another source's key: the coding agent
    TurnOnAuto,    // automatic security updates: the host agent's fix, else a terminal
    AskUpdates,    // a system the app cannot read: the coding agent
    UpdateClaude,  // "claude update", in a terminal
    UpdateTool,    // one tool's own command, in a terminal
    UpdateAll,     // every tool's command, in one terminal
  };

  QString symbol;  // a system symbol name
  QString tint;    // a colour name of the sheets' style: "accent", "orange", "green", "secondary"
  QString title;
  QString detail;
  Action action = Action::None;
  QString label;           // the button's text; empty without an action
  bool prominent = false;  // the bordered prominent style, else bordered
  bool guarded = false;    // disabled while the page works on something
  QString host;            // RenewKey, AskSource: the source's host name
  int tool = -1;           // UpdateTool: the index in the report's tools

  bool operator==(const UpdateRow&) const = default;
};

// The section's rows for `status` at the clock's time, in the section's order.
QList<UpdateRow> updateRows(const HealthStatus& status, const Clock& clock);

// What the buttons hand over.
QString installUpdatesCommand(const QString& manager);
QString checkUpdatesCommand(const QString& manager);
QString updateAllCommand(const QList<ToolUpdate>& tools);
QString renewKeyCommand();
QString autoUpdatesCommand();
QString serverUpdatesPrompt();
QString sourceKeyPrompt(const QString& host);

}  // namespace vl::app
