#include "SheetTestSetup.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <utility>

SheetTestSetup::SheetTestSetup(QString name, QObject* factory, QString sheetUrl)
    : name_(std::move(name)), factory_(factory), sheetUrl_(std::move(sheetUrl)) {}

void SheetTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
  // the app's QML modules, at qrc:/Velmora/<Name>/
  engine->addImportPath(QStringLiteral("qrc:/"));
  engine->rootContext()->setContextProperty(name_, factory_);
  engine->rootContext()->setContextProperty(QStringLiteral("sheetUrl"), sheetUrl_);
}
