#include "health/UpdateRows.h"

#include "sessions/ChatGroups.h"
#include "store/Clock.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

UpdateRow row(QString symbol, QString tint, QString title, QString detail) {
  UpdateRow r;
  r.symbol = std::move(symbol);
  r.tint = std::move(tint);
  r.title = std::move(title);
  r.detail = std::move(detail);
  return r;
}

UpdateRow& act(UpdateRow& r, UpdateRow::Action a, QString label, bool prominent = false) {
  r.action = a;
  r.label = std::move(label);
  r.prominent = prominent;
  return r;
}

QString available(const QString& installed, const QString& latest) {
  return installed + QStringLiteral(", ") + latest + QStringLiteral(" is available");
}

UpdateRow systemRow(const HealthUpdates& u, const Clock& clock) {
  const QString title = QStringLiteral("System");
  if (u.total >= 1) {
    QString detail = QString::number(u.total) + QStringLiteral(" update") + (u.total == 1 ? QString() : QStringLiteral("s"));
    if (u.security >= 1) detail += QStringLiteral(", ") + QString::number(u.security) + QStringLiteral(" for security");
    UpdateRow r = row(QStringLiteral("arrow.down.circle.fill"), u.security < 1 ? QStringLiteral("accent") : QStringLiteral("orange"),
                      title, detail);
    return act(r, UpdateRow::Action::Install, QStringLiteral("Install"), true);
  }
  QString detail = QStringLiteral("Up to date");
  if (u.checked >= 1) detail += QStringLiteral(", checked ") + relativeTime(chatMoment(u.checked), clock).toLower();
  UpdateRow r = row(QStringLiteral("checkmark.circle.fill"), QStringLiteral("green"), title, detail);
  return act(r, UpdateRow::Action::Check, QStringLiteral("Check"));
}

}  // namespace

QList<UpdateRow> updateRows(const HealthStatus& status, const Clock& clock) {
  QList<UpdateRow> rows;
  const HealthUpdates& u = status.updates;
  const QString& manager = status.system.manager;
  if (u.covered) {
    rows << systemRow(u, clock);
    if (u.restart) {
      UpdateRow r = row(QStringLiteral("arrow.clockwise.circle.fill"), QStringLiteral("orange"), QStringLiteral("Restart needed"),
                        QStringLiteral("Some updates only take effect after a restart."));
      rows << act(r, UpdateRow::Action::Restart, QStringLiteral("Restart"));
    }
    for (const QString& host : u.unverified.value_or(QStringList())) {
      UpdateRow r = row(QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("orange"),
                        QStringLiteral("Updates from ") + host + QStringLiteral(" are skipped"),
                        QStringLiteral("The key that proves its packages are genuine is missing or out of date."));
      r.host = host;
      if (host == QLatin1String(kGitHubCLIPackageHost)) {
        act(r, UpdateRow::Action::RenewKey, QStringLiteral("Fix"));
        r.guarded = true;
      } else {
        act(r, UpdateRow::Action::AskSource, QStringLiteral("Ask Claude"));
      }
      rows << r;
    }
    const bool on = u.autoUpdates == QLatin1String("on");
    const bool off = u.autoUpdates == QLatin1String("off");
    // the package that runs them is not there: turning the setting on would change nothing
    const bool missing = u.autoUpdates == QLatin1String("missing");
    UpdateRow r = row(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill"),
                      on ? QStringLiteral("green") : QStringLiteral("orange"), QStringLiteral("Automatic security updates"),
                      on        ? QStringLiteral("On")
                      : off     ? QStringLiteral("Off")
                      : missing ? QStringLiteral("Not installed")
                                : QStringLiteral("Could not tell"));
    if (off && manager == QLatin1String("apt")) act(r, UpdateRow::Action::TurnOnAuto, QStringLiteral("Turn on"));
    rows << r;
  } else if (manager != QLatin1String("brew")) {
    const QString name = status.system.name.isEmpty() ? QStringLiteral("this system") : status.system.name;
    UpdateRow r = row(QStringLiteral("questionmark.circle"), QStringLiteral("secondary"), QStringLiteral("System"),
                      QStringLiteral("Updates for ") + name + QStringLiteral(" are not checked by the app yet."));
    rows << act(r, UpdateRow::Action::AskUpdates, QStringLiteral("Ask Claude"));
  }

  const HealthVersion& claude = status.claude;
  if (!claude.installed.isEmpty()) {
    if (!claude.latest.isEmpty() && claude.latest != claude.installed) {
      UpdateRow r = row(QStringLiteral("arrow.down.circle.fill"), QStringLiteral("accent"), QStringLiteral("Claude Code"),
                        available(claude.installed, claude.latest));
      rows << act(r, UpdateRow::Action::UpdateClaude, QStringLiteral("Update"));
    } else {
      rows << row(QStringLiteral("checkmark.circle.fill"), QStringLiteral("green"), QStringLiteral("Claude Code"),
                  claude.installed + QStringLiteral(", up to date"));
    }
  }

  const QList<ToolUpdate> tools = status.tools.value_or(QList<ToolUpdate>());
  if (tools.isEmpty())
    rows << row(QStringLiteral("checkmark.circle.fill"), QStringLiteral("green"), QStringLiteral("Other tools"),
                QStringLiteral("Up to date, checked against each tool's official releases"));
  if (tools.size() >= 2) {
    UpdateRow r = row(QStringLiteral("arrow.down.circle.fill"), QStringLiteral("accent"), QStringLiteral("Tools"),
                      QString::number(tools.size()) + QStringLiteral(" updates, checked against each tool's official releases"));
    rows << act(r, UpdateRow::Action::UpdateAll, QStringLiteral("Update all"), true);
  }
  for (int i = 0; i < tools.size(); ++i) {
    UpdateRow r = row(QStringLiteral("arrow.down.circle.fill"), QStringLiteral("accent"), tools[i].name,
                      available(tools[i].installed, tools[i].latest));
    r.tool = i;
    rows << act(r, UpdateRow::Action::UpdateTool, QStringLiteral("Update"));
  }

  rows << row(QStringLiteral("checkmark.circle.fill"), QStringLiteral("green"), QStringLiteral("Velmora helper"),
              status.helper + QStringLiteral(", kept up to date by the app"));
  return rows;
}

QString installUpdatesCommand(const QString& manager) {
  if (manager == QLatin1String("dnf")) return QStringLiteral("sudo dnf -y upgrade");
  return QStringLiteral(
      "sudo apt-get update && sudo env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a apt-get -y -o "
      "Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold upgrade --with-new-pkgs");
}

QString checkUpdatesCommand(const QString& manager) {
  if (manager == QLatin1String("dnf")) return QStringLiteral("sudo dnf check-update");
  return QStringLiteral("sudo apt-get update && apt-get -s upgrade --with-new-pkgs | grep -E '^(Inst|[0-9]+ upgraded)' || true");
}

QString updateAllCommand(const QList<ToolUpdate>& tools) {
  QStringList pieces;
  // the name goes inside the echo's quotes with the shared quoting, so a quote in it
  // cannot end the quoted text; without quotes in the name this is "echo '== name'"
  for (const ToolUpdate& t : tools) pieces << QStringLiteral("echo; echo ") + q(QStringLiteral("== ") + t.name) + QStringLiteral("; ") + t.command;
  return pieces.join(QStringLiteral("; "));
}

QString renewKeyCommand() {
  // Downloads to a temporary file and installs it only over a ".gpg" file right in one of
  // apt's two keyring folders, and only when the download's every primary key is the pinned
  // one: the host agent's own rules, so a refused keyring is never written as root.
  return QStringLiteral(
             "f=$(grep -o 'signed-by=[^] ]*' /etc/apt/sources.list.d/github-cli.list | head -n 1 | cut -d= -f2); "
             "t=$(mktemp); if case \"$f\" in /etc/apt/keyrings/*/*|/usr/share/keyrings/*/*) false;; "
             "/etc/apt/keyrings/?*.gpg|/usr/share/keyrings/?*.gpg) true;; *) false;; esac && curl -fsSL ") +
         q(QLatin1String(kGitHubCLIKeyringURL)) +
         QStringLiteral(" -o \"$t\" && [ \"$(gpg --show-keys --with-colons \"$t\" | awk -F: '$1==\"pub\"{getline; print $10}')\" = ") +
         q(QLatin1String(kGitHubCLIKeyFingerprint)) +
         QStringLiteral(
             " ]; then sudo install -m 0644 \"$t\" \"$f\" && sudo apt-get update && rm -f ~/.vlhost/apt-unverified; "
             "else echo 'The GitHub CLI key could not be checked, so nothing was changed.'; fi; rm -f \"$t\"");
}

QString autoUpdatesCommand() {
  return QStringLiteral(
      "printf 'APT::Periodic::Update-Package-Lists \"1\";\\nAPT::Periodic::Unattended-Upgrade \"1\";\\n' | sudo tee "
      "/etc/apt/apt.conf.d/20auto-upgrades");
}

QString serverUpdatesPrompt() {
  return QStringLiteral(
      "Check whether this server has system updates waiting, especially security ones. Tell me in plain words what you "
      "find. Do not install anything without asking me first.");
}

QString sourceKeyPrompt(const QString& host) {
  return QStringLiteral("apt on this server skips updates from ") + host +
         QStringLiteral(
             " because its signing key is missing or expired. Find the official current key from that project's own "
             "site, explain what you will change, and ask me before changing anything.");
}

}  // namespace vl::app
