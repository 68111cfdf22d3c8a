/*
 * Shows a project folder's uncommitted changes, saves them as one commit and pushes the commits
 * made here. commit() and push() set flags and start a static coroutine, which does the remote
 * work and writes the outcome back. Each coroutine holds its own reference to the link and tests
 * the sheet again after every wait, because the sheet may be deleted meanwhile. working_ is the
 * gate commit and push share: set before the coroutine starts, cleared as its last change. A
 * commit sets canPush_ and then reloads the status, whose remote can still withdraw the push.
 */
#include "health/ChangesSheetModel.h"
#include "bridge/Blank.h"

#include <QVariantMap>

#include <exception>
#include <utility>

#include "health/DiffViewModel.h"
#include "link/HelperRunner.h"
#include "sessions/SessionTarget.h"
#include "store/Shell.h"

namespace vl::app {

// A code without a case of its own falls to MOD, so " M" and a two-letter code such as "AM" both
// show as modified.
ChangeBadge changeBadge(const QString& status) {
  if (status == QLatin1String("??")) return {QStringLiteral("NEW"), QStringLiteral("green")};
  if (status == QLatin1String("A")) return {QStringLiteral("ADD"), QStringLiteral("green")};
  if (status == QLatin1String("D")) return {QStringLiteral("DEL"), QStringLiteral("red")};
  if (status == QLatin1String("R")) return {QStringLiteral("REN"), QStringLiteral("orange")};
  return {QStringLiteral("MOD"), QStringLiteral("orange")};
}

bool hasMessageText(const QString& message) {
  // tabs and the space separators only: a line break is content here
  for (const QChar c : message)
    if (!isTabOrSpace(c)) return true;
  return false;
}

ChangesSheetModel::ChangesSheetModel(std::shared_ptr<HostLink> link, QString dir, QString title, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Changes in ") + title, 620, 460, parent), dir_(std::move(dir)) {}

ChangesSheetModel::~ChangesSheetModel() = default;

std::unique_ptr<ChangesSheetModel> ChangesSheetModel::forSession(const SessionTarget& target,
                                                                 std::shared_ptr<HostLink> link) {
  if (!target.path || target.path->isEmpty() || !link) return nullptr;
  return std::make_unique<ChangesSheetModel>(std::move(link), *target.path, target.projectName());
}

// Rows keep the positions of status_->files with none skipped, because openDiff() takes a row's
// index straight into that list.
QVariantList ChangesSheetModel::filesValue() const {
  QVariantList out;
  if (!status_) return out;
  for (const GitStatus::File& f : status_->files) {
    const ChangeBadge badge = changeBadge(f.status);
    QVariantMap row{{QStringLiteral("path"), f.from ? *f.from + QStringLiteral(" \u2192 ") + f.path : f.path},
                    {QStringLiteral("status"), f.status},
                    {QStringLiteral("badge"), badge.text},
                    {QStringLiteral("tint"), badge.tint}};
    if (f.binary) row.insert(QStringLiteral("leftOut"), true);
    out << row;
  }
  return out;
}

bool ChangesSheetModel::hasCommittable() const {
  if (!status_) return false;
  for (const GitStatus::File& f : status_->files)
    if (!f.binary) return true;
  return false;
}

QString ChangesSheetModel::commitScope() const {
  if (!status_ || status_->files.isEmpty()) return QString();
  // Asked before the loop below, which would otherwise give the mixed text to a list of nothing
  // but binaries. With one text file and one new binary, the loop finds the binary and says it is
  // left out.
  if (!hasCommittable()) return QString::fromLatin1(kOnlyBinaries);
  for (const GitStatus::File& f : status_->files)
    if (f.binary) return QString::fromLatin1(kCommitLeavesBinaries);
  return QString::fromLatin1(kCommitTakesAll);
}

// Without a status canPush_ decides alone; only a status whose remote equals false takes the offer
// back.
bool ChangesSheetModel::offersPush() const { return canPush_ && !(status_ && status_->remote == false); }

QVariant ChangesSheetModel::problemValue() const { return optionalText(problem_); }

QVariant ChangesSheetModel::resultValue() const { return optionalText(result_); }

bool ChangesSheetModel::canCommit() const { return !working_ && hasCommittable() && hasMessageText(message_); }

bool ChangesSheetModel::showsBar() const {
  // The result counts by itself: after a commit that empties the list of a project with no remote,
  // it is what keeps the bar and its text up.
  return status_ && (!status_->files.isEmpty() || offersPush() || result_);
}

void ChangesSheetModel::setMessage(const QString& v) {
  if (message_ == v) return;
  message_ = v;
  emit changed();
}

void ChangesSheetModel::setConfirmPush(bool v) {
  if (confirmPush_ == v) return;
  confirmPush_ = v;
  emit changed();
}

QCoro::Task<void> ChangesSheetModel::loadStatus(QPointer<ChangesSheetModel> sheet) {
  if (!alive(sheet)) co_return;
  const std::shared_ptr<HostLink> link = sheet->link();
  std::optional<GitStatus> status;
  std::exception_ptr failure;
  try {
    status = co_await link->helper<GitStatus>(QStringLiteral("git status -dir ") + q(sheet->dir_));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(sheet)) co_return;
  // a failed read keeps the list that was there
  if (failure)
    sheet->problem_ = failureText(failure);
  else
    sheet->status_ = std::move(status);
  emit sheet->changed();
}

void ChangesSheetModel::appeared() {
  if (shown_) return;
  // Set before the read starts, so showing the sheet again starts no second read; later reads come
  // from runCommit().
  shown_ = true;
  start(loadStatus(this));
}

void ChangesSheetModel::commit() {
  const QString text = message_.trimmed();
  // trimmed() also takes off line breaks, so a message of line breaks alone, which
  // hasMessageText() counts as content, stops here.
  if (text.isEmpty() || working_) return;
  working_ = true;
  emit changed();
  start(runCommit(this, text));
}

// Reads the sheet before any test of it, so it has to be started with a live one, as commit()
// does.
QCoro::Task<void> ChangesSheetModel::runCommit(QPointer<ChangesSheetModel> sheet, QString message) {
  // the link and the folder are the operation's own: the commit goes on when the sheet goes
  const std::shared_ptr<HostLink> link = sheet->link();
  const QString dir = sheet->dir_;
  std::exception_ptr failure;
  try {
    co_await link->commit(dir, message, kWriteTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(sheet)) co_return;
  if (failure) {
    // The message is left as typed on this path, so the same text can be committed again.
    sheet->result_ = failureText(failure);
    sheet->failed_ = true;
    sheet->working_ = false;
    emit sheet->changed();
    co_return;
  }
  sheet->message_.clear();
  sheet->result_ = QString::fromLatin1(kSaved);
  sheet->failed_ = false;
  // Stays true whatever the reload brings; offersPush() weighs the remote separately.
  sheet->canPush_ = true;
  emit sheet->changed();
  // still working: nothing starts before the list is fresh
  co_await loadStatus(sheet);
  if (!alive(sheet)) co_return;
  // no Push then: the line says why
  if (sheet->status_ && sheet->status_->remote == false) sheet->result_ = QString::fromLatin1(kSavedNoRemote);
  sheet->working_ = false;
  emit sheet->changed();
}

void ChangesSheetModel::push() {
  // Comes before the gate, so the confirmation closes even when a running operation turns the push
  // away.
  setConfirmPush(false);
  if (working_) return;
  working_ = true;
  emit changed();
  start(runPush(this));
}

QCoro::Task<void> ChangesSheetModel::runPush(QPointer<ChangesSheetModel> sheet) {
  const std::shared_ptr<HostLink> link = sheet->link();
  const QString dir = sheet->dir_;
  std::exception_ptr failure;
  try {
    co_await link->helper<GitDone>(QStringLiteral("git push -dir ") + q(dir), std::nullopt, kWriteTimeoutMs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(sheet)) co_return;
  if (failure) {
    // Push stays offered, so the user can try again
    sheet->result_ = failureText(failure);
    sheet->failed_ = true;
  } else {
    sheet->result_ = QStringLiteral("Pushed.");
    sheet->failed_ = false;
    sheet->canPush_ = false;
  }
  sheet->working_ = false;
  emit sheet->changed();
}

QObject* ChangesSheetModel::openDiff(int index) {
  if (!status_ || index < 0 || index >= status_->files.size()) return nullptr;
  return new DiffViewModel(link(), dir_, status_->files.at(index), this);
}

void ChangesSheetModel::releaseDiff(QObject* diff) {
  // Null, an object of another type or a page with another parent is ignored, so a page is ended
  // only by the sheet that owns it.
  if (auto* page = qobject_cast<DiffViewModel*>(diff); page && page->parent() == this) {
    page->disappeared();
    page->deleteLater();
  }
}

}  // namespace vl::app
