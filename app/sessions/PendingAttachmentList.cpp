/*
 * Reads picked files on a small thread pool and keeps the results as rows of a list model.
 * importFiles and loadPhotos both start the coroutine PendingAttachmentLoad::run, which awaits one
 * read per file and appends what succeeded, so rows appear one by one while `loading` stays
 * raised. The file reading works on a descriptor and bounds its buffer, since a file can change
 * between the look at its size and the end of the read.
 */
#include "sessions/PendingAttachmentList.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace vl::app {

namespace AttachmentFiles {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::optional<QByteArray> readRegular(const QString& path, qint64 limit) {
  const QByteArray local = QFile::encodeName(path);
  struct stat st {};
  // Looking before opening matters because opening a device or a pipe can itself have effects.
  if (local.isEmpty() || ::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (limit >= 0 && st.st_size > limit) return std::nullopt;
  // O_NONBLOCK: a pipe put in the file's place after the look above must not block the open
  const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Declared only once the open has succeeded, so each return below closes a valid descriptor.
  const FdCloser closer{fd};
  // The path may name another file by now; this look is at the very file that will be read, and
  // its size replaces the earlier one.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (limit >= 0 && st.st_size > limit) return std::nullopt;

  const qint64 expected = st.st_size;
  // one byte past the limit shows a file that grew beyond it
  const qint64 cap = limit >= 0 ? limit + 1 : std::numeric_limits<qsizetype>::max() / 2;
  // one byte more than the size, so a file read whole ends with a read of 0 and no regrowth;
  // made at its exact size (resize would round a large block up to a power of two)
  QByteArray data(qsizetype(std::min(cap, expected + 1)), Qt::Uninitialized);
  qint64 got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got >= cap) break;
      // With a limit of 100 and a file of 10 bytes, the buffer starts at 11. If the file grows and
      // fills it, the next size is min(101, max(22, 65547)) = 101. The new size is always above
      // `got`, so read() is never asked for 0 bytes and a 0 can only mean the end.
      data.resize(qsizetype(std::min(cap, std::max<qint64>(got * 2, got + 65'536))));
    }
    const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += n;
  }
  if (limit >= 0 && got > limit) return std::nullopt;
  if (got < expected) return std::nullopt;  // cut short since the look at its size
  data.truncate(qsizetype(got));
  return data;
}

QString photoExtension(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return QStringLiteral(".jpg");
  // The format comes from the content, so a misleading file name has no effect on the extension.
  const QByteArray format = QImageReader::imageFormat(&buffer);
  if (format == "png") return QStringLiteral(".png");
  if (format == "gif") return QStringLiteral(".gif");
  if (format == "webp") return QStringLiteral(".webp");
  if (format == "bmp") return QStringLiteral(".bmp");
  return QStringLiteral(".jpg");
}

QThreadPool* pool() {
  static QThreadPool* const p = [] {
    auto* made = new QThreadPool;
    // A pick has at most one read outstanding, so two picks can read side by side and a third
    // waits for a free thread.
    made->setMaxThreadCount(2);
    return made;
  }();
  return p;
}

}  // namespace AttachmentFiles

namespace {

struct Loaded {
  QString name;
  QByteArray data;
};

}  // namespace

struct PendingAttachmentLoad {
  // One pick, one file after another; `photos` names each by its place and format.
  static QCoro::Task<void> run(QPointer<PendingAttachmentList> list, QList<QUrl> urls, bool photos) {
    list->setLoading(1);
    for (qsizetype i = 0; i < urls.size(); ++i) {
      const QString path = urls[i].isLocalFile() ? urls[i].toLocalFile() : QString();
      if (path.isEmpty()) continue;
      const QString number = QString::number(i + 1);
      auto read = [path, number, photos]() -> std::optional<Loaded> {
        auto bytes = AttachmentFiles::readRegular(path, photos ? -1 : AttachmentFiles::kFileLimit);
        if (!bytes) return std::nullopt;
        if (!photos) {
          const qsizetype slash = path.lastIndexOf(u'/');
          return Loaded{path.mid(slash + 1), std::move(*bytes)};
        }
        QString name = QStringLiteral("photo-") + number + AttachmentFiles::photoExtension(*bytes);
        return Loaded{std::move(name), std::move(*bytes)};
      };
      std::optional<Loaded> got = co_await QtConcurrent::run(AttachmentFiles::pool(), std::move(read));
      // The list can be destroyed during the await, so this check must come before any use of it;
      // the files still left are then not read.
      if (!list) co_return;  // the chat view went away
      if (got) list->append(PendingAttachment{QUuid::createUuid(), std::move(got->name), std::move(got->data)});
    }
    if (list) list->setLoading(-1);
  }
};

PendingAttachmentList::PendingAttachmentList(QObject* parent) : QAbstractListModel(parent) {}
PendingAttachmentList::~PendingAttachmentList() = default;

int PendingAttachmentList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(entries_.size());
}

QVariant PendingAttachmentList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const PendingAttachment& a = entries_[index.row()];
  switch (role) {
    case IdRole:
      return a.id.toString(QUuid::WithoutBraces);
    case NameRole:
    case Qt::DisplayRole:
      return a.name;
    default:
      return {};
  }
}

QHash<int, QByteArray> PendingAttachmentList::roleNames() const {
  return {{IdRole, "attachmentId"}, {NameRole, "name"}};
}

void PendingAttachmentList::append(PendingAttachment attachment) {
  const int row = int(entries_.size());
  beginInsertRows({}, row, row);
  entries_.append(std::move(attachment));
  endInsertRows();
  emit countChanged();
}

void PendingAttachmentList::remove(const QUuid& id) {
  bool removed = false;
  // Walking from the end keeps the indexes still to be visited valid after a removal.
  for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
    if (entries_[i].id != id) continue;
    beginRemoveRows({}, int(i), int(i));
    entries_.removeAt(i);
    endRemoveRows();
    removed = true;
  }
  if (removed) emit countChanged();
}

void PendingAttachmentList::remove(const QString& id) {
  const QUuid uuid(id);
  // Text that is not a UUID parses to the null id and is ignored.
  if (!uuid.isNull()) remove(uuid);
}

void PendingAttachmentList::clear() {
  if (entries_.isEmpty()) return;
  beginResetModel();
  entries_.clear();
  endResetModel();
  emit countChanged();
}

void PendingAttachmentList::importFiles(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  PendingAttachmentLoad::run(this, urls, false);
}

void PendingAttachmentList::loadPhotos(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return;
  // Cut before the run, so unreadable photos use up places: of 9 picked, the last 3 are not tried
  // even if one of the first 6 fails.
  PendingAttachmentLoad::run(this, urls.mid(0, AttachmentFiles::kPhotoLimit), true);
}

void PendingAttachmentList::setLoading(int delta) {
  // A count rather than a flag, since picks can overlap: two running picks make it 2, and it
  // returns to 0 when both have ended.
  loading_ += delta;
  emit loadingChanged();
}

}  // namespace vl::app
