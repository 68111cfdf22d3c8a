// Qt Quick Test program of the symbol table and its item.
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

class Setup : public QObject {
  Q_OBJECT
 public slots:
  // the item's module, at qrc:/Velmora/Symbols/
  void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(symbols, Setup)

#include "quick_main.moc"
