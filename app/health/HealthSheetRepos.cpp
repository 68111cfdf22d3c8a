// The health page's "GitHub projects" section: what its view binds to, its buttons and
// the Dependabot turn-on routine.
#include "health/HealthSheet.h"
#include "health/RepoRows.h"
#include "link/HostLink.h"

namespace vl::app {

QVariantList HealthSheet::repoRowsValue() const {
  QVariantList out;
  if (!repos_) return out;
  for (const RepoRow& r : repoRows(*repos_, working_)) {
    using A = RepoRow::Action;
    const QString action = r.action == A::Working     ? QStringLiteral("working")
                           : r.action == A::AskClaude ? QStringLiteral("ask")
                           : r.action == A::TurnOn    ? QStringLiteral("turnOn")
                                                      : QString();
    out << QVariantMap{{QStringLiteral("symbol"), r.symbol}, {QStringLiteral("tint"), r.tint},
                       {QStringLiteral("name"), r.name},     {QStringLiteral("detail"), r.detail},
                       {QStringLiteral("label"), r.label},   {QStringLiteral("action"), action},
                       {QStringLiteral("guarded"), r.guarded}};
  }
  return out;
}

QString HealthSheet::turnOnAllLabelValue() const { return repos_ ? turnOnAllLabel(*repos_) : QString(); }

QString HealthSheet::fixAllLabelValue() const { return repos_ ? fixAllLabel(*repos_) : QString(); }

void HealthSheet::repoAction(int index) {
  if (!repos_ || index < 0 || index >= repos_->size()) return;
  const RepoSecurity repo = (*repos_)[index];
  switch (repoRow(repo, working_).action) {
    case RepoRow::Action::None:
    case RepoRow::Action::Working:
      return;
    case RepoRow::Action::AskClaude:
      return handOverPrompt(QStringLiteral("Dependabot alerts"), projectAlertsPrompt(repo), repo.path);
    case RepoRow::Action::TurnOn:
      if (working_) return;  // the button is disabled meanwhile
      return turnOnRepos({repo});
  }
}

void HealthSheet::turnOnAll() {
  if (!repos_ || working_ || turnOnAllLabel(*repos_).isEmpty()) return;
  turnOnRepos(reposToTurnOn(*repos_));
}

void HealthSheet::fixAllAlerts() {
  if (!repos_ || working_ || fixAllLabel(*repos_).isEmpty()) return;
  handOverPrompt(QStringLiteral("Fix Dependabot alerts"), fixAllAlertsPrompt(*repos_), std::nullopt);
}

void HealthSheet::turnOnRepos(QList<RepoSecurity> list) { start(turnOn(this, std::move(list))); }

QCoro::Task<void> HealthSheet::turnOn(QPointer<HealthSheet> sheet, QList<RepoSecurity> list) {
  if (!alive(sheet)) co_return;
  // the commands go on to the server when the page closes meanwhile, and the link's
  // attention list follows the page's last report and projects with the answers since
  const std::shared_ptr<HostLink> link = sheet->link();
  std::optional<HealthStatus> status = sheet->status_;
  std::optional<QList<RepoSecurity>> repos = sheet->repos_;
  QStringList failed;
  for (const RepoSecurity& project : list) {
    if (alive(sheet)) sheet->setWorking(project.repo);
    std::optional<RepoSecurity> record;
    bool ok = true;
    try {
      record = co_await link->turnOnDependabot(project.repo);
    } catch (...) {
      // refused, signed out, cut off or out of time: only the name goes into the note
      ok = false;
    }
    if (alive(sheet)) {
      // a load may have answered meanwhile: the record takes its place in the current list
      status = sheet->status_;
      repos = sheet->repos_;
    }
    if (!ok) {
      failed << repoName(project.repo);
      continue;
    }
    if (record && repos && takeRecord(*repos, project.repo, *record) && alive(sheet)) sheet->setRepos(*repos);
  }
  if (alive(sheet) && !failed.isEmpty()) sheet->setProblemNote(turnOnFailedNote(failed));
  if (status) link->healthWatch().updateAttention(*status, repos);
  if (alive(sheet)) sheet->setWorking(std::nullopt);
}

}  // namespace vl::app
