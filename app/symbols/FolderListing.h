// What one local folder holds, for the app's file panel: its entries (folders first, then
// files, each by name ignoring case), kept up to date while the folder changes on disk.
// The listing is made in one pass from the folder it names, so the folder shown and the
// rows under it can never be of two different folders.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace vl::app {

class FolderListing : public QObject {
  Q_OBJECT
  Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
  Q_PROPERTY(QString path READ path NOTIFY folderChanged)
  Q_PROPERTY(QUrl parentFolder READ parentFolder NOTIFY folderChanged)
  Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY showHiddenChanged)
  // Wildcards a file's name must match (folders always show); empty: every file.
  Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
  // [{name, dir, url}], folders first.
  Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
  // Whether the folder is there and could be read.
  Q_PROPERTY(bool readable READ readable NOTIFY entriesChanged)

 public:
  explicit FolderListing(QObject* parent = nullptr);

  QUrl folder() const { return folder_; }
  void setFolder(const QUrl& folder);
  QString path() const;
  QUrl parentFolder() const;
  bool showHidden() const { return showHidden_; }
  void setShowHidden(bool show);
  QStringList nameFilters() const { return nameFilters_; }
  void setNameFilters(const QStringList& filters);
  QVariantList entries() const { return entries_; }
  bool readable() const { return readable_; }

  // The home folder, as a URL.
  Q_INVOKABLE static QUrl home();
  // A typed path as a folder URL: "~" is the home folder, a relative path lies under `base`.
  Q_INVOKABLE static QUrl resolve(const QString& typed, const QUrl& base);
  Q_INVOKABLE static bool isFolder(const QUrl& url);
  // The entry `name` of the folder, taken as a name only ("~" and slashes mean nothing).
  Q_INVOKABLE QUrl urlOf(const QString& name) const;
  // What is there under that name, hidden or not: "", "file" or "folder".
  Q_INVOKABLE QString kindOf(const QString& name) const;

 signals:
  void folderChanged();
  void showHiddenChanged();
  void nameFiltersChanged();
  void entriesChanged();

 private:
  void relist();

  QUrl folder_;
  bool showHidden_ = false;
  QStringList nameFilters_;
  QVariantList entries_;
  bool readable_ = false;
  QFileSystemWatcher watcher_;
};

}  // namespace vl::app
