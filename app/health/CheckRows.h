// The "Security" and "Server" sections of the health page: one row per check of the host
// agent, in its order, and the prompts their "Ask Claude" hands to the coding agent. Pure
// functions; the page (HealthSheet) runs the actions.
#pragma once

#include <QList>
#include <QString>

#include "link/HealthRecords.h"

namespace vl::app {

struct CheckRow {
  enum class Action {
    None,
    Fix,        // the host agent fixes it by itself
    CheckMenu,  // "It was me" (the host agent records it as known) or "Ask Claude"
    AskClaude,  // the check's prompt to the coding agent
  };

  QString symbol;  // a system symbol name
  QString tint;    // a colour name of the sheets' style: "green", "orange", "secondary"
  QString title;
  QString detail;
  Action action = Action::None;
  QString label;         // the button's or the menu's text; empty without an action
  bool guarded = false;  // disabled while the page works on something
  int check = -1;        // the index in the report's checks

  bool operator==(const CheckRow&) const = default;
};

// Whether a check belongs to the "Server" section (its id begins with "srv_").
bool isServerCheck(const AuditCheck& check);

// One section's rows: the server checks when `server`, else all the others; in list order.
QList<CheckRow> checkRows(const QList<AuditCheck>& checks, bool server);

// What a check's row offers, from its id and state alone.
CheckRow checkRow(const AuditCheck& check);

// The prompt of a check's "Ask Claude": what the check says, then what to do about it.
QString checkPrompt(const AuditCheck& check);
// The "Check" menu's "Ask Claude": the general prompt, then the sentence for a change that
// was not the user's.
QString checkMenuPrompt(const AuditCheck& check);

}  // namespace vl::app
