// One folder page of the files sheet: the folder's listing through the server's link and
// the upload of a file of this computer into it. A page starts with no entries and no note.
//
// The listing runs each time the page comes into view (appeared()) and belongs to that
// showing: once the page leaves the view (hidden()) or goes (disappeared()) its answer is
// dropped. An upload belongs to no showing and runs to its end; it changes the page only
// while the page exists. Listings and uploads may overlap: the last to finish sets the state.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

#include "health/FileRoute.h"
#include "link/FileRecords.h"

namespace vl::app {

class HostLink;

class FolderViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a folder page is made by the program")
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  // Whether a listing has arrived (entries are present, maybe none).
  Q_PROPERTY(bool listed READ listed NOTIFY entriesChanged)
  // One map per entry, in the host agent's order: name (one line), dir, symbol, tint
  // ("accent" or "secondary") and size (the file-size text; empty for a folder).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY entriesChanged)
  // The error or truncation text; undefined when there is none.
  Q_PROPERTY(QVariant note READ noteValue NOTIFY changed)
  // The file picker is open.
  Q_PROPERTY(bool picking READ picking WRITE setPicking NOTIFY changed)
  // The question before a picked file replaces one of the same name on the server;
  // undefined while nothing waits for an answer.
  Q_PROPERTY(QVariant replaceQuestion READ replaceQuestionValue NOTIFY changed)

 public:
  static constexpr const char* kTruncatedNote = "This folder is very large. Only the first part is shown.";
  // The host agent takes at most this much; a larger file is refused before it is read.
  static constexpr int64_t kUploadLimitBytes = 64 * 1024 * 1024;
  static constexpr const char* kTooLargeNote = "This file is too large to upload. The limit is 64 MiB.";
  static constexpr const char* kNotAFileNote = "Only a regular file can be uploaded.";
  // The replace question: the name, then this.
  static constexpr const char* kReplaceQuestion = " is already in this folder on the server. Replace it?";

  FolderViewModel(std::shared_ptr<HostLink> link, QString path, QString title, QObject* parent = nullptr);
  ~FolderViewModel() override;

  const QString& path() const { return path_; }
  const QString& title() const { return title_; }
  const std::optional<QList<RemoteEntry>>& entries() const { return entries_; }
  const std::optional<QString>& note() const { return note_; }
  bool listed() const { return entries_.has_value(); }
  const QVariantList& rows() const { return rows_; }
  QVariant noteValue() const;
  bool picking() const { return picking_; }
  void setPicking(bool v);

  // What the row at `index` opens; an index out of range gives an empty path.
  FileRoute routeAt(int index) const;
  // The same for QML: {path, dir}.
  Q_INVOKABLE QVariantMap route(int index) const;

  // The page came into view: lists the folder for this showing.
  Q_INVOKABLE void appeared();
  // The page left the view (another page covers it): the running listing's answer is dropped.
  Q_INVOKABLE void hidden();
  // The page is gone: nothing changes it any more.
  Q_INVOKABLE void disappeared();

  // "Upload": opens the picker.
  Q_INVOKABLE void pickFile() { setPicking(true); }
  // The picker's answer: a file sends it into this folder; a cancel changes nothing else.
  Q_INVOKABLE void picked(const QUrl& file);
  Q_INVOKABLE void pickCancelled() { setPicking(false); }
  // The answers to the replace question: the waiting file replaces the server's, or
  // nothing is sent.
  Q_INVOKABLE void replaceConfirmed();
  Q_INVOKABLE void replaceCancelled();

  const std::optional<QString>& replaceQuestion() const { return replaceQuestion_; }
  QVariant replaceQuestionValue() const;

  // Sends the local file at `localPath` into this folder under its own name, then lists
  // the folder again (failures go into the note). A file of that name on the server (in
  // the listing, or found there when the bytes arrive) is not replaced: the replace
  // question waits for an answer instead. Awaitable for tests and benchmarks.
  QCoro::Task<void> upload(QString localPath);
  // The same once the user said Replace.
  QCoro::Task<void> uploadReplacing(QString localPath);
  // One listing for the current showing; awaitable for tests.
  QCoro::Task<void> load();

 signals:
  // the rows (apart, so a note or the picker leaves the list as it is)
  void entriesChanged();
  void changed();

 private:
  static QCoro::Task<void> list(QPointer<FolderViewModel> page, uint64_t showing);
  static QCoro::Task<void> send(QPointer<FolderViewModel> page, QString localPath, bool replace);
  // Waits for the user's answer before `localPath` replaces the server's file.
  void askToReplace(const QString& localPath);
  // Whether an answer for `showing` may still change the page.
  static bool current(const QPointer<FolderViewModel>& page, uint64_t showing);
  static bool alive(const QPointer<FolderViewModel>& page) { return page && !page->gone_; }
  void setEntries(QList<RemoteEntry> entries);
  void setNote(std::optional<QString> note);

  std::shared_ptr<HostLink> link_;
  QString path_;
  QString title_;
  std::optional<QList<RemoteEntry>> entries_;
  QVariantList rows_;
  std::optional<QString> note_;
  bool picking_ = false;
  std::optional<QString> replaceQuestion_;
  QString waitingUpload_;  // the local file the question is about
  bool inView_ = false;
  bool gone_ = false;
  // Counts the showings; a listing keeps the one it was started for.
  uint64_t showing_ = 0;
};

}  // namespace vl::app
