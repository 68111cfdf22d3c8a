// Qt Quick Test program of the terminal view: registers the item and gives the QML
// tests the fixture streams.
#include <QFile>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include "terminal/TerminalView.h"

class Fixtures : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QByteArray read(const QString& name) const {
    QFile f(QStringLiteral(VL_TERMINAL_FIXTURES "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("fixtures"), &fixtures_);
  }

 private:
  Fixtures fixtures_;
};

QUICK_TEST_MAIN_WITH_SETUP(terminal_view, Setup)

#include "quick_main.moc"
