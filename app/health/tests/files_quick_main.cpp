// Qt Quick Test program of the files sheet: gives the QML tests `files`, a factory of files
// sheets over a real HostLink whose vlhost answers from a script (late answers wait for
// their gate) and whose download streams play scripted bytes, and local files to pick.
#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "WorldFactory.h"
#include "health/FilesSheet.h"
#include "process.h"
#include "temp_dir.h"

using namespace vl::app;
using namespace healthsheettest;

class Files : public WorldFactory {
  Q_OBJECT

 public:
  ~Files() override { reset(); }

  // A fresh world for the next test's replies and sheet; HOME (where a download is first
  // offered to go) is "home" in the test's own folder.
  Q_INVOKABLE void fresh() {
    reset();
    world_ = std::make_unique<World>();
    dir_ = std::make_unique<vltest::TempDir>("vl-files-quick");
    const QString home = QString::fromStdString(dir_->path() + "/home");
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
  }
  // A sheet at `root` titled `title` over the current world; it stays until the next.
  Q_INVOKABLE QObject* make(const QString& root, const QString& title) {
    if (!world_) fresh();
    sheet_ = std::make_unique<FilesSheet>(world_->link, root, title);
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }
  // A listing reply of entries [name, dir, size], truncated or not.
  Q_INVOKABLE QString listing(const QVariantList& entries, bool truncated = false) const {
    nlohmann::json list = nlohmann::json::array();
    for (const QVariant& v : entries) {
      const QVariantList e = v.toList();
      list.push_back({{"name", e.value(0).toString().toStdString()},
                      {"dir", e.value(1).toBool()},
                      {"size", e.value(2).toLongLong()},
                      {"mtime", 1765800000}});
    }
    return QString::fromStdString(nlohmann::json{{"ok", true}, {"entries", list}, {"truncated", truncated}}.dump());
  }
  // The stdin of the last command that had one.
  Q_INVOKABLE QString lastInput() const {
    const auto calls = fakecore::execCalls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (!it->stdinNull) return QString::fromStdString(it->stdinData);
    return QString();
  }
  // Every download stream from now on sends `bytes` and ends with `code`.
  Q_INVOKABLE void streamPlays(const QString& bytes, int code) {
    const QByteArray b = bytes.toUtf8();
    fakecore::script().shellOpen = [b, code](const fakecore::ShellOpenCall& c) {
      if (!b.isEmpty()) c.data(77, reinterpret_cast<const uint8_t*>(b.constData()), int32_t(b.size()), c.ctx);
      c.closed(77, code, "", c.ctx);
      return fakecore::Reply(R"({"ok":true,"shell":77})");
    };
  }
  // Every download stream from now on sends `bytes` and stays open.
  Q_INVOKABLE void streamHolds(const QString& bytes) {
    const QByteArray b = bytes.toUtf8();
    fakecore::script().shellOpen = [b](const fakecore::ShellOpenCall& c) {
      if (!b.isEmpty()) c.data(78, reinterpret_cast<const uint8_t*>(b.constData()), int32_t(b.size()), c.ctx);
      return fakecore::Reply(R"({"ok":true,"shell":78})");
    };
  }
  Q_INVOKABLE int shellCloses() const { return static_cast<int>(fakecore::shellCloses().size()); }
  // A local file with `bytes`, as the picker's URL.
  Q_INVOKABLE QUrl writeFile(const QString& name, const QString& bytes) const {
    const std::string p = dir_->path() + "/" + name.toStdString();
    vltest::writeFile(p, bytes.toStdString(), 0644);
    return QUrl::fromLocalFile(QString::fromStdString(p));
  }
  // Where a save may go, and what a local file holds ("<none>" when it is missing).
  Q_INVOKABLE QUrl localUrl(const QString& name) const {
    return QUrl::fromLocalFile(QString::fromStdString(dir_->path() + "/" + name.toStdString()));
  }
  Q_INVOKABLE QString contents(const QUrl& url) const {
    QFile f(url.toLocalFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<none>");
  }
  Q_INVOKABLE void dropSheet() { sheet_.reset(); }
  // A folder in the test's own folder, as a URL; and every name in a folder there, sorted.
  Q_INVOKABLE QUrl makeFolder(const QString& name) const {
    QDir().mkpath(QString::fromStdString(dir_->path() + "/" + name.toStdString()));
    return localUrl(name);
  }
  Q_INVOKABLE QStringList namesIn(const QUrl& folder) const {
    return QDir(folder.toLocalFile()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

 private:
  void reset() {
    sheet_.reset();
    resetWorld();
    dir_.reset();
    qputenv("HOME", savedHome_);
    if (savedConfig_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", savedConfig_);
    }
  }

  const QByteArray savedHome_ = qgetenv("HOME");
  const QByteArray savedConfig_ =
      qEnvironmentVariableIsSet("XDG_CONFIG_HOME") ? qgetenv("XDG_CONFIG_HOME") : QByteArray();

  std::unique_ptr<vltest::TempDir> dir_;
  std::unique_ptr<FilesSheet> sheet_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup() : SheetTestSetup(QStringLiteral("files"), &files_, QStringLiteral("qrc:/velmora/health/FilesSheet.qml")) {}

 private:
  Files files_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_files_quick_test, Setup)

#include "moc_WorldFactory.cpp"
#include "files_quick_main.moc"
