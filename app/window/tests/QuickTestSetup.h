// The setup object of a window page's Qt Quick Test program: once the QML engine is there it
// runs `prepare` (when given), finds the app's QML modules and gives the QML tests the program's
// fixture object under its name. A program derives from it and owns the fixture.
#pragma once

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <utility>

namespace windowtest {

class QuickTestSetup : public QObject {
  Q_OBJECT
 public:
  QuickTestSetup(QString name, QObject* fixture, std::function<void()> prepare = {})
      : name_(std::move(name)), fixture_(fixture), prepare_(std::move(prepare)) {}

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    if (prepare_) prepare_();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(name_, fixture_);
  }

 private:
  QString name_;
  QObject* fixture_;
  std::function<void()> prepare_;
};

}  // namespace windowtest
