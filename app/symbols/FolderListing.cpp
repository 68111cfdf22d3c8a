/*
 * Turns a folder URL into a list of name/dir/url rows for QML and rebuilds it whenever the folder,
 * the hidden switch, the name filters or the disk change. Each of these ends in relist(), which
 * reads the folder afresh and replaces all rows at once. Setters return early on an equal value,
 * so a binding that writes back the same value causes no disk read.
 */
#include "FolderListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QVariantMap>

namespace vl::app {

namespace {

// Cleaning makes spellings of one folder equal: "/a/b/" and "/a/./b" both become "/a/b", which the
// comparison in setFolder() relies on.
QString cleanLocal(const QUrl& url) {
  const QString local = url.isLocalFile() ? url.toLocalFile() : url.path();
  return local.isEmpty() ? QString() : QDir::cleanPath(local);
}

void registerFolderListing() { qmlRegisterType<FolderListing>("Velmora.Files", 1, 0, "FolderListing"); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(registerFolderListing)

FolderListing::FolderListing(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { relist(); });
}

void FolderListing::setFolder(const QUrl& folder) {
  const QString local = cleanLocal(folder);
  const QUrl url = local.isEmpty() ? QUrl() : QUrl::fromLocalFile(local);
  if (url == folder_) return;
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  folder_ = url;
  if (!local.isEmpty() && QFileInfo(local).isDir()) watcher_.addPath(local);
  // Listing comes before the signal, so a folderChanged handler already reads the new folder's
  // rows.
  relist();
  emit folderChanged();
}

QString FolderListing::path() const { return cleanLocal(folder_); }

QUrl FolderListing::parentFolder() const {
  const QString local = path();
  // The root ends the way up: its own path() would be "/" again.
  if (local.isEmpty() || local == u"/") return {};
  return QUrl::fromLocalFile(QFileInfo(local).path());
}

void FolderListing::setShowHidden(bool show) {
  if (show == showHidden_) return;
  showHidden_ = show;
  relist();
  emit showHiddenChanged();
}

void FolderListing::setNameFilters(const QStringList& filters) {
  if (filters == nameFilters_) return;
  nameFilters_ = filters;
  relist();
  emit nameFiltersChanged();
}

void FolderListing::relist() {
  QVariantList out;
  const QString local = path();
  const QFileInfo info(local);
  // An unreadable or missing folder still publishes, with no rows, so the previous folder's rows
  // don't linger.
  readable_ = !local.isEmpty() && info.isDir() && info.isReadable();
  if (readable_) {
    const QDir::Filters hidden = showHidden_ ? QDir::Hidden : QDir::Filters();
    const QDir dir(local);
    const QDir::SortFlags sort = QDir::Name | QDir::IgnoreCase;
    const QFileInfoList dirs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | hidden, sort);
    const QFileInfoList files = dir.entryInfoList(nameFilters_, QDir::Files | hidden, sort);
    for (const QFileInfoList* list : {&dirs, &files}) {
      for (const QFileInfo& f : *list) {
        out.push_back(QVariantMap{{QStringLiteral("name"), f.fileName()},
                                  {QStringLiteral("dir"), list == &dirs},
                                  {QStringLiteral("url"), QUrl::fromLocalFile(f.absoluteFilePath())}});
      }
    }
  }
  entries_ = out;
  emit entriesChanged();
}

QUrl FolderListing::home() { return QUrl::fromLocalFile(QDir::homePath()); }

QUrl FolderListing::resolve(const QString& typed, const QUrl& base) {
  QString text = typed.trimmed();
  if (text.startsWith(u"file://")) text = QUrl(text).toLocalFile();
  // With home "/home/u", "~/docs" becomes "/home/u/docs"; "~x" is left alone and counts as a
  // relative path.
  if (text == u"~" || text.startsWith(u"~/")) text = QDir::homePath() + text.mid(1);
  if (text.isEmpty()) return base;
  if (QDir::isRelativePath(text)) text = cleanLocal(base) + u'/' + text;
  return QUrl::fromLocalFile(QDir::cleanPath(text));
}

QUrl FolderListing::urlOf(const QString& name) const {
  const QString local = path();
  if (local.isEmpty()) return {};
  return QUrl::fromLocalFile(local == u"/" ? local + name : local + u'/' + name);
}

QString FolderListing::kindOf(const QString& name) const {
  // These names would reach the folder itself or something outside it, not an entry.
  if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..") return {};
  const QFileInfo info(urlOf(name).toLocalFile());
  if (!info.exists()) return {};
  return info.isDir() ? QStringLiteral("folder") : QStringLiteral("file");
}

bool FolderListing::isFolder(const QUrl& url) {
  const QString local = cleanLocal(url);
  return !local.isEmpty() && QFileInfo(local).isDir();
}

}  // namespace vl::app
