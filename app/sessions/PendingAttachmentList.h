// The attachments waiting to go with the next chat message, as a list model for the
// composer's chips, and the reading of the photos and files the user picks. Reads run on a
// thread pool of their own, one file after another in pick order, so a huge file or a pipe
// never holds up the window; each result is appended on the GUI thread as soon as its read
// ends, and dropped when the list has gone away meanwhile.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

#include "sessions/Attachments.h"

class QThreadPool;

namespace vl::app {

namespace AttachmentFiles {

// A picked file above this many bytes is left out.
inline constexpr qint64 kFileLimit = 62'914'560;
// At most this many photos of one pick are taken.
inline constexpr int kPhotoLimit = 6;

// The bytes of a regular file, read with one look at its size first: null for anything that
// is not a regular file (a pipe, a device, a folder, a dangling link), that cannot be opened
// or read, that is above `limit` bytes (a negative limit: none) before or during the read,
// or that turns out shorter than it was when the read began. Never reads more than limit + 1
// bytes. Blocking: for the attachment pool.
std::optional<QByteArray> readRegular(const QString& path, qint64 limit);

// The file name extension that matches a photo's bytes: ".jpg", ".png", ".gif", ".webp" or
// ".bmp" by the sniffed image format, and ".jpg" for anything else.
QString photoExtension(const QByteArray& bytes);

// The pool the reads run on, apart from the core queue.
QThreadPool* pool();

}  // namespace AttachmentFiles

// The views know it as the QML type PendingAttachmentList (chat/PendingAttachmentType.h).
class PendingAttachmentList : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // picks whose reads have not all ended yet
  Q_PROPERTY(int loading READ loading NOTIFY loadingChanged)

 public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole };

  explicit PendingAttachmentList(QObject* parent = nullptr);
  ~PendingAttachmentList() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(entries_.size()); }
  int loading() const { return loading_; }
  const QList<PendingAttachment>& entries() const { return entries_; }

  void append(PendingAttachment attachment);
  // Removes every entry with this id; the others keep their order.
  void remove(const QUuid& id);
  // `id` as the model's id role gives it.
  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void clear();

  // The file importer's choice, in pick order: each regular file of at most kFileLimit bytes,
  // named by its last path component. Others are left out without a word.
  Q_INVOKABLE void importFiles(const QList<QUrl>& urls);
  // The image dialog's choice: the first kPhotoLimit files, kept byte for byte, named
  // "photo-" with their place in the pick (from 1) and the extension of their format. What
  // cannot be read is left out and leaves a gap in the numbering.
  Q_INVOKABLE void loadPhotos(const QList<QUrl>& urls);

 signals:
  void countChanged();
  void loadingChanged();

 private:
  friend struct PendingAttachmentLoad;
  void setLoading(int delta);

  QList<PendingAttachment> entries_;
  int loading_ = 0;
};

}  // namespace vl::app
