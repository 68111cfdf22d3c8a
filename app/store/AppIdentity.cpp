#include "store/AppIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "store/StoreLog.h"

namespace vl::app {

void setApplicationIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VL_APP_VERSION));
}

bool moveSettingsOfUnnamedOrganization(const QString& configDir, const QString& settingsFile) {
  if (QFileInfo::exists(settingsFile)) return false;
  const QString oldDir = QDir(configDir).filePath(QString::fromLatin1(kUnnamedOrganization));
  const QString oldFile = QDir(oldDir).filePath(QFileInfo(settingsFile).fileName());
  if (!QFileInfo(oldFile).isFile() || QFileInfo(oldFile).isSymLink()) return false;
  if (!QDir().mkpath(QFileInfo(settingsFile).absolutePath())) {
    qCWarning(lcStore) << "cannot create the settings folder for" << settingsFile;
    return false;
  }
  // A rename within the config folder: the old file is read only this once, and nothing
  // is left behind to be found again.
  if (!QFile::rename(oldFile, settingsFile)) {
    qCWarning(lcStore) << "cannot move the settings from" << oldFile << "to" << settingsFile;
    return false;
  }
  QDir().rmdir(oldDir);  // only when nothing else is in it
  return true;
}

}  // namespace vl::app
