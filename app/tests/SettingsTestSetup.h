// The setup object of a Qt Quick Test program whose views read the app's settings: they live
// in a temporary XDG_CONFIG_HOME, set before the application object exists so QSettings takes
// it, under the app's name. The QML tests get them as `settings` and the program's fixture
// under its name; both are made with the first engine and go when the test run ends. The
// program derives from it and includes this header's moc output ("moc_SettingsTestSetup.cpp"),
// as the class lives in no library.
#pragma once

#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>

#include "store/UserSettings.h"

class SettingsTestSetup : public QObject {
  Q_OBJECT
 public:
  using MakeFixture = std::function<std::unique_ptr<QObject>(vl::app::UserSettings&)>;

  SettingsTestSetup(QString name, MakeFixture make) : name_(std::move(name)), make_(std::move(make)) {
    qputenv("XDG_CONFIG_HOME", configDir_.path().toLocal8Bit());
  }

 public slots:
  void applicationAvailable() { QGuiApplication::setApplicationName(QStringLiteral("Velmora")); }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    if (!settings_) {
      settings_ = std::make_unique<vl::app::UserSettings>();
      fixture_ = make_(*settings_);
    }
    engine->rootContext()->setContextProperty(QStringLiteral("settings"), settings_.get());
    engine->rootContext()->setContextProperty(name_, fixture_.get());
  }
  void cleanupTestCase() {
    fixture_.reset();
    settings_.reset();
  }

 private:
  QTemporaryDir configDir_;
  QString name_;
  MakeFixture make_;
  std::unique_ptr<vl::app::UserSettings> settings_;
  std::unique_ptr<QObject> fixture_;
};
