#include "health/HealthSheet.h"

#include <exception>

#include "link/Attention.h"
#include "link/ChatRecords.h"
#include "link/HostLink.h"

namespace vl::app {

HealthSheet::HealthSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Health"), 560, 620, parent), actions_(std::move(actions)) {}

QVariant HealthSheet::problemValue() const { return optionalText(problem_); }
QVariant HealthSheet::repoProblemValue() const { return optionalText(repoProblem_); }
QVariant HealthSheet::problemNoteValue() const { return optionalText(problemNote_); }
QVariant HealthSheet::workingValue() const { return optionalText(working_); }

QStringList HealthSheet::attention() const { return status_ ? attentionItems(*status_, repos_) : QStringList(); }

QString HealthSheet::summary() const { return attentionSummary(attention()); }

QString HealthSheet::systemName() const {
  const QString name = status_ ? status_->system.name : QString();
  return name.isEmpty() ? QStringLiteral("This server") : name;
}

bool HealthSheet::hasServerChecks() const {
  if (!status_) return false;
  for (const AuditCheck& c : status_->checks)
    if (c.id.startsWith(QLatin1String("srv_"))) return true;
  return false;
}

void HealthSheet::setConfirmRestart(bool v) {
  if (confirmRestart_ == v) return;
  confirmRestart_ = v;
  emit changed();
}

void HealthSheet::setWorking(std::optional<QString> v) {
  if (working_ == v) return;
  working_ = std::move(v);
  emit changed();
}

void HealthSheet::setProblemNote(QString note) {
  problemNote_ = std::move(note);
  emit changed();
}

void HealthSheet::setRepos(QList<RepoSecurity> repos) {
  repos_ = std::move(repos);
  emit changed();
}

QCoro::Task<void> HealthSheet::load(QPointer<HealthSheet> sheet, bool fresh) {
  if (!alive(sheet)) co_return;
  // the link is the page's own reference: the calls go on when the page has gone
  const std::shared_ptr<HostLink> link = sheet->link();
  sheet->problem_.reset();
  emit sheet->changed();
  const bool wasStale = link->healthStale;
  const bool effective = fresh || wasStale;
  link->healthStale = false;

  std::optional<HealthStatus> status;
  std::exception_ptr failure;
  try {
    status = co_await link->healthStatus(effective);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // the next load still asks for fresh data, or a hand-over's changes would be missed
    if (wasStale) link->healthStale = true;
    if (alive(sheet)) {
      sheet->problem_ = failureText(failure);
      emit sheet->changed();
    }
  } else if (alive(sheet)) {
    sheet->status_ = *status;
    emit sheet->changed();
    link->updateHealthAttention(*sheet->status_, sheet->repos_);
  }

  std::optional<QList<RepoSecurity>> repos;
  failure = nullptr;
  try {
    repos = co_await link->repoSecurity(effective);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(sheet)) co_return;
  if (failure) {
    sheet->repoProblem_ = failureText(failure);
  } else {
    sheet->repos_ = std::move(repos);
    sheet->repoProblem_.reset();
    if (sheet->status_) link->updateHealthAttention(*sheet->status_, sheet->repos_);
  }
  emit sheet->changed();
}

void HealthSheet::handOverCommand(const QString& title, const QString& command) {
  link()->healthStale = true;
  handOver([run = actions_.runInTerminal, title, command] {
    if (run) run(title, command);
  });
}

void HealthSheet::handOverPrompt(const QString& title, const QString& prompt, const std::optional<QString>& folder) {
  link()->healthStale = true;
  handOver([ask = actions_.ask, title, prompt, folder] {
    if (ask) ask(title, prompt, folder);
  });
}

void HealthSheet::appeared() { start(load(this, false)); }

void HealthSheet::checkAgain() { start(load(this, true)); }

void HealthSheet::restart() {
  setConfirmRestart(false);
  handOverCommand(QStringLiteral("Restart server"), QStringLiteral("sudo reboot"));
}

void HealthSheet::showTools() {
  handOver([open = actions_.openTools] {
    if (open) open();
  });
}

}  // namespace vl::app
