#include "health/FileTextViewModel.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <exception>
#include <utility>

#include "health/FileRoute.h"
#include "health/FileSize.h"
#include "health/ServerSheet.h"
#include "link/HelperRunner.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

// A short write (a disk that fills up) says nothing by itself: writing on brings the
// system's reason into the file's error text.
bool writeAll(QSaveFile& file, const QByteArray& data) {
  qint64 done = 0;
  while (done < data.size()) {
    const qint64 n = file.write(data.constData() + done, data.size() - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

FileTextViewModel::FileTextViewModel(std::shared_ptr<HostLink> link, QString path, QObject* parent)
    : QObject(parent), link_(std::move(link)), path_(std::move(path)), title_(oneLine(lastPathComponent(path_))) {}

FileTextViewModel::~FileTextViewModel() = default;

QString FileTextViewModel::proposedName() const { return lastPathComponent(path_); }

QUrl FileTextViewModel::proposedFolder() const {
  // the downloads folder may be named and yet not exist: the dialog lists what is there
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return QUrl::fromLocalFile(folder);
}

QUrl FileTextViewModel::proposedFile() const {
  return QUrl::fromLocalFile(QDir(proposedFolder().toLocalFile()).filePath(proposedName()));
}

QVariant FileTextViewModel::noteValue() const { return note_ ? QVariant(*note_) : QVariant(); }

QVariant FileTextViewModel::problemValue() const { return problem_ ? QVariant(*problem_) : QVariant(); }

void FileTextViewModel::appeared() {
  ++showing_;
  inView_ = true;
  ServerSheet::start(read(this, showing_));
}

void FileTextViewModel::hidden() {
  ++showing_;
  inView_ = false;
}

void FileTextViewModel::disappeared() {
  hidden();
  gone_ = true;
  exported_.clear();
}

void FileTextViewModel::download() { ServerSheet::start(downloadTo(this)); }

QCoro::Task<void> FileTextViewModel::load() { return read(this, showing_); }

QCoro::Task<void> FileTextViewModel::fetch() { return downloadTo(this); }

bool FileTextViewModel::current(const QPointer<FileTextViewModel>& page, uint64_t showing) {
  return alive(page) && page->inView_ && page->showing_ == showing;
}

QCoro::Task<void> FileTextViewModel::read(QPointer<FileTextViewModel> page, uint64_t showing) {
  if (!current(page, showing)) co_return;
  const std::shared_ptr<HostLink> link = page->link_;
  const QString arguments = QStringLiteral("fs read -path ") + q(page->path_);
  std::optional<RemoteFile> file;
  std::exception_ptr failure;
  try {
    file = co_await link->helper<RemoteFile>(arguments);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!current(page, showing)) co_return;
  if (failure) {
    page->note_ = failureText(failure);
  } else if (file->kind == QLatin1String("text")) {
    page->text_ = file->text.value_or(QString());
  } else if (file->kind == QLatin1String("large")) {
    page->note_ = QStringLiteral("Too large to show here (") + fileSizeText(file->size) + QStringLiteral(").");
  } else {
    page->note_ = QString::fromLatin1(kNotText);
  }
  emit page->loaded();
}

QCoro::Task<void> FileTextViewModel::downloadTo(QPointer<FileTextViewModel> page) {
  if (!alive(page)) co_return;
  const std::shared_ptr<HostLink> link = page->link_;
  const QString path = page->path_;
  if (page->problem_) {
    page->problem_.reset();
    emit page->changed();
  }
  std::optional<QByteArray> bytes;
  std::exception_ptr failure;
  try {
    bytes = co_await link->download(path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(page)) co_return;
  if (failure) {
    page->problem_ = failureText(failure);
    emit page->changed();
    co_return;
  }
  page->exported_.push_back(std::move(*bytes));
  emit page->changed();
  // the dialog is already open for earlier bytes: these wait for it to finish
  if (page->exported_.size() == 1) emit page->offerSave();
}

bool FileTextViewModel::saveTo(const QString& localPath) {
  if (exported_.empty()) return false;
  const QByteArray data = exported_.front();
  QSaveFile file(localPath);
  // commit() puts it all into place or leaves whatever was there before
  QString reason;
  bool ok = false;
  // unbuffered, so a failed write reports the system's own reason (a full disk, say)
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    reason = file.errorString();
  } else if (!writeAll(file, data)) {
    reason = file.errorString();
    file.cancelWriting();
  } else if (!file.commit()) {
    reason = file.errorString();
  } else {
    ok = true;
  }
  if (!ok) problem_ = QString::fromLatin1(kSaveFailedPrefix) + (reason.isEmpty() ? QStringLiteral("unknown error") : reason);
  nextOffer();
  return ok;
}

void FileTextViewModel::save(const QUrl& file) { saveTo(file.toLocalFile()); }

void FileTextViewModel::saveInto(const QUrl& folder, const QString& name) {
  saveTo(QDir(folder.toLocalFile()).filePath(name));
}

void FileTextViewModel::saveCancelled() { nextOffer(); }

void FileTextViewModel::nextOffer() {
  if (!exported_.empty()) exported_.pop_front();
  emit changed();
  if (!exported_.empty()) emit offerSave();
}

}  // namespace vl::app
