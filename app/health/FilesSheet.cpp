#include "health/FilesSheet.h"

#include "health/FileTextViewModel.h"
#include "health/FolderViewModel.h"
#include "link/HostLink.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

FilesSheet::FilesSheet(std::shared_ptr<HostLink> link, QString root, QString title, QObject* parent)
    : ServerSheet(std::move(link), std::move(title), 620, 480, parent), root_(std::move(root)) {}

FilesSheet::~FilesSheet() = default;

std::unique_ptr<FilesSheet> FilesSheet::forSession(std::shared_ptr<HostLink> link, const SessionTarget& target) {
  if (target.path && !target.path->isEmpty()) {
    return std::make_unique<FilesSheet>(std::move(link), *target.path, target.projectName());
  }
  QString home = QStringLiteral("/");
  if (link && link->hostInfo() && !link->hostInfo()->home.isEmpty()) home = link->hostInfo()->home;
  return std::make_unique<FilesSheet>(std::move(link), home, QStringLiteral("Home"));
}

QObject* FilesSheet::rootPage() { return folderPage(root_, title()); }

QObject* FilesSheet::pageFor(const QString& path, bool dir) {
  if (dir) return folderPage(path, lastPathComponent(path));
  return filePage(path);
}

FolderViewModel* FilesSheet::folderPage(const QString& path, const QString& title) {
  // parented to the sheet, so QML never collects it
  return new FolderViewModel(link(), path, title, this);
}

FileTextViewModel* FilesSheet::filePage(const QString& path) { return new FileTextViewModel(link(), path, this); }

void FilesSheet::release(QObject* model) {
  if (!model || model->parent() != this) return;
  if (auto* folder = qobject_cast<FolderViewModel*>(model)) folder->disappeared();
  if (auto* file = qobject_cast<FileTextViewModel*>(model)) file->disappeared();
  // later: the page's bindings are still being torn down
  model->deleteLater();
}

}  // namespace vl::app
