#include "health/FileTextViewModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "health/FileRoute.h"
#include "health/FileSize.h"
#include "health/ServerSheet.h"
#include "link/CancelFlag.h"
#include "link/HelperRunner.h"
#include "link/HostCommands.h"
#include "store/FileIO.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

// The system's reason for a failed write to disk (a full disk says "No space left on device").
class DiskError : public std::runtime_error {
 public:
  explicit DiskError(int code) : std::runtime_error(std::strerror(code)) {}
};

void writeChunk(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DiskError(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Copies the whole of `from` into `to` (both open), from the start.
int copyFile(int from, int to) {
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(from, &at, to, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    try {
      writeChunk(to, buf.data(), static_cast<size_t>(n));
    } catch (const DiskError&) {
      return errno;
    }
    at += n;
  }
}

// The mode a new file gets from the user's umask; a file it replaces keeps its own.
mode_t modeFor(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// One download's bytes waiting for the save dialog, in their nameless temporary file.
struct FileTextViewModel::Fetched {
  fileio::Fd staging;  // the folder of a file that has a name (where nameless ones cannot be)
  fileio::TempFile file;
  int64_t size = 0;
};

// A download under way.
struct FileTextViewModel::Running {
  std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
  int64_t received = 0;
};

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

QByteArray FileTextViewModel::exported() const {
  if (exported_.empty()) return QByteArray();
  const Fetched& f = *exported_.front();
  QByteArray out(static_cast<qsizetype>(f.size), '\0');
  qsizetype done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(f.file.fd.get(), out.data() + done, static_cast<size_t>(out.size() - done), done);
    if (n <= 0) return QByteArray();
    done += n;
  }
  return out;
}

int64_t FileTextViewModel::exportedSize() const { return exported_.empty() ? 0 : exported_.front()->size; }

qint64 FileTextViewModel::received() const {
  qint64 n = 0;
  for (const auto& r : running_) n += r->received;
  return n;
}

QString FileTextViewModel::progressText() const {
  if (running_.empty()) return QString();
  const qint64 total = expected();
  return QStringLiteral("Downloading: ") + fileSizeText(received()) +
         (total >= 0 ? QStringLiteral(" of ") + fileSizeText(total) : QString());
}

qint64 FileTextViewModel::expected() const {
  if (!size_ || running_.empty()) return -1;
  return *size_ * static_cast<qint64>(running_.size());
}

void FileTextViewModel::stopDownloads() {
  for (const auto& r : running_) r->cancel->cancel();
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
  } else if (page->size_ = file->size; file->kind == QLatin1String("text")) {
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
  // The bytes go where the save dialog starts, so that the save is a rename; the system's
  // temporary folder when that folder takes no file.
  auto fetched = std::make_shared<Fetched>();
  for (const QString& folder : {page->proposedFolder().toLocalFile(), QDir::tempPath()}) {
    fetched->staging = fileio::Fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fetched->staging) continue;
    // what a download of a killed app left where nameless files cannot be made
    fileio::removeStaleTemps(fetched->staging.get());
    fetched->file = fileio::makeTempFile(fetched->staging.get());
    if (fetched->file.fd) break;
  }
  if (!fetched->file.fd) {
    page->problem_ = QString::fromLatin1(kSaveFailedPrefix) + QString::fromLocal8Bit(std::strerror(fetched->file.error));
    emit page->changed();
    co_return;
  }

  auto running = std::make_shared<Running>();
  page->running_.push_back(running);
  emit page->progressed();
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  const int fd = fetched->file.fd.get();
  auto sink = [page, running, timer, fd](const QByteArray& chunk) {
    writeChunk(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
    const bool first = running->received == 0;
    running->received += chunk.size();
    if ((first || timer->elapsed() >= 100) && page) {
      timer->restart();
      emit page->progressed();
    }
  };
  std::exception_ptr failure;
  try {
    fetched->size = co_await link->streamDownload(path, std::move(sink), running->cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(page)) co_return;
  std::erase(page->running_, running);
  emit page->progressed();
  if (failure) {
    // the nameless file goes with its fd
    try {
      std::rethrow_exception(failure);
    } catch (const DownloadCancelled&) {
      co_return;
    } catch (const DiskError& e) {
      page->problem_ = QString::fromLatin1(kSaveFailedPrefix) + QString::fromLocal8Bit(e.what());
    } catch (...) {
      page->problem_ = failureText(failure);
    }
    emit page->changed();
    co_return;
  }
  page->exported_.push_back(std::move(fetched));
  emit page->changed();
  // the dialog is already open for earlier bytes: these wait for it to finish
  if (page->exported_.size() == 1) emit page->offerSave();
}

bool FileTextViewModel::saveTo(const QString& localPath) {
  if (exported_.empty()) return false;
  const std::shared_ptr<Fetched> fetched = exported_.front();
  const QFileInfo info(localPath);
  const std::string name = QFile::encodeName(info.fileName()).toStdString();
  int err = 0;
  fileio::Fd dir(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) err = errno;
  if (err == 0 && name.empty()) err = EISDIR;
  if (err == 0) {
    const mode_t mode = modeFor(dir.get(), name);
    // a nameless file is named in the folder it goes to, then renamed over the chosen name
    if (fetched->file.name.empty()) fetched->file.dir = dir.get();
    err = fileio::placeWritten(fetched->file, dir.get(), name, mode);
    if (err == EXDEV) {
      // another file system: a copy beside the chosen file, put in place once complete
      fileio::TempFile copy = fileio::makeTempFile(dir.get());
      err = copy.fd ? copyFile(fetched->file.fd.get(), copy.fd.get()) : copy.error;
      if (err == 0) {
        err = fileio::placeWritten(copy, dir.get(), name, mode);
      } else if (!copy.name.empty()) {
        ::unlinkat(dir.get(), copy.name.c_str(), 0);
      }
    }
  }
  const bool ok = err == 0;
  if (!ok) problem_ = QString::fromLatin1(kSaveFailedPrefix) + QString::fromLocal8Bit(std::strerror(err));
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
