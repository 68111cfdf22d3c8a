#include "store/SandboxImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "bridge/LocalEnv.h"
#include "store/AppId.h"
#include "store/AppIdentity.h"
#include "store/Json.h"
#include "store/StoreLog.h"

namespace vl::app {

namespace {

constexpr const char* kVaultFolderName = "Velmora";
constexpr const char* kVaultFileName = "vault.json";

bool isFile(const QString& path) { return QFileInfo(path).isFile(); }

// This edition's settings file, as a path below the XDG config folder
// ("<organization>/<application>.conf"), which a Flatpak edition keeps below its own.
QString settingsPathBelowConfig() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString file = QSettings().fileName();
  const QString rel = QDir(config).relativeFilePath(file);
  if (!rel.isEmpty() && !rel.startsWith(QLatin1String("..")) && !QDir::isAbsolutePath(rel)) return rel;
  return QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName() +
         QStringLiteral(".conf");
}

// Copies the folder `from` into the new folder `to`: sub-folders, files (with their modes) and
// symbolic links as links. Other kinds of entries (sockets, pipes) are left out.
bool copyTree(const QString& from, const QString& to) {
  if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0) {
    qCWarning(lcStore) << "sandbox import: cannot create" << to << ::strerror(errno);
    return false;
  }
  const QFileInfoList entries =
      QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& e : entries) {
    const QString target = to + QLatin1Char('/') + e.fileName();
    const QByteArray src = QFile::encodeName(e.filePath());
    if (e.isSymLink()) {
      char buf[4096];
      const ssize_t n = ::readlink(src.constData(), buf, sizeof buf);
      if (n < 0 || n == sizeof buf || ::symlink(QByteArray(buf, n).constData(), QFile::encodeName(target).constData()) != 0) {
        qCWarning(lcStore) << "sandbox import: cannot copy the link" << e.filePath();
        return false;
      }
    } else if (e.isDir()) {
      if (!copyTree(e.filePath(), target)) return false;
    } else if (e.isFile()) {
      QFile f(e.filePath());
      if (!f.copy(target)) {
        qCWarning(lcStore) << "sandbox import: cannot copy" << e.filePath() << f.errorString();
        return false;
      }
    }
  }
  return true;
}

// The copied vault file must be there, readable and not empty (an empty file is corrupt).
bool readableVaultFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    qCWarning(lcStore) << "sandbox import: cannot read the copied vault file:" << f.errorString();
    return false;
  }
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    qCWarning(lcStore) << "sandbox import: cannot read the copied vault file:" << f.errorString();
    return false;
  }
  if (bytes.isEmpty()) {
    qCWarning(lcStore) << "sandbox import: the old vault file is empty";
    return false;
  }
  return true;
}

bool movePath(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  qCWarning(lcStore) << "sandbox import: cannot move" << from << "to" << to << ::strerror(errno);
  return false;
}

bool skippedSettingsKey(const QString& key) {
  return key.startsWith(QLatin1String("NS")) || key.startsWith(QLatin1String("Apple")) ||
         key == QLatin1String(kSandboxImportedKey);
}

void copySettings(const QString& oldSettings, QSettings& settings) {
  const QFileInfo info(oldSettings);
  if (!info.isFile() || !info.isReadable()) return;
  QSettings old(oldSettings, QSettings::IniFormat);
  if (old.status() != QSettings::NoError) return;
  for (const QString& key : old.allKeys())
    if (!skippedSettingsKey(key)) settings.setValue(key, old.value(key));
}

void markDone(QSettings& settings) {
  settings.setValue(QLatin1String(kSandboxImportedKey), true);
  settings.sync();
}

}  // namespace

namespace {
// The sandboxed edition's settings file: where this edition keeps its own, or, from an
// edition that named no organisation, under Qt's name for none.
QString sandboxSettingsFile(const QString& config) {
  const QString now = config + settingsPathBelowConfig();
  const QString unnamed = config + QLatin1String(kUnnamedOrganization) + QLatin1Char('/') +
                          QCoreApplication::applicationName() + QStringLiteral(".conf");
  return QFileInfo(now).isFile() || !QFileInfo(unnamed).isFile() ? now : unnamed;
}
}  // namespace

SandboxImportPaths flatpakImportPaths(const QString& appId) {
  const QString container = homeFolder() + QStringLiteral("/.var/app/") + appId;
  return SandboxImportPaths{
      .appId = appId,
      .oldFolder = container + QStringLiteral("/data/") + QLatin1String(kVaultFolderName),
      .oldSettings = sandboxSettingsFile(container + QStringLiteral("/config/")),
      .dataRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
      .moveFolder = {},
  };
}

void importSandboxContainer(const SandboxImportPaths& paths, QSettings& settings) {
  if (!isOutsideSandbox()) return;
  if (paths.appId.isEmpty()) return;
  if (settings.value(QLatin1String(kSandboxImportedKey)).toBool()) return;

  const QString newFolder = paths.dataRoot + QLatin1Char('/') + QLatin1String(kVaultFolderName);
  const QString vault = QLatin1Char('/') + QLatin1String(kVaultFileName);
  if (isFile(newFolder + vault) || !isFile(paths.oldFolder + vault)) {
    markDone(settings);
    return;
  }

  if (!QDir().mkpath(paths.dataRoot)) {
    qCWarning(lcStore) << "sandbox import: cannot create" << paths.dataRoot;
    return;
  }
  const QString copy = paths.dataRoot + QStringLiteral("/Velmora-import-") + uuidText(QUuid::createUuid());
  const QString setAside =
      paths.dataRoot + QStringLiteral("/Velmora-empty-") + uuidText(QUuid::createUuid()).left(8);
  auto fail = [&] { QDir(copy).removeRecursively(); };
  auto move = [&](const QString& from, const QString& to) {
    return paths.moveFolder ? paths.moveFolder(from, to) : movePath(from, to);
  };

  if (!copyTree(paths.oldFolder, copy) || !readableVaultFile(copy + vault)) return fail();
  const bool hadNewFolder = QFileInfo(newFolder).exists() || QFileInfo(newFolder).isSymLink();
  if (hadNewFolder && !move(newFolder, setAside)) return fail();
  if (!move(copy, newFolder)) {
    // Put the current folder back where it was, so nothing of it stays hidden.
    if (hadNewFolder) move(setAside, newFolder);
    return fail();
  }

  copySettings(paths.oldSettings, settings);
  markDone(settings);
}

void importSandboxContainer() {
  QSettings settings;
  importSandboxContainer(flatpakImportPaths(QString::fromLatin1(kAppId)), settings);
}

}  // namespace vl::app
