#include "health/FolderViewModel.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <utility>

#include "health/FileSize.h"
#include "health/ServerSheet.h"
#include "link/FileRecords.h"
#include "link/HelperRunner.h"
#include "link/HostCommands.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

QVariantMap rowOf(const RemoteEntry& e) {
  QVariantMap row;
  row.insert(QStringLiteral("name"), oneLine(e.name));
  row.insert(QStringLiteral("dir"), e.dir);
  row.insert(QStringLiteral("symbol"), e.dir ? QStringLiteral("folder.fill") : QStringLiteral("doc.text"));
  row.insert(QStringLiteral("tint"), e.dir ? QStringLiteral("accent") : QStringLiteral("secondary"));
  row.insert(QStringLiteral("size"), e.dir ? QString() : fileSizeText(e.size));
  return row;
}

}  // namespace

FolderViewModel::FolderViewModel(std::shared_ptr<HostLink> link, QString path, QString title, QObject* parent)
    : QObject(parent), link_(std::move(link)), path_(std::move(path)), title_(oneLine(title)) {}

FolderViewModel::~FolderViewModel() = default;

QVariant FolderViewModel::noteValue() const { return note_ ? QVariant(*note_) : QVariant(); }

void FolderViewModel::setPicking(bool v) {
  if (picking_ == v) return;
  picking_ = v;
  emit changed();
}

FileRoute FolderViewModel::routeAt(int index) const {
  if (!entries_ || index < 0 || index >= entries_->size()) return {};
  const RemoteEntry& e = entries_->at(index);
  return FileRoute{joinPath(path_, e.name), e.dir};
}

QVariantMap FolderViewModel::route(int index) const {
  const FileRoute r = routeAt(index);
  return QVariantMap{{QStringLiteral("path"), r.path}, {QStringLiteral("dir"), r.dir}};
}

void FolderViewModel::appeared() {
  ++showing_;
  inView_ = true;
  ServerSheet::start(list(this, showing_));
}

void FolderViewModel::hidden() {
  ++showing_;
  inView_ = false;
}

void FolderViewModel::disappeared() {
  hidden();
  gone_ = true;
}

void FolderViewModel::picked(const QUrl& file) {
  setPicking(false);
  ServerSheet::start(upload(file.toLocalFile()));
}

QVariant FolderViewModel::replaceQuestionValue() const { return optionalText(replaceQuestion_); }

void FolderViewModel::askToReplace(const QString& localPath) {
  waitingUpload_ = localPath;
  replaceQuestion_ = oneLine(QFileInfo(localPath).fileName()) + QString::fromLatin1(kReplaceQuestion);
  emit changed();
}

void FolderViewModel::replaceConfirmed() {
  if (!replaceQuestion_) return;
  const QString localPath = std::exchange(waitingUpload_, QString());
  replaceQuestion_.reset();
  emit changed();
  ServerSheet::start(uploadReplacing(localPath));
}

void FolderViewModel::replaceCancelled() {
  if (!replaceQuestion_) return;
  waitingUpload_.clear();
  replaceQuestion_.reset();
  emit changed();
}

QCoro::Task<void> FolderViewModel::upload(QString localPath) {
  QPointer<FolderViewModel> page(this);
  // the listing already shows one: asked before a byte is read or sent
  const QString name = QFileInfo(localPath).fileName();
  if (entries_)
    for (const RemoteEntry& e : *entries_)
      if (!e.dir && e.name == name) {
        askToReplace(localPath);
        co_return;
      }
  co_await send(page, std::move(localPath), false);
}

QCoro::Task<void> FolderViewModel::uploadReplacing(QString localPath) { return send(this, std::move(localPath), true); }

QCoro::Task<void> FolderViewModel::load() { return list(this, showing_); }

bool FolderViewModel::current(const QPointer<FolderViewModel>& page, uint64_t showing) {
  return alive(page) && page->inView_ && page->showing_ == showing;
}

void FolderViewModel::setEntries(QList<RemoteEntry> entries) {
  rows_.clear();
  rows_.reserve(entries.size());
  for (const RemoteEntry& e : entries) rows_.push_back(rowOf(e));
  entries_ = std::move(entries);
  emit entriesChanged();
}

void FolderViewModel::setNote(std::optional<QString> note) {
  note_ = std::move(note);
  emit changed();
}

QCoro::Task<void> FolderViewModel::list(QPointer<FolderViewModel> page, uint64_t showing) {
  if (!current(page, showing)) co_return;
  // the page's own reference: the call goes on when the page has gone
  const std::shared_ptr<HostLink> link = page->link_;
  const QString arguments = QStringLiteral("fs list -path ") + q(page->path_);
  std::optional<FolderListing> reply;
  std::exception_ptr failure;
  try {
    reply = co_await link->helper<FolderListing>(arguments);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!current(page, showing)) co_return;
  if (failure) {
    // a list already shown stays, with the error under it
    page->setNote(failureText(failure));
    co_return;
  }
  page->setEntries(std::move(reply->entries));
  page->setNote(reply->truncated ? std::optional<QString>(QString::fromLatin1(kTruncatedNote)) : std::nullopt);
}

QCoro::Task<void> FolderViewModel::send(QPointer<FolderViewModel> page, QString localPath, bool replace) {
  if (!alive(page)) co_return;
  const std::shared_ptr<HostLink> link = page->link_;
  const QFileInfo info(localPath);
  // Checked before anything is read: a huge file must not fill this computer's memory
  // only for the host agent to refuse it. A pipe or a device would block the read.
  if (info.exists() && !info.isFile()) {
    page->setNote(QString::fromLatin1(kNotAFileNote));
    co_return;
  }
  if (info.exists() && info.size() > kUploadLimitBytes) {
    page->setNote(QString::fromLatin1(kTooLargeNote));
    co_return;
  }
  QByteArray data;
  {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
      page->setNote(file.errorString());
      co_return;
    }
    // One byte past the limit tells a file that grew since it was measured.
    data = file.read(kUploadLimitBytes + 1);
    if (file.error() != QFileDevice::NoError) {
      page->setNote(file.errorString());
      co_return;
    }
    if (data.size() > kUploadLimitBytes) {
      page->setNote(QString::fromLatin1(kTooLargeNote));
      co_return;
    }
  }
  const QString target = joinPath(page->path_, info.fileName());
  std::exception_ptr failure;
  try {
    // the bytes go with the call and are released when it ends, either way
    co_await link->upload(std::exchange(data, QByteArray()), target, replace);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(page)) co_return;
  if (failure) {
    const QString text = failureText(failure);
    // one of that name arrived on the server after the listing: asked now, kept meanwhile
    if (!replace && text == QLatin1String(kUploadWouldReplace)) {
      page->askToReplace(localPath);
      if (page->inView_) co_await list(page, page->showing_);
      co_return;
    }
    page->setNote(text);
    co_return;
  }
  // the new file shows once the folder is listed again; out of view, the next showing lists it
  if (page->inView_) co_await list(page, page->showing_);
}

}  // namespace vl::app
