// The file page of the files sheet: the file's text, or a message instead of it, read
// through the server's link, and "Download", which fetches the file's bytes and offers them
// to the save dialog. A page starts with no text, no note, no problem and nothing to save.
//
// A download streams into a temporary file with no name (so that nothing is left behind when
// it fails, is stopped or the app dies) in the folder the save dialog proposes: it holds one
// chunk in memory whatever the file's size. Saved on the same file system the file is only
// renamed into place, else copied beside the chosen file first; an existing file there stays
// until the new one is complete.
//
// The load belongs to the page's showing (its answer is dropped once the page has left the
// view); a download belongs to no showing and runs to its end. Each press downloads on its
// own; finished downloads wait their turn for the save dialog, one at a time. A failed
// download or save shows as the page's problem line, which stays visible over the text.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vl::app {

class HostLink;

class FileTextViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a file page is made by the program")
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  // The file name the save dialog proposes (the path's last component, as it is).
  Q_PROPERTY(QString proposedName READ proposedName CONSTANT)
  // Where the save dialog starts: the downloads folder when there is one, else the home
  // folder (none is made), and the proposed name in it.
  Q_PROPERTY(QUrl proposedFolder READ proposedFolder CONSTANT)
  Q_PROPERTY(QUrl proposedFile READ proposedFile CONSTANT)
  Q_PROPERTY(bool hasText READ hasText NOTIFY loaded)
  Q_PROPERTY(QString text READ textValue NOTIFY loaded)
  // A message instead of the text, or the load's error; undefined when there is none.
  Q_PROPERTY(QVariant note READ noteValue NOTIFY loaded)
  // The last failed download or save; undefined when there is none.
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  // Downloaded bytes are waiting for the save dialog.
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  // Downloads are running; how many bytes of them have come, and of how many (-1: unknown).
  Q_PROPERTY(bool downloading READ downloading NOTIFY progressed)
  Q_PROPERTY(qint64 received READ received NOTIFY progressed)
  Q_PROPERTY(qint64 expected READ expected NOTIFY progressed)
  // "Downloading: 12.3 MB of 1.07 GB" (without " of …" while the size is unknown).
  Q_PROPERTY(QString progressText READ progressText NOTIFY progressed)

 public:
  static constexpr const char* kNotText = "Not a text file.";
  static constexpr const char* kSaveFailedPrefix = "Could not save the file: ";

  FileTextViewModel(std::shared_ptr<HostLink> link, QString path, QObject* parent = nullptr);
  ~FileTextViewModel() override;

  const QString& path() const { return path_; }
  const QString& title() const { return title_; }
  QString proposedName() const;
  QUrl proposedFolder() const;
  QUrl proposedFile() const;
  bool hasText() const { return text_.has_value(); }
  const std::optional<QString>& text() const { return text_; }
  QString textValue() const { return text_.value_or(QString()); }
  const std::optional<QString>& note() const { return note_; }
  const std::optional<QString>& problem() const { return problem_; }
  QVariant noteValue() const;
  QVariant problemValue() const;
  bool exporting() const { return !exported_.empty(); }
  // The bytes the open save dialog writes, read from their file; empty when none waits.
  QByteArray exported() const;
  int64_t exportedSize() const;
  bool downloading() const { return !running_.empty(); }
  qint64 received() const;
  qint64 expected() const;
  QString progressText() const;

  Q_INVOKABLE void appeared();
  Q_INVOKABLE void hidden();
  Q_INVOKABLE void disappeared();

  // "Download": starts one more download.
  Q_INVOKABLE void download();
  // The save dialog chose `file`: writes the waiting bytes there whole or not at all.
  Q_INVOKABLE void save(const QUrl& file);
  // The same for a folder and a file name in it, as the save panel gives them.
  Q_INVOKABLE void saveInto(const QUrl& folder, const QString& name);
  // The save dialog was cancelled: the waiting bytes are dropped.
  Q_INVOKABLE void saveCancelled();
  // Stops the running downloads; what they fetched goes, nothing is saved.
  Q_INVOKABLE void stopDownloads();

  // Awaitable forms for tests and benchmarks.
  QCoro::Task<void> load();
  QCoro::Task<void> fetch();
  // Writes the waiting bytes to `localPath`; true when they are all there.
  bool saveTo(const QString& localPath);

 signals:
  // the text or the note (apart, so a download leaves the text and its selection as they are)
  void loaded();
  void changed();
  // Bytes are ready for the save dialog: it opens now.
  void offerSave();
  // A download started, ended, or its bytes moved on (at most about ten times a second).
  void progressed();

 private:
  static QCoro::Task<void> read(QPointer<FileTextViewModel> page, uint64_t showing);
  static QCoro::Task<void> downloadTo(QPointer<FileTextViewModel> page);
  static bool alive(const QPointer<FileTextViewModel>& page) { return page && !page->gone_; }
  static bool current(const QPointer<FileTextViewModel>& page, uint64_t showing);
  // The dialog is done with the front bytes: the next waiting ones, if any, are offered.
  void nextOffer();

  std::shared_ptr<HostLink> link_;
  QString path_;
  QString title_;
  std::optional<QString> text_;
  std::optional<QString> note_;
  std::optional<QString> problem_;
  struct Fetched;
  struct Running;
  std::deque<std::shared_ptr<Fetched>> exported_;
  std::vector<std::shared_ptr<Running>> running_;
  std::optional<int64_t> size_;  // the file's size as its read gave it
  bool inView_ = false;
  bool gone_ = false;
  uint64_t showing_ = 0;
};

}  // namespace vl::app
