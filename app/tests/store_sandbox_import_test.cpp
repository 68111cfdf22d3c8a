// The one-time take-over of a sandboxed edition's vault folder and settings, on temporary
// folders laid out as an old Flatpak container and as this edition's data folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "store/SandboxImport.h"

using namespace vl::app;

namespace {

const QString kAppIdForTest = QStringLiteral("org.example.Velmora");

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

// Every file below `root` (relative path -> bytes), and every folder (-> "<dir>").
std::map<std::string, std::string> tree(const QString& root) {
  std::map<std::string, std::string> out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QString rel = QDir(root).relativeFilePath(p);
    if (QFileInfo(p).isDir()) {
      out[rel.toStdString()] = "<dir>";
    } else {
      QFile f(p);
      out[rel.toStdString()] = f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<unreadable>";
    }
  }
  return out;
}

// Entries of the data folder whose names begin with `prefix`.
QStringList entriesStarting(const QString& dir, const QString& prefix) {
  return QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class SandboxImportTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    layOutUnder(tmp.path());
  }
  void TearDown() override { qunsetenv("FLATPAK_ID"); }

  // Fresh places below `root` (each case of a table gets its own).
  void layOutUnder(const QString& root) {
    container = root + QStringLiteral("/home/.var/app/") + kAppIdForTest;
    paths = SandboxImportPaths{.appId = kAppIdForTest,
                               .oldFolder = container + QStringLiteral("/data/Velmora"),
                               .oldSettings = container + QStringLiteral("/config/Velmora/Velmora.conf"),
                               .dataRoot = root + QStringLiteral("/data"),
                               .moveFolder = {}};
    newFolder = paths.dataRoot + QStringLiteral("/Velmora");
    settings.emplace(root + QStringLiteral("/settings.conf"), QSettings::IniFormat);
  }

  // An old container with a vault, a sub-folder and settings that hold keys to copy and to skip.
  void layOutContainer() {
    writeFile(paths.oldFolder + QStringLiteral("/vault.json"), R"([{"id":"old"}])");
    writeFile(paths.oldFolder + QStringLiteral("/tailnet/state.json"), "{}");
    writeFile(paths.oldSettings,
              "[General]\n"
              "cloud.vault.folder=/srv/sync\n"
              "theme=dark\n"
              "NSWindowFrame=1 2 3 4\n"
              "AppleLanguages=en\n"
              "migration.sandboxImported=false\n");
  }
  bool imported() { return settings->value(QLatin1String(kSandboxImportedKey)).toBool(); }
  void run() { importSandboxContainer(paths, *settings); }

  QTemporaryDir tmp;
  QString container;
  QString newFolder;
  SandboxImportPaths paths;
  std::optional<QSettings> settings;
};

TEST_F(SandboxImportTest, TakesOverTheFolderAndSettingsOnceAndSetsTheCurrentFolderAside) {
  layOutContainer();
  writeFile(newFolder + QStringLiteral("/stray.txt"), "kept");
  settings->setValue(QStringLiteral("theme"), QStringLiteral("light"));
  settings->setValue(QStringLiteral("NSWindowFrame"), QStringLiteral("mine"));
  const auto containerBefore = tree(container);

  run();

  EXPECT_TRUE(imported());
  EXPECT_EQ(tree(newFolder), tree(paths.oldFolder));
  EXPECT_EQ(tree(container), containerBefore) << "the container's own files are never changed";
  const QStringList aside = entriesStarting(paths.dataRoot, QStringLiteral("Velmora-empty-"));
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(aside[0].size(), QStringLiteral("Velmora-empty-").size() + 8);
  EXPECT_EQ(tree(paths.dataRoot + QLatin1Char('/') + aside[0]), (std::map<std::string, std::string>{{"stray.txt", "kept"}}));
  EXPECT_TRUE(entriesStarting(paths.dataRoot, QStringLiteral("Velmora-import-")).isEmpty());
  EXPECT_EQ(QFileInfo(newFolder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});

  EXPECT_EQ(settings->value(QStringLiteral("cloud.vault.folder")).toString(), QStringLiteral("/srv/sync"));
  EXPECT_EQ(settings->value(QStringLiteral("theme")).toString(), QStringLiteral("dark")) << "copied keys replace";
  EXPECT_EQ(settings->value(QStringLiteral("NSWindowFrame")).toString(), QStringLiteral("mine"));
  EXPECT_FALSE(settings->contains(QStringLiteral("AppleLanguages")));

  // Done: a second run reads and writes nothing, even when the new vault goes away.
  QDir(newFolder).removeRecursively();
  settings->remove(QStringLiteral("theme"));
  run();
  EXPECT_FALSE(QFileInfo::exists(newFolder));
  EXPECT_FALSE(settings->contains(QStringLiteral("theme")));
}

TEST_F(SandboxImportTest, CasesThatTakeNothingOver) {
  struct Case {
    const char* name;
    std::function<void(SandboxImportTest&)> arrange;
    bool flagAfter;
  };
  const Case cases[] = {
      {"inside the sandbox", [](SandboxImportTest&) { qputenv("FLATPAK_ID", "org.example.Velmora"); }, false},
      {"no app id", [](SandboxImportTest& t) { t.paths.appId.clear(); }, false},
      {"already done", [](SandboxImportTest& t) { t.settings->setValue(QLatin1String(kSandboxImportedKey), true); },
       true},
      {"this edition has a vault",
       [](SandboxImportTest& t) { writeFile(t.newFolder + QStringLiteral("/vault.json"), "[]"); }, true},
      {"the container has no vault",
       [](SandboxImportTest& t) { QFile::remove(t.paths.oldFolder + QStringLiteral("/vault.json")); }, true},
      {"the old vault is empty (retried at the next start)",
       [](SandboxImportTest& t) { writeFile(t.paths.oldFolder + QStringLiteral("/vault.json"), ""); }, false},
      {"moving the current folder aside fails",
       [](SandboxImportTest& t) {
         writeFile(t.newFolder + QStringLiteral("/stray.txt"), "kept");
         t.paths.moveFolder = [](const QString&, const QString&) { return false; };
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qunsetenv("FLATPAK_ID");
    layOutUnder(tmp.path() + QStringLiteral("/case") + QString::number(++n));
    layOutContainer();
    c.arrange(*this);
    const auto dataBefore = tree(paths.dataRoot);
    const auto containerBefore = tree(container);

    run();

    EXPECT_EQ(imported(), c.flagAfter);
    EXPECT_EQ(tree(paths.dataRoot), dataBefore) << "nothing is left behind, nothing is set aside";
    EXPECT_EQ(tree(container), containerBefore);
    EXPECT_FALSE(settings->contains(QStringLiteral("theme"))) << "settings come over only with the folder";
  }
}

TEST_F(SandboxImportTest, AFailedMoveIntoPlacePutsTheCurrentFolderBack) {
  layOutContainer();
  writeFile(newFolder + QStringLiteral("/stray.txt"), "kept");
  int moves = 0;
  paths.moveFolder = [&moves](const QString& from, const QString& to) {
    // The second move brings the copy into place: that one fails.
    if (++moves == 2) return false;
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
  };

  run();

  EXPECT_EQ(moves, 3) << "set aside, the failed move, and back";
  EXPECT_FALSE(imported());
  EXPECT_EQ(tree(paths.dataRoot), (std::map<std::string, std::string>{{"Velmora", "<dir>"}, {"Velmora/stray.txt", "kept"}}));

  // The next start takes it over.
  paths.moveFolder = {};
  run();
  EXPECT_TRUE(imported());
  EXPECT_EQ(tree(newFolder), tree(paths.oldFolder));
}

TEST_F(SandboxImportTest, SettingsThatCannotBeReadAreSkipped) {
  layOutContainer();
  QFile::remove(paths.oldSettings);
  QDir().mkpath(paths.oldSettings);  // a folder in the file's place: unreadable also for root

  run();

  EXPECT_TRUE(imported());
  EXPECT_EQ(tree(newFolder), tree(paths.oldFolder));
  EXPECT_EQ(settings->allKeys(), QStringList{QLatin1String(kSandboxImportedKey)});
}

// A sandboxed edition that named no organisation kept its settings under Qt's name for none:
// they are taken from there while the container has none in this edition's place.
TEST_F(SandboxImportTest, TheFlatpakSettingsOfAnEditionThatNamedNoOrganisation) {
  const QByteArray home = qgetenv("HOME");
  const QString org = QCoreApplication::organizationName(), app = QCoreApplication::applicationName();
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
  QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
  qputenv("HOME", QFile::encodeName(tmp.path() + QStringLiteral("/home")));
  const QString config = tmp.path() + QStringLiteral("/home/.var/app/") + kAppIdForTest + QStringLiteral("/config/");
  const QString unnamed = flatpakImportPaths(kAppIdForTest).oldSettings;
  EXPECT_EQ(unnamed, config + QStringLiteral("Velmora/Velmora.conf")) << "nothing there: this edition's place";
  writeFile(config + QStringLiteral("Unknown Organization/Velmora.conf"), "[General]\nchatTextScale=1.4\n");
  EXPECT_EQ(flatpakImportPaths(kAppIdForTest).oldSettings, config + QStringLiteral("Unknown Organization/Velmora.conf"));
  writeFile(config + QStringLiteral("Velmora/Velmora.conf"), "[General]\nchatTextScale=1.1\n");
  EXPECT_EQ(flatpakImportPaths(kAppIdForTest).oldSettings, config + QStringLiteral("Velmora/Velmora.conf"));
  qputenv("HOME", home);
  QCoreApplication::setOrganizationName(org);
  QCoreApplication::setApplicationName(app);
}

TEST_F(SandboxImportTest, TheFlatpakLayoutUnderHomeAndTheDataFolder) {
  const QByteArray home = qgetenv("HOME"), dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("HOME", QFile::encodeName(tmp.path() + QStringLiteral("/home")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(paths.dataRoot));
  writeFile(paths.oldFolder + QStringLiteral("/vault.json"), "[]");

  importSandboxContainer(flatpakImportPaths(kAppIdForTest), *settings);

  qputenv("HOME", home);
  if (dataHome.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", dataHome);
  }
  EXPECT_TRUE(imported());
  EXPECT_EQ(tree(newFolder), (std::map<std::string, std::string>{{"vault.json", "[]"}}));
}

}  // namespace
