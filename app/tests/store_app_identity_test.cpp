// The app's identity (name, organisation, version) and the one-time move of the settings
// that earlier builds wrote under Qt's unnamed organisation, on a temporary config folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

#include "store/AppIdentity.h"

using namespace vl::app;

namespace {

void writeText(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

QByteArray readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The settings file's place follows the identity: never "Unknown Organization".
TEST(AppIdentity, NamesTheOrganisationTheAppAndTheVersionOfTheProject) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  ::setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
  setApplicationIdentity();
  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(VL_PROJECT_VERSION));
  EXPECT_FALSE(QCoreApplication::applicationVersion().isEmpty());
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Velmora"));
  EXPECT_EQ(QSettings().fileName(), config.path() + QStringLiteral("/Velmora/Velmora.conf"));
}

TEST(AppIdentity, SettingsOfTheUnnamedOrganisationMoveOnceAndOverwriteNothing) {
  struct Case {
    const char* what;
    bool oldThere;
    bool newThere;
    bool otherFileInOldFolder;
    bool moved;
  };
  const Case cases[] = {
      {"only the old file", true, false, false, true},
      {"the old folder is shared with another program", true, false, true, true},
      {"the new file is there already", true, true, false, false},
      {"nothing to move", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString oldDir = config.filePath(QStringLiteral("Unknown Organization"));
    const QString oldFile = oldDir + QStringLiteral("/Velmora.conf");
    const QString newFile = config.filePath(QStringLiteral("Velmora/Velmora.conf"));
    const QString otherFile = oldDir + QStringLiteral("/Other.conf");
    if (c.oldThere) writeText(oldFile, "[General]\nchatTextScale=1.4\n");
    if (c.newThere) writeText(newFile, "[General]\nchatTextScale=1.1\n");
    if (c.otherFileInOldFolder) writeText(otherFile, "[General]\nmine=1\n");

    EXPECT_EQ(moveSettingsOfUnnamedOrganization(config.path(), newFile), c.moved);
    if (c.moved) {
      EXPECT_EQ(QSettings(newFile, QSettings::IniFormat).value(QStringLiteral("chatTextScale")).toDouble(), 1.4);
      EXPECT_FALSE(QFileInfo::exists(oldFile));
    }
    if (c.newThere) {
      EXPECT_EQ(readText(newFile), "[General]\nchatTextScale=1.1\n");
      EXPECT_TRUE(QFileInfo::exists(oldFile));
    }
    // another program's file stays, and so does its folder; an emptied folder goes
    EXPECT_EQ(QFileInfo::exists(otherFile), c.otherFileInOldFolder);
    if (c.moved && !c.otherFileInOldFolder) {
      EXPECT_FALSE(QFileInfo::exists(oldDir));
    }
    // a second start finds the settings where they are now and moves nothing
    EXPECT_FALSE(moveSettingsOfUnnamedOrganization(config.path(), newFile));
  }
}
