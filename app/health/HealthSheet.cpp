#include "health/HealthSheet.h"

#include <exception>

#include "health/CheckRows.h"
#include "health/UpdateRows.h"
#include "link/Attention.h"
#include "link/ChatRecords.h"
#include "link/HostLink.h"
#include "store/Clock.h"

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
    if (isServerCheck(c)) return true;
  return false;
}

QVariantList HealthSheet::updateRowsValue() const {
  QVariantList out;
  if (!status_) return out;
  for (const UpdateRow& r : updateRows(*status_, clock())) {
    out << QVariantMap{{QStringLiteral("symbol"), r.symbol},       {QStringLiteral("tint"), r.tint},
                       {QStringLiteral("title"), r.title},         {QStringLiteral("detail"), r.detail},
                       {QStringLiteral("label"), r.label},         {QStringLiteral("prominent"), r.prominent},
                       {QStringLiteral("guarded"), r.guarded}};
  }
  return out;
}

QVariantList HealthSheet::checkRowsValue(bool server) const {
  QVariantList out;
  if (!status_) return out;
  for (const CheckRow& r : checkRows(status_->checks, server)) {
    using A = CheckRow::Action;
    const QString action = r.action == A::Fix         ? QStringLiteral("fix")
                           : r.action == A::CheckMenu ? QStringLiteral("menu")
                           : r.action == A::AskClaude ? QStringLiteral("ask")
                                                      : QString();
    out << QVariantMap{{QStringLiteral("symbol"), r.symbol}, {QStringLiteral("tint"), r.tint},
                       {QStringLiteral("title"), r.title},   {QStringLiteral("detail"), r.detail},
                       {QStringLiteral("label"), r.label},   {QStringLiteral("action"), action},
                       {QStringLiteral("guarded"), r.guarded}, {QStringLiteral("check"), r.check}};
  }
  return out;
}

QVariantList HealthSheet::securityRowsValue() const { return checkRowsValue(false); }

QVariantList HealthSheet::serverRowsValue() const { return checkRowsValue(true); }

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
  const bool wasStale = link->healthWatch().stale();
  const bool effective = fresh || wasStale;
  link->healthWatch().clearStale();

  std::optional<HealthStatus> status;
  std::exception_ptr failure;
  try {
    status = co_await link->healthStatus(effective);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // the next load still asks for fresh data, or a hand-over's changes would be missed
    if (wasStale) link->healthWatch().markStale();
    if (alive(sheet)) {
      sheet->problem_ = failureText(failure);
      emit sheet->changed();
    }
  } else if (alive(sheet)) {
    sheet->status_ = *status;
    emit sheet->changed();
    link->healthWatch().updateAttention(*sheet->status_, sheet->repos_);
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
    if (sheet->status_) link->healthWatch().updateAttention(*sheet->status_, sheet->repos_);
  }
  emit sheet->changed();
}

void HealthSheet::handOverCommand(const QString& title, const QString& command) {
  link()->healthWatch().markStale();
  handOver([run = actions_.runInTerminal, title, command] {
    if (run) run(title, command);
  });
}

void HealthSheet::handOverPrompt(const QString& title, const QString& prompt, const std::optional<QString>& folder) {
  link()->healthWatch().markStale();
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

void HealthSheet::updateAction(int index) {
  if (!status_) return;
  const QList<UpdateRow> rows = updateRows(*status_, clock());
  if (index < 0 || index >= rows.size()) return;
  const UpdateRow& r = rows[index];
  const QString& manager = status_->system.manager;
  const QList<ToolUpdate> tools = status_->tools.value_or(QList<ToolUpdate>());
  using A = UpdateRow::Action;
  switch (r.action) {
    case A::None:
      return;
    case A::Install:
      return handOverCommand(QStringLiteral("Install updates"), installUpdatesCommand(manager));
    case A::Check:
      return handOverCommand(QStringLiteral("Check for updates"), checkUpdatesCommand(manager));
    case A::Restart:
      return setConfirmRestart(true);
    case A::RenewKey:
      if (working_) return;  // the button is disabled meanwhile
      return renewSourceKey(r.host);
    case A::AskSource:
      return handOverPrompt(QStringLiteral("Package source key"), sourceKeyPrompt(r.host), std::nullopt);
    case A::TurnOnAuto:
      return turnOnAutoUpdates();
    case A::AskUpdates:
      return handOverPrompt(QStringLiteral("Server updates"), serverUpdatesPrompt(), std::nullopt);
    case A::UpdateClaude:
      return handOverCommand(QStringLiteral("Update Claude Code"), QStringLiteral("claude update"));
    case A::UpdateTool:
      return handOverCommand(QStringLiteral("Update ") + tools[r.tool].name, tools[r.tool].command);
    case A::UpdateAll:
      return handOverCommand(QStringLiteral("Update tools"), updateAllCommand(tools));
  }
}

void HealthSheet::checkAction(int index, const QString& item) {
  if (!status_ || index < 0 || index >= status_->checks.size()) return;
  const AuditCheck c = status_->checks[index];
  const CheckRow r = checkRow(c);
  if (r.guarded && working_) return;  // the button or menu is disabled meanwhile
  const QString ask = QStringLiteral("Ask Claude");
  switch (r.action) {
    case CheckRow::Action::None:
      return;
    case CheckRow::Action::Fix:
      if (item == QLatin1String("Fix")) fixCheck(c);
      return;
    case CheckRow::Action::CheckMenu:
      if (item == QLatin1String("It was me")) acknowledgeCheck(c);
      if (item == ask) handOverPrompt(c.title, checkMenuPrompt(c), std::nullopt);
      return;
    case CheckRow::Action::AskClaude:
      if (item == ask) handOverPrompt(c.title, checkPrompt(c), std::nullopt);
      return;
  }
}

void HealthSheet::fixCheck(const AuditCheck& check) { start(repair(this, check, false)); }

void HealthSheet::acknowledgeCheck(const AuditCheck& check) { start(repair(this, check, true)); }

QCoro::Task<void> HealthSheet::repair(QPointer<HealthSheet> sheet, AuditCheck check, bool acknowledge) {
  if (!alive(sheet)) co_return;
  sheet->setWorking(check.id);
  // the fix goes on to the server when the page closes meanwhile; only the note is dropped
  const std::shared_ptr<HostLink> link = sheet->link();
  // named before the co_await: no temporaries of a conditional inside it
  QString id = check.id;
  if (acknowledge) id.prepend(QStringLiteral("ack_"));
  const bool fresh = acknowledge || check.id == QLatin1String("srv_old_claude");
  std::exception_ptr failure;
  try {
    co_await link->fixCheck(id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // restarted sessions and newly known keys, admins or places show only in fresh data
    co_await load(sheet, fresh);
  } else if (alive(sheet)) {
    sheet->setProblemNote(acknowledge ? QStringLiteral("Could not save that: ") + failureText(failure)
                                      : QStringLiteral("Could not fix ") + check.title + QStringLiteral(": ") + failureText(failure));
  }
  if (alive(sheet)) sheet->setWorking(std::nullopt);
}

void HealthSheet::renewSourceKey(const QString& host) {
  start(fix(this, QStringLiteral("key"), QStringLiteral("apt-key-") + host, QStringLiteral("Renew the GitHub CLI key"),
            renewKeyCommand()));
}

void HealthSheet::turnOnAutoUpdates() {
  start(fix(this, QStringLiteral("updates"), QStringLiteral("updates"), QStringLiteral("Automatic security updates"),
            autoUpdatesCommand()));
}

QCoro::Task<void> HealthSheet::fix(QPointer<HealthSheet> sheet, QString working, QString id, QString title, QString command) {
  if (!alive(sheet)) co_return;
  sheet->setWorking(working);
  // what a hand-over needs once the page has gone
  const std::shared_ptr<HostLink> link = sheet->link();
  const SheetActions actions = sheet->actions_;
  Clock& clock = sheet->clock();
  bool fixed = true;
  try {
    co_await link->fixCheck(id);
  } catch (...) {
    // refused, cut off or out of time: the terminal, where the user can give the password
    fixed = false;
  }
  if (fixed) {
    co_await load(sheet, true);
  } else if (sheet) {
    sheet->handOverCommand(title, command);
  } else {
    link->healthWatch().markStale();
    co_await clock.sleep(kHandOverDelay);
    if (actions.runInTerminal) actions.runInTerminal(title, command);
  }
  if (alive(sheet)) sheet->setWorking(std::nullopt);
}

}  // namespace vl::app
