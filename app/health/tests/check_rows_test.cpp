// The "Security" and "Server" sections' rows from a table of checks (sections, order,
// icons, actions, which ones wait while the page works) and every prompt byte for byte,
// one per suffix.
#include <QStringList>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "health/CheckRows.h"

using namespace vl::app;

namespace {

// The parameters run id, status, title, detail, while AuditCheck is filled in the order id, title,
// status, detail. All four are QStrings, so a swap here would still compile and would quietly turn
// titles into statuses. The defaults let a case name just the id and status that decide its row,
// which then reads "T | D.".
AuditCheck check(const char* id, const char* status, const char* title = "T", const char* detail = "D.") {
  return AuditCheck{QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(status), QString::fromUtf8(detail)};
}

// A row as one line: "#check symbol tint | title | detail | label [guarded]".
QStringList lines(const QList<CheckRow>& rows) {
  // The number after "#" is the row's own check field, not its place in the result. Comparing
  // whole lists of these lines therefore covers the order, the rows left out and each row's link
  // back to its check at once.
  QStringList out;
  for (const CheckRow& r : rows) {
    QString s = QStringLiteral("#") + QString::number(r.check) + QStringLiteral(" ") + r.symbol + QStringLiteral(" ") + r.tint +
                QStringLiteral(" | ") + r.title + QStringLiteral(" | ") + r.detail;
    // The label is printed only for a row with an action, so a warning without one ends after its
    // detail, as "#8" does below. A label set on a row without an action would go unnoticed here.
    if (r.action != CheckRow::Action::None) s += QStringLiteral(" | ") + r.label;
    if (r.guarded) s += QStringLiteral(" [guarded]");
    out << s;
  }
  return out;
}

// Begins with a space because it is appended straight after the check's detail, which brings its
// own full stop.
const char kGeneral[] =
    " Explain in plain words what this means and the safest way to fix it. Do not change anything without asking me first, "
    "and make sure I cannot lose access to the server.";

}  // namespace

// One list goes through checkRows twice, and the flag picks the half to return: false gives the
// ids that do not start with "srv_", true those that do. The two expected lists together hold each
// of the 22 checks exactly once, so a row lost or shown in both sections fails.
TEST(CheckRows, SectionsIconsAndActionsFollowTheChecks) {
  // Positions matter: the expected "#n" is the index in this list, so a check inserted in the
  // middle shifts all later numbers. "Warn", "" and "OK" (11 to 13) are there because statuses
  // match by exact text, and anything but "warn" or "ok" becomes the grey question mark.
  const QList<AuditCheck> checks{
      check("perm_keys", "warn", "Allowed keys file", "Readable by others (0644). Should be 0600."),
      check("srv_disk", "ok", "Disk space", "40% used."),
      check("ssh_root", "warn"),
      check("perm_", "warn"),
      check("new_keys", "warn"),
      check("srv_old_claude", "warn"),
      check("new_admins", "warn"),
      check("new_places", "warn"),
      check("updates", "warn"),
      check("docker", "warn"),
      check("fw", "unknown"),
      check("net_open", "Warn"),
      check("bruteforce", ""),
      check("leaked_keys", "OK"),
      check("New_keys", "warn"),
      check("new_place", "warn"),
      check("Perm_ssh", "warn"),
      check("Updates", "warn"),
      check("SRV_failed", "warn"),
      check("srv_old_claud", "warn"),
      check("srv_certs", "unknown", "<b>Certs</b>", "line one\nline \"two\""),
      check("perm_ssh", "ok"),
  };
  // The part that follows the number in a warning row with the default texts; it starts with a
  // space because "#n" is put in front.
  const QString warn = QStringLiteral(" exclamationmark.circle.fill orange | T | D.");
  const QString grey = QStringLiteral(" questionmark.circle secondary | T | D.");
  // For warnings the id picks the action: the prefix "perm_" gives a guarded Fix, even with
  // nothing after it (3); new_keys, new_admins and new_places give a guarded Check; updates gives
  // none; other ids fall back to an unguarded Ask Claude. Rows that are ok or grey have no action
  // whatever their id, so perm_ssh with "ok" (21) shows no Fix. "SRV_failed" (18) lands in this
  // half because the prefix is matched by case.
  EXPECT_EQ(lines(checkRows(checks, false)),
            (QStringList{
                QStringLiteral("#0 exclamationmark.circle.fill orange | Allowed keys file | Readable by others (0644). Should be 0600. | "
                               "Fix [guarded]"),
                QStringLiteral("#2") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#3") + warn + QStringLiteral(" | Fix [guarded]"),
                QStringLiteral("#4") + warn + QStringLiteral(" | Check [guarded]"),
                QStringLiteral("#6") + warn + QStringLiteral(" | Check [guarded]"),
                QStringLiteral("#7") + warn + QStringLiteral(" | Check [guarded]"),
                QStringLiteral("#8") + warn,
                QStringLiteral("#9") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#10") + grey,
                QStringLiteral("#11") + grey,
                QStringLiteral("#12") + grey,
                QStringLiteral("#13") + grey,
                // one letter's case or one letter short: any other id
                QStringLiteral("#14") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#15") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#16") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#17") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#18") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#21 checkmark.circle.fill green | T | D."),
            }));
  // In this half srv_old_claude must match in full to get the guarded Fix; "srv_old_claud" (19)
  // still has the prefix, so it stays in the section but falls back to Ask Claude. Row 20 shows
  // that markup, quotes and line breaks pass through unescaped.
  EXPECT_EQ(lines(checkRows(checks, true)),
            (QStringList{
                QStringLiteral("#1 checkmark.circle.fill green | Disk space | 40% used."),
                QStringLiteral("#5") + warn + QStringLiteral(" | Fix [guarded]"),
                QStringLiteral("#19") + warn + QStringLiteral(" | Ask Claude"),
                QStringLiteral("#20 questionmark.circle secondary | <b>Certs</b> | line one\nline \"two\""),
            }));
  // No checks, or checks of the other section alone, give an empty list rather than a placeholder
  // row.
  EXPECT_TRUE(checkRows({}, false).isEmpty());
  EXPECT_TRUE(checkRows({check("perm_ssh", "ok")}, true).isEmpty());
}

// A prompt is the title in quotes, the detail as it came, then an ending chosen by the exact id.
// Any change to a wording in checkPrompt has to be repeated here.
TEST(CheckRows, PromptsSayWhatTheCheckSaysThenWhatToDo) {
  struct Case {
    AuditCheck check;
    std::string prompt;
  };
  // The ids fw, net_open and docker share one ending, and each has its own case so that none can
  // drop out of the group unseen. With an empty detail, as in the last case, the space after
  // "says:" meets the one that opens the ending, so two spaces are expected.
  const std::vector<Case> cases{
      // the example, byte for byte
      {check("srv_disk", "warn", "Disk space", "91% used, 12 GB free. Things start failing when it fills up."),
       "On this server, the check \"Disk space\" says: 91% used, 12 GB free. Things start failing when it fills up. Find what is "
       "using the most space and suggest safe things to clean up. Do not delete anything without asking me first."},
      {check("leaked_keys", "warn", "Keys in files", "2 keys in 1 file."),
       "On this server, the check \"Keys in files\" says: 2 keys in 1 file. Move each key out of those files into ~/.secrets.env "
       "(only my account can read it) and load it from there, so the scripts keep working. Never print a key's value. Tell me "
       "which keys may have been shared or committed and should be replaced, and where to replace each. Ask before changing "
       "anything."},
      {check("fw", "warn", "Firewall", "Off."),
       "On this server, the check \"Firewall\" says: Off. Explain in plain words what is exposed and the safest way to close it. "
       "Before any firewall change, make sure SSH and Tailscale stay reachable so I cannot be locked out. Ask me before changing "
       "anything."},
      {check("net_open", "warn", "Open ports", "5432."),
       "On this server, the check \"Open ports\" says: 5432. Explain in plain words what is exposed and the safest way to close "
       "it. Before any firewall change, make sure SSH and Tailscale stay reachable so I cannot be locked out. Ask me before "
       "changing anything."},
      {check("docker", "warn", "Docker", "1 open."),
       "On this server, the check \"Docker\" says: 1 open. Explain in plain words what is exposed and the safest way to close it. "
       "Before any firewall change, make sure SSH and Tailscale stay reachable so I cannot be locked out. Ask me before changing "
       "anything."},
      {check("bruteforce", "warn", "Sign-in attempts", "Not blocked."),
       "On this server, the check \"Sign-in attempts\" says: Not blocked. Explain the safest way to block repeated sign-in "
       "attempts here (for example fail2ban) and set it up only after I agree. Make sure I cannot be locked out."},
      {check("srv_failed", "warn", "Services", "nginx failed."),
       "On this server, the check \"Services\" says: nginx failed. Look at why each one stopped, using its logs, and tell me in "
       "plain words. Fix it only if the fix is safe and clear, otherwise ask me."},
      {check("srv_certs", "warn", "Certificates", "Expires in 3 days."),
       "On this server, the check \"Certificates\" says: Expires in 3 days. Find out why the certificate is not renewing and fix "
       "it the standard way for this server. Ask before restarting the web server."},
      {check("local_deps", "warn", "Project packages", "2 projects."),
       "On this server, the check \"Project packages\" says: 2 projects. In each of those projects, fix the serious package "
       "problems the safe way, run the project's tests if it has any, and tell me what changed. Do not push or deploy without "
       "asking."},
      {check("ssh_root", "warn", "Root sign-in", "Allowed."),
       std::string("On this server, the check \"Root sign-in\" says: Allowed.") + kGeneral},
      // an id in another case or cut short, and the texts as they came: quotes, a line
      // break and markup stay
      {check("SRV_DISK", "warn", "Disk \"space\"", "<b>91%</b>\nused"),
       std::string("On this server, the check \"Disk \"space\"\" says: <b>91%</b>\nused") + kGeneral},
      {check("srv_dis", "warn", "", ""), std::string("On this server, the check \"\" says: ") + kGeneral},
  };
  // EXPECT rather than ASSERT, so one changed wording does not hide the others; the id tells which
  // case failed.
  for (const Case& c : cases) EXPECT_EQ(checkPrompt(c.check).toStdString(), c.prompt) << c.check.id.toStdString();

  // These are the three ids whose rows offer Check. Their menu prompt is the general one with one
  // more sentence at the very end, so a change to kGeneral reaches this loop too.
  for (const char* id : {"new_keys", "new_admins", "new_places"}) {
    EXPECT_EQ(checkMenuPrompt(check(id, "warn", "New keys", "1 key not seen before.")).toStdString(),
              std::string("On this server, the check \"New keys\" says: 1 key not seen before.") + kGeneral +
                  " If it was not me, help me lock the server down without losing my own access.")
        << id;
  }
}
