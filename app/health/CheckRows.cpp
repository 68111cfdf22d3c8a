/*
 * Turns the checks of an audit report into display rows and into prompts for the coding agent.
 * checkRows() picks one section by id prefix and lets checkRow() decide each row: the status comes
 * first, and the id is asked for an action only when the status is "warn". Both prompts begin with
 * what the check says; one then picks its instructions by id, the other uses the general text
 * whatever the id. Nothing is stored between calls.
 */
#include "health/CheckRows.h"

namespace vl::app {

namespace {

// Begins with a space, like each text in suffix(), because says() ends with the check's detail and
// nothing is put between them.
const char kGeneralSuffix[] =
    " Explain in plain words what this means and the safest way to fix it. Do not change anything without asking me "
    "first, and make sure I cannot lose access to the server.";

// The instructions after what the check says, by its id (compared exactly).
QString suffix(const QString& id) {
  if (id == QLatin1String("leaked_keys"))
    return QStringLiteral(
        " Move each key out of those files into ~/.secrets.env (only my account can read it) and load it from there, so "
        "the scripts keep working. Never print a key's value. Tell me which keys may have been shared or committed and "
        "should be replaced, and where to replace each. Ask before changing anything.");
  if (id == QLatin1String("fw") || id == QLatin1String("net_open") || id == QLatin1String("docker"))
    return QStringLiteral(
        " Explain in plain words what is exposed and the safest way to close it. Before any firewall change, make sure "
        "SSH and Tailscale stay reachable so I cannot be locked out. Ask me before changing anything.");
  if (id == QLatin1String("bruteforce"))
    return QStringLiteral(
        " Explain the safest way to block repeated sign-in attempts here (for example fail2ban) and set it up only after "
        "I agree. Make sure I cannot be locked out.");
  if (id == QLatin1String("srv_failed"))
    return QStringLiteral(
        " Look at why each one stopped, using its logs, and tell me in plain words. Fix it only if the fix is safe and "
        "clear, otherwise ask me.");
  if (id == QLatin1String("srv_disk"))
    return QStringLiteral(
        " Find what is using the most space and suggest safe things to clean up. Do not delete anything without asking "
        "me first.");
  if (id == QLatin1String("srv_certs"))
    return QStringLiteral(
        " Find out why the certificate is not renewing and fix it the standard way for this server. Ask before "
        "restarting the web server.");
  if (id == QLatin1String("local_deps"))
    return QStringLiteral(
        " In each of those projects, fix the serious package problems the safe way, run the project's tests if it has "
        "any, and tell me what changed. Do not push or deploy without asking.");
  // Ids without a text of their own, such as "new_keys" or a "perm_" one, get the general
  // instructions.
  return QString::fromLatin1(kGeneralSuffix);
}

QString says(const AuditCheck& c) {
  // With the title Firewall and the detail "It is off." this gives: On this server, the check
  // "Firewall" says: It is off.
  return QStringLiteral("On this server, the check \"") + c.title + QStringLiteral("\" says: ") + c.detail;
}

}  // namespace

bool isServerCheck(const AuditCheck& check) { return check.id.startsWith(QLatin1String("srv_")); }

CheckRow checkRow(const AuditCheck& c) {
  CheckRow r;
  r.title = c.title;
  r.detail = c.detail;
  if (c.status == QLatin1String("ok")) {
    r.symbol = QStringLiteral("checkmark.circle.fill");
    r.tint = QStringLiteral("green");
    return r;
  }
  // Any status but "ok" and "warn", an empty one included, gives a neutral row with no action.
  if (c.status != QLatin1String("warn")) {
    r.symbol = QStringLiteral("questionmark.circle");
    r.tint = QStringLiteral("secondary");
    return r;
  }
  r.symbol = QStringLiteral("exclamationmark.circle.fill");
  r.tint = QStringLiteral("orange");
  // Tested before the last branch, which takes every remaining id but "updates"; "srv_old_claude"
  // would otherwise get Ask Claude.
  if (c.id.startsWith(QLatin1String("perm_")) || c.id == QLatin1String("srv_old_claude")) {
    r.action = CheckRow::Action::Fix;
    r.label = QStringLiteral("Fix");
    r.guarded = true;
  } else if (c.id == QLatin1String("new_keys") || c.id == QLatin1String("new_admins") || c.id == QLatin1String("new_places")) {
    r.action = CheckRow::Action::CheckMenu;
    r.label = QStringLiteral("Check");
    r.guarded = true;
  } else if (c.id != QLatin1String("updates")) {
    // the automatic updates row of the "Updates" section offers the remedy for "updates"
    r.action = CheckRow::Action::AskClaude;
    // guarded stays false, so this button remains usable while the page works.
    r.label = QStringLiteral("Ask Claude");
  }
  return r;
}

QList<CheckRow> checkRows(const QList<AuditCheck>& checks, bool server) {
  QList<CheckRow> rows;
  for (int i = 0; i < checks.size(); ++i) {
    if (isServerCheck(checks[i]) != server) continue;
    CheckRow r = checkRow(checks[i]);
    // The position in the whole report, not in the section: for the ids fw, srv_disk, docker the
    // non-server rows get 0 and 2, and the server row gets 1.
    r.check = i;
    rows << r;
  }
  return rows;
}

QString checkPrompt(const AuditCheck& check) { return says(check) + suffix(check.id); }

QString checkMenuPrompt(const AuditCheck& check) {
  return says(check) + QString::fromLatin1(kGeneralSuffix) +
         QStringLiteral(" If it was not me, help me lock the server down without losing my own access.");
}

}  // namespace vl::app
