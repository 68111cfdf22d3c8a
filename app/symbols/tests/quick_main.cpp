// Qt Quick Test program of the symbol table, its item and the file panel. The file panel's
// tests get `disk`: a fresh folder of their own per test, with HOME inside it.
#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>

class Disk : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void fresh() {
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vl-panel-XXXXXX"));
    QDir(dir_->path()).mkpath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(dir_->path() + QStringLiteral("/home")));
  }
  Q_INVOKABLE QUrl localUrl(const QString& name) const {
    if (!dir_) return {};
    return QUrl::fromLocalFile(QDir::cleanPath(dir_->path() + u'/' + name));
  }
  Q_INVOKABLE QUrl makeFolder(const QString& name) const {
    QDir().mkpath(localUrl(name).toLocalFile());
    return localUrl(name);
  }
  Q_INVOKABLE QUrl writeFile(const QString& name, const QString& bytes) const {
    QFile f(localUrl(name).toLocalFile());
    if (f.open(QIODevice::WriteOnly)) f.write(bytes.toUtf8());
    return localUrl(name);
  }
  Q_INVOKABLE QStringList namesIn(const QUrl& folder) const {
    return QDir(folder.toLocalFile()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  // Where pictures of the panel go (VL_SHOTS), empty: none are taken.
  Q_INVOKABLE QString shotsFolder() const { return qEnvironmentVariable("VL_SHOTS"); }

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->rootContext()->setContextProperty(QStringLiteral("disk"), &disk_);
  }

 private:
  Disk disk_;
};

QUICK_TEST_MAIN_WITH_SETUP(symbols, Setup)

#include "quick_main.moc"
