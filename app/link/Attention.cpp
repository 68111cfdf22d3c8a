#include "link/Attention.h"

#include <QTextBoundaryFinder>

namespace vl::app {

namespace {

// "1 project", "2 projects".
QString projects(qsizetype n) {
  return QString::number(n) + (n == 1 ? QStringLiteral(" project") : QStringLiteral(" projects"));
}

}  // namespace

QStringList attentionItems(const HealthStatus& status, const std::optional<QList<RepoSecurity>>& repos) {
  QStringList items;
  const HealthUpdates& u = status.updates;
  if (u.covered && u.total >= 1) items << QStringLiteral("updates");
  if (u.restart) items << QStringLiteral("restart");
  if (u.covered && (u.autoUpdates == u"off" || u.autoUpdates == u"missing")) items << QStringLiteral("automatic updates");
  if (u.unverified && !u.unverified->isEmpty()) items << QStringLiteral("package source key");
  const HealthVersion& c = status.claude;
  if (!c.latest.isEmpty() && !c.installed.isEmpty() && c.latest != c.installed) items << QStringLiteral("Claude Code");
  if (status.tools && !status.tools->isEmpty()) {
    const qsizetype n = status.tools->size();
    items << (n == 1 ? QStringLiteral("1 tool update") : QString::number(n) + QStringLiteral(" tool updates"));
  }
  // the "updates" check repeats what the automatic-updates item already says
  for (const AuditCheck& check : status.checks) {
    if (check.status == u"warn" && check.id != u"updates") items << check.title;
  }
  if (repos) {
    qsizetype withAlerts = 0;
    qsizetype dependabotOff = 0;
    for (const RepoSecurity& r : *repos) {
      if (r.open > 0) ++withAlerts;
      if (r.canChange && !(r.alerts && r.fixes)) ++dependabotOff;
    }
    if (withAlerts >= 1) items << projects(withAlerts) + QStringLiteral(" with security alerts");
    if (dependabotOff >= 1) items << QStringLiteral("Dependabot off on ") + projects(dependabotOff);
  }
  return items;
}

QString attentionSummary(const QStringList& items) {
  if (items.isEmpty()) return QStringLiteral("Everything looks good");
  // The first character as the reader sees it: a whole grapheme, which may grow in upper case.
  const QString& head = items.front();
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
  const qsizetype cut = head.isEmpty() ? 0 : graphemes.toNextBoundary();
  QString line = head.left(cut).toUpper() + head.mid(cut);
  if (items.size() >= 2) line += QStringLiteral(", ") + items.at(1);
  if (items.size() >= 3) line += QStringLiteral(" and ") + QString::number(items.size() - 2) + QStringLiteral(" more");
  return line;
}

}  // namespace vl::app
