// The files sheet: a stack of folder and file pages over one server's link, starting at
// `root` under `title`. The view asks the sheet for each page's model as it pushes the
// page; a page's model lives until its page goes (release()), and with the sheet at most.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "health/FileRoute.h"
#include "health/ServerSheet.h"

namespace vl::app {

class FileTextViewModel;
class FolderViewModel;
struct SessionTarget;

class FilesSheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(FilesSheetController)
  QML_UNCREATABLE("the files sheet is made by the program")
  Q_PROPERTY(QString root READ root CONSTANT)

 public:
  FilesSheet(std::shared_ptr<HostLink> link, QString root, QString title, QObject* parent = nullptr);
  ~FilesSheet() override;

  // The sheet a session page opens: at the session's folder under the session's title, or,
  // for a session without one, at the server's home folder as the host agent last reported
  // it ("/" until it has) under "Home".
  static std::unique_ptr<FilesSheet> forSession(std::shared_ptr<HostLink> link, const SessionTarget& target);

  const QString& root() const { return root_; }

  // The first page's model.
  Q_INVOKABLE QObject* rootPage();
  // The model of a page pushed for a route: a folder page titled with the path's last
  // component, or a file page.
  Q_INVOKABLE QObject* pageFor(const QString& path, bool dir);
  FolderViewModel* folderPage(const QString& path, const QString& title);
  FileTextViewModel* filePage(const QString& path);
  // The page of `model` went: nothing changes it from now on, and it is deleted soon.
  Q_INVOKABLE void release(QObject* model);

 private:
  QString root_;
};

}  // namespace vl::app
